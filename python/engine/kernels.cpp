// The baseline kernels: SSE2 on x86-64, NEON on aarch64 (GCC and Clang
// vectors of four floats), plain C++ elsewhere.
#define TRELVANE_KERNELS_NS baseline
#include "kernels.h"

#include <cstring>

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
void tiles_in(const Slice *s)
{
    for (int k = 0; k < kTileRows; k += kRows)
        rows(s + k);
}
} // namespace
} // namespace baseline
#endif

Kernels baseline_kernels()
{
#if defined(__GNUC__)
    return {baseline::slice, baseline::rows<kRows>, baseline::rows<2>,
            baseline::lanes_in<trelvane_f2>, baseline::tiles_in<trelvane_f2, trelvane_f4>};
#else
    return {baseline::slice, baseline::rows<kRows>, baseline::rows<2>, baseline::lanes_in,
            baseline::tiles_in};
#endif
}

namespace {
bool cpu_has_avx2()
{
#if defined(TRELVANE_ENGINE_AVX2) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
bool cpu_has_avx512()
{
#if defined(TRELVANE_ENGINE_AVX2) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}
} // namespace

bool kernels_named(const char *name, Kernels &k)
{
    if (std::strcmp(name, "baseline") == 0) {
        k = baseline_kernels();
        return true;
    }
#if defined(TRELVANE_ENGINE_AVX2)
    if (std::strcmp(name, "avx2") == 0 && cpu_has_avx2()) {
        k = avx2_kernels();
        return true;
    }
    if (std::strcmp(name, "avx512") == 0 && cpu_has_avx512()) {
        k = avx512_kernels();
        return true;
    }
#endif
    return false;
}

// AVX-512 where the CPU has it: faster than AVX2 on every shape measured
// but rows of 64 series side by side streaming from memory (0.8 times).
const char *best_kernels()
{
    return cpu_has_avx512() ? "avx512" : cpu_has_avx2() ? "avx2" : "baseline";
}

} // namespace trelvane_engine
