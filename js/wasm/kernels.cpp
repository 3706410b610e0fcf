// The WebAssembly kernels of the npm package: many series stepped in SIMD,
// resumable (the running values live in memory between calls, so the
// caller can hand over the data in chunks). Time-major data steps four
// series a register wide; rows step as lanes, two series to a register of
// doubles and eight side by side. The scalar steps (the first element, and
// a series left over beside the pairs or the groups of four) are
// trelvane_step() of the library's own header; the vector steps are
// written with wasm intrinsics (step4, step2), because clang narrows a
// vector of doubles one lane at a time and widens the high half of a vector
// of floats through a shuffle that engines run slowly. The package's tests
// hold both to the conformance vectors and the library's own outputs.
//
// Built with clang --target=wasm32 -msimd128 (never -mrelaxed-simd: its
// fused and "relaxed" operations round differently) and linked by wasm-ld:
// no libc, no imports; the module exports its memory and __heap_base.
#include <wasm_simd128.h>

#include "trelvane_step.h"

#include <stdint.h>

#if defined(__wasm_relaxed_simd__)
#error "relaxed SIMD rounds differently: build without -mrelaxed-simd"
#endif

namespace {

// Four running values, in two registers of two doubles.
struct Run4 {
    v128_t lo, hi;
};

TRELVANE_INLINE Run4 load_run(const double *r)
{
    return {wasm_v128_load(r), wasm_v128_load(r + 2)};
}
TRELVANE_INLINE void store_run(double *r, Run4 v)
{
    wasm_v128_store(r, v.lo);
    wasm_v128_store(r + 2, v.hi);
}

// One step of four series, the arithmetic of trelvane_step() in wasm SIMD:
// keep = 1 - a and take = a * x in f32x4; r * keep, then + take, in two
// f64x2 halves (each promoted from its half of keep and take), each
// operation rounded; returns the outputs, r demoted to four floats. (Its
// shuffles are the whole-lane ones that engines map to single
// instructions; clang's own widening of the high half is not.)
TRELVANE_INLINE v128_t step4(Run4 &r, v128_t x, v128_t a)
{
    const v128_t keep = wasm_f32x4_sub(wasm_f32x4_splat(1.0f), a);
    const v128_t take = wasm_f32x4_mul(a, x);
    const v128_t keep_hi = wasm_i32x4_shuffle(keep, keep, 2, 3, 2, 3);
    const v128_t take_hi = wasm_i32x4_shuffle(take, take, 2, 3, 2, 3);
    r.lo = wasm_f64x2_mul(r.lo, wasm_f64x2_promote_low_f32x4(keep));
    r.lo = wasm_f64x2_add(r.lo, wasm_f64x2_promote_low_f32x4(take));
    r.hi = wasm_f64x2_mul(r.hi, wasm_f64x2_promote_low_f32x4(keep_hi));
    r.hi = wasm_f64x2_add(r.hi, wasm_f64x2_promote_low_f32x4(take_hi));
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(r.lo), wasm_f32x4_demote_f64x2_zero(r.hi), 0, 1, 4,
                              5);
}

// One series of n elements, element i at p[i * stride], from t0 on.
void strided(const float *x, const float *a, float *o, double *r, int32_t n, int32_t stride, int32_t t0)
{
    double v = *r;
    for (int32_t t = t0; t < n; ++t) {
        v = trelvane_step(v, x[t * stride], a[t * stride]);
        o[t * stride] = trelvane_narrow(v);
    }
    *r = v;
}

