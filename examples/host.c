/* trelvane_host: loads the Trelvane library by name, smooths a CSV of
 * series,alpha rows and prints series,alpha,smoothed.
 *
 *   trelvane_host [--library PATH] [--svg PLOT.svg] [--] [FILE | -]
 *
 * --svg also draws the series and its smoothed output into PLOT.svg.
 * The library checks nothing, so this host checks everything it reads,
 * and every write: output that cannot be written is an error. */
#ifdef _WIN32
/* C99 printf on MinGW (inf, nan, two-digit exponents), as on other systems. */
#  define __USE_MINGW_ANSI_STDIO 1
#else
#  define _POSIX_C_SOURCE 200809L /* readlink, also with -std=c99 */
#endif
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
#  define LIBRARY_NAME "Trelvane.dll"
#else
#  include <dlfcn.h>
#  include <unistd.h>
#  define LIBRARY_NAME "libTrelvane.so"
#endif

typedef int32_t (*trelvane_fn)(const float *, const float *, int32_t, float *);

static const char *program = "trelvane_host";

/* Prints "program: [file:line: ]message" and returns the exit status 1. */
static int fail(const char *file, long line, const char *fmt, ...)
{
    va_list args;
    fprintf(stderr, "%s: ", program);
    if (file)
        fprintf(stderr, "%s:%ld: ", file, line);
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fputc('\n', stderr);
    return 1;
}

/* Loads the library: an explicit path as given, else beside this program,
 * else by name through the system's search. */
static trelvane_fn load(const char *path)
{
#ifdef _WIN32
    HMODULE lib = LoadLibraryA(path ? path : LIBRARY_NAME);
    if (!lib) {
        const DWORD error = GetLastError();
        char text[512];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                 error, 0, text, sizeof text, NULL);
        while (n > 0 && strchr("\r\n .", text[n - 1]))
            n--;
        text[n] = '\0';
        fail(NULL, 0, "cannot load library '%s': %s (error %lu)", path ? path : LIBRARY_NAME,
             n ? text : "unknown error", (unsigned long)error);
        return NULL;
    }
    trelvane_fn fn = (trelvane_fn)(void (*)(void))GetProcAddress(lib, "Trelvane");
#else
    void *lib = NULL;
    if (path) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    } else {
        char beside[4096];
        ssize_t n = readlink("/proc/self/exe", beside, sizeof beside - sizeof LIBRARY_NAME - 1);
        if (n > 0) {
            beside[n] = '\0';
            char *slash = strrchr(beside, '/');
            if (slash) {
                strcpy(slash + 1, LIBRARY_NAME);
                lib = dlopen(beside, RTLD_NOW | RTLD_LOCAL);
            }
        }
        if (!lib)
            lib = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    }
    if (!lib) {
        fail(NULL, 0, "cannot load library '%s': %s", path ? path : LIBRARY_NAME, dlerror());
        return NULL;
    }
    trelvane_fn fn = (trelvane_fn)dlsym(lib, "Trelvane");
#endif
    if (!fn)
        fail(NULL, 0, "the library has no function 'Trelvane'");
    return fn;
}

struct columns {
    float *series, *alpha;
    size_t count, capacity;
};

static int push(struct columns *c, float x, float a)
{
    if (c->count == c->capacity) {
        size_t cap = c->capacity ? 2 * c->capacity : 1024;
        float *s = realloc(c->series, cap * sizeof *s);
        if (s)
            c->series = s;
        float *al = s ? realloc(c->alpha, cap * sizeof *al) : NULL;
        if (!s || !al)
            return 0;
        c->alpha = al;
        c->capacity = cap;
    }
    c->series[c->count] = x;
    c->alpha[c->count] = a;
    c->count++;
    return 1;
}

static char *trim(char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    char *end = s + strlen(s);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n'))
        *--end = '\0';
    return s;
}

enum field { NUMBER, NOT_A_NUMBER, TOO_LARGE, TOO_SMALL };

/* A whole field as a float. Values beyond float range and values that
 * round to zero are refused; subnormals, inf and nan are numbers. */
