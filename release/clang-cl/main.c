/* The zip README's consumer for a build with no C runtime (clang-cl and
 * lld-link with /nodefaultlib): the same three values through Trelvane.lib,
 * printed as printf's %g would, with kernel32's WriteFile (declared in
 * tests/windows/no_crt.h). */
#include <Trelvane.h>

#include "no_crt.h"

/* value as %g writes it, for values below 10^9 with at most six decimals. */
static void print(float value)
{
    char text[32];
    int n = 0, whole = (int)value, micro = (int)((value - whole) * 1000000.0f + 0.5f), i;
    unsigned long written;
    char digits[12];
    int count = 0;
    do
        digits[count++] = (char)('0' + whole % 10);
    while ((whole /= 10) > 0);
    while (count > 0)
        text[n++] = digits[--count];
    if (micro > 0) {
        text[n++] = '.';
        for (i = 100000; i > 0 && micro > 0; i /= 10) {
            text[n++] = (char)('0' + micro / i);
            micro %= i;
        }
    }
    text[n++] = '\n';
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (unsigned long)n, &written, 0);
}

void __cdecl start(void)
{
    const float series[] = {10, 11, 12};
    const float alpha[] = {0, 0.5f, 0.25f}; /* alpha[0] is not used */
    float smoothed[3];
    int32_t n = Trelvane(series, alpha, 3, smoothed);
    for (int32_t i = 0; i < n; i++)
        print(smoothed[i]);
    ExitProcess(n == 3 ? 0 : 1);
}
