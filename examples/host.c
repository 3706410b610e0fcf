/* trelvane_host: loads the Trelvane library by name, smooths a CSV of
 * series,alpha rows and prints series,alpha,smoothed.
 *
 *   trelvane_host [--library PATH] [--svg PLOT.svg] [--] [FILE | -]
 *
 * --svg also draws the series and its smoothed output into PLOT.svg.
 * The library checks nothing, so this host checks everything it reads,
 * and every write: output that cannot be written is an error. Input is
 * read as bytes on every system (on Windows too, where text mode would end
 * it at a Ctrl-Z), so the same input gives the same result everywhere. */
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
#  include <fcntl.h>
#  include <io.h>
#  include <wchar.h>
#  include <windows.h>
#  define LIBRARY_NAME "Trelvane.dll"
#else
#  include <dlfcn.h>
#  include <unistd.h>
#  define LIBRARY_NAME "libTrelvane.so"
#endif

typedef int32_t (*trelvane_fn)(const float *, const float *, int32_t, float *);

static const char *program = "trelvane_host";

/* The length of the character at p if it may be shown as it is: 0 for a
 * control character (C0, DEL or C1) and for a byte that does not start a
 * well-formed UTF-8 character. */
static size_t printable(const unsigned char *p)
{
    if (*p < 0x80)
        return *p >= 0x20 && *p != 0x7F;
    if (*p < 0xC2 || *p > 0xF4)
        return 0;
    const size_t n = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : 2;
    unsigned long c = *p & (0x7Fu >> n);
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3Fu);
    }
    /* 2-byte forms below U+00A0 are overlong or C1 controls. */
    static const unsigned long least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

/* Writes s to standard error with what a terminal would act on (escape
 * sequences, a title, a bell) spelled as \xNN, so an input cannot. */
static void put_escaped(const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    while (*p) {
        const size_t n = printable(p);
        if (n)
            fwrite(p, 1, n, stderr);
        else
            fprintf(stderr, "\\x%02x", *p);
        p += n ? n : 1;
    }
}

/* Prints "program: [file:line: ]message" and returns the exit status 1. */
static int fail(const char *file, long line, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(NULL, 0, fmt, args);
    va_end(args);
    char *text = n >= 0 ? malloc((size_t)n + 1) : NULL;
    if (text) {
        va_start(args, fmt);
        vsnprintf(text, (size_t)n + 1, fmt, args);
        va_end(args);
    }
    fprintf(stderr, "%s: ", program);
    if (file) {
        put_escaped(file);
        fprintf(stderr, ":%ld: ", line);
    }
    put_escaped(text ? text : fmt); /* out of memory: the message unfilled */
    fputc('\n', stderr);
    free(text);
    return 1;
}

#ifdef _WIN32
/* Windows passes names as UTF-16; this program keeps them in UTF-8, and
 * converts at each call that takes a name. NULL when out of memory. */
static char *utf8(const wchar_t *s)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, NULL, 0, NULL, NULL);
    char *out = n > 0 ? malloc((size_t)n) : NULL;
    if (out)
        WideCharToMultiByte(CP_UTF8, 0, s, -1, out, n, NULL, NULL);
    return out;
}

static wchar_t *wide(const char *s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
    wchar_t *out = n > 0 ? malloc((size_t)n * sizeof *out) : NULL;
    if (out)
        MultiByteToWideChar(CP_UTF8, 0, s, -1, out, n);
    else
        errno = ENOMEM;
    return out;
}

static FILE *open_file(const char *name, const wchar_t *mode)
{
    wchar_t *w = wide(name);
    FILE *f = w ? _wfopen(w, mode) : NULL;
    free(w);
    return f;
}
#  define READ L"rb"
#  define WRITE L"w"

/* Fails with "beforenameafter: the system's text for error (error N)". */
static int fail_system(DWORD error, const char *before, const char *name, const char *after)
{
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                             error, 0, text, sizeof text / sizeof *text, NULL);
    while (n > 0 && wcschr(L"\r\n .", text[n - 1]))
        n--;
    text[n] = L'\0';
    char *why = n ? utf8(text) : NULL;
    fail(NULL, 0, "%s%s%s: %s (error %lu)", before, name, after, why ? why : "unknown error",
         (unsigned long)error);
    free(why);
    return 1;
}