static enum field number(const char *field, float *out)
{
    char *end;
    if (!*field)
        return NOT_A_NUMBER;
    errno = 0;
    *out = strtof(field, &end);
    if (*end != '\0')
        return NOT_A_NUMBER;
    if (errno == ERANGE && isinf(*out))
        return TOO_LARGE;
    if (errno == ERANGE && *out == 0)
        return TOO_SMALL;
    return NUMBER;
}

static int bad_field(const char *name, long line, const char *column, const char *field,
                     enum field why)
{
    static const char *const reason[] = {
        [NOT_A_NUMBER] = "is not a number",
        [TOO_LARGE] = "is beyond the range of float",
        [TOO_SMALL] = "is too small for a float (it would be 0)",
    };
    return fail(name, line, "%s field '%s' %s", column, field, reason[why]);
}

/* Reads series,alpha rows. Blank lines and lines starting with '#' are
 * skipped; the first other line is a header if both its fields are not
 * numbers. A UTF-8 byte-order mark at the start is skipped. */
static int read_csv(FILE *in, const char *name, struct columns *c)
{
    char line[1024];
    long number_of_line = 0;
    int first_row = 1;
    while (fgets(line, sizeof line, in)) {
        number_of_line++;
        if (!strchr(line, '\n') && !feof(in))
            return fail(name, number_of_line, "line is longer than %d characters",
                        (int)sizeof line - 2);
        char *text = line;
        if (number_of_line == 1 && !strncmp(text, "\xEF\xBB\xBF", 3))
            text += 3;
        text = trim(text);
        if (*text == '\0' || *text == '#')
            continue;
        char *fields[3] = {text, NULL, NULL};
        int n = 1;
        for (char *p = text; *p; p++)
            if (*p == ',') {
                *p = '\0';
                if (n < 3)
                    fields[n] = p + 1;
                n++;
            }
        if (n != 2) {
            return fail(name, number_of_line, "expected 2 columns (series,alpha), found %d", n);
        }
        float x = 0, a = 0;
        const char *fx = trim(fields[0]), *fa = trim(fields[1]);
        const enum field kx = number(fx, &x), ka = number(fa, &a);
        const int header = first_row && kx == NOT_A_NUMBER && ka == NOT_A_NUMBER;
        first_row = 0;
        if (header)
            continue;
        if (kx != NUMBER)
            return bad_field(name, number_of_line, "series", fx, kx);
        if (ka != NUMBER)
            return bad_field(name, number_of_line, "alpha", fa, ka);
        if (c->count == (size_t)INT32_MAX)
            return fail(name, number_of_line, "more than %ld rows", (long)INT32_MAX);
        if (!push(c, x, a))
            return fail(name, number_of_line, "out of memory");
    }
    if (ferror(in))
        return fail(NULL, 0, "cannot read '%s': %s", name, strerror(errno));
    return 0;
}

/* One polyline of v scaled into the plot area; non-finite points are left out. */
static void polyline(FILE *f, const float *v, size_t n, double lo, double hi, const char *style)
{
    fprintf(f, "<polyline fill=\"none\" %s points=\"", style);
    for (size_t i = 0; i < n; i++)
        if (isfinite(v[i]))
            fprintf(f, "%.1f,%.1f ", 40 + 740.0 * (double)i / (double)(n > 1 ? n - 1 : 1),
                    20 + 260.0 * (hi - v[i]) / (hi > lo ? hi - lo : 1));
    fprintf(f, "\"/>\n");
}

/* Flushes and closes f (the file at path, or standard output when path is
 * NULL), which received every write since errno was cleared. Returns 1 with
 * a message if any of them failed. */
static int finish(FILE *f, const char *path)
{
    int failed = ferror(f);
    failed |= fflush(f) != 0;
    failed |= fclose(f) != 0;
    if (!failed)
        return 0;
    const char *why = errno ? strerror(errno) : "write error";
    if (path)
        return fail(NULL, 0, "cannot write '%s': %s", path, why);
    return fail(NULL, 0, "cannot write to standard output: %s", why);
}

