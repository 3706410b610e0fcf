// Differential fuzzing: any bytes become a call of Trelvane, compared bit for
// bit with the exact reference.
//
// Byte 0 picks the rounding mode (bits 0-1), where the output goes (bits 2-3:
// separate, over series, over alpha) and, on x86, FTZ and DAZ (bits 4, 5).
// The rest is read as pairs of float bit patterns: series[i], alpha[i].
#include "Trelvane.h"
#include "reference.h"

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#  include <xmmintrin.h>
#endif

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

    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    ref::Env env{static_cast<ref::Rounding>(control & 3)};
    unsigned flush = 0;
#if defined(__SSE2__)
    env.ftz = control & 0x10;
    env.daz = control & 0x20;
    flush = (env.ftz ? 0x8000u : 0) | (env.daz ? 0x40u : 0);
#endif
    const auto want = ref::smooth(series, alpha, env);

    std::vector<float> s(n), a(n), out(n);
    if (n) {
        std::memcpy(s.data(), series.data(), 4 * n);
        std::memcpy(a.data(), alpha.data(), 4 * n);
    }
    float *dest = out.data();
    if (((control >> 2) & 3) == 1)
        dest = s.data();
    else if (((control >> 2) & 3) == 2)
        dest = a.data();

    std::fesetround(modes[control & 3]);
#if defined(__SSE2__)
    const unsigned csr = _mm_getcsr();
    _mm_setcsr(csr | flush);
#endif
    const int32_t result = Trelvane(n ? s.data() : nullptr, n ? a.data() : nullptr,
                                    static_cast<int32_t>(n), n ? dest : nullptr);
#if defined(__SSE2__)
    _mm_setcsr(csr);
#endif
    std::fesetround(FE_TONEAREST);

    if (result != static_cast<int32_t>(n)) {
        std::fprintf(stderr, "result %d for length %zu\n", result, n);
        std::abort();
    }
    for (size_t i = 0; i < n; ++i) {
        uint32_t got;
        std::memcpy(&got, dest + i, 4);
        if (!ref::same(got, want[i])) {
            std::fprintf(stderr, "output[%zu] = %08x, reference %08x (control %02x)\n", i, got,
                         want[i], control);
            std::abort();
        }
    }
    return 0;
}
