// Inputs on which each plausible wrong arithmetic differs from the exact
// result, with the wrong step written out to show that it does.
#include "Trelvane.h"
#include "float_bits.h"
#include "known_answers.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Step = double (*)(double r, float x, float a);

double exact(double r, float x, float a)
{
    const float keep = 1.0f - a, take = a * x;
    // The product has its own statement because a compiler may contract a product and a sum within
    // one expression into a fused operation.
    r = r * keep;
    return r + take;
}
// For a = 0.1f the factor is about 0.8999999985 here, but 0.8999999762 once rounded to float as in
// exact.
double keep_in_double(double r, float x, float a)
{
    return r * (1.0 - double(a)) + float(a * x);
}
// Same factors as exact, but product and sum are rounded once together instead of one after the
// other.
double fused(double r, float x, float a)
{
    return std::fma(r, double(1.0f - a), double(a * x));
}

// The first output is s[0] and a[0] is never read; s must not be empty. r stays double between
// steps, and just the stored copy is rounded.
std::vector<uint32_t> smooth_with(Step step, const std::vector<float> &s,
                                  const std::vector<float> &a)
{
    std::vector<float> out;
    double r = s[0];
    out.push_back(float(r));
    for (size_t i = 1; i < s.size(); ++i) {
        r = step(r, s[i], a[i]);
        out.push_back(float(r));
    }
    return support::bits(out);
}

// For 16777216, 1, 1 with factors of 0.5, 8388608.5 is stored as 8388608, so the last output is
// 4194304.5 instead of 4194305.
std::vector<uint32_t> running_in_float(const std::vector<float> &s, const std::vector<float> &a)
{
    std::vector<float> out;
    float r = s[0];
    out.push_back(r);
    for (size_t i = 1; i < s.size(); ++i) {
        r = float(exact(r, s[i], a[i]));
        out.push_back(r);
    }
    return support::bits(out);
}

using known::kWrongCases;
using known::Variant;
using known::WrongCase;

std::vector<uint32_t> wrong(Variant v, const std::vector<float> &s, const std::vector<float> &a)
{
    switch (v) {
    case Variant::DoubleKeep:
        return smooth_with(keep_in_double, s, a);
    case Variant::FloatRunningValue:
        return running_in_float(s, a);
    default:
        return smooth_with(fused, s, a);
    }
}

class WrongArithmetic : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongArithmetic, LibraryIsExactWhereTheVariantIsNot)
{
    const WrongCase &f = GetParam();
    const auto want = ref::smooth(support::bits(f.series), support::bits(f.alpha));

    std::vector<float> out(f.series.size());
    Trelvane(f.series.data(), f.alpha.data(), int32_t(out.size()), out.data());
    // Compared as bits, so neighbouring floats count as different. EXPECT lets the later checks
    // run after a failure.
    EXPECT_EQ(support::bits(out), want) << "library";
    EXPECT_EQ(smooth_with(exact, f.series, f.alpha), want) << "the exact step, written out";
    EXPECT_NE(wrong(f.wrong, f.series, f.alpha), want)
        << "the wrong variant agrees: the case shows nothing";
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WrongArithmetic, ::testing::ValuesIn(kWrongCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
