// The AVX-512 kernels (F, DQ, BW and VL, and never FMA): vectors of eight
// floats widened to eight doubles. Chosen at run time when the CPU has
// them all.
#define TRELVANE_KERNELS_NS avx512
#include "kernels.h"

namespace trelvane_engine {

Kernels avx512_kernels()
{
    return {avx512::slice, avx512::rows<kRows>, avx512::rows<2>, avx512::lanes_in<trelvane_f8>,
            avx512::tiles_in<trelvane_f8>};
}

} // namespace trelvane_engine
