/* A stand-in for the Trelvane library that announces itself on standard
 * error as it loads, and gives 666 for every output: tests put it where a
 * host must never look, so any sign of it is a failure. */
#include <stdint.h>

#ifdef _WIN32
#  include <windows.h>
#  define EXPORT __declspec(dllexport)

static void announce(void)
{
    static const char text[] = "planted library loaded\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, NULL);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        announce();
    return TRUE;
}
#else
#  include <unistd.h>
#  define EXPORT __attribute__((visibility("default")))

__attribute__((constructor)) static void announce(void)
{
    static const char text[] = "planted library loaded\n";
    if (write(2, text, sizeof text - 1) < 0)
        return;
}
#endif

EXPORT int32_t Trelvane(const float *series, const float *alpha, int32_t length, float *output)
{
    (void)series;
    (void)alpha;
    for (int32_t i = 0; i < length; i++)
        output[i] = 666;
    return length;
}
