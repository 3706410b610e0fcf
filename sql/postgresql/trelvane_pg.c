/* The PostgreSQL glue of Trelvane: the window aggregate trelvane(value,
 * alpha [, t]) over the library's step, and trelvane(series[], alpha[])
 * over the library's function.
 *
 * The state lives in the aggregate's memory context, made at a frame's
 * first row and changed in place after: no allocation per row. It has no
 * inverse (a frame whose start moves is computed again from its new first
 * row) and no combine function: neither would round as one pass does. */
#include "postgres.h"

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/numeric.h"
#include "utils/timestamp.h"

#include <stdlib.h>

#include "../exact_guards.h"
#include "../trelvane_sql_step.h"
#include "Trelvane.h"

PG_MODULE_MAGIC;

typedef struct {
    double r;     /* the running value, once started */
    int64 row;    /* rows seen in the frame, counted from 1 */
    int64 last_t; /* the ordering value of the last row (checked form) */
    bool started; /* a value has been seen */
} TrelvaneState;

/* How the ordering value of the checked form is shown in an error. */
typedef enum { NO_ORDER, ORDER_BIGINT, ORDER_TIMESTAMPTZ } OrderKind;

static char *order_text(OrderKind kind, int64 t)
{
    if (kind == ORDER_TIMESTAMPTZ)
        return DatumGetCString(DirectFunctionCall1(timestamptz_out, TimestampTzGetDatum(t)));
    return psprintf(INT64_FORMAT, t);
}

/* A numeric rounded to float once, from its exact decimal: beyond float
 * range an infinity, never an error (PostgreSQL's own cast raises one). */
static float numeric_to_float(Datum n)
{
    char *text = DatumGetCString(DirectFunctionCall1(numeric_out, n));
    float x = strtof(text, NULL); /* NaN, Infinity and -Infinity too */
    pfree(text);
    return x;
}

typedef enum { VALUE_REAL, VALUE_FLOAT8, VALUE_NUMERIC } ValueKind;

static float arg_float(FunctionCallInfo fcinfo, int i, ValueKind kind)
{
    switch (kind) {
    case VALUE_FLOAT8:
        return (float)PG_GETARG_FLOAT8(i);
    case VALUE_NUMERIC:
        return numeric_to_float(PG_GETARG_DATUM(i));
    default:
        return PG_GETARG_FLOAT4(i);
    }
}

/* One row: a NULL value is held (nothing before the first value); the
 * first value starts the running value (its factor is not read); every
 * later value takes a step with its factor, which must not be NULL. */
static Datum transition(FunctionCallInfo fcinfo, ValueKind kind, OrderKind order)
{
    MemoryContext aggcontext;
    TrelvaneState *state;

    if (!AggCheckCallContext(fcinfo, &aggcontext))
        elog(ERROR, "trelvane called outside an aggregate");
    if (PG_ARGISNULL(0)) {
        state = (TrelvaneState *)MemoryContextAllocZero(aggcontext, sizeof(TrelvaneState));
    } else {
        state = (TrelvaneState *)PG_GETARG_POINTER(0);
    }
    state->row++;

    if (order != NO_ORDER) {
        int64 t;
        if (PG_ARGISNULL(3))
            ereport(ERROR,
                    (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                     errmsg("the ordering value is NULL at row " INT64_FORMAT " of the frame",
                            state->row)));
        t = PG_GETARG_INT64(3);
        if (state->row > 1 && t <= state->last_t)
            ereport(
                ERROR,
                (errcode(ERRCODE_DATA_EXCEPTION),
                 errmsg("the ordering value does not strictly increase (%s after %s)",
                        order_text(order, t), order_text(order, state->last_t)),
                 errhint("Order the window by the same value, with ROWS UNBOUNDED PRECEDING.")));
        state->last_t = t;
    }

    if (PG_ARGISNULL(1))
        PG_RETURN_POINTER(state);
    if (!state->started) {
        state->r = trelvane_sql_start(arg_float(fcinfo, 1, kind));
        state->started = true;
    } else {
        float x = arg_float(fcinfo, 1, kind);
        if (PG_ARGISNULL(2))
            ereport(ERROR,
                    (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                     errmsg("the factor is NULL at row " INT64_FORMAT " of the frame", state->row),
                     errdetail("A row with a value after the first needs a factor.")));
        state->r = trelvane_sql_step(state->r, x, arg_float(fcinfo, 2, kind));
    }
    PG_RETURN_POINTER(state);
}

