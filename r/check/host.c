/* The library's function on float32 files, for the R package's differential
 * run: host SERIES ALPHA OUTPUT, each a file of native float32 values, the
 * output written as the library gives it. */
#include <stdio.h>
#include <stdlib.h>

#include "Trelvane.h"

static float *read_all(const char *path, long *count)
{
    FILE *f = fopen(path, "rb");
    if (!f || fseek(f, 0, SEEK_END) != 0)
        return NULL;
    long bytes = ftell(f);
    rewind(f);
    float *data = malloc(bytes > 0 ? (size_t)bytes : 1);
    *count = bytes / (long)sizeof(float);
    if (!data || fread(data, sizeof(float), (size_t)*count, f) != (size_t)*count) {
        fclose(f);
        free(data);
        return NULL;
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv)
{
    long n = 0, m = 0;
    float *series = argc == 4 ? read_all(argv[1], &n) : NULL;
    float *alpha = argc == 4 ? read_all(argv[2], &m) : NULL;
    if (!series || !alpha || n != m || n > 0x7fffffffL) {
        fprintf(stderr, "usage: host SERIES ALPHA OUTPUT (float32 files of one length)\n");
        return 2;
    }
    float *out = malloc(n > 0 ? (size_t)n * sizeof(float) : 1);
    FILE *f = fopen(argv[3], "wb");
    if (!out || !f || Trelvane(series, alpha, (int32_t)n, out) != (int32_t)n ||
        fwrite(out, sizeof(float), (size_t)n, f) != (size_t)n || fclose(f) != 0) {
        fprintf(stderr, "host: cannot write %s\n", argv[3]);
        return 1;
    }
    free(out);
    free(series);
    free(alpha);
    return 0;
}
