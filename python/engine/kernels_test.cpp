// The engine's kernels against the library's function, without Python (so
// that cross builds run them under their emulator): every kernel set this
// machine has, series one by one and kRows at a time (strided), and side by side
// (a factor per series and one for all), whole and resumed in two chunks,
// under the four rounding modes, on values with specials among them. Any
// NaN matches any NaN.
#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Trelvane.h"
#include "kernels.h"

using namespace trelvane_engine;

namespace {

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
bool same(float a, float b)
{
    const bool nan_a = (bits(a) & 0x7fffffffu) > 0x7f800000u,
               nan_b = (bits(b) & 0x7fffffffu) > 0x7f800000u;
    return nan_a ? nan_b : bits(a) == bits(b);
}
float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

int failures = 0;

void expect(bool ok, const char *what, const char *kernels, const char *mode, long at)
{
    if (!ok && failures++ < 20)
        std::printf("FAIL %s, kernels %s, %s, at %ld\n", what, kernels, mode, at);
}

// T x N time-major data: x[t * N + j]; the reference is the function on
// each column, copied out.
void check(const Kernels &k, const char *name, const char *mode, std::mt19937 &rng, long T, long N)
{
    const std::uint32_t specials[] = {0x00000001, 0x807fffff, 0x7fa00000, 0x7fc00000, 0x7f800000,
                                      0xff800000, 0x80000000, 0x00000000, 0x7f7fffff, 0x3f800000};
    std::uniform_real_distribution<float> value(-100, 100), factor(0, 1);
    std::uniform_int_distribution<int> pick(0, 19);
    std::vector<float> x(T * N), a(T * N), one(T * N), out(T * N), column(T), factors(T), want(T);
    for (long i = 0; i < T * N; ++i) {
        x[i] = pick(rng) == 0 ? from_bits(specials[rng() % 10]) : value(rng);
        a[i] = pick(rng) == 0 ? from_bits(specials[rng() % 10]) : factor(rng);
    }
    std::vector<float> reference(T * N), shared(T * N);
    for (long j = 0; j < N; ++j) {
        for (long t = 0; t < T; ++t) {
            column[t] = x[t * N + j];
            factors[t] = a[t * N + j];
        }
        Trelvane(column.data(), factors.data(), static_cast<std::int32_t>(T), want.data());
        for (long t = 0; t < T; ++t)
            reference[t * N + j] = want[t];
        for (long t = 0; t < T; ++t)
            factors[t] = a[t * N]; // column 0's factors, for every series
        Trelvane(column.data(), factors.data(), static_cast<std::int32_t>(T), want.data());
        for (long t = 0; t < T; ++t)
            shared[t * N + j] = want[t];
    }
    auto compare = [&](const std::vector<float> &got, const std::vector<float> &ref,
                       const char *what) {
        for (long i = 0; i < T * N; ++i)
            if (!same(got[i], ref[i])) {
                expect(false, what, name, mode, i);
                return;
            }
    };
    // One series at a time, along the strided columns; kRows at a time.
    for (long j = 0; j < N; ++j)
        k.slice(Slice{x.data() + j, a.data() + j, out.data() + j, N, N, N, T});
    compare(out, reference, "slices, strided");
    std::fill(out.begin(), out.end(), 0.0f);
    long j = 0;
    for (; j + kRows <= N; j += kRows) {
        Slice four[kRows];
        for (int r = 0; r < kRows; ++r)
            four[r] = Slice{x.data() + j + r, a.data() + j + r, out.data() + j + r, N, N, N, T};
        k.rows(four);
    }
    for (; j < N; ++j)
        k.slice(Slice{x.data() + j, a.data() + j, out.data() + j, N, N, N, T});
    compare(out, reference, "rows together, strided");
    // Side by side, whole; and in two chunks with the running values carried.
    for (int broadcast = 0; broadcast < 2; ++broadcast) {
        const std::vector<float> &ref = broadcast ? shared : reference;
        const std::ptrdiff_t lane = broadcast ? 0 : 1;
        k.lanes(Lanes{Slice{x.data(), a.data(), out.data(), N, N, N, T}, lane, 0, N});
        compare(out, ref, broadcast ? "lanes, one factor for all" : "lanes");
        std::vector<double> running(N);
        const long cut = T / 3;
        k.lanes(Lanes{Slice{x.data(), a.data(), out.data(), N, N, N, cut, running.data(), false},
                      lane, 1, N});
        k.lanes(Lanes{Slice{x.data() + cut * N, a.data() + cut * N, out.data() + cut * N, N, N, N,
                            T - cut, running.data(), cut > 0},
                      lane, 1, N});
        compare(out, ref,
                broadcast ? "lanes in two chunks, one factor for all" : "lanes in two chunks");
    }
}

} // namespace

int main()
{
    std::vector<std::pair<const char *, Kernels>> sets = {{"baseline", baseline_kernels()}};
#if defined(TRELVANE_ENGINE_AVX2)
    if (__builtin_cpu_supports("avx2"))
        sets.push_back({"avx2", avx2_kernels()});
#endif
    const std::pair<const char *, int> modes[] = {{"nearest", FE_TONEAREST},
                                                  {"upward", FE_UPWARD},
                                                  {"downward", FE_DOWNWARD},
                                                  {"towardzero", FE_TOWARDZERO}};
    const long shapes[][2] = {{1, 1}, {2, 17}, {40, 3}, {257, 40}, {33, 1100}};
    std::mt19937 rng(15);
    for (const auto &[name, k] : sets)
        for (const auto &[mode, fe] : modes) {
            std::fesetround(fe);
            for (const auto &shape : shapes)
                check(k, name, mode, rng, shape[0], shape[1]);
            std::fesetround(FE_TONEAREST);
        }
    std::printf("%s: %zu kernel sets, %d failures\n", failures ? "FAIL" : "ok", sets.size(),
                failures);
    return failures ? 1 : 0;
}
