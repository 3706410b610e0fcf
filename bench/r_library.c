/* The library called from C on the R benchmark's data: r_library SERIES
 * ALPHA RUNS, each file n doubles (R's numbers). Each run rounds them to
 * float, calls Trelvane and widens the output to doubles, as the R
 * package does. Prints two medians of RUNS in milliseconds: with buffers
 * allocated once, and with the output allocated afresh by each run (as a
 * call that returns a new vector does, R's). */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "Trelvane.h"

static double *read_doubles(const char *path, long *n)
{
    FILE *f = fopen(path, "rb");
    if (!f || fseek(f, 0, SEEK_END) != 0)
        return NULL;
    *n = ftell(f) / (long)sizeof(double);
    rewind(f);
    double *data = malloc((size_t)*n * sizeof(double) + 1);
    if (data && fread(data, sizeof(double), (size_t)*n, f) != (size_t)*n) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    long n = 0, m = 0;
    double *x = argc == 4 ? read_doubles(argv[1], &n) : NULL;
    double *a = argc == 4 ? read_doubles(argv[2], &m) : NULL;
    int runs = argc == 4 ? atoi(argv[3]) : 0;
    if (!x || !a || n != m || runs < 1 || runs > 100) {
        fprintf(stderr, "usage: r_library SERIES ALPHA RUNS\n");
        return 2;
    }
    float *xf = malloc((size_t)n * sizeof(float)), *af = malloc((size_t)n * sizeof(float));
    float *of = malloc((size_t)n * sizeof(float));
    double *out = malloc((size_t)n * sizeof(double)), reused[100], fresh[100];
    if (!xf || !af || !of || !out)
        return 1;
    for (int k = 0; k < 2 * runs; ++k) {
        double start = now_ms();
        double *result = k % 2 ? malloc((size_t)n * sizeof(double)) : out;
        if (!result)
            return 1;
        for (long i = 0; i < n; ++i) {
            xf[i] = (float)x[i];
            af[i] = (float)a[i];
        }
        Trelvane(xf, af, (int32_t)n, of);
        for (long i = 0; i < n; ++i)
            result[i] = of[i];
        if (k % 2) {
            out[0] = result[n - 1];
            free(result);
            fresh[k / 2] = now_ms() - start;
        } else {
            reused[k / 2] = now_ms() - start;
        }
    }
    qsort(reused, (size_t)runs, sizeof(double), by_value);
    qsort(fresh, (size_t)runs, sizeof(double), by_value);
    printf("%.3f %.3f\n", reused[runs / 2], fresh[runs / 2]);
    volatile double last = n > 0 ? out[0] : 0; /* the outputs are used */
    (void)last;
    return 0;
}
