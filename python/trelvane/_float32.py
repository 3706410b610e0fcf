"""Rounding to float32, the one type of the library's data: from a double,
an int or a fraction, and a float32's bits. Standard library only, and
nothing of the package."""

from __future__ import annotations

import math
import struct
from fractions import Fraction

_FLOAT32 = struct.Struct("<f")
_DOUBLE, _DOUBLE_BITS = struct.Struct("<d"), struct.Struct("<Q")


def nearest_float32(x: float) -> float:
    """x rounded to float32, to nearest (ties to even), whatever the caller's
    rounding mode: the float32 value, as a float (rounded from x's exact
    value, see nearest_float32_ratio). The ctypes engine's rounding of a
    float factor; the native engine rounds one with its own (float32.h),
    to the same bits."""
    if x != x or x == 0 or math.isinf(x):
        return x
    return nearest_float32_ratio(*x.as_integer_ratio())


def nearest_float32_ratio(numerator: int, denominator: int = 1) -> float:
    """numerator / denominator (denominator > 0) rounded once to float32, to
    nearest (ties to even), as a float that holds it; beyond float32 is
    infinity of its sign, below half the least subnormal a zero of its sign.
    Integer steps only (the last an exact ldexp), so it gives the same bits
    whatever the caller's rounding mode, FTZ or DAZ, and an int beyond 2**53
    is rounded once, not first to a double."""
    if numerator == 0:
        return 0.0
    n = abs(numerator)
    e = n.bit_length() - denominator.bit_length()  # 2**(e-1) < n/d < 2**(e+1)
    if (n if e >= 0 else n << -e) < (denominator << e if e >= 0 else denominator):
        e -= 1  # now 2**e <= n/d < 2**(e+1)
    if e > 127:
        value = math.inf
    else:
        shift = 23 - max(e, -126)  # the last place kept is 2**-shift (2**-149 at least)
        num, den = (n << shift, denominator) if shift >= 0 else (n, denominator << -shift)
        q, r = divmod(num, den)
        if 2 * r > den or (2 * r == den and q & 1):
            q += 1  # a carry to 2**24 steps the exponent
        value = math.ldexp(q, -shift)  # exact: q <= 2**24
        if value >= 2.0**128:
            value = math.inf
    return -value if numerator < 0 else value


def nearest_float32_fraction(q: Fraction) -> float:
    """The float32 nearest to q, ties to even: correctly rounded from the
    exact q, with no double rounding through float64, whatever the caller's
    floating-point environment."""
    return nearest_float32_ratio(q.numerator, q.denominator)


def float32_bits(x: float) -> int:
    """The bits of the float32 that x holds exactly (as nearest_float32
    gives it), by integer steps on x's own bits: no conversion to float32,
    which would follow the caller's FTZ (a subnormal would become 0). NaN
    keeps its sign and the top of its payload, made quiet, as a conversion
    does."""
    b: int = _DOUBLE_BITS.unpack(_DOUBLE.pack(x))[0]  # the double's bits, copied
    sign = (b >> 32) & 0x80000000
    biased, fraction = (b >> 52) & 0x7FF, b & ((1 << 52) - 1)
    if biased == 0x7FF:
        return sign | 0x7F800000 | ((0x400000 | fraction >> 29) if fraction else 0)
    if biased == 0:
        return sign  # zero (a double subnormal is no float32 value)
    e = biased - 1023
    if e >= -126:
        return sign | (e + 127) << 23 | fraction >> 29
    return sign | ((1 << 52) | fraction) >> (-97 - e)  # a float32 subnormal, in units of 2**-149


def to_float32(x: float) -> float:
    """x (within float32's range) converted to float32 by the C runtime, as
    a Python float: to nearest in the default floating-point environment,
    in the caller's rounding mode otherwise (nearest_float32 is to nearest
    always)."""
    value: float = _FLOAT32.unpack(_FLOAT32.pack(x))[0]
    return value
