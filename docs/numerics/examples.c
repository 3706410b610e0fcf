/* The worked examples of docs/numerics.md: the library's actual output bits
 * for each case, printed as hexadecimal float bits and in decimal. Its output
 * is committed as docs/numerics/examples.txt and checked by the docs tests.
 * x86-64: FTZ and DAZ are set through MXCSR. */
#include <Trelvane.h>

#include <fenv.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>

/* Builds small series and factor arrays, passes them to the library under chosen rounding and
   flush states, and prints the result bits. Short cases go through run_in or straight to show;
   long constant series go through settled, which keeps just the last output. Rounding mode and
   MXCSR are thread state, so each case that alters them restores them before printing.
   float_running supplies the comparison values for two cases. */
#define N(a) ((int32_t)(sizeof(a) / sizeof(a[0])))

static unsigned bits_of(float f)
{
    unsigned u;
    /* Copying the bytes reads the representation without breaking the aliasing rules; 1.0f gives
       3f800000. */
    memcpy(&u, &f, sizeof u);
    return u;
}

static void show(const char *label, const float *out, int32_t n)
{
    printf("%-26s", label);
    /* Nine significant digits are enough to tell any two finite floats apart. */
    for (int32_t i = 0; i < n; i++)
        printf(" %08x (%.9g)", bits_of(out[i]), out[i]);
    printf("\n");
}

/* Calls the library in the given rounding mode; prints in the default one
 * (printf rounds its decimals in the current mode). */
static void run_in(int mode, const char *label, const float *series, const float *alpha, int32_t n)
{
    /* Room for eight outputs, so n must not exceed 8. */
    float out[8];
    fesetround(mode);
    Trelvane(series, alpha, n, out);
    fesetround(FE_TONEAREST);
    show(label, out, n);
}

static void run(const char *label, const float *series, const float *alpha, int32_t n)
{
    run_in(FE_TONEAREST, label, series, alpha, n);
}

/* The same recurrence with a float running value: what the double buys. */
static void float_running(const float *series, const float *alpha, int32_t n, float *out)
{
    /* volatile forces each intermediate to be rounded to float, ruling out wider precision or a
       fused multiply-add. */
    volatile float r = series[0];
    out[0] = r;
    for (int32_t i = 1; i < n; i++) {
        volatile float keep = 1.0f - alpha[i], take = alpha[i] * series[i], kept = r * keep;
        r = kept + take;
        out[i] = r;
    }
}

/* The last output of a constant series long enough to settle. */
static float settled(float x, float a, int32_t n)
{
    float *series = malloc(sizeof(float) * (size_t)n), *alpha = malloc(sizeof(float) * (size_t)n);
    for (int32_t i = 0; i < n; i++)
        series[i] = x, alpha[i] = a;
    /* The output overwrites the series, so no third buffer is needed. */
    Trelvane(series, alpha, n, series);
    const float last = series[n - 1];
    free(series);
    free(alpha);
    return last;
}