static int plot(const char *path, const float *series, const float *smoothed, size_t n)
{
    errno = 0;
    FILE *f = fopen(path, "w");
    if (!f)
        return fail(NULL, 0, "cannot write '%s': %s", path, strerror(errno));
    double lo = 0, hi = 0;
    int first = 1;
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 2; k++) {
            const double v = k ? smoothed[i] : series[i];
            if (!isfinite(v))
                continue;
            if (first || v < lo)
                lo = v;
            if (first || v > hi)
                hi = v;
            first = 0;
        }
    fprintf(f,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"320\" "
            "viewBox=\"0 0 800 320\" font-family=\"sans-serif\" font-size=\"12\">\n"
            "<rect width=\"800\" height=\"320\" fill=\"white\"/>\n"
            "<text x=\"40\" y=\"14\">%.6g</text><text x=\"40\" y=\"296\">%.6g</text>\n"
            "<text x=\"560\" y=\"14\" fill=\"#8a8a8a\">series</text>"
            "<text x=\"620\" y=\"14\" fill=\"#c0392b\">Trelvane smoothed</text>\n",
            hi, lo);
    polyline(f, series, n, lo, hi, "stroke=\"#8a8a8a\" stroke-width=\"1\"");
    polyline(f, smoothed, n, lo, hi, "stroke=\"#c0392b\" stroke-width=\"2\"");
    fprintf(f, "</svg>\n");
    return finish(f, path);
}

static int usage(void)
{
    errno = 0;
    printf("usage: %s [--library PATH] [--svg PLOT.svg] [--] [FILE | -]\n"
           "Smooths a CSV of series,alpha rows; prints series,alpha,smoothed.\n"
           "--svg also plots the series and the smoothed output.\n",
           program);
    return finish(stdout, NULL);
}

int main(int argc, char **argv)
{
    const char *library = NULL, *file = NULL, *svg = NULL;
    int options = 1;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options && (!strcmp(arg, "--library") || !strcmp(arg, "--svg"))) {
            if (i + 1 == argc)
                return fail(NULL, 0, "option '%s' needs a value (try --help)", arg);
            if (!strcmp(arg, "--library"))
                library = argv[++i];
            else
                svg = argv[++i];
        } else if (options && (!strcmp(arg, "--help") || !strcmp(arg, "-h")))
            return usage();
        else if (options && !strcmp(arg, "--"))
            options = 0;
        else if (options && arg[0] == '-' && arg[1] != '\0')
            return fail(NULL, 0, "unknown option '%s' (try --help)", arg);
        else if (file)
            return fail(NULL, 0, "more than one input file ('%s' and '%s'; try --help)", file, arg);
        else
            file = arg;
    }
    if (!file)
        file = "-";

    FILE *in = strcmp(file, "-") ? fopen(file, "r") : stdin;
    if (!in)
        return fail(NULL, 0, "cannot open '%s': %s", file, strerror(errno));
    struct columns c = {0};
    const char *name = strcmp(file, "-") ? file : "<stdin>";
    int bad = read_csv(in, name, &c);
    if (in != stdin)
        fclose(in);
    if (bad)
        return 1;
    if (svg && c.count == 0)
        return fail(NULL, 0, "no data rows in '%s' to plot", name);

    trelvane_fn smooth = load(library);
    if (!smooth)
        return 1;
    float *out = malloc((c.count ? c.count : 1) * sizeof *out);
    if (!out)
        return fail(NULL, 0, "out of memory");
    const int32_t written = smooth(c.series, c.alpha, (int32_t)c.count, out);
    errno = 0;
    int ok = printf("series,alpha,smoothed\n") > 0;
    for (int32_t i = 0; ok && i < written; i++)
        ok = printf("%.9g,%.9g,%.9g\n", c.series[i], c.alpha[i], out[i]) > 0;
    bad = finish(stdout, NULL);
    if (!bad && svg)
        bad = plot(svg, c.series, out, (size_t)written);
    free(out);
    free(c.series);
    free(c.alpha);
    return bad;
}
