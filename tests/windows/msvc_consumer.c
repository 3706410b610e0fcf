/* A program built the MSVC way (clang-cl, lld-link) that links Trelvane.dll
 * through Trelvane.lib and runs without a C runtime: the entry point calls
 * Trelvane through the header and ends with ExitProcess. Built once per
 * default calling convention (/Gd, /Gz, /Gr, /Gv); the header's __cdecl must
 * win over each. Exit code 0 when all is right, else the number of the
 * first failed check. */
#include "Trelvane.h"
#include "small_case.h"

#include "no_crt.h"

static void say(const char *text)
{
    unsigned long size = 0, written = 0;
    while (text[size])
        ++size;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static int run(void)
{
    float out[N], over[N];
    int i;
    if (Trelvane(series, alpha, N, out) != N)
        return 1;
    for (i = 0; i < N; ++i)
        if (out[i] != want[i])
            return 2;
    for (i = 0; i < N; ++i)
        over[i] = series[i];
    if (Trelvane(over, alpha, N, over) != N)
        return 3;
    for (i = 0; i < N; ++i)
        if (over[i] != want[i])
            return 4;
    if (Trelvane(0, 0, 0, 0) != 0 || Trelvane(0, 0, -1, 0) != 0)
        return 5;
    return 0;
}

void __cdecl start(void)
{
    const int failed = run();
    char check[3]; /* no initializer: unoptimised, that would call memcpy */
    check[0] = (char)('0' + failed);
    check[1] = '\n';
    check[2] = 0;
    say(failed ? "msvc consumer: FAIL at check " : "msvc consumer: results right\n");
    if (failed)
        say(check);
    ExitProcess((unsigned)failed);
}
