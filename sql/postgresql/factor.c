/* trelvane_factor(span => , com => , halflife => ): the factor that
 * pandas' ewm means by each, as a real, with the bits of the Python
 * package's trelvane.factor():
 *
 *   span      2 / (span + 1)          span >= 1    the nearest float
 *   com       1 / (1 + com)           com >= 0     the nearest float
 *   halflife  1 - 2**(-1/halflife)    halflife > 0 basic operations in
 *             double (no exp or pow, whose last bits differ between
 *             platforms), rounded once to float
 *
 * The nearest float of k / (x + 1) is found exactly: a first guess from
 * double arithmetic, then moved while the value lies beyond one of the
 * midpoints to its neighbours, each comparison made in whole numbers. */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"
#include "utils/float.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "../exact_guards.h"

/* Whole numbers of up to 24 * 64 bits, little-endian words: enough for
 * the product of two doubles' significands shifted by the widest distance
 * of their exponents and a float's (about 1460 bits). */
#define BIG_WORDS 24
typedef struct {
    uint64_t w[BIG_WORDS];
} Big;

/* b = v * 2**shift, for v below 2**128 */
static void big_set(Big *b, unsigned __int128 v, int shift)
{
    const int word = shift / 64, bit = shift % 64;
    const uint64_t lo = (uint64_t)v, hi = (uint64_t)(v >> 64);
    if (shift < 0 || word + 2 >= BIG_WORDS)
        elog(ERROR, "trelvane_factor: shift %d beyond its whole numbers", shift);
    memset(b, 0, sizeof(*b));
    b->w[word] = lo << bit;
    b->w[word + 1] = (bit ? lo >> (64 - bit) : 0) | hi << bit;
    b->w[word + 2] = bit ? hi >> (64 - bit) : 0;
}

static void big_add(Big *a, const Big *b)
{
    unsigned __int128 carry = 0;
    for (int i = 0; i < BIG_WORDS; i++) {
        carry += (unsigned __int128)a->w[i] + b->w[i];
        a->w[i] = (uint64_t)carry;
        carry >>= 64;
    }
}

static int big_cmp(const Big *a, const Big *b)
{
    for (int i = BIG_WORDS - 1; i >= 0; i--)
        if (a->w[i] != b->w[i])
            return a->w[i] < b->w[i] ? -1 : 1;
    return 0;
}

/* A finite double d >= 0 as m * 2**e, m a whole number below 2**53. */
static void split(double d, uint64_t *m, int *e)
{
    int exponent;
    const double fraction = frexp(d, &exponent);
    *m = (uint64_t)ldexp(fraction, 53);
    *e = *m ? exponent - 53 : 0;
}

/* The sign of k / (x + 1) - mid for x >= 0: that of k - (mid * x + mid),
 * all three terms whole numbers once scaled by 2**-low. */
static int compare_quotient(int k, double x, double mid)
{
    uint64_t mm, mx;
    int em, ex, low;
    Big left, right, term;

    split(mid, &mm, &em);
    split(x, &mx, &ex);
    low = Min(Min(em + ex, em), 0);
    big_set(&left, (unsigned __int128)k, -low);
    big_set(&right, (unsigned __int128)mm * mx, em + ex - low);
    big_set(&term, mm, em - low);
    big_add(&right, &term);
    return big_cmp(&left, &right);
}

static bool odd(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits & 1;
}

/* The float nearest k / (x + 1), ties to even, for finite x >= 0. The
 * midpoints of neighbouring floats are doubles exactly. */
static float nearest_quotient(int k, double x)
{
    float f = (float)(k / (x + 1.0));
    for (;;) {
        const float up = nextafterf(f, INFINITY), down = nextafterf(f, 0.0f);
        const int over = compare_quotient(k, x, ((double)f + up) / 2);
        const int under = f == 0.0f ? 1 : compare_quotient(k, x, ((double)f + down) / 2);
        if (over > 0 || (over == 0 && odd(f)))
            f = up;
        else if (under < 0 || (under == 0 && odd(f)))
            f = down;
        else
            return f;
    }
}

/* (1 - 2**-f) / f on [-1/2, 1/2], highest degree first: the Python
 * package's coefficients (python/trelvane/_factors.py), as written there. */
static const double decay_poly[] = {
    -0x1.c4a29324a1038p-36, 0x1.e9ec1fcb69a7fp-32, -0x1.e4cf10dec0f59p-28, 0x1.b524ebd13a55fp-24,
    -0x1.62c02242b879cp-20, 0x1.ffcbfc6da6ed1p-17, -0x1.430912f86b7dbp-13, 0x1.5d87fe78a3f9cp-10,
    -0x1.3b2ab6fba4e79p-7,  0x1.c6b08d704a0c6p-5,  -0x1.ebfbdff82c58fp-3,  0x1.62e42fefa39efp-1,
};

/* 1 - 2**-t for t >= 0 in double, t = k + f with k the whole number
 * nearest t (ties to even) and |f| <= 1/2: (1 - 2**-k) + 2**-k * (1 - 2**-f),
 * the same operations in the same order as the Python package. */
static double decay(double t)
{
    double k, f, p, scale;
    t = Min(t, 64.0); /* from 26 on the float is 1 */
    k = floor(t);
    if (t - k > 0.5 || (t - k == 0.5 && fmod(k, 2.0) != 0.0))
        k += 1.0;
    f = t - k;
    p = decay_poly[0];
    for (size_t i = 1; i < sizeof(decay_poly) / sizeof(decay_poly[0]); i++)
        p = p * f + decay_poly[i];
    scale = ldexp(1.0, -(int)k);
    return (1.0 - scale) + scale * (p * f);
}

static char *shown(double d)
{
    return DatumGetCString(DirectFunctionCall1(float8out, Float8GetDatum(d)));
}

PG_FUNCTION_INFO_V1(trelvane_factor);
Datum trelvane_factor(PG_FUNCTION_ARGS);
Datum trelvane_factor(PG_FUNCTION_ARGS)
{
    static const char *const names[] = {"span", "com", "halflife"};
    static const char *const formulas[] = {"2/(span+1)", "1/(1+com)", "1 - 2**(-1/halflife)"};
    int which = -1, given = 0;
    char got[64] = "";
    double value;
    float result;

    for (int i = 0; i < 3; i++) {
        if (PG_ARGISNULL(i))
            continue;
        strlcat(got, given++ ? " and " : "", sizeof(got));
        strlcat(got, names[i], sizeof(got));
        which = i;
    }
    if (given != 1)
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("give exactly one of span, com or halflife (got %s)",
                               given ? got : "none")));
    value = PG_GETARG_FLOAT8(which);
    if (!isfinite(value))
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("%s must be finite, not %s", names[which], shown(value))));
    if (which == 0 && !(value >= 1))
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("span must satisfy span >= 1, not %s", shown(value))));
    if (which == 1 && !(value >= 0))
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("com must satisfy com >= 0, not %s", shown(value))));
    if (which == 2 && !(value > 0))
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("halflife must satisfy halflife > 0, not %s", shown(value))));

    if (which == 0)
        result = nearest_quotient(2, value);
    else if (which == 1)
        result = nearest_quotient(1, value + 0.0); /* -0 is 0 */
    else
        result = (float)decay(1.0 / value);
    if (result == 0.0f)
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("%s=%s gives the factor %s, which is 0 in float32 (below 1.4e-45): "
                               "the result would hold its first value forever",
                               names[which], shown(value), formulas[which])));
    PG_RETURN_FLOAT4(result);
}
