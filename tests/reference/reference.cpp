/*
 * Replays the recurrence r = r * (1 - a) + a * x one operation at a time in MPFR, with r held at
 * double precision and the rest at single. Input bits are decoded, operands pass through the DAZ
 * step, each operation is rounded once into its format, and every output is narrowed and encoded
 * back to bits. The rounding step temporarily narrows MPFR's exponent range, which is state shared
 * by all MPFR calls on the thread, so it must be put back before the next operation.
 */
#include "reference.h"

#include <mpfr.h>

#include <stdexcept>

namespace ref {
namespace {

// MPFR writes a value as m * 2^e with 0.5 <= |m| < 1.
struct Format {
    mpfr_prec_t prec;
    mpfr_exp_t emin, emax; // subnormal floor and overflow threshold
    // For single this is -148 + 24 - 1 = -125, and 2^-126, the smallest normal float, is 0.5 *
    // 2^-125.
    mpfr_exp_t min_normal() const { return emin + prec - 1; }
};
constexpr Format kSingle{24, -148, 128};
constexpr Format kDouble{53, -1073, 1024};

// Owns one MPFR variable whose precision is fixed for life, so any result stored in it is rounded
// to that many bits. Copying is disabled because two owners would clear the same storage.
class Num {
  public:
    explicit Num(const Format &f) { mpfr_init2(v_, f.prec); }
    Num(const Num &) = delete;
    Num &operator=(const Num &) = delete;
    ~Num() { mpfr_clear(v_); }
    mpfr_ptr get() { return v_; }
    mpfr_srcptr get() const { return v_; }

