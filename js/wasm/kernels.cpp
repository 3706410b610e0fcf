// The WebAssembly kernels of the npm package: many series stepped four at a
// time in SIMD, resumable (the running values live in memory between calls,
// so the caller can hand over the data in chunks). The scalar steps (the
// first element, and the series left over beside the groups of four) are
// trelvane_step() of the library's own header; the step of four
// series is written with wasm intrinsics (step4), because clang narrows a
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

TRELVANE_INLINE void transpose(v128_t &c0, v128_t &c1, v128_t &c2, v128_t &c3)
{
    const v128_t t0 = wasm_i32x4_shuffle(c0, c1, 0, 4, 1, 5);
    const v128_t t1 = wasm_i32x4_shuffle(c0, c1, 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(c2, c3, 0, 4, 1, 5);
    const v128_t t3 = wasm_i32x4_shuffle(c2, c3, 2, 6, 3, 7);
    c0 = wasm_i32x4_shuffle(t0, t2, 0, 1, 4, 5);
    c1 = wasm_i32x4_shuffle(t0, t2, 2, 3, 6, 7);
    c2 = wasm_i32x4_shuffle(t1, t3, 0, 1, 4, 5);
    c3 = wasm_i32x4_shuffle(t1, t3, 2, 3, 6, 7);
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

// Four elements of four rows `row` floats apart, as four columns: column j
// holds element j of each row.
struct Columns {
    v128_t c[4];
};
TRELVANE_INLINE Columns columns(const float *p, int32_t row)
{
    Columns v{{wasm_v128_load(p), wasm_v128_load(p + row), wasm_v128_load(p + 2 * row),
               wasm_v128_load(p + 3 * row)}};
    transpose(v.c[0], v.c[1], v.c[2], v.c[3]);
    return v;
}

// The first `left` (1 to 4) columns stepped, in order; the outputs back as
// rows (those of the columns not stepped are left undefined).
TRELVANE_INLINE Columns step_columns(Run4 &run, Columns x, const Columns &a, int32_t left)
{
    for (int32_t j = 0; j < 4; ++j)
        if (j < left)
            x.c[j] = step4(run, x.c[j], a.c[j]);
    transpose(x.c[0], x.c[1], x.c[2], x.c[3]);
    return x;
}

// Four series at a time, four elements at a time through a transpose; the
// last 1 to 3 elements too (their loads read up to 12 bytes past a row's
// end, which the caller's arrays allow, and only their outputs are stored).
void rows(const float *x, const float *a, float *o, double *r, int32_t count, int32_t steps, int32_t t0,
          int32_t row)
{
    int32_t s = 0;
    for (; s + 4 <= count; s += 4) {
        const int32_t b = s * row;
        Run4 run = load_run(r + s);
        int32_t t = t0;
        for (; t + 4 <= steps; t += 4) {
            const Columns y = step_columns(run, columns(x + b + t, row), columns(a + b + t, row), 4);
            wasm_v128_store(o + b + t, y.c[0]);
            wasm_v128_store(o + b + row + t, y.c[1]);
            wasm_v128_store(o + b + 2 * row + t, y.c[2]);
            wasm_v128_store(o + b + 3 * row + t, y.c[3]);
        }
        if (t < steps) { // the last 1 to 3 elements of the four series
            const int32_t left = steps - t;
            const Columns y = step_columns(run, columns(x + b + t, row), columns(a + b + t, row), left);
            for (int32_t j = 0; j < 4; ++j) {
                float *p = o + b + j * row + t;
                wasm_v128_store32_lane(p, y.c[j], 0);
                if (left > 1)
                    wasm_v128_store32_lane(p + 1, y.c[j], 1);
                if (left > 2)
                    wasm_v128_store32_lane(p + 2, y.c[j], 2);
            }
        }
        store_run(r + s, run);
    }
    for (; s < count; ++s) {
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
