// The steady-state bias of a fixed factor: a constant series x does not
// converge to x but to take / (1 - keep), with keep = fl(1 - a) and
// take = fl(a * x). The bound that docs/numerics.md states, checked on the
// exact reference, and the library equal to the reference on the same series.
#include "Trelvane.h"
#include "float_bits.h"
#include "fp_env.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

namespace {

struct Factor {
    const char *name;
    float a, x;
};

// 2049 * 2^-25 puts 1 - a halfway between two floats, so keep is off by the
// full 2^-25 and the bound to nearest is reached; 2^-13 - 2^-28 puts it just
// above one, so rounding upward is off by nearly 2^-24.
const Factor kFactors[] = {
    {"Half", 0.5f, 100},
    {"Tenth", 0.1f, 100},
    {"Hundredth", 0.01f, 100},
    {"Thousandth", 0.001f, 100},
    {"TenThousandth", 1e-4f, 100},
    {"HundredThousandth", 1e-5f, 100},
    {"Period20", 2.0f / 21, 100},
    {"Point45", 0.45f, -3.25e4f},
    {"Point3Tiny", 0.3f, 1.5e-30f},
    {"Tie", 2049 * 0x1p-25f, 100},
    {"TieNegative", 2049 * 0x1p-25f, -7.75f},
    {"JustAbove", 0x1p-13f - 0x1p-28f, 100},
};

using support::Mode;
using support::Rounding;

// Largest |output / x - 1| once the running value has settled, 0 < a <= 1/2.
// With e the largest relative rounding error of one float operation (2^-24
// to nearest, 2^-23 directed): keep is off by at most e / 2 from 1 - a, which
// moves the fixed point by up to c = e / (2a); take adds e, the output
// rounding e, and the double steps at most 2^-51 / a (2^-50 / a directed).
double bias_bound(double a, bool nearest)
{
    const double e = nearest ? 0x1p-24 : 0x1p-23, c = e / 2 / a;
    const double steps = (nearest ? 0x1p-51 : 0x1p-50) / a;
    return (1 + (e + c) / (1 - c)) * (1 + e) * (1 + steps) - 1;
}

void PrintTo(const Factor &f, std::ostream *os)
{
    *os << f.name;
}

class Bias : public ::testing::TestWithParam<std::tuple<Factor, Mode>> {};

TEST_P(Bias, ConvergedOutputWithinBoundOfConstant)
{
    const auto &[f, mode] = GetParam();
    const Rounding m = mode.rounding;
    // The distance from the start shrinks by keep per step: 40 / a steps take
    // it below 2^-57 of where it started.
    const size_t n = static_cast<size_t>(40 / f.a) + 2;
    const std::vector<uint32_t> series(n, support::bits(f.x)), alpha(n, support::bits(f.a));
    const auto want = ref::smooth(series, alpha, {m});

    const double out = support::value(want.back());
    EXPECT_EQ(want[n - 2], want.back()) << "not settled";
    const double bias = std::abs(out / f.x - 1), bound = bias_bound(f.a, m == Rounding::Nearest);
    EXPECT_LE(bias, bound) << "converged to " << out << " from " << f.x << ": bias " << bias
                           << ", bound " << bound;

    const auto in = support::values(series), factors = support::values(alpha);
    std::vector<float> got(n);
    {
        const support::ScopedEnv env({m});
        Trelvane(in.data(), factors.data(), static_cast<int32_t>(n), got.data());
    }
    EXPECT_TRUE(support::bits(got) == want) << "the library differs from the reference";
}

INSTANTIATE_TEST_SUITE_P(Factors, Bias,
                         ::testing::Combine(::testing::ValuesIn(kFactors),
                                            ::testing::ValuesIn(support::kModes)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
