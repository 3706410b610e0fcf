// The engine's kernels: every one steps with trelvane_step.h, the library's
// own definition of the arithmetic. Included once per instruction set
// (kernels.cpp for the baseline, kernels_avx2.cpp with -mavx2), each time in
// a namespace of its own (TRELVANE_KERNELS_NS), so that no copy compiled for
// one instruction set ever stands in for another's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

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
    // Carried running values: read when resume is set (element 0 is then a
    // step like any other, unless the value is kUnstarted), and written
    // back at the end; null for a plain call.
    double *running = nullptr;
    bool resume = false;
    // A NaN element of series is missing: its step is skipped (r stays, and
    // its output is r rounded; its factor is not read). The first number
    // starts the average; until then r is kUnstarted.
    bool skipna = false;
};

// The running value of a series that has not started: no element yet, or
// only missing ones. A quiet NaN that no step makes: a NaN widened from a
// float has the low 29 bits of its payload clear, and the arithmetic only
// passes on the NaNs it is given. Rounded, it is the float NaN 0x7fc00000.
constexpr std::uint64_t kUnstartedBits = 0x7ff8000000000001u;
inline double unstarted_value()
{
    double r;
    std::memcpy(&r, &kUnstartedBits, sizeof r);
    return r;
}
inline bool is_unstarted(double r)
{
    std::uint64_t b;
    std::memcpy(&b, &r, sizeof b);
    return b == kUnstartedBits;
}

// Many series side by side: lane j of element t is at series + t * series_step
// + j, likewise out; alpha's lanes are side by side too (alpha_lane 1) or one
// factor for all of them (alpha_lane 0).
struct Lanes {
    Slice time;
    std::ptrdiff_t alpha_lane;
    std::ptrdiff_t running_lane; // in doubles
    std::int64_t lanes;
};

// kRows series of the same length and steps, stepped together (or two of
// them, a pair); kTileRows of them stepped as lanes (when each is
// contiguous).
constexpr int kRows = 4;
constexpr int kTileRows = 16;
// Series side by side: rows of at most kFewLanes of them are stepped a
// cache line of lanes at a time down a block of rows, wider ones row by row.
constexpr std::int64_t kFewLanes = 64;

struct Kernels {
    void (*slice)(const Slice &);
    void (*rows)(const Slice *);  // kRows of them
    void (*pairs)(const Slice *); // two of them
    void (*lanes)(const Lanes &);
    void (*tiles)(const Slice *); // kTileRows of them
};

Kernels baseline_kernels();
Kernels avx2_kernels();   // x86 only
Kernels avx512_kernels(); // x86 only

// The kernel sets by name ("baseline" everywhere, "avx2" and "avx512" where
// the CPU has them): false for a set this machine lacks. The best one here,
// by name.
bool kernels_named(const char *name, Kernels &k);
const char *best_kernels();

} // namespace trelvane_engine

