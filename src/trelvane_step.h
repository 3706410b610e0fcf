// The arithmetic of one step, defined once for the library's function and
// for the Python engine's kernels (python/engine): the same text compiles
// for a float and a double, and for GCC/Clang vectors of floats and doubles,
// so that every kernel rounds exactly as the function does.
//
//   keep = 1 - a and take = a * x in single precision;
//   r = r * keep, then r = r + take: two double operations, each rounded.
//
// Compile with the exactness options of the library target (contraction
// off, no fast-math): nothing here may be fused or reassociated. A compiler
// may still swap the operands of a multiply or an add, which changes
// nothing but the payload of a NaN.
#ifndef TRELVANE_STEP_H
#define TRELVANE_STEP_H

// clang-format off
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
// clang-format on

#if defined(__GNUC__)
#  define TRELVANE_INLINE inline __attribute__((always_inline))
#else
#  define TRELVANE_INLINE inline
#endif

#if defined(__GNUC__) && defined(TRELVANE_STEP_VECTORS) && defined(__AVX__)
#  include <immintrin.h>
#endif

// Internal linkage: a kernel compiled for another instruction set includes
// this too, and its copies must never stand in for these.
namespace {

TRELVANE_INLINE double trelvane_widen(float x)
{
    return static_cast<double>(x);
}
TRELVANE_INLINE float trelvane_narrow(double r)
{
    return static_cast<float>(r);
}

// Vectors for the kernels that step many series at once (they define
// TRELVANE_STEP_VECTORS, and build with -Wno-psabi: these never cross a call).
#if defined(__GNUC__) && defined(TRELVANE_STEP_VECTORS)
// Vectors of two floats (SSE2, NEON), four (AVX) and eight (AVX-512),
// widened to a register of doubles.
typedef float trelvane_f2 __attribute__((vector_size(8)));
typedef double trelvane_d2 __attribute__((vector_size(16)));
typedef float trelvane_f4 __attribute__((vector_size(16)));
typedef double trelvane_d4 __attribute__((vector_size(32)));
template <class D, class F> TRELVANE_INLINE D trelvane_convert(F v)
{
    return __builtin_convertvector(v, D);
}
TRELVANE_INLINE trelvane_d2 trelvane_widen(trelvane_f2 x)
{
    return trelvane_convert<trelvane_d2>(x);
}
TRELVANE_INLINE trelvane_f2 trelvane_narrow(trelvane_d2 r)
{
    return trelvane_convert<trelvane_f2>(r);
}
// GCC widens four floats in two halves and a shuffle; the one instruction
// that does it (exactly, as every widening) where AVX has it.
TRELVANE_INLINE trelvane_d4 trelvane_widen(trelvane_f4 x)
{
#  if defined(__AVX__)
    return reinterpret_cast<trelvane_d4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(x)));
#  else
    return trelvane_convert<trelvane_d4>(x);
#  endif
}
TRELVANE_INLINE trelvane_f4 trelvane_narrow(trelvane_d4 r)
{
    return trelvane_convert<trelvane_f4>(r);
}
// Eight floats (AVX-512), widened to eight doubles; the same one
// instruction where GCC would take halves.
typedef float trelvane_f8 __attribute__((vector_size(32)));
typedef double trelvane_d8 __attribute__((vector_size(64)));
TRELVANE_INLINE trelvane_d8 trelvane_widen(trelvane_f8 x)
{
#  if defined(__AVX512F__)
    // (Masked with every lane on: GCC 12 warns of the unmasked form's
    // undefined pass-through operand.)
    return reinterpret_cast<trelvane_d8>(
        _mm512_maskz_cvtps_pd(static_cast<__mmask8>(0xff), reinterpret_cast<__m256>(x)));
#  else
    return trelvane_convert<trelvane_d8>(x);
#  endif
}
TRELVANE_INLINE trelvane_f8 trelvane_narrow(trelvane_d8 r)
{
    return trelvane_convert<trelvane_f8>(r);
}
#endif

// The running value at element 0. A real widening, not a copy: a signalling
// NaN comes back quiet and DAZ sees a subnormal x as zero, as at every later
// step. (Without the volatile a compiler folds float -> double -> float
// into nothing.)
template <class F> TRELVANE_INLINE auto trelvane_start(F x)
{
    volatile decltype(trelvane_widen(x)) start = trelvane_widen(x);
    return start;
}

// One step from the running value r with the element x and its factor a.
template <class D, class F> TRELVANE_INLINE D trelvane_step(D r, F x, F a)
{
    const F keep = 1.0f - a;
    const F take = a * x;
    r = r * trelvane_widen(keep);
    r = r + trelvane_widen(take);
    return r;
}

} // namespace

#endif // TRELVANE_STEP_H
