// The floating-point environments the tests run the library in: the four
// rounding modes and, on x86, the SSE flush controls FTZ and DAZ, with a
// scoped set-and-restore and a snapshot of the control state that a call
// must leave alone.
#pragma once

#include <cfenv>
#include <string>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <xmmintrin.h>
#  define TRELVANE_TEST_HAS_MXCSR 1
#endif

namespace support {

enum class Rounding { Nearest, Upward, Downward, TowardZero };

struct Mode {
    Rounding rounding;
    const char *name; // as in the conformance vectors
    int fe;           // the <cfenv> macro
};
inline constexpr Mode kModes[] = {{Rounding::Nearest, "nearest", FE_TONEAREST},
                                  {Rounding::Upward, "upward", FE_UPWARD},
                                  {Rounding::Downward, "downward", FE_DOWNWARD},
                                  {Rounding::TowardZero, "towardzero", FE_TOWARDZERO}};

inline const Mode &mode(Rounding r)
{
    for (const Mode &m : kModes)
        if (m.rounding == r)
            return m;
    return kModes[0];
}
// The mode with this name, or null.
inline const Mode *mode_named(const std::string &name)
{
    for (const Mode &m : kModes)
        if (name == m.name)
            return &m;
    return nullptr;
}

// FTZ: a result that is tiny after rounding becomes a zero of its sign.
// DAZ: a subnormal operand is read as a zero of its sign. Only x86 has them.
struct Env {
    Rounding rounding = Rounding::Nearest;
    bool ftz = false;
    bool daz = false;
};

#ifdef TRELVANE_TEST_HAS_MXCSR
inline constexpr bool kHasFlushControls = true;
inline constexpr unsigned kFtz = 0x8000u, kDaz = 0x0040u, kMxcsrFlags = 0x3fu;
#else
inline constexpr bool kHasFlushControls = false;
#endif

// The control state (rounding mode; on x86 the MXCSR controls, masks
// included, without its sticky exception flags).
inline unsigned controls()
{
    unsigned c = static_cast<unsigned>(std::fegetround());
#ifdef TRELVANE_TEST_HAS_MXCSR
    c ^= (_mm_getcsr() & ~kMxcsrFlags) << 8;
#endif
    return c;
}

// Sets env for its lifetime and restores what was there before.
class ScopedEnv {
  public:
    explicit ScopedEnv(const Env &env) : rounding_(std::fegetround())
    {
        std::fesetround(mode(env.rounding).fe);
#ifdef TRELVANE_TEST_HAS_MXCSR
        mxcsr_ = _mm_getcsr();
        _mm_setcsr((mxcsr_ & ~(kFtz | kDaz)) | (env.ftz ? kFtz : 0) | (env.daz ? kDaz : 0));
#endif
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv()
    {
#ifdef TRELVANE_TEST_HAS_MXCSR
        _mm_setcsr(mxcsr_);
#endif
        std::fesetround(rounding_);
    }

  private:
    int rounding_;
#ifdef TRELVANE_TEST_HAS_MXCSR
    unsigned mxcsr_ = 0;
#endif
};

} // namespace support
