// Inputs with known answers: the documented behaviours with their expected
// outputs, and inputs that tell each plausible wrong arithmetic from the
// exact one.
#pragma once

#include <limits>
#include <ostream>
#include <vector>

namespace known {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Behaviour {
    const char *name;
    std::vector<float> series, alpha, expected;
};
// GoogleTest finds these by argument-dependent lookup: names, not bytes.
inline void PrintTo(const Behaviour &b, std::ostream *os)
{
    *os << b.name;
}

const Behaviour kBehaviours[] = {
    {"WorkedExample", {10, 11, 12}, {kNaN, 0.5f, 0.25f}, {10, 10.5f, 10.875f}},
    // 1 - a rounded to float before it multiplies; a double keep gives 9.1000003814697265625
    {"KeepIsSingle", {10, 1}, {0, 0.1f}, {10, 9.09999942779541015625f}},
    // the running values are 8388608.5 and 4194304.75; a float one gives 4194304.5
    {"RunningValueIsDouble", {16777216, 1, 1}, {0, 0.5f, 0.5f}, {16777216, 8388608, 4194305}},
    {"FactorZeroHolds", {2, 4, 8}, {0, 0.5f, 0}, {2, 3, 3}},
    {"FactorZeroTimesInfinityIsNaN", {2, 4, kInf}, {0, 0.5f, 0}, {2, 3, kNaN}},
    {"FactorOneTakesInput", {3, -7.25f, 1e30f, 0.1f}, {0, 1, 1, 1}, {3, -7.25f, 1e30f, 0.1f}},
    {"FactorTwoExtrapolates", {5, 9}, {0, 2}, {5, 13}},
    {"FactorMinusOneExtrapolates", {5, 9}, {0, -1}, {5, 1}},
    // the running value, about 9e38, lies beyond float but not double
    {"OverflowAndRecovery", {3e38f, -3e38f, 0}, {0, -1, 0.75f}, {3e38f, kInf, 2.2499999027e38f}},
    {"NaNFirstPoisonsAll", {kNaN, 1, 2, 3}, {0, 0.5f, 1, 0}, {kNaN, kNaN, kNaN, kNaN}},
    {"NaNFactorPoisonsRest", {1, 2, 3, 4}, {0, 0.5f, kNaN, 1}, {1, 1.5f, kNaN, kNaN}},
    {"NaNInputPoisonsRest", {1, kNaN, 3}, {0, 0.5f, 1}, {1, kNaN, kNaN}},
    {"InfinityTakenThenSubtracted", {1, kInf, -kInf}, {0, 1, 0.5f}, {1, kInf, kNaN}},
    {"SignedZeros", {-0.0f, -0.0f, 0.0f}, {0, 0.5f, 0.5f}, {-0.0f, -0.0f, 0.0f}},
};

enum class Variant { DoubleKeep, FloatRunningValue, Fused };

struct WrongCase {
    const char *name;
    std::vector<float> series, alpha;
    Variant wrong; // an arithmetic that gets this case wrong
};
inline void PrintTo(const WrongCase &c, std::ostream *os)
{
    *os << c.name;
}

// The fused step shows only where the new term cancels most of the running
// value and that value already carries a full double's worth of bits (step 2).
const WrongCase kWrongCases[] = {
    {"DoubleKeep", {10, 1}, {0, 0.1f}, Variant::DoubleKeep},
    {"FloatRunningValue", {16777216, 1, 1}, {0, 0.5f, 0.5f}, Variant::FloatRunningValue},
    {"FusedCancellation1",
     {0x1.701cfep+6f, 0x1.e239p+5f, -0x1.68198ep+4f},
     {0, 0x1.d5d01cp-1f, 0x1.79117cp-1f},
     Variant::Fused},
    {"FusedCancellation2",
     {0x1.4154d2p+6f, 0x1.f223e2p+5f, -0x1.e45b08p+6f},
     {0, 0x1.f75404p-2f, 0x1.7c02bcp-2f},
     Variant::Fused},
    {"FusedCancellation3",
     {0x1.f38728p+6f, 0x1.26aafep+7f, -0x1.e75a7cp+3f},
     {0, 0x1.5d4548p-1f, 0x1.cdd4bep-1f},
     Variant::Fused},
};

} // namespace known
