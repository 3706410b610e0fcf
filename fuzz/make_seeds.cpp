// Writes the seed corpus: each documented behaviour and each input that tells
// a wrong arithmetic from the exact one, under every control byte (rounding
// mode, output placement, FTZ/DAZ), as NAME-CONTROL in hex.
//
//   trelvane_fuzz_seeds DIRECTORY
#include "float_bits.h"
#include "known_answers.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Encodes one call in the layout the fuzz target decodes: the control byte, then 8 bytes per
// element. The loop runs to series.size(), so alpha must hold at least as many values.
bool write(const std::filesystem::path &dir, const char *name, const std::vector<float> &series,
           const std::vector<float> &alpha, unsigned control)
{
    std::vector<unsigned char> bytes{static_cast<unsigned char>(control)};
    // Each pair goes series first, then alpha, low byte first: 1.0f (0x3f800000) becomes 00 00 80
    // 3f. The target copies these bytes straight into integers, which restores the same bits on a
    // little-endian machine.
    for (size_t i = 0; i < series.size(); ++i)
        for (uint32_t u : {support::bits(series[i]), support::bits(alpha[i])})
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<unsigned char>(u >> (8 * k)));
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "-%02x", control);
    const std::string path = (dir / (name + std::string(suffix))).string();
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failed open skips the write. The close counts too, since buffered bytes may reach the disk
    // only then and fail there.
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f)
        ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    int count = 0;
    bool ok = true;
    auto seed = [&](const char *name, const auto &series, const auto &alpha, unsigned control) {
        // write() stands before && ok, so one failure doesn't keep later seeds from being written,
        // yet still decides the exit status.
        ok = write(dir, name, series, alpha, control) && ok;
        ++count;
    };
    // 4 * 3 * 4 = 48 control bytes for each case. Placement 0xc is left out because the target
    // treats it like 0, a separate array. For example, 0x10 | 0x4 | 2 = 0x16 asks for FTZ, output
    // over series and rounding mode 2.
    for (unsigned flush : {0x00u, 0x10u, 0x20u, 0x30u})
        for (unsigned placement : {0x0u, 0x4u, 0x8u})
            for (unsigned rounding = 0; rounding < 4; ++rounding) {
                const unsigned control = flush | placement | rounding;
                for (const auto &b : known::kBehaviours)
                    seed(b.name, b.series, b.alpha, control);
                for (const auto &w : known::kWrongCases)
                    seed(w.name, w.series, w.alpha, control);
            }
    std::printf("%d seeds in %s\n", count, argv[1]);
    return ok ? 0 : 1;
}
