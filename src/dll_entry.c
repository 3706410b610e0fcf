/* The DLL's entry point. Trelvane.dll is linked without the C runtime, whose
 * start-up code would run on every thread attach and reset the x87 control
 * word of the host's threads; the library needs nothing from it. */
#include <windows.h>

BOOL WINAPI TrelvaneDllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

/* One absolute address, so that the DLL always carries base relocations: the
 * x86-64 code addresses everything relative to the instruction and would
 * leave the table empty, and a loader may refuse to move a DLL without one
 * when its preferred base is taken. */
__attribute__((used)) static const void *const relocation_anchor = &relocation_anchor;