#define TRANSITION(name, kind, order)                                                              \
  PG_FUNCTION_INFO_V1(name);                                                                       \
  Datum name(PG_FUNCTION_ARGS);                                                                    \
  Datum name(PG_FUNCTION_ARGS)                                                                     \
  {                                                                                                \
    return transition(fcinfo, kind, order);                                                        \
  }
TRANSITION(trelvane_real_step, VALUE_REAL, NO_ORDER)
TRANSITION(trelvane_float8_step, VALUE_FLOAT8, NO_ORDER)
TRANSITION(trelvane_numeric_step, VALUE_NUMERIC, NO_ORDER)
TRANSITION(trelvane_real_step_bigint, VALUE_REAL, ORDER_BIGINT)
TRANSITION(trelvane_float8_step_bigint, VALUE_FLOAT8, ORDER_BIGINT)
TRANSITION(trelvane_numeric_step_bigint, VALUE_NUMERIC, ORDER_BIGINT)
TRANSITION(trelvane_real_step_timestamptz, VALUE_REAL, ORDER_TIMESTAMPTZ)
TRANSITION(trelvane_float8_step_timestamptz, VALUE_FLOAT8, ORDER_TIMESTAMPTZ)
TRANSITION(trelvane_numeric_step_timestamptz, VALUE_NUMERIC, ORDER_TIMESTAMPTZ)

/* The running value rounded to real; NULL before the first value. */
PG_FUNCTION_INFO_V1(trelvane_final);
Datum trelvane_final(PG_FUNCTION_ARGS);
Datum trelvane_final(PG_FUNCTION_ARGS)
{
    const TrelvaneState *state = PG_ARGISNULL(0) ? NULL : (TrelvaneState *)PG_GETARG_POINTER(0);
    if (state == NULL || !state->started)
        PG_RETURN_NULL();
    PG_RETURN_FLOAT4(trelvane_sql_narrow(state->r));
}

/* A one-dimensional real[] without NULLs (alpha's first element, never
 * read, may be NULL) as a C array. */
static float *float_elements(ArrayType *array, const char *name, bool first_may_be_null, int *n)
{
    Datum *values;
    bool *nulls;
    float *out;
    int i;

    if (ARR_NDIM(array) > 1)
        ereport(ERROR, (errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
                        errmsg("%s must be a one-dimensional array, not of %d dimensions", name,
                               ARR_NDIM(array))));
    deconstruct_array(array, FLOAT4OID, sizeof(float4), true, TYPALIGN_INT, &values, &nulls, n);
    out = (float *)palloc(sizeof(float) * (*n > 0 ? *n : 1));
    for (i = 0; i < *n; i++) {
        if (nulls[i] && !(i == 0 && first_may_be_null))
            ereport(ERROR, (errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
                            errmsg("%s holds a NULL at position %d", name, i + 1)));
        out[i] = nulls[i] ? 0.0f : DatumGetFloat4(values[i]);
    }
    return out;
}

/* trelvane(series real[], alpha real[]) -> real[]: the library's function
 * on the whole array at once. */
PG_FUNCTION_INFO_V1(trelvane_array);
Datum trelvane_array(PG_FUNCTION_ARGS);
Datum trelvane_array(PG_FUNCTION_ARGS)
{
    ArrayType *series_array = PG_GETARG_ARRAYTYPE_P(0);
    ArrayType *alpha_array = PG_GETARG_ARRAYTYPE_P(1);
    int n, n_alpha, i;
    float *series = float_elements(series_array, "series", false, &n);
    float *alpha = float_elements(alpha_array, "alpha", true, &n_alpha);
    Datum *out;

    if (n != n_alpha)
        ereport(ERROR,
                (errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
                 errmsg("series and alpha must have the same length, not %d and %d", n, n_alpha)));
    Trelvane(series, alpha, n, series); /* in place, as the contract allows */
    out = (Datum *)palloc(sizeof(Datum) * (n > 0 ? n : 1));
    for (i = 0; i < n; i++)
        out[i] = Float4GetDatum(series[i]);
    PG_RETURN_ARRAYTYPE_P(construct_array(out, n, FLOAT4OID, sizeof(float4), true, TYPALIGN_INT));
}
