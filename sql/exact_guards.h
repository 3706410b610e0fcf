/* Refuses a build whose floating-point options would round differently
 * from the library: included by every file of the database extensions
 * that computes a value (C or C++). */
#ifndef TRELVANE_EXACT_GUARDS_H
#define TRELVANE_EXACT_GUARDS_H
/* clang-format off */
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) || \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "Trelvane in SQL must not be compiled with -ffast-math, -Ofast or -funsafe-math-optimizations: add -fno-fast-math"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "Trelvane in SQL needs float and double evaluated at their own precision: on 32-bit x86 use -msse2 -mfpmath=sse"
#endif
/* A target with fused multiply-add fuses r * keep + take unless contraction
 * is off; the build says it is with TRELVANE_NO_CONTRACT, next to
 * -ffp-contract=off, which comes after any flags of the user's. */
#if defined(__FP_FAST_FMA) && !defined(TRELVANE_NO_CONTRACT)
#error "Trelvane in SQL is built for a target with fused multiply-add: compile it with -ffp-contract=off -DTRELVANE_NO_CONTRACT"
#endif
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
/* clang-format on */
#endif
