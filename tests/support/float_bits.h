// Floats as IEEE 754 bit patterns, and the one comparison every test uses:
// equal bits, or both NaN (whatever the payload).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace support {

inline uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float value(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline std::vector<uint32_t> bits(const std::vector<float> &v)
{
    std::vector<uint32_t> out(v.size());
    if (!v.empty())
        std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
}
inline std::vector<float> values(const std::vector<uint32_t> &v)
{
    std::vector<float> out(v.size());
    if (!v.empty())
        std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
}

inline bool is_nan(uint32_t u)
{
    return (u & 0x7fffffffu) > 0x7f800000u;
}
inline bool same(uint32_t a, uint32_t b)
{
    return a == b || (is_nan(a) && is_nan(b));
}

// Index of the first element that is not the same, or -1 (a shorter got
// differs at its end).
inline long first_difference(const uint32_t *got, size_t got_size,
                             const std::vector<uint32_t> &want)
{
    for (size_t i = 0; i < want.size(); ++i)
        if (i >= got_size || !same(got[i], want[i]))
            return static_cast<long>(i);
    return got_size == want.size() ? -1 : static_cast<long>(want.size());
}
inline long first_difference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want)
{
    return first_difference(got.data(), got.size(), want);
}
inline long first_difference(const std::vector<float> &got, const std::vector<uint32_t> &want)
{
    return first_difference(bits(got), want);
}

} // namespace support
