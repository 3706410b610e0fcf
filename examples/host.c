/* trelvane_host: loads the Trelvane library by name, smooths a CSV of
 * series,alpha rows and prints series,alpha,smoothed.
 *
 *   trelvane_host [--library PATH] [--svg PLOT.svg] [FILE | -]
 *
 * --svg also draws the series and its smoothed output into PLOT.svg.
 * The library checks nothing, so this host checks everything it reads. */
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
        fail(NULL, 0, "cannot load library '%s' (error %lu)", path ? path : LIBRARY_NAME,
             (unsigned long)GetLastError());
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

/* A whole field as a float, or 0 when it is not a number. */
static int number(const char *field, float *out)
{
    char *end;
    if (!*field)
        return 0;
    errno = 0;
    *out = strtof(field, &end);
    return *end == '\0'; /* out-of-range values become +-inf or 0, as a float would */
}

/* Reads series,alpha rows. A first line of two non-numeric fields is a
 * header; blank lines and lines starting with '#' are skipped. */
static int read_csv(FILE *in, const char *name, struct columns *c)
{
    char line[1024];
    long number_of_line = 0;
    while (fgets(line, sizeof line, in)) {
        number_of_line++;
        if (!strchr(line, '\n') && !feof(in))
            return fail(name, number_of_line, "line is longer than %d characters",
                        (int)sizeof line - 2);
        char *text = trim(line);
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
        float x, a;
        const char *fx = trim(fields[0]), *fa = trim(fields[1]);
        int okx = number(fx, &x), oka = number(fa, &a);
        if (!okx && !oka && c->count == 0 && number_of_line == 1)
            continue; /* header */
        if (!okx)
            return fail(name, number_of_line, "series field '%s' is not a number", fx);
        if (!oka)
            return fail(name, number_of_line, "alpha field '%s' is not a number", fa);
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

static int plot(const char *path, const float *series, const float *smoothed, size_t n)
{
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
    if (fclose(f) != 0)
        return fail(NULL, 0, "cannot write '%s'", path);
    return 0;
}

int main(int argc, char **argv)
{
    const char *library = NULL, *file = "-", *svg = NULL;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--library") && i + 1 < argc)
            library = argv[++i];
        else if (!strcmp(argv[i], "--svg") && i + 1 < argc)
            svg = argv[++i];
        else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            printf("usage: %s [--library PATH] [--svg PLOT.svg] [FILE | -]\n"
                   "Smooths a CSV of series,alpha rows; prints series,alpha,smoothed.\n"
                   "--svg also plots the series and the smoothed output.\n",
                   program);
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return fail(NULL, 0, "unknown option '%s' (try --help)", argv[i]);
        else
            file = argv[i];
    }

    FILE *in = strcmp(file, "-") ? fopen(file, "r") : stdin;
    if (!in)
        return fail(NULL, 0, "cannot open '%s': %s", file, strerror(errno));
    struct columns c = {0};
    int bad = read_csv(in, strcmp(file, "-") ? file : "<stdin>", &c);
    if (in != stdin)
        fclose(in);
    if (bad)
        return 1;

    trelvane_fn smooth = load(library);
    if (!smooth)
        return 1;
    float *out = malloc((c.count ? c.count : 1) * sizeof *out);
    if (!out)
        return fail(NULL, 0, "out of memory");
    int32_t written = smooth(c.series, c.alpha, (int32_t)c.count, out);
    printf("series,alpha,smoothed\n");
    for (int32_t i = 0; i < written; i++)
        printf("%.9g,%.9g,%.9g\n", c.series[i], c.alpha[i], out[i]);
    if (svg && plot(svg, c.series, out, (size_t)written))
        return 1;
    free(out);
    free(c.series);
    free(c.alpha);
    return 0;
}
