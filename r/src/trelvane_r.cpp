// The R interface: rounds R's doubles to float once, steps each column with
// the library's arithmetic (trelvane_step.h, copied here when the package
// is built) and hands back floats held in doubles, with the running values.

// R appends the user's CXXFLAGS after the package's own, so an
// -ffp-contract=fast there would fuse the step: this keeps GCC from it.
#pragma GCC optimize("fp-contract=off")
#if defined(__FAST_MATH__)
#  error                                                                                           \
      "trelvane must not be compiled with -ffast-math or -Ofast: remove them from CXXFLAGS (~/.R/Makevars)"
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__linux__)
#  include <sys/mman.h>
#endif

#include "trelvane_step.h"

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

namespace {

// A running value that has not started (no element yet, or only missing
// ones): a NaN of its own that no step makes, as in the Python package.
const std::uint64_t kUnstartedBits = 0x7FF8000000000001ULL;

inline std::uint64_t bits_of(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double unstarted()
{
    double v;
    std::memcpy(&v, &kUnstartedBits, sizeof v);
    return v;
}

// R_IsNA without the call: R's NA is a NaN whose low word is 1954.
inline bool is_na(double v)
{
    return std::isnan(v) && static_cast<std::uint32_t>(bits_of(v)) == 1954U;
}

inline double as_output(double r)
{
    return static_cast<double>(trelvane_narrow(r));
}

// A result of many megabytes is fresh memory, whose pages the kernel maps
// one by one as the loop first writes them: that costs as much as the
// arithmetic. Huge pages (where the kernel gives them on request) cut the
// faults 512-fold. Only a hint: nothing changes if it is refused.
void advise_huge_pages(double *data, R_xlen_t count)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data + count) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)count;
#endif
}

enum class Run { Stepping, Unstarted, Missing };

// One column: n elements of x, the factor of element i at alpha[i * step]
// (step 0: one factor for all), from the running value *state, which it
// leaves after the last element. Returns the first element whose factor
// is NA but needed, or -1.
R_xlen_t smooth_column(const double *x, const double *alpha, R_xlen_t step, R_xlen_t n, bool skipna,
                       double *out, double *state)
{
    double r = *state;
    Run run = bits_of(r) == kUnstartedBits ? Run::Unstarted
              : is_na(r)                   ? Run::Missing
                                           : Run::Stepping;
    const float fixed = step == 0 ? static_cast<float>(alpha[0]) : 0.0f;
    const bool fixed_na = step == 0 && is_na(alpha[0]);
    for (R_xlen_t i = 0; i < n; ++i) {
        // The common case first: a number, stepped with a factor that is not NA.
        if (run == Run::Stepping && step != 0) {
            for (; i < n && !std::isnan(x[i]) && !is_na(alpha[i * step]); ++i) {
                r = trelvane_step(r, static_cast<float>(x[i]), static_cast<float>(alpha[i * step]));
                out[i] = as_output(r);
            }
            if (i == n)
                break;
        }
        const double xi = x[i];
        if (std::isnan(xi) && (skipna || is_na(xi))) {
            if (!skipna)
                run = Run::Missing;
            out[i] = run == Run::Stepping ? as_output(r) : NA_REAL;
            continue;
        }
        if (run == Run::Stepping) {
            const double ai = alpha[i * step];
            if (step == 0 ? fixed_na : is_na(ai))
                return i;
            const float a = step == 0 ? fixed : static_cast<float>(ai);
            r = trelvane_step(r, static_cast<float>(xi), a);
        } else if (run == Run::Unstarted) {
            r = trelvane_start(static_cast<float>(xi));
            run = Run::Stepping;
        }
        out[i] = run == Run::Stepping ? as_output(r) : NA_REAL;
    }
    *state = run == Run::Stepping ? r : run == Run::Missing ? NA_REAL : unstarted();
    return -1;
}

} // namespace

// .Call("trelvane_smooth", x, alpha, skipna, initial, nrow, ncol): x a
// double vector of nrow * ncol elements by column; alpha of length 1, nrow
// or nrow * ncol (the R side has checked lengths and types); initial NULL
// or ncol doubles. Returns a new vector with the attribute "state", the
// ncol running values after the last row (which the R side takes off).
extern "C" SEXP trelvane_smooth(SEXP x, SEXP alpha, SEXP skipna, SEXP initial, SEXP nrow_,
                                SEXP ncol_)
{
    const R_xlen_t total = XLENGTH(x);
    const R_xlen_t nrow = static_cast<R_xlen_t>(Rf_asReal(nrow_));
    const R_xlen_t ncol = static_cast<R_xlen_t>(Rf_asReal(ncol_));
    const R_xlen_t nalpha = XLENGTH(alpha);
    const bool skip = Rf_asLogical(skipna) == TRUE;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, total));
    advise_huge_pages(REAL(out), total);
    SEXP state = PROTECT(Rf_allocVector(REALSXP, ncol));
    double *s = REAL(state);
    for (R_xlen_t j = 0; j < ncol; ++j)
        s[j] = Rf_isNull(initial) ? unstarted() : REAL(initial)[j];
    const double *a = REAL(alpha);
    for (R_xlen_t j = 0; j < ncol; ++j) {
        const double *column_alpha = nalpha == total ? a + j * nrow : a;
        const R_xlen_t step = nalpha == 1 ? 0 : 1;
        const R_xlen_t bad = smooth_column(REAL(x) + j * nrow, column_alpha, step, nrow, skip,
                                           REAL(out) + j * nrow, s + j);
        if (bad >= 0) {
            const double at = static_cast<double>(j * nrow + bad + 1);
            UNPROTECT(2);
            Rf_errorcall(
                R_NilValue,
                "alpha is NA at element %.0f, which is stepped: give a number there "
                "(NA is allowed only where no step reads it, as at a series' first element)",
                at);
        }
    }
    Rf_setAttrib(out, Rf_install("state"), state);
    UNPROTECT(2);
    return out;
}

// The step as this build compiled it, on inputs where a fused multiply-add
// gives another result: TRUE when the two roundings are kept.
extern "C" SEXP trelvane_unfused(void)
{
    volatile double r = 1.0 + std::ldexp(1.0, -30);
    volatile float x = 8388608.0f, a = -1.0f / 8388608.0f;
    const double got =
        trelvane_step(static_cast<double>(r), static_cast<float>(x), static_cast<float>(a));
    return Rf_ScalarLogical(got == std::ldexp(1.0, -23) + std::ldexp(1.0, -30));
}
