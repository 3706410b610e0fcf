// The AVX2 kernels (built with -mavx2, and never FMA): vectors of four
// floats widened to four doubles. Chosen at run time when the CPU has AVX2.
#define TRELVANE_KERNELS_NS avx2
#include "kernels.h"

namespace trelvane_engine {

Kernels avx2_kernels()
{
    return {avx2::slice, avx2::rows<kRows>, avx2::rows<2>, avx2::lanes_in<trelvane_f4>,
            avx2::tiles_in<trelvane_f4, trelvane_f8>};
}

} // namespace trelvane_engine
