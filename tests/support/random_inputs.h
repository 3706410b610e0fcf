// Seeded test inputs: series and factors as float bit patterns, in profiles
// that reach the corners of the arithmetic.
#pragma once

#include "float_bits.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace inputs {

using support::bits;
using support::value;

enum class Profile {
    Ordinary, // moderate magnitudes, factors in (0, 1)
    Prices,   // a random walk with factors from an adaptive rule
    Wild,     // sprinkled with +-0, +-inf, NaNs, subnormals, extremes; any factor
    Extreme,  // near the float range, factors outside 0..1: overflow and recovery
    Decay,    // factors near 1 against zeros: the running value goes subnormal
    Bits,     // every bit pattern equally likely
};
constexpr Profile kProfiles[] = {Profile::Ordinary, Profile::Prices, Profile::Wild,
                                 Profile::Extreme,  Profile::Decay,  Profile::Bits};

inline std::string name(Profile p)
{
    const char *names[] = {"Ordinary", "Prices", "Wild", "Extreme", "Decay", "Bits"};
    return names[static_cast<int>(p)];
}

struct Case {
    std::vector<uint32_t> series, alpha;
};

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    Case make(Profile p, size_t n)
    {
        Case c;
        double price = 50 + 100 * unit(), vol = 0.01;
        for (size_t i = 0; i < n; ++i) {
            uint32_t x, a;
            switch (p) {
            case Profile::Ordinary:
                x = scaled(-20, 20);
                a = bits(static_cast<float>(unit()));
                break;
            case Profile::Prices: {
                const double step = vol * price * (unit() - 0.5);
                price += step;
                const double efficiency = std::abs(step) / (vol * price);
                a = bits(static_cast<float>(0.02 + 0.6 * efficiency * efficiency));
                x = bits(static_cast<float>(price));
                break;
            }
            case Profile::Wild:
                x = below(16) == 0 ? special() : scaled(-30, 30);
                a = below(8) == 0 ? odd_factor() : bits(static_cast<float>(unit()));
                break;
            case Profile::Extreme:
                x = scaled(120, 127);
                a = bits(static_cast<float>(-1.5 + 4 * unit()));
                break;
            case Profile::Decay:
                x = below(32) == 0 ? scaled(-149, -120) : (below(2) ? 0u : 0x80000000u);
                a = bits(1.0f - static_cast<float>(below(64)) * 0x1p-24f);
                break;
            default:
                x = static_cast<uint32_t>(rng_());
                a = static_cast<uint32_t>(rng_());
            }
            c.series.push_back(x);
            c.alpha.push_back(a);
        }
        return c;
    }

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

  private:
    // Random sign and mantissa, exponent in [lo, hi] (subnormal below -126).
    uint32_t scaled(int lo, int hi)
    {
        const int e = lo + static_cast<int>(below(static_cast<uint32_t>(hi - lo + 1)));
        const uint32_t sign = below(2) << 31, frac = below(1u << 23);
        if (e < -126)
            return sign | ((frac | 1u) >> (-126 - e));
        return sign | static_cast<uint32_t>(e + 127) << 23 | frac;
    }
    uint32_t special()
    {
        const uint32_t sign = below(2) << 31;
        switch (below(8)) {
        case 0:
            return sign; // zero
        case 1:
            return sign | 0x7f800000u; // infinity
        case 2:
            return sign | 0x7fc00000u | below(1u << 22); // quiet NaN
        case 3:
            return sign | 0x7f800000u | (below((1u << 22) - 1) + 1); // signalling NaN
        case 4:
            return sign | (below(0x7fffffu) + 1); // subnormal
        case 5:
            return sign | 0x7f7fffffu; // largest
        case 6:
            return sign | 0x00800000u; // smallest normal
        default:
            return sign | 0x00000001u; // smallest subnormal
        }
    }
    uint32_t odd_factor()
    {
        const float table[] = {0.0f, 1.0f, -1.0f, 2.0f, -0.0f, 0.5f, 1e-30f, 1.0f - 0x1p-24f};
        const uint32_t k = below(12);
        if (k < 8)
            return bits(table[k]);
        if (k < 11)
            return bits(static_cast<float>(-3 + 7 * unit()));
        return special();
    }

    std::mt19937_64 rng_;
};

} // namespace inputs
