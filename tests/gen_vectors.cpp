// Writes the conformance vectors: every known-answer input and a few hundred
// seeded random cases, each with a rounding mode and the reference's output.
//
//   build/default/tests/trelvane_vectors > tests/vectors/conformance.txt
#include "cases.h"
#include "fixtures.h"
#include "reference.h"

#include <cstdio>

namespace {

const char *kModeNames[] = {"nearest", "upward", "downward", "towardzero"};

void emit(const char *name, const std::vector<uint32_t> &series, const std::vector<uint32_t> &alpha,
          int mode)
{
    const auto out = ref::smooth(series, alpha, {static_cast<ref::Rounding>(mode)});
    std::printf("case %s %s %zu\n", name, kModeNames[mode], series.size());
    for (auto [tag, row] : {std::pair{'s', &series}, {'a', &alpha}, {'o', &out}}) {
        std::putchar(tag);
        for (uint32_t u : *row)
            std::printf(" %08x", u);
        std::putchar('\n');
    }
}

} // namespace

int main()
{
    std::printf("# Trelvane conformance vectors from the exact reference; regenerate with\n"
                "#   build/default/tests/trelvane_vectors > tests/vectors/conformance.txt\n"
                "# case NAME MODE LENGTH, then series (s), alpha (a) and output (o) as\n"
                "# float bit patterns; any NaN output matches any NaN.\n");
    for (int mode = 0; mode < 4; ++mode) {
        for (const auto &b : fixtures::kBehaviours)
            emit(b.name, cases::bits(b.series), cases::bits(b.alpha), mode);
        for (const auto &f : fixtures::kFixtures)
            emit(f.name, cases::bits(f.series), cases::bits(f.alpha), mode);
    }
    cases::Generator gen(20261222);
    for (int k = 0; k < 300; ++k) {
        const auto profile = cases::kProfiles[k % 6];
        const size_t n = 1 + gen.below(k % 10 == 0 ? 2000 : 64);
        const cases::Case c = gen.make(profile, n);
        const std::string name = "Random" + cases::name(profile) + std::to_string(k);
        emit(name.c_str(), c.series, c.alpha, (k / 6) % 4);
    }
}