/* Only the file named, else Trelvane.dll beside this program, by its full
 * path: a bare name would also be looked for in the current directory,
 * where anyone may have put a Trelvane.dll of their own. Its own imports
 * come from its folder or System32. */
static HMODULE open_library(const char *path)
{
    wchar_t *file = NULL;
    DWORD n = 0, error = 0;
    if (path) {
        wchar_t *given = wide(path);
        n = given ? GetFullPathNameW(given, 0, NULL, NULL) : 0;
        file = n ? malloc(n * sizeof *file) : NULL;
        if (file && GetFullPathNameW(given, n, file, NULL) >= n)
            error = ERROR_INSUFFICIENT_BUFFER;
        else if (!file)
            error = given && !n ? GetLastError() : ERROR_OUTOFMEMORY;
        free(given);
        if (error) {
            free(file);
            fail_system(error, "cannot load library '", path, "'");
            return NULL;
        }
    } else {
        /* A path of up to 32767 characters; a full buffer means cut short. */
        for (DWORD size = MAX_PATH; !file && !error; size *= 2) {
            wchar_t *own = malloc((size + sizeof LIBRARY_NAME) * sizeof *own);
            n = own ? GetModuleFileNameW(NULL, own, size) : 0;
            error = !own ? ERROR_OUTOFMEMORY : n == 0 ? GetLastError() : 0;
            if (!error && n == size && size > 32768)
                error = ERROR_INSUFFICIENT_BUFFER;
            if (!error && n < size)
                file = own;
            else
                free(own);
        }
        wchar_t *slash = file ? wcsrchr(file, L'\\') : NULL;
        if (!slash) {
            free(file);
            fail_system(error ? error : ERROR_BAD_PATHNAME,
                        "cannot find this program's own folder, so cannot load ", LIBRARY_NAME,
                        " beside it (name it with --library): GetModuleFileNameW");
            return NULL;
        }
        wcscpy(slash + 1, L"" LIBRARY_NAME);
    }
    HMODULE lib =
        LoadLibraryExW(file, NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) {
        error = GetLastError();
        char *name = utf8(file);
        fail_system(error, "cannot load library '", name ? name : LIBRARY_NAME, "'");
        free(name);
    }
    free(file);
    return lib;
}
#  define find_trelvane(lib) (trelvane_fn)(void (*)(void)) GetProcAddress(lib, "Trelvane")
#  define close_library FreeLibrary
#else
static FILE *open_file(const char *name, const char *mode)
{
    return fopen(name, mode);
}
#  define READ "rb"
#  define WRITE "w"

/* An explicit path as given, else beside this program, else by name
 * through the system's search. Where this program is comes from
 * /proc/self/exe; without /proc, or when its path does not fit, it is
 * unknown, and the message says so rather than guess from a cut path. */
static void *open_library(const char *path)
{
    void *lib = NULL;
    if (path) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            fail(NULL, 0, "cannot load library '%s': %s", path, dlerror());
    } else {
        enum { SIZE = 4096 };
        char beside[SIZE + sizeof LIBRARY_NAME];
        const char *unknown = NULL;
        const ssize_t n = readlink("/proc/self/exe", beside, SIZE);
        if (n < 0)
            unknown = strerror(errno); /* a constant string for any errno readlink sets */
        else if (n == SIZE)
            unknown = "its path is 4096 characters or longer";
        else {
            beside[n] = '\0';
            char *slash = strrchr(beside, '/');
            if (slash) {
                strcpy(slash + 1, LIBRARY_NAME);
                lib = dlopen(beside, RTLD_NOW | RTLD_LOCAL);
            } else
                unknown = "not a path";
        }
        if (!lib)
            lib = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib && unknown)
            fail(NULL, 0,
                 "cannot find this program's own folder (/proc/self/exe: %s), so looked only "
                 "through the system's search: cannot load library '%s': %s",
                 unknown, LIBRARY_NAME, dlerror());
        else if (!lib)
            fail(NULL, 0, "cannot load library '%s': %s", LIBRARY_NAME, dlerror());
    }
    return lib;
}
#  define find_trelvane(lib) (trelvane_fn) dlsym(lib, "Trelvane")
#  define close_library dlclose
#endif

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

/* Reads one line of at most size - 2 bytes and its '\n' into line, as a
 * string. Returns 1 for a line, 0 at the end of the input, or -1 with a
 * message: a longer line, a NUL byte (which would cut the string short),
 * or a UTF-16 byte-order mark at the start (text this host cannot read). */
