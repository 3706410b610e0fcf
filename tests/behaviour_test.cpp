// The documented behaviours, each checked against its expected bits and
// against the exact reference.
#include "Trelvane.h"
#include "float_bits.h"
#include "known_answers.h"
#include "random_inputs.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using support::bits;
using support::value;

namespace {

using known::Behaviour;
using known::kBehaviours;
using known::kInf;
using known::kNaN;

// The output starts filled with -12345, so an element the call leaves unwritten shows up as a
// wrong value instead of passing by chance. The call must also return the full length.
std::vector<uint32_t> run(const std::vector<float> &series, const std::vector<float> &alpha)
{
    std::vector<float> out(series.size(), -12345.0f);
    const int32_t n = static_cast<int32_t>(series.size());
    EXPECT_EQ(Trelvane(series.data(), alpha.data(), n, out.data()), n);
    return bits(out);
}

// A size mismatch ends this helper at once, before the loop could index past the shorter vector;
// the calling test carries on.
void expect_same(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(support::same(got[i], want[i]))
            << "output[" << i << "]: got " << value(got[i]) << " (0x" << std::hex << got[i]
            << "), want " << value(want[i]) << " (0x" << want[i] << ")" << std::dec;
}

class BehaviourTable : public ::testing::TestWithParam<Behaviour> {};

// One result is held against both the hand-written bits and the reference, so a mistake in the
// table's expected column shows up as a failure of the first check alone.
TEST_P(BehaviourTable, MatchesExpectedBitsAndReference)
{
    const Behaviour &b = GetParam();
    const auto got = run(b.series, b.alpha);
    expect_same(got, bits(b.expected));
    expect_same(got, ref::smooth(bits(b.series), bits(b.alpha)));
}

INSTANTIATE_TEST_SUITE_P(Documented, BehaviourTable, ::testing::ValuesIn(kBehaviours),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Length, NonPositiveReturnsZeroAndTouchesNothing)
{
    // The first call passes null pointers, so any read or write would crash. The second passes
    // real arrays whose 7s must survive.
    for (int32_t n : {0, -1, -2, -1000, INT32_MIN}) {
        EXPECT_EQ(Trelvane(nullptr, nullptr, n, nullptr), 0) << n;
        float series[2] = {1, 2}, alpha[2] = {0.5f, 0.5f}, out[2] = {7, 7};
        EXPECT_EQ(Trelvane(series, alpha, n, out), 0) << n;
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[1], 7);
    }
}

TEST(Length, OneCopiesTheInputAndNeverReadsAlpha)
{
    const uint32_t inputs[] = {bits(1.5f),  bits(-0.0f), bits(kInf),  0xff800000u,
                               0x00000001u, 0x7f7fffffu, 0x7fc12345u, 0xffc00001u};
    for (uint32_t in : inputs) {
        const float x = value(in);
        float out = 0;
        EXPECT_EQ(Trelvane(&x, nullptr, 1, &out), 1);
        // Raw bits are compared here, not support::same, so the sign and payload of a quiet NaN
        // such as 0xffc00001 must come through unchanged.
        EXPECT_EQ(bits(out), in) << std::hex << in;
    }
    // A signalling NaN is widened like any other value, so it comes back quiet.
    const float snan = value(0x7f800001u);
    float out = 0;
    Trelvane(&snan, nullptr, 1, &out);
    EXPECT_TRUE(std::isnan(out));
    // 0x00400000 is the top fraction bit, which marks a NaN as quiet; 0x7f800001 goes in with it
    // clear.
    EXPECT_EQ(bits(out) & 0x00400000u, 0x00400000u) << std::hex << bits(out);
}

TEST(Alpha, FirstElementIsIgnored)
{
    const std::vector<float> series = {4, 8, 2};
    // The baseline uses 0 for the first factor; any replacement that leaked into the recurrence,
    // NaN above all, would change later outputs.
    const auto want = run(series, {0, 0.25f, 0.5f});
    for (float a0 : {kNaN, kInf, -kInf, 1e30f, -3.0f, 0.5f})
        expect_same(run(series, {a0, 0.25f, 0.5f}), want);
}

TEST(Aliasing, InPlaceMatchesSeparateArrays)
{
    inputs::Generator gen(7);
    for (auto p : inputs::kProfiles) {
        const inputs::Case c = gen.make(p, 257);
        const auto series = support::values(c.series), alpha = support::values(c.alpha);
        const auto want = run(series, alpha);
        const int32_t n = static_cast<int32_t>(series.size());

        // The output overwrites one input at a time, each on a fresh copy. Element i of both
        // inputs must therefore be read before output i is stored, or the result departs from
        // want.
        auto over_series = series;
        Trelvane(over_series.data(), alpha.data(), n, over_series.data());
        expect_same(bits(over_series), want);

        auto over_alpha = alpha;
        Trelvane(series.data(), over_alpha.data(), n, over_alpha.data());
        expect_same(bits(over_alpha), want);
    }
}

} // namespace
