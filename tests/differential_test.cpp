// Bit-for-bit agreement with the exact reference on seeded random series, in
// every rounding mode, under FTZ/DAZ, and from many threads at once.
#include "Trelvane.h"
#include "float_bits.h"
#include "fp_env.h"
#include "random_inputs.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace {

using support::Env;
using support::Mode;

std::vector<uint32_t> call(const inputs::Case &c)
{
    const auto series = support::values(c.series), alpha = support::values(c.alpha);
    std::vector<float> out(series.size());
    Trelvane(series.data(), alpha.data(), static_cast<int32_t>(series.size()), out.data());
    return support::bits(out);
}

// The call under env, which it must leave as it found it.
std::vector<uint32_t> call_under(const Env &env, const inputs::Case &c)
{
    // The environment covers the library call alone: it is restored on return, before the caller
    // computes the reference. The controls are sampled after it is set, so the check compares the
    // state just before and just after the call.
    const support::ScopedEnv scoped(env);
    const unsigned before = support::controls();
    auto got = call(c);
    EXPECT_EQ(support::controls(), before) << "the call changed the floating-point controls";
    return got;
}

// Binding the arguments to const references evaluates each once and keeps temporary vectors alive
// to the end of the block. The index guards matter when the lengths differ, because the first
// difference may then lie one past the end of the shorter vector.
#define EXPECT_AGREES(got_expr, want_expr, what)                                                   \
  do {                                                                                             \
    const std::vector<uint32_t> &got = (got_expr), &want = (want_expr);                            \
    const long at = support::first_difference(got, want);                                          \
    EXPECT_EQ(at, -1) << what << ": output[" << at << "] got 0x" << std::hex                       \
                      << (at >= 0 && size_t(at) < got.size() ? got[at] : 0) << " want 0x"          \
                      << (at >= 0 && size_t(at) < want.size() ? want[at] : 0) << std::dec;         \
  } while (0)

// Together these lengths come to 317,367 elements for each profile in each rounding mode, from the
// single-element copy up to 262,144 steps.
const size_t kLengths[] = {1, 2, 3, 5, 16, 100, 1000, 4096, 50000, size_t(1) << 18};

// This name hides the enum support::Rounding within the namespace, which is why the enum is
// written with its qualifier further down.
class Rounding : public ::testing::TestWithParam<Mode> {};

TEST_P(Rounding, AgreesWithReferenceAndLeavesModeAlone)
{
    const Mode &m = GetParam();
    const Env env{m.rounding};
    // Adding the mode's fe value gives each mode its own series. Those macro values belong to the
    // platform, so the inputs can differ from one platform to another.
    inputs::Generator gen(0x5eed0000u + static_cast<unsigned>(m.fe));
    size_t elements = 0;
    for (auto profile : inputs::kProfiles) {
        for (size_t n : kLengths) {
            const inputs::Case c = gen.make(profile, n);
            EXPECT_AGREES(call_under(env, c), ref::smooth(c.series, c.alpha, env),
                          inputs::name(profile) << " length " << n);
            elements += n;
        }
    }
    std::cout << "[ checked  ] " << elements << " elements against the reference, " << m.name
              << "\n";
}

INSTANTIATE_TEST_SUITE_P(AllModes, Rounding, ::testing::ValuesIn(support::kModes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Differential, ManySeedsAtNearest)
{
    size_t elements = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        inputs::Generator gen(seed);
        for (auto profile : inputs::kProfiles) {
            // Every fourth seed, ten of the forty, draws from the long range; the others stay
            // short. The 1 + keeps the length above zero. One generator serves all profiles of a
            // seed, so replaying a failure means running the earlier profiles first.
            const size_t n = 1 + gen.below(seed % 4 == 0 ? 20000 : 300);
            const inputs::Case c = gen.make(profile, n);
            EXPECT_AGREES(call(c), ref::smooth(c.series, c.alpha),
                          "seed " << seed << " " << inputs::name(profile) << " length " << n);
            elements += n;
        }
    }
    std::cout << "[ checked  ] " << elements << " elements against the reference\n";
}

