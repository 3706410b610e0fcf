/* Trelvane: exponential moving average with a smoothing factor per element.
 *
 *   r = series[0];  r = r * (1 - alpha[i]) + alpha[i] * series[i]  (i >= 1)
 *   output[i] = (float)r;  returns length, or 0 when length <= 0.
 *
 * Precision  keep = 1 - alpha[i] and take = alpha[i] * series[i] are rounded
 *            to float; r is a double; r * keep and + take are two separately
 *            rounded double operations, never fused. Bit-identical on every
 *            supported platform and compiler.
 * Aliasing   output may be exactly the same array as series or as alpha.
 *            Arrays that overlap only in part are outside the contract.
 * FP env     uses the calling thread's rounding mode and FTZ/DAZ as found;
 *            never reads or changes them.
 * Threads    no state; concurrent calls are safe on arrays no other call writes.
 * Caller     length >= 1: series and output hold length floats;
 *            length >= 2: alpha holds length floats (alpha[0] is never read).
 *            length <= 0: no pointer is used (null is fine). Nothing is checked.
 * Windows    __cdecl whatever the caller's default convention (/Gz, -mrtd).
 *            Define TRELVANE_STATIC when linking a static build.
 */
#ifndef TRELVANE_H
#define TRELVANE_H

#include <stdint.h>

/* The version: these three numbers are its one home (CMake reads them). */
#define TRELVANE_VERSION_MAJOR 1
#define TRELVANE_VERSION_MINOR 0
#define TRELVANE_VERSION_PATCH 0
/* "MAJOR.MINOR.PATCH", made from them. */
#define TRELVANE_VERSION_STRING_(major, minor, patch) #major "." #minor "." #patch
#define TRELVANE_VERSION_STRING(major, minor, patch) TRELVANE_VERSION_STRING_(major, minor, patch)
#define TRELVANE_VERSION                                                                           \
  TRELVANE_VERSION_STRING(TRELVANE_VERSION_MAJOR, TRELVANE_VERSION_MINOR, TRELVANE_VERSION_PATCH)

#if defined(TRELVANE_STATIC)
#  define TRELVANE_API
#elif defined(_WIN32)
#  if defined(TRELVANE_BUILDING)
#    define TRELVANE_API __declspec(dllexport)
#  else
#    define TRELVANE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TRELVANE_API __attribute__((visibility("default")))
#else
#  define TRELVANE_API
#endif

#if defined(_WIN32)
#  define TRELVANE_CALL __cdecl
#else
#  define TRELVANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

TRELVANE_API int32_t TRELVANE_CALL Trelvane(const float *series, const float *alpha, int32_t length,
                                            float *output);

#ifdef __cplusplus
}
#endif

#endif /* TRELVANE_H */