int main(void)
{
    static const struct {
        const char *name;
        int mode;
    } modes[] = {{"nearest", FE_TONEAREST},
                 {"upward", FE_UPWARD},
                 {"downward", FE_DOWNWARD},
                 {"toward zero", FE_TOWARDZERO}};

    printf("== rounding modes: series {10, 1}, alpha {-, 0.1}\n");
    /* The exact result is about 9.1, which no float holds, so the rounding mode can decide the
       last bit. */
    const float s1[] = {10, 1}, a1[] = {0, 0.1f};
    for (int m = 0; m < 4; m++)
        run_in(modes[m].mode, modes[m].name, s1, a1, 2);
    printf("== rounding modes: constant 100, alpha 0.001, output 40001\n");
    for (int m = 0; m < 4; m++) {
        fesetround(modes[m].mode);
        const float last = settled(100, 0.001f, 40002);
        fesetround(FE_TONEAREST);
        show(modes[m].name, &last, 1);
    }

    printf("== FTZ/DAZ: tiny output: series {1e-36, 0}, alpha {-, 0.999}, output[1] subnormal;\n"
           "   tiny input: series {1, 1e-40}, alpha {-, 1}, series[1] subnormal\n");
    /* 1e-36 * (1 - 0.999) is about 1e-39, below the smallest normal float, about 1.18e-38. */
    const float s2[] = {1e-36f, 0}, a2[] = {0, 0.999f};
    const float s3[] = {1, 1e-40f}, a3[] = {0, 1};
    static const struct {
        const char *name;
        unsigned bits;
    } flushes[] = {{"default", 0}, {"FTZ", 0x8000u}, {"DAZ", 0x0040u}, {"FTZ+DAZ", 0x8040u}};
    for (int f = 0; f < 4; f++) {
        const unsigned saved = _mm_getcsr();
        float out2[2], out3[2];
        /* OR keeps the rounding and exception-mask bits already in MXCSR. */
        _mm_setcsr(saved | flushes[f].bits);
        Trelvane(s2, a2, 2, out2);
        Trelvane(s3, a3, 2, out3);
        /* Restored before show, since under DAZ the float-to-double conversion for printf would
           turn a subnormal into 0. */
        _mm_setcsr(saved);
        char label[64];
        snprintf(label, sizeof label, "%s, tiny output", flushes[f].name);
        show(label, out2, 2);
        snprintf(label, sizeof label, "%s, tiny input", flushes[f].name);
        show(label, out3, 2);
    }

    printf("== overflow: the running value leaves float range and comes back\n");
    /* Factor -1 makes keep 2 and take 3e38, so the running value reaches 9e38 and the output is
       inf; factor 0.75 then brings it back to 2.25e38. */
    const float s4[] = {3e38f, -3e38f, 0, 0}, a4[] = {0, -1, 0.75f, 0.5f};
    run("{3e38,-3e38,0,0} a {-,-1,.75,.5}", s4, a4, 4);
    printf("== overflow by the bias: constant FLT_MAX, alpha 0.001, output 40001\n");
    show("FLT_MAX, a 0.001", (float[]){settled(FLT_MAX, 0.001f, 40002)}, 1);
    printf("== overflow of take = a * x in float: no way back\n");
    /* 2 * 3e38 is already inf in float; the last factor, 1, makes keep 0, and inf * 0 is NaN. */
    const float s5[] = {1, 3e38f, 5, 5}, a5[] = {0, 2, 0.5f, 1};
    run("{1,3e38,5,5} a {-,2,.5,1}", s5, a5, 4);

    printf("== NaN\n");
    const float s6[] = {1, NAN, 3, 4}, a6[] = {0, 0.5f, 1, 0.5f};
    run("{1,NaN,3,4} a {-,.5,1,.5}", s6, a6, 4);
    const float s7[] = {1, 2, 3, 4}, a7[] = {0, 0.5f, NAN, 0.5f};
    run("{1,2,3,4} a {-,.5,NaN,.5}", s7, a7, 4);
    /* A factor of 0 does not hide the infinity: 0 * inf is NaN, which then stays in the running
       value. */
    const float s8[] = {2, 4, INFINITY, 8}, a8[] = {0, 0.5f, 0, 0.5f};
    run("{2,4,inf,8} a {-,.5,0,.5}", s8, a8, 4);

    printf("== double against float running value: series {2^24, 1, 1}, alpha 0.5\n");
    /* The first step gives 8388608.5, which float rounds to 8388608; after the second, the outputs
       are 4194305 from double and 4194304.5 from float. */
    const float s9[] = {16777216, 1, 1}, a9[] = {0, 0.5f, 0.5f};
    run("double (the library)", s9, a9, 3);
    float out9[3];
    float_running(s9, a9, 3, out9);
    show("float running value", out9, 3);

    printf("== double against float running value: 0 then 3000000 x 100, alpha 1e-5\n");
    {
        const int32_t n = 3000001;
        float *series = malloc(sizeof(float) * (size_t)n),
              *alpha = malloc(sizeof(float) * (size_t)n);
        float *lib = malloc(sizeof(float) * (size_t)n), *flt = malloc(sizeof(float) * (size_t)n);
        for (int32_t i = 0; i < n; i++)
            series[i] = i ? 100 : 0, alpha[i] = 1e-5f;
        Trelvane(series, alpha, n, lib);
        float_running(series, alpha, n, flt);
        show("double (the library)", &lib[n - 1], 1);
        show("float running value", &flt[n - 1], 1);
        int32_t last = n - 1;
        /* Walks back over the constant tail to its first index; {0, 1, 2, 2} would give 2. */
        while (last > 0 && flt[last - 1] == flt[n - 1])
            last--;
        printf("the float running value last changed at step %ld\n", (long)last);
        free(series), free(alpha), free(lib), free(flt);
    }

    printf("== a factor of 2^-26: keep = fl(1 - a) = 1, the average becomes a running sum\n");
    /* Floats just below 1 are 2^-24 apart, so 1 - 2^-26 rounds to 1; nothing decays, and a million
       additions of 100 * 2^-26 lift 100 to about 101.49. */
    show("constant 100, output 1e6", (float[]){settled(100, 0x1p-26f, 1000001)}, 1);
    return 0;
}
