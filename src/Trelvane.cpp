/*
 * Smooths a float series in one forward pass, each output blending the previous running value with
 * the new element by that element's own alpha.
 */
#include "Trelvane.h"
#include "trelvane_step.h"

// The result is defined bit for bit; these modes would change it.
// clang-format off
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) || \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "Trelvane must not be compiled with -ffast-math, -Ofast or -funsafe-math-optimizations: add -fno-fast-math"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "Trelvane needs float and double evaluated at their own precision: on 32-bit x86 use -msse2 -mfpmath=sse"
#endif
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
// clang-format on

extern "C" int32_t TRELVANE_CALL Trelvane(const float *series, const float *alpha, int32_t length,
                                          float *output)
{
    // Returns before any pointer is read.
    if (length <= 0)
        return 0;

    // The first element seeds the running value, so alpha[0] is never read.
    double r = trelvane_start(series[0]);
    output[0] = trelvane_narrow(r);

    for (int32_t i = 1; i < length; ++i) {
        // r stays double, so output's rounding never feeds back: from 10, x = 11 at 0.5 gives
        // 10.5, then 12 at 0.25 gives 7.875 + 3 = 10.875.
        r = trelvane_step(r, series[i], alpha[i]);
        output[i] = trelvane_narrow(r);
    }
    return length;
}
