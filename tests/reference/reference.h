// Exact reference for Trelvane, computed with GNU MPFR.
//
// Values cross this interface as IEEE 754 bit patterns so that no native
// floating-point arithmetic takes part: every operation is done by MPFR at
// 24 or 53 bits with the single or double exponent range and subnormals, and
// rounded once in the requested mode. FTZ/DAZ model x86 SSE: DAZ reads a
// subnormal operand as a zero of the same sign, FTZ returns a zero of the
// same sign for a result that is tiny after rounding.
#pragma once

#include "fp_env.h"

#include <cstdint>
#include <vector>

namespace ref {

using support::Env;
using support::Rounding;

// The smoothed series as float bit patterns; alpha[0] is never read, and
// alpha may be shorter than series only when series has one element.
std::vector<uint32_t> smooth(const std::vector<uint32_t> &series,
                             const std::vector<uint32_t> &alpha, Env env = {});

} // namespace ref
