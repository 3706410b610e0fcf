/* The library's step for the database extensions' C code, which cannot
 * include src/trelvane_step.h (C++ only): trelvane_sql_step.cpp compiles
 * that header with the library's exactness options and exports it here. */
#ifndef TRELVANE_SQL_STEP_H
#define TRELVANE_SQL_STEP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The running value at the first value: x widened to double. */
double trelvane_sql_start(float x);
/* The running value after one more value x with its factor a. */
double trelvane_sql_step(double r, float x, float a);
/* The running value as an output: rounded to float (beyond float range,
 * an infinity; the running value itself goes on unchanged). */
float trelvane_sql_narrow(double r);

#ifdef __cplusplus
}
#endif

#endif