void time_major(const float *x, const float *a, float *o, double *r, int32_t count, int32_t steps,
                int32_t t0)
{
    int32_t s = 0;
    // Eight series at once: two independent chains hide the latency of a step.
    for (; s + 8 <= count; s += 8) {
        Run4 r0 = load_run(r + s), r1 = load_run(r + s + 4);
        for (int32_t t = t0; t < steps; ++t) {
            const int32_t i = t * count + s;
            const v128_t a0 = wasm_v128_load(a + i);
            const v128_t a1 = wasm_v128_load(a + i + 4);
            const v128_t y0 = step4(r0, wasm_v128_load(x + i), a0);
            const v128_t y1 = step4(r1, wasm_v128_load(x + i + 4), a1);
            wasm_v128_store(o + i, y0);
            wasm_v128_store(o + i + 4, y1);
        }
        store_run(r + s, r0);
        store_run(r + s + 4, r1);
    }
    for (; s + 4 <= count; s += 4) {
        Run4 r0 = load_run(r + s);
        for (int32_t t = t0; t < steps; ++t) {
            const int32_t i = t * count + s;
            wasm_v128_store(o + i, step4(r0, wasm_v128_load(x + i), wasm_v128_load(a + i)));
        }
        store_run(r + s, r0);
    }
    for (; s < count; ++s)
        strided(x + s, a + s, o + s, r + s, steps, count, t0);
}

// Rows as lanes: two series in the two lanes of a register of doubles,
// four elements of each at a time. Their keep and take are computed along
// the rows, then interleaved, so that the low half of a register holds the
// pair's values at one element, ready to promote; the outputs, demoted a
// pair at a time, are interleaved back into rows. (Half the shuffles of a
// full 4x4 transpose of series by elements: the shuffle units are what
// bound this kernel.)
TRELVANE_INLINE v128_t low_pair(v128_t v)
{
    return wasm_f64x2_promote_low_f32x4(v);
}
TRELVANE_INLINE v128_t high_pair(v128_t v)
{
    return wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(v, v, 2, 3, 2, 3));
}
TRELVANE_INLINE v128_t step2(v128_t &r, v128_t keep, v128_t take)
{
    r = wasm_f64x2_mul(r, keep);
    r = wasm_f64x2_add(r, take);
    return wasm_f32x4_demote_f64x2_zero(r);
}

// The pair of series at p and p + row, from element t: `left` (1 to 4)
// elements stepped, and as many outputs stored. The loads take four
// elements of each row, whatever `left` is: up to 12 bytes past a row's
// end, which the caller's arrays allow.
template <int left>
TRELVANE_INLINE void pair(const float *x, const float *a, float *o, v128_t &r, int32_t row)
{
    const v128_t a0 = wasm_v128_load(a), a1 = wasm_v128_load(a + row);
    const v128_t k0 = wasm_f32x4_sub(wasm_f32x4_splat(1.0f), a0);
    const v128_t k1 = wasm_f32x4_sub(wasm_f32x4_splat(1.0f), a1);
    const v128_t m0 = wasm_f32x4_mul(a0, wasm_v128_load(x));
    const v128_t m1 = wasm_f32x4_mul(a1, wasm_v128_load(x + row));
    // [s0 t0, s1 t0, s0 t1, s1 t1] and [s0 t2, s1 t2, s0 t3, s1 t3]
    const v128_t keep01 = wasm_i32x4_shuffle(k0, k1, 0, 4, 1, 5);
    const v128_t keep23 = wasm_i32x4_shuffle(k0, k1, 2, 6, 3, 7);
    const v128_t take01 = wasm_i32x4_shuffle(m0, m1, 0, 4, 1, 5);
    const v128_t take23 = wasm_i32x4_shuffle(m0, m1, 2, 6, 3, 7);
    v128_t y0 = step2(r, low_pair(keep01), low_pair(take01)), y1 = y0, y2 = y0, y3 = y0;
    if (left > 1)
        y1 = step2(r, high_pair(keep01), high_pair(take01));
    if (left > 2)
        y2 = step2(r, low_pair(keep23), low_pair(take23));
    if (left > 3)
        y3 = step2(r, high_pair(keep23), high_pair(take23));
    // [s0 t0, s0 t1, s1 t0, s1 t1] and [s0 t2, s0 t3, s1 t2, s1 t3]
    const v128_t u01 = wasm_i32x4_shuffle(y0, y1, 0, 4, 1, 5);
    const v128_t u23 = wasm_i32x4_shuffle(y2, y3, 0, 4, 1, 5);
    if (left == 4) {
        wasm_v128_store(o, wasm_i64x2_shuffle(u01, u23, 0, 2));
        wasm_v128_store(o + row, wasm_i64x2_shuffle(u01, u23, 1, 3));
    } else {
        if (left == 1) {
            wasm_v128_store32_lane(o, u01, 0);
            wasm_v128_store32_lane(o + row, u01, 2);
        } else {
            wasm_v128_store64_lane(o, u01, 0);
            wasm_v128_store64_lane(o + row, u01, 1);
        }
        if (left == 3) {
            wasm_v128_store32_lane(o + 2, u23, 0);
            wasm_v128_store32_lane(o + row + 2, u23, 2);
        }
    }
}

