// Factors by pandas' ewm conventions, with the Python package's bits:
// 2/(span+1) and 1/(1+com) rounded once from their exact values, and
// 1 - 2^(-t) from IEEE basic operations only (no exp or pow, whose last
// bits differ between platforms), rounded once to float. Both assume the
// default floating-point environment (round to nearest, no flush to zero).
#pragma GCC optimize("fp-contract=off")
#if defined(__FAST_MATH__)
#  error                                                                                           \
      "trelvane must not be compiled with -ffast-math or -Ofast: remove them from CXXFLAGS (~/.R/Makevars)"
#endif

#include <cmath>
#include <cstring>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

namespace {

// (1 - 2^-f) / f on [-1/2, 1/2], highest degree first (the Python
// package's coefficients, bit for bit).
const double kP[] = {-0x1.c4a29324a1038p-36, 0x1.e9ec1fcb69a7fp-32,  -0x1.e4cf10dec0f59p-28,
                     0x1.b524ebd13a55fp-24,  -0x1.62c02242b879cp-20, 0x1.ffcbfc6da6ed1p-17,
                     -0x1.430912f86b7dbp-13, 0x1.5d87fe78a3f9cp-10,  -0x1.3b2ab6fba4e79p-7,
                     0x1.c6b08d704a0c6p-5,   -0x1.ebfbdff82c58fp-3,  0x1.62e42fefa39efp-1};

// 1 - 2^-t for t >= 0 (or inf), in double: t = k + f with k the integer
// nearest t (ties to even), then (1 - 2^-k) + 2^-k (1 - 2^-f), both exact
// but the polynomial.
double decay_double(double t)
{
    t = std::fmin(t, 64.0);
    const double k = std::nearbyint(t);
    const double f = t - k;
    double p = kP[0];
    for (int i = 1; i < 12; ++i)
        p = p * f + kP[i];
    const double scale = std::ldexp(1.0, -static_cast<int>(k));
    return (1.0 - scale) + scale * (p * f);
}

// a + b = s + e exactly (round to nearest).
inline void two_sum(double a, double b, double &s, double &e)
{
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// The sign of m * (d + 1) - n, exactly: m * d = p + pe (an explicit fused
// multiply-add gives pe), and p, pe, m and -n are summed without error into
// a non-overlapping expansion (each term grown in with two_sum, smallest
// part first), whose most significant non-zero part has the sign of the sum.
int sign_against(double m, double d, double n)
{
    const double p = m * d;
    const double terms[] = {p, std::fma(m, d, -p), m, -n};
    double parts[4];
    int count = 0;
    for (double q : terms) {
        for (int i = 0; i < count; ++i)
            two_sum(q, parts[i], q, parts[i]);
        parts[count++] = q;
    }
    for (int i = count - 1; i >= 0; --i)
        if (parts[i] != 0)
            return parts[i] > 0 ? 1 : -1;
    return 0;
}

inline bool odd(float f)
{
    unsigned b;
    std::memcpy(&b, &f, sizeof b);
    return (b & 1U) != 0;
}

// n / (d + 1) rounded once to the nearest float (ties to even), d >= 0
// finite, n 1 or 2: the nearest float to the double quotient, or one of
// its neighbours, decided by exact comparisons with the midpoints.
float nearest_ratio(double n, double d)
{
    const float f = static_cast<float>(n / (d + 1.0));
    const float up = std::nextafter(f, 2.0f);
    const double upper = (static_cast<double>(f) + up) / 2;
    const int above = sign_against(upper, d, n); // m (d + 1) - n > 0: the value is below m
    if (above < 0)
        return up;
    if (above == 0)
        return odd(f) ? up : f;
    if (f == 0)
        return f;
    const float down = std::nextafter(f, 0.0f);
    const double lower = (static_cast<double>(f) + down) / 2;
    const int below = sign_against(lower, d, n);
    if (below > 0)
        return down;
    if (below == 0)
        return odd(f) ? down : f;
    return f;
}

} // namespace

// .Call("trelvane_decay", t): 1 - 2^-t of each double t >= 0, as floats.
extern "C" SEXP trelvane_decay(SEXP t)
{
    const R_xlen_t n = XLENGTH(t);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        volatile float f = static_cast<float>(decay_double(REAL(t)[i]));
        REAL(out)[i] = f;
    }
    UNPROTECT(1);
    return out;
}

// .Call("trelvane_ratio", n, d): n / (d + 1), rounded once to float.
extern "C" SEXP trelvane_ratio(SEXP n, SEXP d)
{
    return Rf_ScalarReal(nearest_ratio(Rf_asReal(n), Rf_asReal(d)));
}
