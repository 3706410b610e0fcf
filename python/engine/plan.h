// The plan of one call: every 1-D slice along an axis of three (or four)
// arrays of the same shape, cut into units that threads can take in any
// order. Free of Python: the glue describes its buffers as Views.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.h"

namespace trelvane_engine {

constexpr int kMaxDims = 64; // numpy's limit (32 before numpy 2)

// An array as the plan sees it: its first element, and per dimension the
// count and the step in bytes (any sign, 0 included).
struct View {
    void *data = nullptr;
    int ndim = 0;
    std::int64_t shape[kMaxDims];
    std::ptrdiff_t strides[kMaxDims];
};

// kGroup series side by side make one unit of a time-major plan: a cache
// line of floats.
constexpr std::int64_t kGroup = 16;

// Every slice of a call, as units: one slice (rows), or one group of
// kGroup series side by side (time-major, "lanes").
struct Plan {
    Slice base;         // the first slice; pointers at index 0 of every other dim
    bool lanes = false; // time-major: lane_dim runs across series
    std::ptrdiff_t alpha_lane = 0, running_lane = 0;
    std::int64_t lane_count = 0, groups = 0;
    // Group g holds series g * kGroup - shift on (the first, fewer): groups
    // start on a cache line of out, so that no two threads write one.
    std::int64_t shift = 0;
    int dims = 0; // the other dims (not axis, not the lane dim), of size > 1
    std::int64_t shape[kMaxDims];
    std::ptrdiff_t s_stride[kMaxDims], a_stride[kMaxDims], o_stride[kMaxDims], r_stride[kMaxDims];
    std::int64_t units = 0;
    std::int64_t unit_elements = 0; // elements in one unit (at least 1)
    std::int64_t elements() const { return units * unit_elements; }
};

// The plan for series, alpha and out of equal shapes (strides multiples of
// 4 bytes), slices along axis; running: doubles of the shape without axis
// (strides multiples of 8), or null; resume and skipna as in Slice.
Plan make_plan(const View &series, const View &alpha, const View &out, const View *running,
               int axis, bool resume, bool skipna = false);

// Units first..last of the plan, with these kernels.
void run_units(const Plan &p, const Kernels &k, std::int64_t first, std::int64_t last);

// Whether no two elements of v share an address (v's elements are itemsize
// bytes). Conservative: a layout it cannot prove apart is refused.
bool distinct_elements(const View &v, std::ptrdiff_t itemsize);

} // namespace trelvane_engine