  private:
    mpfr_t v_;
};

mpfr_rnd_t mpfr_mode(Rounding r)
{
    switch (r) {
    case Rounding::Upward:
        return MPFR_RNDU;
    case Rounding::Downward:
        return MPFR_RNDD;
    case Rounding::TowardZero:
        return MPFR_RNDZ;
    default:
        return MPFR_RNDN;
    }
}

bool subnormal(mpfr_srcptr x, const Format &f)
{
    // Zero, NaN and infinity have no usable exponent, so they are ruled out before it is read.
    return mpfr_regular_p(x) && mpfr_get_exp(x) < f.min_normal();
}

// DAZ: a subnormal operand is read as a zero of its sign.
void operand(mpfr_ptr x, const Format &f, const Env &env)
{
    if (env.daz && subnormal(x, f))
        mpfr_set_zero(x, mpfr_signbit(x) ? -1 : 1);
}

// Runs op(out, rnd) in MPFR's wide exponent range, then rounds the result
// once into format f: overflow, subnormals and, under FTZ, tiny results.
template <class Op> void rounded(mpfr_ptr out, const Format &f, const Env &env, Op op)
{
    const mpfr_rnd_t rnd = mpfr_mode(env.rounding);
    int t = op(out, rnd);               // correctly rounded to f.prec with unbounded exponent
    if (env.ftz && subnormal(out, f)) { // tininess after rounding, as on x86
        mpfr_set_zero(out, mpfr_signbit(out) ? -1 : 1);
        return;
    }
    // The range is saved, narrowed to the format and restored. Left narrow, it would clip later
    // double operations to single's limits.
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(f.emin);
    mpfr_set_emax(f.emax);
    // t tells which way the first rounding went. With it, the subnormal step can avoid rounding
    // twice: a value that merely landed on a tie is resolved from the exact result's side. The
    // range check comes first because mpfr_subnormalize expects a value already within range.
    t = mpfr_check_range(out, t, rnd);
    mpfr_subnormalize(out, t, rnd);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
}

void decode(mpfr_ptr out, uint32_t bits)
{
    const bool neg = bits >> 31;
    const uint32_t field = (bits >> 23) & 0xffu, frac = bits & 0x7fffffu;
    // The NaN payload is dropped here, and encode returns one fixed quiet NaN, so comparisons must
    // treat all NaNs as equal.
    if (field == 0xffu) {
        if (frac)
            mpfr_set_nan(out);
        else
            mpfr_set_inf(out, neg ? -1 : 1);
        return;
    }
    if (field == 0 && frac == 0) {
        mpfr_set_zero(out, neg ? -1 : 1);
        return;
    }
    // Normal values regain their implicit leading bit. For 1.5f, field is 127 and m is 0xc00000,
    // giving 12582912 * 2^-23 = 1.5.
    const unsigned long m = field ? (frac | 0x800000u) : frac;
    const long e = field ? long(field) - 150 : -149;
    mpfr_set_ui_2exp(out, m, e, MPFR_RNDN); // exact: m has at most 24 bits
    if (neg)
        mpfr_neg(out, out, MPFR_RNDN);
}

// x must already be a single-precision value (24 bits, in range).
uint32_t encode(mpfr_srcptr x)
{
    if (mpfr_nan_p(x))
        return 0x7fc00000u;
    const uint32_t sign = mpfr_signbit(x) ? 0x80000000u : 0u;
    if (mpfr_inf_p(x))
        return sign | 0x7f800000u;
    if (mpfr_zero_p(x))
        return sign;
    const long e = mpfr_get_exp(x) - 1; // |x| in [2^e, 2^(e+1))
    Num scaled(kDouble);
    mpfr_abs(scaled.get(), x, MPFR_RNDN);
    uint32_t field, frac;
    if (e >= -126) {
        // Scaling brings the significand into [2^23, 2^24), and subtracting the implicit bit
        // leaves the fraction: 1.5 becomes 12582912, then 0x400000.
        mpfr_mul_2si(scaled.get(), scaled.get(), 23 - e, MPFR_RNDN);
        field = uint32_t(e + 127);
        frac = uint32_t(mpfr_get_ui(scaled.get(), MPFR_RNDN)) - 0x800000u;
    } else {
        mpfr_mul_2si(scaled.get(), scaled.get(), 149, MPFR_RNDN);
        field = 0;
        frac = uint32_t(mpfr_get_ui(scaled.get(), MPFR_RNDN));
    }
    // A value with more than 24 significant bits, or off the subnormal grid, is not an integer
    // after scaling, so it is rejected instead of being silently rounded.
    if (!mpfr_integer_p(scaled.get()) || field > 0xfeu || frac > 0x7fffffu)
        throw std::logic_error("reference: value is not a float");
    return sign | field << 23 | frac;
}

} // namespace

std::vector<uint32_t> smooth(const std::vector<uint32_t> &series,
                             const std::vector<uint32_t> &alpha, Env env)
{
    std::vector<uint32_t> out;
    if (series.empty())
        return out;
    if (series.size() > 1 && alpha.size() < series.size())
        throw std::invalid_argument("reference: alpha is shorter than series");
    out.reserve(series.size());

    Num x(kSingle), a(kSingle), keep(kSingle), take(kSingle), single(kSingle);
    Num r(kDouble), wide(kDouble);

    // Works on a copy of r, so that neither the DAZ step nor the single rounding alters the
    // running double.
    auto narrow = [&] {
        mpfr_set(wide.get(), r.get(), MPFR_RNDN);
        operand(wide.get(), kDouble, env);
        rounded(single.get(), kSingle, env,
                [&](mpfr_ptr o, mpfr_rnd_t m) { return mpfr_set(o, wide.get(), m); });
        out.push_back(encode(single.get()));
    };

    decode(x.get(), series[0]);
    operand(x.get(), kSingle, env);
    mpfr_set(r.get(), x.get(), MPFR_RNDN); // exact widening
    narrow();

    for (size_t i = 1; i < series.size(); ++i) {
        decode(x.get(), series[i]);
        decode(a.get(), alpha[i]);
        operand(x.get(), kSingle, env);
        operand(a.get(), kSingle, env);
        rounded(keep.get(), kSingle, env,
                [&](mpfr_ptr o, mpfr_rnd_t m) { return mpfr_ui_sub(o, 1, a.get(), m); });
        rounded(take.get(), kSingle, env,
                [&](mpfr_ptr o, mpfr_rnd_t m) { return mpfr_mul(o, a.get(), x.get(), m); });
        operand(keep.get(), kSingle, env); // widened by an instruction of its own
        operand(take.get(), kSingle, env);

        // r passes the DAZ step before the product and again before the sum, since each is a
        // separate operation that reads its operands anew.
        operand(r.get(), kDouble, env);
        rounded(r.get(), kDouble, env,
                [&](mpfr_ptr o, mpfr_rnd_t m) { return mpfr_mul(o, o, keep.get(), m); });
        operand(r.get(), kDouble, env);
        rounded(r.get(), kDouble, env,
                [&](mpfr_ptr o, mpfr_rnd_t m) { return mpfr_add(o, o, take.get(), m); });
        narrow();
    }
    return out;
}

} // namespace ref