struct Flush {
    const char *name;
    bool ftz, daz;
};
const Flush kFlushes[] = {{"FTZ", true, false}, {"DAZ", false, true}, {"FTZ_DAZ", true, true}};

void PrintTo(const Flush &f, std::ostream *os)
{
    *os << f.name;
}

class FlushToZero : public ::testing::TestWithParam<Flush> {};

TEST_P(FlushToZero, FollowsTheEnvironment)
{
    // Without the controls ScopedEnv ignores both flags, and an unflushed result would be compared
    // with a flushed reference.
    if (!support::kHasFlushControls)
        GTEST_SKIP() << "no FTZ/DAZ controls on this processor";
    const Flush &f = GetParam();
    const Env env{support::Rounding::Nearest, f.ftz, f.daz};
    auto under = [&](const inputs::Case &c) { return call_under(env, c); };

    // 1e-36 * (1 - 0.999) is about 1e-39: subnormal as a float, normal as a double.
    const inputs::Case tiny_output{support::bits({1e-36f, 0.0f}), support::bits({0.0f, 0.999f})};
    // A subnormal input, taken whole by factor 1.
    const inputs::Case tiny_input{support::bits({1.0f, 1e-40f}), support::bits({0.0f, 1.0f})};
    // A subnormal start: DAZ reads it as zero even at step 0.
    const inputs::Case tiny_start{support::bits({1e-40f, 2.0f}), support::bits({0.0f, 0.5f})};
    for (const auto &c : {tiny_output, tiny_input, tiny_start}) {
        // The plain call runs in the default environment, showing that the flushed calls before it
        // left nothing behind.
        const auto plain = call(c), flushed = under(c);
        EXPECT_AGREES(flushed, ref::smooth(c.series, c.alpha, env), f.name);
        EXPECT_AGREES(plain, ref::smooth(c.series, c.alpha), "default");
    }
    // Under DAZ alone the result equals the plain one, because both inputs are normal floats and
    // only the final narrowing gives a subnormal.
    EXPECT_EQ(under(tiny_output)[1], f.ftz ? 0u : call(tiny_output)[1]);
    // With factor 1, keep is 0 and the output is take alone. DAZ zeroes the operand 1e-40 and FTZ
    // zeroes the equally subnormal product, so all three settings give +0.
    EXPECT_EQ(under(tiny_input)[1], 0u);
    // DAZ zeroes it on the way in; FTZ flushes even the exact subnormal on the way out.
    EXPECT_EQ(under(tiny_start)[0], 0u);

    inputs::Generator gen(99);
    for (auto profile : {inputs::Profile::Decay, inputs::Profile::Wild, inputs::Profile::Bits}) {
        const inputs::Case c = gen.make(profile, 3000);
        EXPECT_AGREES(under(c), ref::smooth(c.series, c.alpha, env),
                      f.name << " " << inputs::name(profile));
    }
}

INSTANTIATE_TEST_SUITE_P(X86, FlushToZero, ::testing::ValuesIn(kFlushes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Concurrency, ThreadsGiveTheSameBitsAsOneThread)
{
    constexpr int kThreads = 8, kRounds = 20;
    inputs::Generator gen(2024);
    std::vector<inputs::Case> cases;
    std::vector<std::vector<uint32_t>> alone;
    for (int t = 0; t < kThreads; ++t) {
        // Threads 6 and 7 reuse the first two profiles with new series. The expected results are
        // computed here, before any thread starts.
        cases.push_back(gen.make(inputs::kProfiles[t % 6], 20000));
        alone.push_back(call(cases.back()));
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> pool;
    // The threads share cases and alone read-only, and each writes just its own counter, so no
    // lock is needed. The index is captured by value because the loop goes on changing it. Results
    // are examined after the joins.
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < kRounds; ++k)
                if (support::first_difference(call(cases[t]), alone[t]) != -1)
                    ++mismatches[t];
        });
    for (auto &th : pool)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