static int read_line(FILE *in, const char *name, long number_of_line, char *line, size_t size)
{
    size_t n = 0;
    int c = 0;
    while (c != '\n' && (c = getc(in)) != EOF) {
        if (number_of_line == 1 && n == 1) {
            const int first = (unsigned char)line[0];
            if ((first == 0xFF && c == 0xFE) || (first == 0xFE && c == 0xFF))
                return -fail(name, 1,
                             "the input is UTF-16%s text (by its byte-order mark); "
                             "save it as UTF-8",
                             first == 0xFF ? "LE" : "BE");
        }
        if (c == '\0')
            return -fail(name, number_of_line, "NUL byte in line %ld", number_of_line);
        line[n++] = (char)c;
        if (n == size - 1 && c != '\n')
            return -fail(name, number_of_line, "line is longer than %d characters", (int)size - 2);
    }
    line[n] = '\0';
    if (ferror(in))
        return -fail(NULL, 0, "cannot read '%s': %s", name, strerror(errno));
    return n > 0;
}

/* Reads series,alpha rows. Blank lines and lines starting with '#' are
 * skipped; the first other line is a header if both its fields are not
 * numbers. A UTF-8 byte-order mark at the start is skipped. */
static int read_csv(FILE *in, const char *name, struct columns *c)
{
    char line[1024];
    long number_of_line = 0;
    int first_row = 1, got;
    while ((got = read_line(in, name, ++number_of_line, line, sizeof line)) == 1) {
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
        if (header && (!*fx || !*fa))
            return fail(name, number_of_line, "the header has an empty column name");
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
    return got < 0;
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
    FILE *f = open_file(path, WRITE);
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

/* The host on arguments in UTF-8. Everything it allocates is freed on every
 * way out. */
static int run(int argc, char **argv)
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

    FILE *in = strcmp(file, "-") ? open_file(file, READ) : stdin;
    if (!in)
        return fail(NULL, 0, "cannot open '%s': %s", file, strerror(errno));
#ifdef _WIN32
    /* Bytes from a pipe or a file; at a console, Ctrl-Z still ends what is typed. */
    if (in == stdin && !_isatty(_fileno(stdin)))
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    struct columns c = {0};
    void *lib = NULL;
    trelvane_fn smooth = NULL;
    float *out = NULL;
    const char *name = strcmp(file, "-") ? file : "<stdin>";
    int bad = read_csv(in, name, &c);
    if (in != stdin)
        fclose(in);
    if (!bad && svg && c.count == 0)
        bad = fail(NULL, 0, "no data rows in '%s' to plot", name);
    if (!bad && !(lib = open_library(library)))
        bad = 1;
    if (!bad && !(smooth = find_trelvane(lib)))
        bad = fail(NULL, 0, "the library has no function 'Trelvane'");
    if (!bad && !(out = malloc((c.count ? c.count : 1) * sizeof *out)))
        bad = fail(NULL, 0, "out of memory");
    if (!bad) {
        const int32_t written = smooth(c.series, c.alpha, (int32_t)c.count, out);
        errno = 0;
        int ok = printf("series,alpha,smoothed\n") > 0;
        for (int32_t i = 0; ok && i < written; i++)
            ok = printf("%.9g,%.9g,%.9g\n", c.series[i], c.alpha[i], out[i]) > 0;
        bad = finish(stdout, NULL);
        if (!bad && svg)
            bad = plot(svg, c.series, out, (size_t)written);
    }
    free(out);
    free(c.series);
    free(c.alpha);
    if (lib)
        close_library(lib);
    return bad;
}

#ifdef _WIN32
/* The wide entry point (-municode): names outside the ANSI code page, such
 * as 数据.csv, arrive intact. */
int wmain(int argc, wchar_t **wargv)
{
    char **argv = calloc((size_t)argc + 1, sizeof *argv);
    int ok = argv != NULL;
    for (int i = 0; ok && i < argc; i++)
        ok = (argv[i] = utf8(wargv[i])) != NULL;
    const int status = ok ? run(argc, argv) : fail(NULL, 0, "out of memory");
    for (int i = 0; argv && i < argc; i++)
        free(argv[i]);
    free(argv);
    return status;
}
#else
int main(int argc, char **argv)
{
    return run(argc, argv);
}
#endif