// `pairs` pairs of series from the pair at element offset b: every element
// from t0 on, four at a time, the pairs side by side (independent chains,
// which hide the latency of a step), then the last 1 to 3.
template <int pairs>
TRELVANE_INLINE void pairs_of_rows(const float *x, const float *a, float *o, double *r, int32_t steps, int32_t t0,
                                   int32_t row)
{
    v128_t run[pairs];
#pragma clang loop unroll(full)
    for (int p = 0; p < pairs; ++p)
        run[p] = wasm_v128_load(r + 2 * p);
    const int32_t pair_step = 2 * row;
    int32_t t = t0;
    for (; t + 4 <= steps; t += 4)
#pragma clang loop unroll(full)
        for (int p = 0; p < pairs; ++p)
            pair<4>(x + p * pair_step + t, a + p * pair_step + t, o + p * pair_step + t, run[p], row);
#pragma clang loop unroll(full)
    for (int p = 0; p < pairs; ++p) {
        const int32_t i = p * pair_step + t;
        switch (steps - t) {
        case 3: pair<3>(x + i, a + i, o + i, run[p], row); break;
        case 2: pair<2>(x + i, a + i, o + i, run[p], row); break;
        case 1: pair<1>(x + i, a + i, o + i, run[p], row); break;
        default: break;
        }
        wasm_v128_store(r + 2 * p, run[p]);
    }
}

// Eight series at a time (four pairs), then the pairs left over, then the
// last series alone.
void rows(const float *x, const float *a, float *o, double *r, int32_t count, int32_t steps, int32_t t0,
          int32_t row)
{
    int32_t s = 0;
    for (; s + 8 <= count; s += 8) {
        const int32_t b = s * row;
        pairs_of_rows<4>(x + b, a + b, o + b, r + s, steps, t0, row);
    }
    const int32_t b = s * row;
    switch ((count - s) / 2) {
    case 3: pairs_of_rows<3>(x + b, a + b, o + b, r + s, steps, t0, row); break;
    case 2: pairs_of_rows<2>(x + b, a + b, o + b, r + s, steps, t0, row); break;
    case 1: pairs_of_rows<1>(x + b, a + b, o + b, r + s, steps, t0, row); break;
    default: break;
    }
    s += (count - s) & ~1;
    if (s < count) {
        const int32_t c = s * row;
        strided(x + c, a + c, o + c, r + s, steps, 1, t0);
    }
}

// Element 0 of `count` series: starts their running values.
void start(const float *x, float *o, double *r, int32_t count, int32_t stride)
{
    for (int32_t s = 0; s < count; ++s) {
        r[s] = trelvane_start(x[s * stride]);
        o[s * stride] = trelvane_narrow(r[s]);
    }
}

} // namespace

// `count` series of `steps` elements each, stepped from the running values
// r (count doubles, updated); first != 0: element 0 starts them instead.
// time-major: element t of series s at t * count + s; rows: at s * row + t.
extern "C" __attribute__((export_name("time_major"))) void
trelvane_time_major(const float *x, const float *a, float *o, double *r, int32_t count,
                    int32_t steps, int32_t first)
{
    if (steps <= 0)
        return;
    if (first)
        start(x, o, r, count, 1);
    time_major(x, a, o, r, count, steps, first ? 1 : 0);
}

extern "C" __attribute__((export_name("rows"))) void
trelvane_rows(const float *x, const float *a, float *o, double *r, int32_t count, int32_t steps,
              int32_t row, int32_t first)
{
    if (steps <= 0)
        return;
    if (first)
        start(x, o, r, count, row);
    rows(x, a, o, r, count, steps, first ? 1 : 0, row);
}
