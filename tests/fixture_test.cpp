// Fixtures on which each plausible wrong arithmetic differs from the exact
// result, with the wrong step written out to show that it does.
#include "Trelvane.h"
#include "cases.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Step = double (*)(double r, float x, float a);

// Both float variables round their values to single precision before the double arithmetic. The
// product stands in its own statement, since a compiler may contract a product and sum in one
// expression into the fused step below.
double exact(double r, float x, float a)
{
    const float keep = 1.0f - a, take = a * x;
    r = r * keep;
    return r + take;
}
// For 10 then 1 with factor 0.1f, keep stays near 0.8999999985 instead of rounding to 0.89999998.
// The sum is then about 9.09999999, not 9.09999976, and the two narrow to neighbouring floats.
double keep_in_double(double r, float x, float a) { return r * (1.0 - double(a)) + float(a * x); }
// The product r * keep enters the sum unrounded, so one rounding is skipped.
double fused(double r, float x, float a) { return std::fma(r, double(1.0f - a), double(a * x)); }

// The narrowed value goes only to the output; r stays double from step to step. The series must
// not be empty, and a[0] is not read.
std::vector<uint32_t> smooth_with(Step step, const std::vector<float> &s, const std::vector<float> &a)
{
    std::vector<float> out;
    double r = s[0];
    out.push_back(float(r));
    for (size_t i = 1; i < s.size(); ++i) {
        r = step(r, s[i], a[i]);
        out.push_back(float(r));
    }
    return cases::bits(out);
}

// Here the narrowed value is carried on. From 16777216, step 1 gives 8388608.5, which narrows to
// 8388608; step 2 then yields 4194304.5, where the double path reaches 4194304.75 and rounds to
// 4194305.
std::vector<uint32_t> running_in_float(const std::vector<float> &s, const std::vector<float> &a)
{
    std::vector<float> out;
    float r = s[0];
    out.push_back(r);
    for (size_t i = 1; i < s.size(); ++i) {
        r = float(exact(r, s[i], a[i]));
        out.push_back(r);
    }
    return cases::bits(out);
}

struct Fixture {
    const char *name;
    std::vector<float> series, alpha;
    std::vector<uint32_t> (*wrong)(const std::vector<float> &, const std::vector<float> &);
};

// The fused step shows only where the new term cancels most of the running
// value and that value already carries a full double's worth of bits (step 2).
const Fixture kFixtures[] = {
    {"DoubleKeep", {10, 1}, {0, 0.1f},
     [](auto &s, auto &a) { return smooth_with(keep_in_double, s, a); }},
    {"FloatRunningValue", {16777216, 1, 1}, {0, 0.5f, 0.5f}, running_in_float},
    {"FusedCancellation1", {0x1.701cfep+6f, 0x1.e239p+5f, -0x1.68198ep+4f},
     {0, 0x1.d5d01cp-1f, 0x1.79117cp-1f}, [](auto &s, auto &a) { return smooth_with(fused, s, a); }},
    {"FusedCancellation2", {0x1.4154d2p+6f, 0x1.f223e2p+5f, -0x1.e45b08p+6f},
     {0, 0x1.f75404p-2f, 0x1.7c02bcp-2f}, [](auto &s, auto &a) { return smooth_with(fused, s, a); }},
    {"FusedCancellation3", {0x1.f38728p+6f, 0x1.26aafep+7f, -0x1.e75a7cp+3f},
     {0, 0x1.5d4548p-1f, 0x1.cdd4bep-1f}, [](auto &s, auto &a) { return smooth_with(fused, s, a); }},
};

void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

class WrongArithmetic : public ::testing::TestWithParam<Fixture> {};

TEST_P(WrongArithmetic, LibraryIsExactWhereTheVariantIsNot)
{
    const Fixture &f = GetParam();
    const auto want = ref::smooth(cases::bits(f.series), cases::bits(f.alpha));

    std::vector<float> out(f.series.size());
    Trelvane(f.series.data(), f.alpha.data(), int32_t(out.size()), out.data());
    EXPECT_EQ(cases::bits(out), want) << "library";
    EXPECT_EQ(smooth_with(exact, f.series, f.alpha), want) << "the exact step, written out";
    // If the variant matched, the fixture could not tell right arithmetic from wrong, so agreement
    // counts as a failure.
    EXPECT_NE(f.wrong(f.series, f.alpha), want) << "the wrong variant agrees: not a fixture";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WrongArithmetic, ::testing::ValuesIn(kFixtures),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
