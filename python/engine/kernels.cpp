// The baseline kernels: SSE2 on x86-64, NEON on aarch64 (GCC and Clang
// vectors of four floats), plain C++ elsewhere.
#define TRELVANE_KERNELS_NS baseline
#include "kernels.h"

namespace trelvane_engine {

#if !defined(__GNUC__)
namespace baseline {
namespace {
void lanes_in(const Lanes &l)
{
    for (std::int64_t j = 0; j < l.lanes; ++j) {
        Slice s = l.time;
        s.series += j;
        s.alpha += j * l.alpha_lane;
        s.out += j;
        if (s.running)
            s.running += j * l.running_lane;
        slice(s);
    }
}
} // namespace
} // namespace baseline
#endif

Kernels baseline_kernels()
{
#if defined(__GNUC__)
    return {baseline::slice, baseline::rows, baseline::lanes_in<trelvane_f2>};
#else
    return {baseline::slice, baseline::rows, baseline::lanes_in};
#endif
}

} // namespace trelvane_engine
