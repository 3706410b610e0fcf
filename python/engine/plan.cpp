#include "plan.h"

#include <algorithm>
#include <cstdlib>

namespace trelvane_engine {

namespace {

// Time-major when series sit side by side in every array (and the slices are
// not contiguous themselves, else one slice at a time reads best): the last
// such dim of at least kGroup series, or -1.
int lane_dim_of(const View &s, const View &a, const View &o, int axis)
{
    auto f = [](const View &v, int d) { return v.strides[d] / 4; };
    if (s.shape[axis] == 0 || (f(s, axis) == 1 && f(o, axis) == 1))
        return -1;
    for (int d = s.ndim - 1; d >= 0; --d)
        if (d != axis && s.shape[d] >= kGroup && f(s, d) == 1 && f(o, d) == 1 &&
            (f(a, d) == 1 || f(a, d) == 0))
            return d;
    return -1;
}

// The slice of unit u (rows), or the first series of group u (lanes).
Slice unit_slice(const Plan &p, std::int64_t u)
{
    Slice s = p.base;
    std::int64_t g = 0;
    if (p.lanes) {
        g = u % p.groups;
        u /= p.groups;
    }
    for (int d = p.dims - 1; d >= 0; --d) {
        const std::int64_t i = u % p.shape[d];
        u /= p.shape[d];
        s.series += i * p.s_stride[d];
        s.alpha += i * p.a_stride[d];
        s.out += i * p.o_stride[d];
        if (s.running)
            s.running += i * p.r_stride[d];
    }
    const std::int64_t j = std::max<std::int64_t>(0, g * kGroup - p.shift);
    s.series += j;
    s.alpha += j * p.alpha_lane;
    s.out += j;
    if (s.running)
        s.running += j * p.running_lane;
    return s;
}

// Slices first..last, kTileRows at a time, then kRows, then a pair; from
// one slice to the next like an odometer over the other dims (no division
// a slice, the pointers in registers rather than in a Slice just written).
void run_rows(const Plan &p, const Kernels &k, std::int64_t first, std::int64_t last)
{
    std::int64_t index[kMaxDims];
    std::int64_t u = first;
    for (int d = p.dims - 1; d >= 0; --d) {
        index[d] = u % p.shape[d];
        u /= p.shape[d];
    }
    const Slice start = unit_slice(p, first);
    const float *series = start.series, *alpha = start.alpha;
    float *out = start.out;
    double *running = start.running;
    auto advance = [&] {
        for (int d = p.dims - 1; d >= 0; --d) {
            series += p.s_stride[d];
            alpha += p.a_stride[d];
            out += p.o_stride[d];
            running += running ? p.r_stride[d] : 0;
            if (++index[d] < p.shape[d])
                return;
            index[d] = 0;
            series -= p.shape[d] * p.s_stride[d];
            alpha -= p.shape[d] * p.a_stride[d];
            out -= p.shape[d] * p.o_stride[d];
            running -= running ? p.shape[d] * p.r_stride[d] : 0;
        }
    };
    // A slice made the next one (its other fields those of p.base), and
    // the odometer on.
    auto next = [&](Slice &f) {
        f.series = series;
        f.alpha = alpha;
        f.out = out;
        f.running = running;
        advance();
    };
    Slice sixteen[kTileRows], four[kRows], two[2], one = p.base;
    std::fill(sixteen, sixteen + kTileRows, p.base);
    std::fill(four, four + kRows, p.base);
    std::fill(two, two + 2, p.base);
    for (u = first; u + kTileRows <= last; u += kTileRows) {
        for (Slice &f : sixteen)
            next(f);
        k.tiles(sixteen);
    }
    for (; u + kRows <= last; u += kRows) {
        for (Slice &f : four)
            next(f);
        k.rows(four);
    }
    if (u + 2 <= last) {
        for (Slice &f : two)
            next(f);
        k.pairs(two);
        u += 2;
    }
    for (; u < last; ++u) {
        next(one);
        k.slice(one);
    }
}

} // namespace

Plan make_plan(const View &s, const View &a, const View &o, const View *r, int axis, bool resume,
               bool skipna)
{
    Plan p;
    auto f = [](const View &v, int d) { return v.strides[d] / 4; };
    p.base.series = static_cast<const float *>(s.data);
    p.base.alpha = static_cast<const float *>(a.data);
    p.base.out = static_cast<float *>(o.data);
    p.base.length = s.shape[axis];
    p.base.series_step = f(s, axis);
    p.base.alpha_step = f(a, axis);
    p.base.out_step = f(o, axis);
    p.base.running = r ? static_cast<double *>(r->data) : nullptr;
    p.base.resume = resume;
    p.base.skipna = skipna;
    p.unit_elements = std::max<std::int64_t>(1, p.base.length);
    // The running values have the shape without axis.
    auto rs = [&](int d) -> std::ptrdiff_t { return r ? r->strides[d < axis ? d : d - 1] / 8 : 0; };
    std::int64_t slices = 1;
    for (int d = 0; d < s.ndim; ++d)
        if (d != axis)
            slices *= s.shape[d];
    const int lane_dim = lane_dim_of(s, a, o, axis);
    for (int d = 0; d < s.ndim; ++d) {
        if (d == axis || d == lane_dim || s.shape[d] == 1)
            continue;
        p.shape[p.dims] = s.shape[d];
        p.s_stride[p.dims] = f(s, d);
        p.a_stride[p.dims] = f(a, d);
        p.o_stride[p.dims] = f(o, d);
        p.r_stride[p.dims] = rs(d);
        ++p.dims;
    }
    if (p.base.length == 0) // no element anywhere: nothing to step, however many slices
        return p;
    if (lane_dim < 0) {
        p.units = slices;
        return p;
    }
    p.lanes = true;
    p.alpha_lane = f(a, lane_dim);
    p.running_lane = rs(lane_dim);
    p.lane_count = s.shape[lane_dim];
    const auto line = reinterpret_cast<std::uintptr_t>(o.data) % 64;
    p.shift = line % 4 ? 0 : static_cast<std::int64_t>(line / 4);
    p.groups = (p.lane_count + p.shift + kGroup - 1) / kGroup;
    p.units = slices / p.lane_count * p.groups;
    p.unit_elements *= kGroup;
    return p;
}

void run_units(const Plan &p, const Kernels &k, std::int64_t first, std::int64_t last)
{
    if (!p.lanes)
        return run_rows(p, k, first, last);
    // The groups of series side by side, in one call for each run of them
    // in the same row of groups.
    while (first < last) {
        const std::int64_t g = first % p.groups;
        const std::int64_t n = std::min(p.groups - g, last - first);
        const std::int64_t lanes = std::min(p.lane_count, (g + n) * kGroup - p.shift) -
                                   std::max<std::int64_t>(0, g * kGroup - p.shift);
        k.lanes(Lanes{unit_slice(p, first), p.alpha_lane, p.running_lane, lanes});
        first += n;
    }
}

bool distinct_elements(const View &v, std::ptrdiff_t itemsize)
{
    // Sorted by the size of their steps, each dim's step must clear the
    // whole extent of the dims below it.
    std::int64_t shape[kMaxDims];
    std::ptrdiff_t step[kMaxDims];
    int n = 0;
    for (int d = 0; d < v.ndim; ++d) {
        if (v.shape[d] == 0)
            return true; // no element at all
        if (v.shape[d] > 1) {
            shape[n] = v.shape[d];
            step[n++] = std::abs(v.strides[d]);
        }
    }
    std::int64_t order[kMaxDims];
    for (int d = 0; d < n; ++d)
        order[d] = d;
    std::sort(order, order + n, [&](std::int64_t x, std::int64_t y) { return step[x] < step[y]; });
    std::ptrdiff_t extent = itemsize; // bytes covered by the dims so far
    for (int k = 0; k < n; ++k) {
        const std::int64_t d = order[k];
        std::ptrdiff_t span;
        if (step[d] < extent || __builtin_mul_overflow(step[d], shape[d] - 1, &span) ||
            __builtin_add_overflow(span, extent, &extent))
            return false;
    }
    return true;
}

} // namespace trelvane_engine
