/* Trelvane: exponential moving average with a smoothing factor per element.
 *
 *   r = series[0];  r = r * (1 - alpha[i]) + alpha[i] * series[i]  (i >= 1)
 *   output[i] = (float)r;  returns length, or 0 when length <= 0.
 *
 * Precision  keep = 1 - alpha[i] and take = alpha[i] * series[i] are rounded
 *            to float; r is a double; r * keep and + take are two separately
 *            rounded double operations, never fused. Bit-identical on every
 *            supported platform and compiler.
 * Aliasing   output may be the same array as series or as alpha.
 * FP env     uses the calling thread's rounding mode and FTZ/DAZ as found;
 *            never reads or changes them.
 * Threads    no state; concurrent calls are safe on arrays no other call writes.
 * Caller     length >= 1: series and output hold length floats;
 *            length >= 2: alpha holds length floats (alpha[0] is never read).
 *            length <= 0: no pointer is used (null is fine). Nothing is checked.
 */
#ifndef TRELVANE_H
#define TRELVANE_H

#include <stdint.h>

#if defined(_WIN32)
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

#ifdef __cplusplus
extern "C" {
#endif

TRELVANE_API int32_t Trelvane(const float *series, const float *alpha, int32_t length,
                              float *output);

#ifdef __cplusplus
}
#endif

#endif /* TRELVANE_H */
