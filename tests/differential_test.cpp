// Bit-for-bit agreement with the exact reference on seeded random series, in
// every rounding mode, under FTZ/DAZ, and from many threads at once.
#include "Trelvane.h"
#include "cases.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <iostream>
#include <thread>

#if defined(__SSE2__) || defined(_M_X64)
#  include <xmmintrin.h>
#  define TRELVANE_TEST_MXCSR 1
#endif

namespace {

std::vector<uint32_t> call(const cases::Case &c)
{
    const auto series = cases::values(c.series), alpha = cases::values(c.alpha);
    std::vector<float> out(series.size());
    Trelvane(series.data(), alpha.data(), static_cast<int32_t>(series.size()), out.data());
    return cases::bits(out);
}

// Index of the first disagreement, or -1.
long first_mismatch(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
{
    for (size_t i = 0; i < got.size(); ++i)
        if (!ref::same(got[i], want[i]))
            return static_cast<long>(i);
    return got.size() == want.size() ? -1 : static_cast<long>(got.size());
}

#define EXPECT_AGREES(got, want, what)                                                             \
  do {                                                                                             \
    const long at = first_mismatch(got, want);                                                     \
    EXPECT_EQ(at, -1) << what << ": output[" << at << "] got 0x" << std::hex                       \
                      << (at >= 0 ? got[at] : 0) << " want 0x"                                     \
                      << (at >= 0 && size_t(at) < want.size() ? want[at] : 0);                     \
  } while (0)

const size_t kLengths[] = {1, 2, 3, 5, 16, 100, 1000, 4096, 50000, size_t(1) << 18};

struct Mode {
    const char *name;
    int fe;
    ref::Rounding rounding;
};
const Mode kModes[] = {{"Nearest", FE_TONEAREST, ref::Rounding::Nearest},
                       {"Upward", FE_UPWARD, ref::Rounding::Upward},
                       {"Downward", FE_DOWNWARD, ref::Rounding::Downward},
                       {"TowardZero", FE_TOWARDZERO, ref::Rounding::TowardZero}};

// Floating-point control state that the call must leave alone.
unsigned control_state()
{
#ifdef TRELVANE_TEST_MXCSR
    return (_mm_getcsr() & ~0x3fu) ^ (static_cast<unsigned>(fegetround()) << 16);
#else
    return static_cast<unsigned>(fegetround());
#endif
}

void PrintTo(const Mode &m, std::ostream *os)
{
    *os << m.name;
}

class Rounding : public ::testing::TestWithParam<Mode> {};

TEST_P(Rounding, AgreesWithReferenceAndLeavesModeAlone)
{
    const Mode &m = GetParam();
    cases::Generator gen(0x5eed0000u + static_cast<unsigned>(m.fe));
    size_t elements = 0;
    for (auto profile : cases::kProfiles) {
        for (size_t n : kLengths) {
            const cases::Case c = gen.make(profile, n);
            const auto want = ref::smooth(c.series, c.alpha, {m.rounding});
            ASSERT_EQ(fesetround(m.fe), 0);
            const unsigned before = control_state();
            const auto got = call(c);
            const unsigned after = control_state();
            fesetround(FE_TONEAREST);
            EXPECT_EQ(before, after) << "the call changed the floating-point controls";
            EXPECT_AGREES(got, want, cases::name(profile) << " length " << n);
            elements += n;
        }
    }
    std::cout << "[ checked  ] " << elements << " elements against the reference in mode " << m.name
              << "\n";
}

INSTANTIATE_TEST_SUITE_P(AllModes, Rounding, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Differential, ManySeedsAtNearest)
{
    size_t elements = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        cases::Generator gen(seed);
        for (auto profile : cases::kProfiles) {
            const size_t n = 1 + gen.below(seed % 4 == 0 ? 20000 : 300);
            const cases::Case c = gen.make(profile, n);
            EXPECT_AGREES(call(c), ref::smooth(c.series, c.alpha),
                          "seed " << seed << " " << cases::name(profile) << " length " << n);
            elements += n;
        }
    }
    std::cout << "[ checked  ] " << elements << " elements against the reference\n";
}

#ifdef TRELVANE_TEST_MXCSR
// x86 SSE: FTZ (bit 15) and DAZ (bit 6) of MXCSR.
struct Flush {
    const char *name;
    unsigned bits;
    bool ftz, daz;
};
const Flush kFlushes[] = {
    {"FTZ", 0x8000u, true, false}, {"DAZ", 0x0040u, false, true}, {"FTZ_DAZ", 0x8040u, true, true}};

void PrintTo(const Flush &f, std::ostream *os)
{
    *os << f.name;
}

class FlushToZero : public ::testing::TestWithParam<Flush> {};

TEST_P(FlushToZero, FollowsTheEnvironment)
{
    const Flush &f = GetParam();
    auto under = [&](const cases::Case &c) {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | f.bits);
        const auto got = call(c);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after & ~0x3fu, (saved | f.bits) & ~0x3fu);
        return got;
    };
    const ref::Env env{ref::Rounding::Nearest, f.ftz, f.daz};

    // 1e-36 * (1 - 0.999) is about 1e-39: subnormal as a float, normal as a double.
    const cases::Case tiny_output{cases::bits({1e-36f, 0.0f}), cases::bits({0.0f, 0.999f})};
    // A subnormal input, taken whole by factor 1.
    const cases::Case tiny_input{cases::bits({1.0f, 1e-40f}), cases::bits({0.0f, 1.0f})};
    // A subnormal start: DAZ reads it as zero even at step 0.
    const cases::Case tiny_start{cases::bits({1e-40f, 2.0f}), cases::bits({0.0f, 0.5f})};
    for (const auto &c : {tiny_output, tiny_input, tiny_start}) {
        const auto plain = call(c), flushed = under(c);
        EXPECT_AGREES(flushed, ref::smooth(c.series, c.alpha, env), f.name);
        EXPECT_AGREES(plain, ref::smooth(c.series, c.alpha), "default");
    }
    EXPECT_EQ(under(tiny_output)[1], f.ftz ? 0u : call(tiny_output)[1]);
    EXPECT_EQ(under(tiny_input)[1], 0u);
    // DAZ zeroes it on the way in; FTZ flushes even the exact subnormal on the way out.
    EXPECT_EQ(under(tiny_start)[0], 0u);

    cases::Generator gen(99);
    for (auto profile : {cases::Profile::Decay, cases::Profile::Wild, cases::Profile::Bits}) {
        const cases::Case c = gen.make(profile, 3000);
        EXPECT_AGREES(under(c), ref::smooth(c.series, c.alpha, env),
                      f.name << " " << cases::name(profile));
    }
}

INSTANTIATE_TEST_SUITE_P(X86, FlushToZero, ::testing::ValuesIn(kFlushes),
                         [](const auto &info) { return std::string(info.param.name); });
#endif

TEST(Concurrency, ThreadsGiveTheSameBitsAsOneThread)
{
    constexpr int kThreads = 8, kRounds = 20;
    cases::Generator gen(2024);
    std::vector<cases::Case> inputs;
    std::vector<std::vector<uint32_t>> alone;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(gen.make(cases::kProfiles[t % 6], 20000));
        alone.push_back(call(inputs.back()));
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < kRounds; ++k)
                if (first_mismatch(call(inputs[t]), alone[t]) != -1)
                    ++mismatches[t];
        });
    for (auto &th : pool)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
