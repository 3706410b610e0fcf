#include "Trelvane.h"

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
    if (length <= 0)
        return 0;

    // A real widening, not a copy: a signalling NaN comes back quiet and DAZ
    // sees a subnormal series[0] as zero, as at every later step.
    volatile double start = series[0];
    double r = start;
    output[0] = static_cast<float>(r);

    for (int32_t i = 1; i < length; ++i) {
        const float x = series[i];
        const float a = alpha[i];
        const float keep = 1.0f - a;
        const float take = a * x;
        r = r * static_cast<double>(keep);
        r = r + static_cast<double>(take);
        output[i] = static_cast<float>(r);
    }
    return length;
}
