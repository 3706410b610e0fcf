// Writes the seed corpus: each fixture and documented behaviour as a fuzz
// input, in every rounding mode and output placement.
//
//   trelvane_fuzz_seeds DIRECTORY
#include "cases.h"
#include "fixtures.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void write(const std::string &dir, int &count, const std::vector<float> &series,
           const std::vector<float> &alpha, unsigned char control)
{
    std::vector<unsigned char> bytes{control};
    for (size_t i = 0; i < series.size(); ++i) {
        for (uint32_t u : {cases::bits(series[i]), cases::bits(alpha[i])})
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<unsigned char>(u >> (8 * k)));
    }
    const std::string path = dir + "/seed-" + std::to_string(count++);
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    int count = 0;
    for (unsigned char control = 0; control < 12; ++control) {
        for (const auto &b : fixtures::kBehaviours)
            write(argv[1], count, b.series, b.alpha, control);
        for (const auto &f : fixtures::kFixtures)
            write(argv[1], count, f.series, f.alpha, control);
    }
    std::printf("%d seeds in %s\n", count, argv[1]);
}