#ifdef TRELVANE_KERNELS_NS
namespace trelvane_engine {
namespace TRELVANE_KERNELS_NS {
namespace {

// One series, as the library's function runs it (out may be series or
// alpha itself: element t is read before it is written).
// skipna's missing element, made a step that leaves r as it is: the factor
// 0 (keep = 1, and r * 1 is r) and an element x for which take = 0 * x is
// the zero that changes no sum under the rounding mode: -0, but +0 when
// rounding down (where +0 + -0 is -0). Not under FTZ or DAZ, where r * 1
// would flush a subnormal r: exact is then false, and the step is skipped.
struct Hold {
    float x;
    bool exact;
};
inline Hold hold_here()
{
    volatile double zero = 0.0, one = 1.0, tiny = 4.9406564584124654e-324;
    const double sum = zero + -zero;
    return {std::signbit(sum) ? 1.0f : -1.0f, tiny * one != 0.0};
}

// u where the mask is all ones, v where it is zero: by bits, so that no
// compiler makes a branch of it.
TRELVANE_INLINE float pick(std::uint32_t mask, float u, float v)
{
    std::uint32_t a, b;
    std::memcpy(&a, &u, sizeof a);
    std::memcpy(&b, &v, sizeof b);
    const std::uint32_t c = (a & mask) | (b & ~mask);
    float w;
    std::memcpy(&w, &c, sizeof w);
    return w;
}

// Skip: skipna's, a missing element skipped.
template <bool Contiguous, bool Skip> void slice_on(const Slice &s)
{
    const std::ptrdiff_t ss = Contiguous ? 1 : s.series_step;
    const std::ptrdiff_t sa = Contiguous ? 1 : s.alpha_step;
    const std::ptrdiff_t so = Contiguous ? 1 : s.out_step;
    if (s.length <= 0)
        return;
    const float *x = s.series, *a = s.alpha;
    float *o = s.out;
    double r = s.resume ? *s.running : unstarted_value();
    bool started = !is_unstarted(r);
    std::int64_t t = 0;
    if (!Skip && !started) {
        r = trelvane_start(x[0]);
        o[0] = trelvane_narrow(r);
        t = 1;
    }
    if (Skip) {
        for (; t < s.length && !started; ++t) { // until the first number
            const float xt = x[t * ss];
            if (xt == xt) {
                r = trelvane_start(xt);
                started = true;
            }
            o[t * so] = trelvane_narrow(r);
        }
        const Hold hold = hold_here();
        for (; hold.exact && t < s.length; ++t) { // no branch on the data
            const float xt = x[t * ss];
            const std::uint32_t present = 0u - static_cast<std::uint32_t>(xt == xt);
            r = trelvane_step(r, pick(present, xt, hold.x), pick(present, a[t * sa], 0.0f));
            o[t * so] = trelvane_narrow(r);
        }
    }
    for (; t < s.length; ++t) {
        const float xt = x[t * ss];
        if (!Skip || xt == xt)
            r = trelvane_step(r, xt, a[t * sa]);
        o[t * so] = trelvane_narrow(r);
    }
    if (s.running)
        *s.running = r;
}

// N series at once, each as slice_on steps it: their chains of
// dependent steps overlap instead of each waiting on its own. Skewed:
// series k runs k * kSkew elements behind series 0, for rows a multiple of
// 4 KiB apart (rows of 1024 floats, say), whose loads and stores would
// otherwise meet at addresses that look alike to the processor's memory
// disambiguation, and wait on each other.
constexpr std::int64_t kSkew = 16;
template <int N, bool Contiguous, bool Skewed, bool Skip>
void rows_on(const Slice *s, float hold_x)
{
    const std::ptrdiff_t ss = Contiguous ? 1 : s[0].series_step;
    const std::ptrdiff_t sa = Contiguous ? 1 : s[0].alpha_step;
    const std::ptrdiff_t so = Contiguous ? 1 : s[0].out_step;
    const std::int64_t n = s[0].length;
    if (n <= 0)
        return; // no element: the running values stay as they are
    const float *x[N], *a[N];
    float *o[N];
    double r[N];
    bool fresh[N];
    for (int k = 0; k < N; ++k) {
        x[k] = s[k].series;
        a[k] = s[k].alpha;
        o[k] = s[k].out;
        r[k] = s[0].resume ? *s[k].running : unstarted_value();
        fresh[k] = is_unstarted(r[k]);
    }
    // skipna: a missing element made a step that holds r (hold_here).
    auto held = [&](float xv, float av) {
        const std::uint32_t present = Skip ? 0u - static_cast<std::uint32_t>(xv == xv) : ~0u;
        return Skip ? std::make_pair(pick(present, xv, hold_x), pick(present, av, 0.0f))
                    : std::make_pair(xv, av);
    };
    // Element t of series k (the first starts the average).
    auto one = [&](int k, std::int64_t t) {
        const auto [xt, at] = held(x[k][t * ss], a[k][t * sa]);
        if (t == 0 && fresh[k])
            r[k] = trelvane_start(x[k][0]);
        else
            r[k] = trelvane_step(r[k], xt, at);
        o[k][t * so] = trelvane_narrow(r[k]);
    };
    constexpr std::int64_t lag = Skewed ? (N - 1) * kSkew : 0;
    std::int64_t t = 0;
    for (; t < std::min(n, lag + 1); ++t) // series 0 ahead, the others joining
        for (int k = 0; k < N; ++k)
            if (t - k * kSkew >= 0 || !Skewed)
                one(k, Skewed ? t - k * kSkew : t);
    for (; t < n; ++t)
        for (int k = 0; k < N; ++k) {
            const std::int64_t i = Skewed ? t - k * kSkew : t;
            const auto [xi, ai] = held(x[k][i * ss], a[k][i * sa]);
            r[k] = trelvane_step(r[k], xi, ai);
            o[k][i * so] = trelvane_narrow(r[k]);
        }
    if (Skewed)
        for (t = std::max(t, lag + 1); t < n + lag; ++t) // the others finishing
            for (int k = 1; k < N; ++k) {
                const std::int64_t i = t - k * kSkew;
                if (i >= 0 && i < n)
                    one(k, i);
            }
    if (s[0].running)
        for (int k = 0; k < N; ++k)
            *s[k].running = r[k];
}

// Whether two addresses look alike to memory disambiguation (the same
// place in a 4 KiB page, give or take a cache line).
TRELVANE_INLINE bool alike(const void *p, const void *q)
{
    const auto d =
        (reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(q)) % 4096;
    return d < 64 || d > 4096 - 64;
}

void slice(const Slice &s);

// Whether the n series of s have all started at element 0 (or before,
// carried), and a missing element can be a step that holds r: then skipna
// steps them together, with hold's element.
bool all_started(const Slice *s, int n, Hold &hold)
{
    hold = hold_here();
    bool started = hold.exact && s[0].length > 0;
    for (int k = 0; started && k < n; ++k)
        started = s[0].resume ? !is_unstarted(*s[k].running) : s[k].series[0] == s[k].series[0];
    return started;
}

// N series of one length and steps (kRows, or a pair).
template <int N = kRows> void rows(const Slice *s)
{
    Hold hold{0.0f, true};
    if (s[0].skipna && !all_started(s, N, hold)) { // one series at a time
        for (int k = 0; k < N; ++k)
            slice(s[k]);
        return;
    }
    const bool contiguous = s[0].series_step == 1 && s[0].alpha_step == 1 && s[0].out_step == 1;
    const bool skewed = s[0].length > 4 * kSkew * N &&
                        (alike(s[1].series, s[0].series) || alike(s[1].out, s[0].out));
    const bool skip = s[0].skipna;
    using Kernel = void (*)(const Slice *, float);
    const Kernel kernel[2][2][2] = {
        {{rows_on<N, false, false, false>, rows_on<N, false, false, true>},
         {rows_on<N, false, true, false>, rows_on<N, false, true, true>}},
        {{rows_on<N, true, false, false>, rows_on<N, true, false, true>},
         {rows_on<N, true, true, false>, rows_on<N, true, true, true>}}};
    kernel[contiguous][skewed][skip](s, hold.x);
}

void slice(const Slice &s)
{
    const bool contiguous = s.series_step == 1 && s.alpha_step == 1 && s.out_step == 1;
    if (s.skipna)
        contiguous ? slice_on<true, true>(s) : slice_on<false, true>(s);
    else
        contiguous ? slice_on<true, false>(s) : slice_on<false, false>(s);
}

#  if defined(__GNUC__)
// A vector from floats or doubles anywhere (unaligned), and back.
template <class V, class T> TRELVANE_INLINE V load(const T *p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T> TRELVANE_INLINE void store(T *p, V v)
{
    __builtin_memcpy(p, &v, sizeof v);
}
// v in every lane, its bits copied: no arithmetic, which would make -0 of
// +0 + -0 and flush a subnormal under FTZ.
template <class V> TRELVANE_INLINE V splat(float v)
{
    V w;
    for (int k = 0; k < int(sizeof w / sizeof v); ++k)
        w[k] = v;
    return w;
}

// skipna's step of a vector of lanes: each lane as slice_on<., true> steps
// it. Lanes that do not step are given the factor 0 and the element 0,
// whose step raises no flag, so that the flags are those of the lanes that
// step; their results are then not taken.
template <class D, class F> TRELVANE_INLINE D skipping_step(D r, F x, F a)
{
    using I = decltype(r == r); // a mask of doubles' lanes
    using J = decltype(x == x); // of floats' lanes
    using Bits = std::remove_reference_t<decltype(I{}[0])>;
    const J present = x == x;
    I bits;
    __builtin_memcpy(&bits, &r, sizeof bits);
    const I fresh = bits == (I{} + static_cast<Bits>(kUnstartedBits));
    const J go = present & ~__builtin_convertvector(fresh, J);
    const F zero{};
    const D next = trelvane_step(r, go ? x : zero, go ? a : zero);
    const D start = trelvane_widen(present ? x : zero);
    const I begins = __builtin_convertvector(present, I) & fresh;
    return __builtin_convertvector(go, I) ? next : (begins ? start : r);
}

// skipping_step once no lane is unstarted: a missing lane holds its value.
template <class D, class F> TRELVANE_INLINE D gap_step(D r, F x, F a)
{
    using I = decltype(r == r);
    const auto present = x == x;
    const F zero{};
    const D next = trelvane_step(r, present ? x : zero, present ? a : zero);
    return __builtin_convertvector(present, I) ? next : r;
}

// Rows t0..t1 of V vectors of lanes side by side (lanes with their factors
// side by side), the running values in registers in between; in gives a
// vector's element and factor (skipna's hold made there).
template <int V, class F, class In>
TRELVANE_INLINE void group_on(double *r, const float *x, const float *a, float *o, const Slice &s,
                              std::int64_t t0, std::int64_t t1, In in)
{
    constexpr int kWidth = sizeof(F) / sizeof(float);
    using D = decltype(trelvane_widen(F{}));
    const std::ptrdiff_t ss = s.series_step, sa = s.alpha_step, so = s.out_step;
    D rv[V];
    for (int v = 0; v < V; ++v)
        rv[v] = load<D>(r + v * kWidth);
    for (std::int64_t t = t0; t < t1; ++t) {
        const float *xt = x + t * ss, *at = a + t * sa;
        float *ot = o + t * so;
        for (int v = 0; v < V; ++v) {
            const auto [xv, av] = in(xt + v * kWidth, load<F>(at + v * kWidth));
            rv[v] = trelvane_step(rv[v], xv, av);
            store(ot + v * kWidth, trelvane_narrow(rv[v]));
        }
    }
    for (int v = 0; v < V; ++v)
        store(r + v * kWidth, rv[v]);
}

// Series side by side, row by row: up to kChunk lanes at a time, whose
// running values stay in a small array (in L1) while each row streams
// through; vectors of F (a register's width of doubles), the lanes that do
// not fill one on their own. Skip: skipna's.
template <class F, bool Skip> void lanes_left_over(const Lanes &l, std::int64_t first, std::int64_t count);
template <class F, bool Skip> void lanes_on(const Lanes &l)
{
    constexpr int kWidth = sizeof(F) / sizeof(float);
    constexpr std::int64_t kChunk = 1024;
    constexpr std::int64_t kBlockFloats = 1024; // of each array, a block of rows
    using D = decltype(trelvane_widen(F{}));
    if (l.time.length <= 0)
        return;
    const Slice &s = l.time;
    const bool broadcast = l.alpha_lane == 0;
    double r[kChunk];
    for (std::int64_t j0 = 0; j0 < l.lanes; j0 += kChunk) {
        const std::int64_t n = std::min(kChunk, l.lanes - j0);
        const std::int64_t vectored = n / kWidth * kWidth;
        const float *x = s.series + j0, *a = s.alpha + j0 * l.alpha_lane;
        float *o = s.out + j0;
        double *running = s.running ? s.running + j0 * l.running_lane : nullptr;
        std::int64_t t = 0;
        if (s.resume) {
            for (std::int64_t j = 0; j < vectored; ++j)
                r[j] = running[j * l.running_lane];
            if (!Skip) { // element 0: a step, or the start of a series not started
                for (std::int64_t j = 0; j < vectored; ++j) {
                    r[j] = is_unstarted(r[j]) ? trelvane_start(x[j])
                                              : trelvane_step(r[j], x[j], a[j * l.alpha_lane]);
                    o[j] = trelvane_narrow(r[j]);
                }
                t = 1;
            }
        } else if (Skip) { // row 0: a lane starts at its element, or waits
            using I = decltype(D{} == D{});
            D unstarted;
            for (int k = 0; k < kWidth; ++k)
                unstarted[k] = unstarted_value();
            for (std::int64_t j = 0; j < vectored; j += kWidth) {
                const F xv = load<F>(x + j);
                const auto present = xv == xv;
                const D start = __builtin_convertvector(present, I)
                                    ? trelvane_widen(present ? xv : F{})
                                    : unstarted;
                store(r + j, start);
                store(o + j, trelvane_narrow(start));
            }
            t = 1;
        } else {
            for (std::int64_t j = 0; j < vectored; j += kWidth) {
                const D start = trelvane_start(load<F>(x + j));
                store(r + j, start);
                store(o + j, trelvane_narrow(start));
            }
            t = 1;
        }
        // skipna: the vectors with a lane not started yet take skipping_step,
        // row by row, until every lane has started; the others, and the
        // later rows, take plain steps, a missing element made one that
        // holds r (gap_step under FTZ/DAZ).
        const Hold hold = Skip ? hold_here() : Hold{0.0f, true};
        bool waiting[kChunk / kWidth];
        std::int64_t waiting_count = 0;
        for (std::int64_t v = 0; Skip && v < vectored / kWidth; ++v) {
            waiting[v] = false;
            for (int k = 0; k < kWidth; ++k)
                waiting[v] = waiting[v] || is_unstarted(r[v * kWidth + k]);
            waiting_count += waiting[v];
        }
        for (; Skip && t < s.length && (waiting_count > 0 || !hold.exact); ++t) {
            const float *xt = x + t * s.series_step, *at = a + t * s.alpha_step;
            float *ot = o + t * s.out_step;
            for (std::int64_t j = 0; j < vectored; j += kWidth) {
                const F factor = broadcast ? splat<F>(*at) : load<F>(at + j);
                const F xv = load<F>(xt + j);
                const D rv = load<D>(r + j);
                D next;
                if (waiting[j / kWidth]) {
                    next = skipping_step(rv, xv, factor);
                    bool still = false;
                    for (int k = 0; k < kWidth; ++k)
                        still = still || is_unstarted(next[k]);
                    waiting[j / kWidth] = still;
                    waiting_count -= !still;
                } else if (hold.exact) {
                    const auto present = xv == xv;
                    next = trelvane_step(rv, present ? xv : F{} + hold.x, present ? factor : F{});
                } else {
                    next = gap_step(rv, xv, factor);
                }
                store(r + j, next);
                store(ot + j, trelvane_narrow(next));
            }
        }
        // The rest are plain steps, a missing element made one that holds r.
        const F hold_x = F{} + hold.x;
        auto in = [&](const float *xp, F factor) {
            const F xv = load<F>(xp);
            if (!Skip)
                return std::make_pair(xv, factor);
            const auto present = xv == xv;
            using J = decltype(present);
            return std::make_pair(present ? xv : hold_x, F(J(factor) & present));
        };
        // Few lanes (rows of a few cache lines, a stream): a cache line of
        // lanes at a time (the last vectors fewer), their running values in
        // registers for a block of rows, so that no step waits on a value
        // gone through memory and the processor runs far enough ahead to keep
        // the stream coming (twice the pace of the loop below, from memory).
        // Wide rows take that loop: groups of them would stride over pages.
        if (!broadcast && vectored > 0 && vectored <= kFewLanes) {
            const std::int64_t block = std::max<std::int64_t>(16, kBlockFloats / vectored);
            for (std::int64_t t0 = t; t0 < s.length; t0 += block) {
                const std::int64_t t1 = std::min(s.length, t0 + block);
                std::int64_t j = 0;
                for (; j + 16 <= vectored; j += 16)
                    group_on<16 / kWidth, F>(r + j, x + j, a + j, o + j, s, t0, t1, in);
                for (; j < vectored; j += kWidth)
                    group_on<1, F>(r + j, x + j, a + j, o + j, s, t0, t1, in);
            }
            t = s.length;
        }
        // Two rows at a time: the running values stay in registers between them.
        if (!broadcast)
            for (; t + 1 < s.length; t += 2) {
                const float *xt = x + t * s.series_step, *at = a + t * s.alpha_step;
                float *ot = o + t * s.out_step;
                const float *xu = xt + s.series_step, *au = at + s.alpha_step;
                float *ou = ot + s.out_step;
                for (std::int64_t j = 0; j < vectored; j += kWidth) {
                    const auto [x0, a0] = in(xt + j, load<F>(at + j));
                    const D next = trelvane_step(load<D>(r + j), x0, a0);
                    store(ot + j, trelvane_narrow(next));
                    const auto [x1, a1] = in(xu + j, load<F>(au + j));
                    const D after = trelvane_step(next, x1, a1);
                    store(r + j, after);
                    store(ou + j, trelvane_narrow(after));
                }
            }
        for (; t < s.length; ++t) { // the row left over; every row of one factor for all
            const float *xt = x + t * s.series_step, *at = a + t * s.alpha_step;
            float *ot = o + t * s.out_step;
            const F factor = splat<F>(*at);
            for (std::int64_t j = 0; j < vectored; j += kWidth) {
                const auto [xv, av] = in(xt + j, broadcast ? factor : load<F>(at + j));
                const D next = trelvane_step(load<D>(r + j), xv, av);
                store(r + j, next);
                store(ot + j, trelvane_narrow(next));
            }
        }
        if (running)
            for (std::int64_t j = 0; j < vectored; ++j)
                running[j * l.running_lane] = r[j];
        if (n - vectored > 1) // the lanes left over, as one vector
            lanes_left_over<F, Skip>(l, j0 + vectored, n - vectored);
        else if (n > vectored) { // one lane left over
            Slice one = s;
            one.series = x + vectored;
            one.alpha = a + vectored * l.alpha_lane;
            one.out = o + vectored;
            one.running = running ? running + vectored * l.running_lane : nullptr;
            slice(one);
        }
    }
}

// Lanes first..first + count (fewer than a vector) of l, stepped as one
// vector: kStaged rows at a time copied into a vector's width of lanes (the
// others zeros, whose steps raise no flag), stepped as lanes, the running
// values carried from one block of rows to the next, and copied back. One
// by one, each would wait on its own chain for every row (a group that
// starts on a cache line of out leaves up to 15 such lanes at its ends).
template <class F, bool Skip> void lanes_left_over(const Lanes &l, std::int64_t first, std::int64_t count)
{
    constexpr int kWidth = sizeof(F) / sizeof(float);
    constexpr std::int64_t kStaged = 256;
    const Slice &s = l.time;
    const bool broadcast = l.alpha_lane == 0;
    const float *x = s.series + first, *a = s.alpha + first * l.alpha_lane;
    float *o = s.out + first;
    double *running = s.running ? s.running + first * l.running_lane : nullptr;
    alignas(64) float xs[kStaged * kWidth] = {}, as[kStaged * kWidth] = {}, os[kStaged * kWidth];
    double rs[kWidth] = {};
    if (s.resume)
        for (std::int64_t k = 0; k < count; ++k)
            rs[k] = running[k * l.running_lane];
    for (std::int64_t t0 = 0; t0 < s.length; t0 += kStaged) {
        const std::int64_t rows = std::min(kStaged, s.length - t0);
        for (std::int64_t t = 0; t < rows; ++t) {
            const float *xt = x + (t0 + t) * s.series_step, *at = a + (t0 + t) * s.alpha_step;
            for (std::int64_t k = 0; k < count; ++k)
                xs[t * kWidth + k] = xt[k];
            if (broadcast)
                as[t] = *at;
            else
                for (std::int64_t k = 0; k < count; ++k)
                    as[t * kWidth + k] = at[k * l.alpha_lane];
        }
        Lanes staged{s, broadcast ? 0 : 1, 1, kWidth};
        staged.time.series = xs;
        staged.time.alpha = as;
        staged.time.out = os;
        staged.time.running = rs;
        staged.time.length = rows;
        staged.time.series_step = staged.time.out_step = kWidth;
        staged.time.alpha_step = broadcast ? 1 : kWidth;
        staged.time.resume = s.resume || t0 > 0;
        lanes_on<F, Skip>(staged);
        for (std::int64_t t = 0; t < rows; ++t) {
            float *ot = o + (t0 + t) * s.out_step;
            for (std::int64_t k = 0; k < count; ++k)
                ot[k] = os[t * kWidth + k];
        }
    }
    if (running)
        for (std::int64_t k = 0; k < count; ++k)
            running[k * l.running_lane] = rs[k];
}

template <class F> void lanes_in(const Lanes &l)
{
    if (l.time.skipna)
        lanes_on<F, true>(l);
    else
        lanes_on<F, false>(l);
}

// Rows as lanes: a tile of W series by W elements (W = 4 or 8 floats, a
// vector T of one or two 128-bit blocks, F or twice F), transposed so that
// each vector holds one element of every series; stepped as lanes side by
// side; transposed back and stored. Only within 128-bit blocks: a vector is
// loaded from four floats of series k and of series k + 4 (its two blocks),
// and four such vectors are transposed as 4 x 4 in each block at once, in
// two rounds of interleaving vector i with vector i + 2 (each round rotates
// the bits of (vector, place) by one). Measured (a C++ driver of the
// kernels under perf, AVX-512, one thread): with a transpose across the
// whole vector (log2(W) rounds of vpermt2ps) that shuffle was the most
// sampled instruction of the tiles; within blocks, rows of 256 elements
// went from 2800 to 3600 Melem/s. Rows of 16 gained little: there the
// samples fall on the chain (vmulpd, few steps to a series), and the same
// tiles run at 4000 from L1 but 2700 from L3.
template <class T, std::size_t... I>
TRELVANE_INLINE T interleave(T u, T v, bool high, std::index_sequence<I...>)
{
    constexpr int W = sizeof(T) / sizeof(float);
    return high ? __builtin_shufflevector(
                      u, v, static_cast<int>((I % 2 ? W : 0) + I / 4 * 4 + 2 + I % 4 / 2)...)
                : __builtin_shufflevector(
                      u, v, static_cast<int>((I % 2 ? W : 0) + I / 4 * 4 + I % 4 / 2)...);
}
template <class T> TRELVANE_INLINE void transpose_blocks(T *v)
{
    constexpr auto places = std::make_index_sequence<sizeof(T) / sizeof(float)>{};
    for (int round = 0; round < 2; ++round) {
        const T w[4] = {interleave(v[0], v[2], false, places), interleave(v[0], v[2], true, places),
                        interleave(v[1], v[3], false, places), interleave(v[1], v[3], true, places)};
        for (int i = 0; i < 4; ++i)
            v[i] = w[i];
    }
}
// A vector of W floats from its two halves, and its halves.
template <class T, class F, std::size_t... I>
TRELVANE_INLINE T joined(F lo, F hi, std::index_sequence<I...>)
{
    return __builtin_shufflevector(lo, hi, static_cast<int>(I)...);
}
template <class F, class T, std::size_t... I>
TRELVANE_INLINE F half(T v, std::size_t from, std::index_sequence<I...>)
{
    return from ? __builtin_shufflevector(v, v, static_cast<int>(sizeof(F) / sizeof(float) + I)...)
                : __builtin_shufflevector(v, v, static_cast<int>(I)...);
}
// Element t on of series x[0] (and x[4]): a block of four floats each, as T.
template <class T> TRELVANE_INLINE T blocks_at(const float *const *x, std::int64_t t)
{
    static_assert(sizeof(T) == 16 || sizeof(T) == 32, "one block of four floats, or two");
    if constexpr (sizeof(T) == 16)
        return load<T>(x[0] + t);
    else
        return joined<T>(load<trelvane_f4>(x[0] + t), load<trelvane_f4>(x[4] + t),
                         std::make_index_sequence<8>{});
}
template <class T> TRELVANE_INLINE void store_blocks(float *const *o, std::int64_t t, T v)
{
    if constexpr (sizeof(T) == 16) {
        store(o[0] + t, v);
    } else {
        store(o[0] + t, half<trelvane_f4>(v, 0, std::make_index_sequence<4>{}));
        store(o[4] + t, half<trelvane_f4>(v, 1, std::make_index_sequence<4>{}));
    }
}

// W series from element t on, as lanes: a tile of W x W in vectors T, so
// that vector i holds element t + i of every series; its first m elements
// stepped (W of them are read and written). Stepped in vectors F (T itself,
// or its two halves: lanes[0] and lanes[1] hold the running values);
// element t starts each series when start is set.
template <class F, class T, bool Skip, int Blocks = sizeof(T) / sizeof(float) / 4>
TRELVANE_INLINE void tile_on(const float *const *x, const float *const *a, std::int64_t t, int m,
                             bool start, decltype(trelvane_widen(F{})) *lanes, float hold_x,
                             T (&os)[sizeof(T) / sizeof(float)])
{
    constexpr int W = sizeof(T) / sizeof(float), H = sizeof(T) / sizeof(F);
    T xs[W], as[W];
    for (int b = 0; b < 4 * Blocks; b += 4) // block b / 4 of the series' elements
        for (int k = 0; k < 4; ++k) {
            xs[b + k] = blocks_at<T>(x + k, t + b);
            as[b + k] = blocks_at<T>(a + k, t + b);
        }
    for (int b = 0; b < 4 * Blocks; b += 4) {
        transpose_blocks(xs + b);
        transpose_blocks(as + b);
    }
    if (Skip) // a missing element made a step that holds r (hold_here)
        for (int i = 0; i < m; ++i) {
            const auto present = xs[i] == xs[i];
            xs[i] = present ? xs[i] : splat<T>(hold_x);
            as[i] = present ? as[i] : T{};
        }
    auto part = [&](T v, int h) {
        if constexpr (H == 1)
            return v;
        else
            return half<F>(v, h, std::make_index_sequence<W / H>{});
    };
    auto whole = [&](F u, F v) {
        if constexpr (H == 1)
            return u;
        else
            return joined<T>(u, v, std::make_index_sequence<W>{});
    };
    for (int i = 0; i < m; ++i) {
        F out[H];
        for (int h = 0; h < H; ++h) {
            lanes[h] = start && i == 0 ? trelvane_start(part(xs[0], h))
                                       : trelvane_step(lanes[h], part(xs[i], h), part(as[i], h));
            out[h] = trelvane_narrow(lanes[h]);
        }
        os[i] = whole(out[0], out[H - 1]);
    }
    for (int b = 0; b < 4 * Blocks; b += 4)
        transpose_blocks(os + b);
}
// The outputs of tile_on stored, from element t on.
template <class T, int Blocks = sizeof(T) / sizeof(float) / 4>
TRELVANE_INLINE void store_tile(float *const *o, std::int64_t t, const T (&os)[sizeof(T) / sizeof(float)])
{
    for (int b = 0; b < 4 * Blocks; b += 4)
        for (int k = 0; k < 4; ++k)
            store_blocks(o + k, t + b, os[b + k]);
}

// The last m elements (fewer than W) of W series: four of them in place
// when W is 8 and there are as many (half a tile: rows of 12 twice the
// pace, rows of 4 2.7 times, against all of them through memory), the
// rest through a tile in memory, the rest of it zeros.
template <class F, class T, bool Skip>
void last_tile_on(const float *const *x, const float *const *a, float *const *o, std::int64_t t,
                  int m, bool start, decltype(trelvane_widen(F{})) *lanes, float hold_x)
{
    constexpr int W = sizeof(T) / sizeof(float);
    if (W == 8 && m >= 4) { // a block of four of each series in place: half a tile
        T os[W];
        tile_on<F, T, Skip, 1>(x, a, t, 4, start, lanes, hold_x, os);
        store_tile<T, 1>(o, t, os);
        if (m == 4)
            return;
        t += 4;
        m -= 4;
        start = false;
    }
    float xb[W][W] = {}, ab[W][W] = {}, ob[W][W];
    const float *xp[W], *ap[W];
    float *op[W];
    for (int k = 0; k < W; ++k) {
        std::memcpy(xb[k], x[k] + t, m * sizeof(float));
        std::memcpy(ab[k], a[k] + t, m * sizeof(float));
        xp[k] = xb[k];
        ap[k] = ab[k];
        op[k] = ob[k];
    }
    T os[W] = {};
    tile_on<F, T, Skip>(xp, ap, 0, m, start, lanes, hold_x, os);
    store_tile(op, 0, os);
    for (int k = 0; k < W; ++k)
        std::memcpy(o[k] + t, ob[k], m * sizeof(float));
}

// Elements t0..n of kTileRows series in tiles, W series at a time (three
// streams each: the processor fetches ahead for so many, not for three
// streams of every one of kTileRows), their running values in lanes;
// element 0 (when t0 is 0) starts them. Rows longer than kFetchFrom fetch kAhead elements ahead of each tile, a
// cache line at a time (rows of 10^6 elements 4 times the pace without,
// measured on AVX-512). Rows of kOverlapTo elements or fewer take a tile of
// each W series in turn instead, so that their chains overlap (rows of 16:
// 1.05 times the pace of W series at a time; rows of 32, from memory, 0.8).
constexpr std::int64_t kFetchFrom = 64, kAhead = 128, kSkewFrom = 1024, kOverlapTo = 16;
template <class F, class T, bool Skip, class D, int H>
TRELVANE_INLINE void tiles_span(const float *const *x, const float *const *a, float *const *o,
                                std::int64_t t0, std::int64_t n, D (*lanes)[H], float hold_x)
{
    constexpr int W = sizeof(T) / sizeof(float), Q = kTileRows / W;
    const bool ahead = n > kFetchFrom;
    if (n <= kOverlapTo) { // the chains of W series each overlap
        std::int64_t t = t0;
        for (; t + W <= n; t += W)
            for (int q = 0; q < Q; ++q) {
                T os[W];
                tile_on<F, T, Skip>(x + q * W, a + q * W, t, W, t == 0, lanes[q], hold_x, os);
                store_tile(o + q * W, t, os);
            }
        if (t < n)
            for (int q = 0; q < Q; ++q)
                last_tile_on<F, T, Skip>(x + q * W, a + q * W, o + q * W, t,
                                         static_cast<int>(n - t), t == 0, lanes[q], hold_x);
        return;
    }
    for (int q = 0; q < Q; ++q) {
        const float *const *xq = x + q * W, *const *aq = a + q * W;
        float *const *oq = o + q * W;
        D lane[H]; // in registers from tile to tile, not through memory
        for (int h = 0; h < H; ++h)
            lane[h] = lanes[q][h];
        std::int64_t t = t0;
        for (; t + W <= n; t += W) {
            if (ahead && t % 16 < W)
                for (int k = 0; k < W; ++k) {
                    __builtin_prefetch(xq[k] + t + kAhead);
                    __builtin_prefetch(aq[k] + t + kAhead);
                    __builtin_prefetch(oq[k] + t + kAhead, 1);
                }
            T os[W];
            tile_on<F, T, Skip>(xq, aq, t, W, t == 0, lane, hold_x, os);
            store_tile(oq, t, os);
        }
        if (t < n)
            last_tile_on<F, T, Skip>(xq, aq, oq, t, static_cast<int>(n - t), t == 0, lane, hold_x);
        for (int h = 0; h < H; ++h)
            lanes[q][h] = lane[h];
    }
}

// kTileRows contiguous series of one length, each as slice_on steps it,
// in tiles of W elements (the last fewer) in vectors T (F or twice F);
// element 0 a step of its own when the running values are carried.
template <class F, class T, bool Skip> void tiles_on(const Slice *s, float hold_x)
{
    constexpr int kWidth = sizeof(F) / sizeof(float), W = sizeof(T) / sizeof(float);
    constexpr int Q = kTileRows / W, H = W / kWidth;
    using D = decltype(trelvane_widen(F{}));
    const std::int64_t n = s[0].length;
    if (n <= 0)
        return; // no element: the running values stay as they are
    const float *x[kTileRows], *a[kTileRows];
    float *o[kTileRows];
    double r[kTileRows] = {}; // (the start of a tile at element 0 sets them)
    for (int k = 0; k < kTileRows; ++k) {
        x[k] = s[k].series;
        a[k] = s[k].alpha;
        o[k] = s[k].out;
    }
    // Rows about a multiple of 4 KiB apart (see rows_on): the same element
    // of each falls into the same sets of the caches, where W rows' three
    // streams evict each other. Skewed instead: series k runs lead(k)
    // elements ahead of the tiles' clock (a cache line more for each of W
    // series), its first lead(k) elements and its last lead(W - 1) - lead(k)
    // stepped one series at a time.
    const bool skewed = n >= kSkewFrom && (alike(x[1], x[0]) || alike(o[1], o[0]));
    auto lead = [](int k) -> std::int64_t { return 1 + 16 * (k % W); };
    auto part = [&](int k, std::int64_t from, std::int64_t length) {
        Slice p{x[k] + from, a[k] + from, o[k] + from, 1, 1, 1, length, &r[k], true};
        p.skipna = Skip;
        slice(p);
    };
    std::int64_t t0 = 0;
    if (s[0].resume || skewed) {
        for (int k = 0; k < kTileRows; ++k) {
            const float first = x[k][0];
            r[k] = s[0].resume ? *s[k].running : unstarted_value();
            if (is_unstarted(r[k]))
                r[k] = trelvane_start(first);
            else if (!Skip || first == first)
                r[k] = trelvane_step(r[k], first, a[k][0]);
            o[k][0] = trelvane_narrow(r[k]);
        }
        t0 = 1;
    }
    auto tiles = [&](const float *const *xs, const float *const *as, float *const *os,
                     std::int64_t end) {
        D lanes[Q][H];
        for (int q = 0; q < Q; ++q)
            for (int h = 0; h < H; ++h)
                lanes[q][h] = load<D>(r + q * W + h * kWidth);
        tiles_span<F, T, Skip>(xs, as, os, t0, end, lanes, hold_x);
        for (int q = 0; q < Q; ++q)
            for (int h = 0; h < H; ++h)
                store(r + q * W + h * kWidth, lanes[q][h]);
    };
    if (!skewed) {
        tiles(x, a, o, n);
    } else { // the tiles' element t is t + lead(k) - 1 of series k
        const float *xt[kTileRows], *at[kTileRows];
        float *ot[kTileRows];
        for (int k = 0; k < kTileRows; ++k) {
            part(k, 1, lead(k) - 1);
            xt[k] = x[k] + lead(k) - 1;
            at[k] = a[k] + lead(k) - 1;
            ot[k] = o[k] + lead(k) - 1;
        }
        const std::int64_t end = n - lead(W - 1) + 1;
        tiles(xt, at, ot, end);
        for (int k = 0; k < kTileRows; ++k)
            part(k, end + lead(k) - 1, lead(W - 1) - lead(k));
    }
    if (s[0].running)
        for (int k = 0; k < kTileRows; ++k)
            *s[k].running = r[k];
}

// kTileRows series: as lanes when contiguous, else kRows at a time.
// skipna: as lanes when all_started, else one by one.
template <class F, class T = F> void tiles_in(const Slice *s)
{
    if (s[0].series_step != 1 || s[0].alpha_step != 1 || s[0].out_step != 1) {
        for (int k = 0; k < kTileRows; k += kRows)
            rows(s + k);
        return;
    }
    if (!s[0].skipna)
        return tiles_on<F, T, false>(s, 0.0f);
    Hold hold;
    if (all_started(s, kTileRows, hold))
        return tiles_on<F, T, true>(s, hold.x);
    for (int k = 0; k < kTileRows; ++k)
        slice(s[k]);
}
#  endif

} // namespace
} // namespace TRELVANE_KERNELS_NS
} // namespace trelvane_engine
#endif
