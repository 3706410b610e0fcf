// The engine's kernels: every one steps with trelvane_step.h, the library's
// own definition of the arithmetic. Included once per instruction set
// (kernels.cpp for the baseline, kernels_avx2.cpp with -mavx2), each time in
// a namespace of its own (TRELVANE_KERNELS_NS), so that no copy compiled for
// one instruction set ever stands in for another's.
#pragma once

#include <cstddef>
#include <cstdint>

#define TRELVANE_STEP_VECTORS 1
#include "trelvane_step.h"

namespace trelvane_engine {

// Strides are in floats (the engine copies data that is not float-aligned).
struct Slice {
    const float *series;
    const float *alpha;
    float *out;
    std::ptrdiff_t series_step, alpha_step, out_step; // from one element to the next
    std::int64_t length;
    // The Smoother: the running value, carried in from the last chunk when
    // resume is set (element 0 is then a step like any other), and written
    // back at the end; null for a plain call.
    double *running = nullptr;
    bool resume = false;
};

// Many series side by side: lane j of element t is at series + t * series_step
// + j, likewise out; alpha's lanes are side by side too (alpha_lane 1) or one
// factor for all of them (alpha_lane 0).
struct Lanes {
    Slice time;
    std::ptrdiff_t alpha_lane;
    std::ptrdiff_t running_lane; // in doubles
    std::int64_t lanes;
};

struct Kernels {
    void (*slice)(const Slice &);
    void (*lanes)(const Lanes &);
};

Kernels baseline_kernels();
Kernels avx2_kernels(); // x86 only

} // namespace trelvane_engine

#ifdef TRELVANE_KERNELS_NS
namespace trelvane_engine {
namespace TRELVANE_KERNELS_NS {
namespace {

// One series, as the library's function runs it (out may be series or
// alpha itself: element t is read before it is written).
template <bool Contiguous> void slice_on(const Slice &s)
{
    const std::ptrdiff_t ss = Contiguous ? 1 : s.series_step;
    const std::ptrdiff_t sa = Contiguous ? 1 : s.alpha_step;
    const std::ptrdiff_t so = Contiguous ? 1 : s.out_step;
    if (s.length <= 0)
        return;
    const float *x = s.series, *a = s.alpha;
    float *o = s.out;
    double r;
    std::int64_t t = 0;
    if (s.resume) {
        r = *s.running;
    } else {
        r = trelvane_start(x[0]);
        o[0] = trelvane_narrow(r);
        t = 1;
    }
    for (; t < s.length; ++t) {
        r = trelvane_step(r, x[t * ss], a[t * sa]);
        o[t * so] = trelvane_narrow(r);
    }
    if (s.running)
        *s.running = r;
}

void slice(const Slice &s)
{
    if (s.series_step == 1 && s.alpha_step == 1 && s.out_step == 1)
        slice_on<true>(s);
    else
        slice_on<false>(s);
}

#if defined(__GNUC__)
template <class V> TRELVANE_INLINE V load(const float *p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V> TRELVANE_INLINE void store(float *p, V v) { __builtin_memcpy(p, &v, sizeof v); }

// kGroup lanes (one cache line of each array a step) through every element,
// in vectors of F; the running values stay in registers.
template <class F, bool Broadcast> void group(const Slice &s, std::ptrdiff_t running_lane)
{
    constexpr int kWidth = sizeof(F) / sizeof(float);
    constexpr int kVectors = 16 / kWidth;
    using D = decltype(trelvane_widen(F{}));
    const float *x = s.series, *a = s.alpha;
    float *o = s.out;
    D r[kVectors];
    std::int64_t t = 0;
    if (s.resume) {
        for (int v = 0; v < kVectors; ++v)
            for (int k = 0; k < kWidth; ++k)
                r[v][k] = s.running[(v * kWidth + k) * running_lane];
    } else {
        for (int v = 0; v < kVectors; ++v) {
            r[v] = trelvane_start(load<F>(x + v * kWidth));
            store(o + v * kWidth, trelvane_narrow(r[v]));
        }
        t = 1;
    }
    for (; t < s.length; ++t) {
        const float *xt = x + t * s.series_step, *at = a + t * s.alpha_step;
        float *ot = o + t * s.out_step;
        for (int v = 0; v < kVectors; ++v) {
            const F factor = Broadcast ? F{} + *at : load<F>(at + v * kWidth);
            r[v] = trelvane_step(r[v], load<F>(xt + v * kWidth), factor);
            store(ot + v * kWidth, trelvane_narrow(r[v]));
        }
    }
    if (s.running)
        for (int v = 0; v < kVectors; ++v)
            for (int k = 0; k < kWidth; ++k)
                s.running[(v * kWidth + k) * running_lane] = r[v][k];
}

template <class F> void lanes_in(const Lanes &l)
{
    constexpr std::int64_t kGroup = 16;
    std::int64_t j = 0;
    if (l.time.length > 0) {
        for (; j + kGroup <= l.lanes; j += kGroup) {
            Slice s = l.time;
            s.series += j;
            s.alpha += j * l.alpha_lane;
            s.out += j;
            if (s.running)
                s.running += j * l.running_lane;
            if (l.alpha_lane)
                group<F, false>(s, l.running_lane);
            else
                group<F, true>(s, l.running_lane);
        }
    }
    for (; j < l.lanes; ++j) { // the lanes left over, one by one
        Slice s = l.time;
        s.series += j;
        s.alpha += j * l.alpha_lane;
        s.out += j;
        if (s.running)
            s.running += j * l.running_lane;
        slice(s);
    }
}
#endif

} // namespace
} // namespace TRELVANE_KERNELS_NS
} // namespace trelvane_engine
#endif
