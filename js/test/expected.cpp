// Writes random inputs and the library's own outputs for them, for the
// package's differential check (in Node and in Chromium):
//   trelvane_js_expected FILE
// FILE: "TRVD", the number of cases, then for each case its series count S,
// its length T and a mark (1: one factor for all elements), then series,
// alpha and the library's output, S * T floats each, series after series.
// All little-endian 32-bit words. The inputs: finite values of every size,
// subnormals, +-inf, NaN and any bit pattern at all, with factors in 0..1,
// outside it, 0 and 1 exactly, tiny and NaN; some series hostile (often
// infinite or NaN), others mild (finite, subnormal and huge values, no
// infinity or NaN), so that their running values stay finite to the end.
#include "Trelvane.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint64_t state = 0x9e3779b97f4a7c15u;
std::uint32_t next()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 16);
}
double uniform() { return next() / 4294967296.0; }
float from_bits(std::uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// An element; hostility 0 (mild) to 3 (often inf, NaN or any bits).
float element(int hostility, bool tiny)
{
    const double u = uniform();
    const double rare = hostility == 0 ? 0.0 : 0.0005 * (1 << (3 * hostility));
    if (u < rare)
        return from_bits(next()); // any bits: NaN, inf, subnormal, huge
    if (u < 2 * rare)
        return from_bits((next() & 0x80000000u) | 0x7f800000u); // +-inf
    if (u < 2.2 * rare)
        return from_bits(0x7fc00000u | (next() & 0x803fffffu)); // NaN, any payload
    if (u < 3 * rare + 0.02)
        return from_bits((next() & 0x80000000u) | (next() & 0x007fffffu)); // subnormal
    if (u < 3 * rare + 0.03)
        return (next() & 1) ? 0.0f : -0.0f;
    const double v = (uniform() * 2 - 1) * (tiny ? 1e-38 : 1000.0);
    return static_cast<float>(v);
}

float factor(int hostility)
{
    const double u = uniform();
    if (u < 0.0002 * hostility * hostility)
        return from_bits(0x7fc00000u | (next() & 0x803fffffu)); // NaN
    if (u < 0.003 * hostility)
        return from_bits(next()); // any bits
    if (u < 0.01)
        return from_bits(0x3f800000u + (next() & 0x00ffffffu) - 0x00800000u); // 0.5 .. 2, near 1
    if (u < 0.06)
        return (next() & 1) ? 1.0f : 0.0f;
    if (u < 0.08)
        return from_bits(next() & 0x00ffffffu); // subnormal or tiny
    if (u < 0.25)
        return static_cast<float>(uniform() * 3 - 1); // -1 .. 2
    return static_cast<float>(uniform());
}

struct Shape {
    std::uint32_t series, length, fixed;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    // One long series across many chunks; tails of 1 to 3 series beside the
    // groups of 4 and 8; rows longer than a chunk; more series than a chunk
    // holds elements; one element; one factor for all.
    const Shape shapes[] = {{1, 262144, 0}, {1, 1, 0},     {3, 2, 0},     {5, 1, 0},
                            {7, 5000, 0},   {37, 20001, 0}, {1000, 33, 0}, {20000, 3, 0},
                            {1, 50000, 1},  {13, 3001, 1},  {64, 700, 0}};
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    auto word = [&](std::uint32_t w) { std::fwrite(&w, 4, 1, f); };
    std::fwrite("TRVD", 1, 4, f);
    word(sizeof shapes / sizeof shapes[0]);
    for (const Shape &s : shapes) {
        const std::size_t n = std::size_t(s.series) * s.length;
        std::vector<float> x(n), a(n), o(n);
        const float k = s.series == 1 ? 0.1f : 1.5f; // one factor for all
        for (std::uint32_t j = 0; j < s.series; ++j) {
            const int hostility = j % 4;
            const bool tiny = j % 5 == 3;
            for (std::uint32_t t = 0; t < s.length; ++t) {
                const std::size_t i = std::size_t(j) * s.length + t;
                x[i] = element(hostility, tiny);
                a[i] = s.fixed ? k : factor(hostility);
            }
            Trelvane(x.data() + j * s.length, a.data() + j * s.length, std::int32_t(s.length),
                     o.data() + j * s.length);
        }
        word(s.series);
        word(s.length);
        word(s.fixed);
        std::fwrite(x.data(), 4, n, f);
        std::fwrite(a.data(), 4, n, f);
        std::fwrite(o.data(), 4, n, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
