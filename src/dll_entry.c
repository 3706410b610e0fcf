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
