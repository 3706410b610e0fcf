// Differential fuzzing: any bytes become a call of Trelvane, compared bit for
// bit with the exact reference.
//
// Byte 0 picks the rounding mode (bits 0-1, an index into support::kModes),
// where the output goes (bits 2-3: 1 over series, 2 over alpha, else a
// separate array) and, where the processor has them, FTZ and DAZ (bits 4, 5).
// The rest is read as pairs of float bit patterns, series[i] then alpha[i];
// a trailing partial pair is ignored.
#include "Trelvane.h"
#include "float_bits.h"
#include "fp_env.h"
#include "reference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    const size_t n = (size - 1) / 8;
    std::vector<uint32_t> series(n), alpha(n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(&series[i], data + 1 + 8 * i, 4);
        std::memcpy(&alpha[i], data + 5 + 8 * i, 4);
    }

    support::Env env{support::kModes[control & 3].rounding};
    env.ftz = support::kHasFlushControls && (control & 0x10);
    env.daz = support::kHasFlushControls && (control & 0x20);
    const auto want = ref::smooth(series, alpha, env);

    std::vector<float> s = support::values(series), a = support::values(alpha), out(n);
    float *dest = out.data();
    if (((control >> 2) & 3) == 1)
        dest = s.data();
    else if (((control >> 2) & 3) == 2)
        dest = a.data();

    int32_t result;
    unsigned before, after;
    {
        const support::ScopedEnv scoped(env);
        before = support::controls();
        result = Trelvane(n ? s.data() : nullptr, n ? a.data() : nullptr, static_cast<int32_t>(n),
                          n ? dest : nullptr);
        after = support::controls();
    }

    if (result != static_cast<int32_t>(n)) {
        std::fprintf(stderr, "result %d for length %zu\n", static_cast<int>(result), n);
        std::abort();
    }
    if (after != before) {
        std::fprintf(stderr, "the call changed the floating-point controls (%x to %x)\n", before,
                     after);
        std::abort();
    }
    const auto got = support::bits(std::vector<float>(dest, dest + n));
    const long at = support::first_difference(got, want);
    if (at >= 0) {
        const size_t i = static_cast<size_t>(at);
        std::fprintf(stderr, "output[%zu] = %08x, reference %08x (control %02x, length %zu)\n", i,
                     got[i], want[i], control, n);
        std::abort();
    }
    return 0;
}
