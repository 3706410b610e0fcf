// Writes the conformance vectors: every known-answer input and a few hundred
// seeded random cases, each with a rounding mode and the reference's output.
//
//   build/default/tests/trelvane_gen_vectors > tests/vectors/conformance.txt
#include "fp_env.h"
#include "known_answers.h"
#include "random_inputs.h"
#include "reference.h"

#include <cstdio>

namespace {

// Prints one case as four lines: a heading, then the s, a and o rows. Each value is eight hex
// digits, so 1.0f appears as 3f800000.
void emit(const char *name, const std::vector<uint32_t> &series, const std::vector<uint32_t> &alpha,
          const support::Mode &mode)
{
    const auto out = ref::smooth(series, alpha, {mode.rounding});
    std::printf("case %s %s %zu\n", name, mode.name, series.size());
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
                "#   build/default/tests/trelvane_gen_vectors > tests/vectors/conformance.txt\n"
                "# case NAME MODE LENGTH, then series (s), alpha (a) and output (o) as\n"
                "# float bit patterns; any NaN output matches any NaN.\n");
    // Each fixed case is written once per rounding mode, as the same input can have different
    // expected bits in each.
    for (const auto &mode : support::kModes) {
        for (const auto &b : known::kBehaviours)
            emit(b.name, support::bits(b.series), support::bits(b.alpha), mode);
        for (const auto &w : known::kWrongCases)
            emit(w.name, support::bits(w.series), support::bits(w.alpha), mode);
    }
    // The fixed seed makes a rerun reproduce the file. Adding, removing or reordering draws
    // changes the random cases that follow.
    inputs::Generator gen(20261222);
    for (int k = 0; k < 300; ++k) {
        const auto profile = inputs::kProfiles[k % 6];
        const size_t n = 1 + gen.below(k % 10 == 0 ? 2000 : 64);
        const inputs::Case c = gen.make(profile, n);
        const std::string name = "Random" + inputs::name(profile) + std::to_string(k);
        // The mode advances once every six cases while the profile advances every case, so 24
        // cases cover every pairing. Using k % 4 would reach only half of them.
        emit(name.c_str(), c.series, c.alpha, support::kModes[(k / 6) % 4]);
    }
}
