// A double rounded to float32 by integer steps on its bits: the engine's
// one rounding of a factor given as a Python number, the fast path's and
// the argument rules' (through _engine.nearest_float32_bits); no Python
// here, so that kernels_test checks it against the processor's own
// conversion.
#pragma once

#include <cstdint>
#include <cstring>

namespace trelvane_engine {

// d rounded to float32, to nearest, ties to even, by integer steps on its
// bits: the same whatever the caller's rounding mode or FTZ/DAZ (a cast
// would follow them), as the rules' nearest_float32 then a float32 of it.
// NaN keeps its sign and the top of its payload, made quiet (as a
// conversion does); beyond float32 is infinity; below half the least
// subnormal is zero, of d's sign.
inline std::uint32_t nearest_float32_bits(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    const std::uint32_t sign = static_cast<std::uint32_t>(b >> 32) & 0x80000000u;
    const int biased = static_cast<int>(b >> 52) & 0x7ff;
    const std::uint64_t fraction = b & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff)
        return sign | 0x7f800000u |
               (fraction ? 0x400000u | static_cast<std::uint32_t>(fraction >> 29) : 0);
    if (biased == 0) // zero or a double subnormal: far below float32's least
        return sign;
    const int e = biased - 1023; // d = significand * 2**(e - 52)
    if (e > 127)
        return sign | 0x7f800000u;
    const std::uint64_t significand = (std::uint64_t{1} << 52) | fraction;
    // The bits dropped: 29 for a normal float32, more below 2**-126, where
    // the result counts units of 2**-149.
    const int drop = e >= -126 ? 29 : -97 - e;
    if (drop > 53) // below 2**-150: less than half the least subnormal
        return sign;
    std::uint64_t kept = significand >> drop;
    const std::uint64_t rest = significand & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (kept & 1)))
        ++kept; // a carry out of the significand steps the exponent (to infinity from the top)
    if (e < -126)
        return sign | static_cast<std::uint32_t>(kept);
    return sign | ((static_cast<std::uint32_t>(e + 127) << 23) +
                   static_cast<std::uint32_t>(kept - (1u << 23)));
}

} // namespace trelvane_engine
