/* What a Windows program without a C runtime needs from kernel32 (linked
 * against the kernel32.lib that llvm-dlltool makes from kernel32.def), and
 * the _fltused symbol that the compiler references from any code that uses
 * floating point, which the C runtime would define. Include it once. */
#ifndef TRELVANE_NO_CRT_H
#define TRELVANE_NO_CRT_H

#define WINAPI __stdcall
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned code);
__declspec(dllimport) void *WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int WINAPI WriteFile(void *file, const void *data, unsigned long size,
                                           unsigned long *written, void *overlapped);

int _fltused = 0;

#endif
