// The steady-state bias of a fixed factor: a constant series x does not
// converge to x but to take / (1 - keep), with keep = fl(1 - a) and
// take = fl(a * x). The bound that docs/numerics.md states, checked on the
// exact reference, and the library equal to the reference on the same series.
#include "Trelvane.h"
#include "cases.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cfenv>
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

using ref::Rounding;
const Rounding kModes[] = {Rounding::Nearest, Rounding::Upward, Rounding::Downward,
                           Rounding::TowardZero};

int fe_mode(Rounding r)
{
    switch (r) {
    case Rounding::Upward:
        return FE_UPWARD;
    case Rounding::Downward:
        return FE_DOWNWARD;
    case Rounding::TowardZero:
        return FE_TOWARDZERO;
    default:
        return FE_TONEAREST;
    }
}
const char *mode_name(Rounding r)
{
    const char *names[] = {"Nearest", "Upward", "Downward", "TowardZero"};
    return names[static_cast<int>(r)];
}

} // namespace

// Found by the printer of the test parameters through the enum's namespace.
namespace ref {
static void PrintTo(Rounding r, std::ostream *os)
{
    *os << mode_name(r);
}
} // namespace ref

namespace {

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

class Bias : public ::testing::TestWithParam<std::tuple<Factor, Rounding>> {};

TEST_P(Bias, ConvergedOutputWithinBoundOfConstant)
{
    const auto &[f, m] = GetParam();
    // The distance from the start shrinks by keep per step: 40 / a steps take
    // it below 2^-57 of where it started.
    const size_t n = static_cast<size_t>(40 / f.a) + 2;
    const std::vector<uint32_t> series(n, cases::bits(f.x)), alpha(n, cases::bits(f.a));
    const auto want = ref::smooth(series, alpha, {m});

    const double out = cases::value(want.back());
    EXPECT_EQ(want[n - 2], want.back()) << "not settled";
    const double bias = std::abs(out / f.x - 1), bound = bias_bound(f.a, m == Rounding::Nearest);
    EXPECT_LE(bias, bound) << "converged to " << out << " from " << f.x << ": bias " << bias
                           << ", bound " << bound;

    const auto in = cases::values(series), factors = cases::values(alpha);
    std::vector<float> got(n);
    ASSERT_EQ(fesetround(fe_mode(m)), 0);
    Trelvane(in.data(), factors.data(), static_cast<int32_t>(n), got.data());
    fesetround(FE_TONEAREST);
    EXPECT_TRUE(cases::bits(got) == want) << "the library differs from the reference";
}

INSTANTIATE_TEST_SUITE_P(
    Factors, Bias, ::testing::Combine(::testing::ValuesIn(kFactors), ::testing::ValuesIn(kModes)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + mode_name(std::get<1>(info.param));
    });

} // namespace
