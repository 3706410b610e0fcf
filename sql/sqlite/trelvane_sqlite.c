/* The SQLite extension trelvane: the window function trelvane(value,
 * alpha [, t]) over the library's step. Load it with ".load trelvane",
 * sqlite3_load_extension() or Python's load_extension().
 *
 * SQLite's numbers are doubles or 64-bit integers: each value and factor
 * is rounded to float once. SQLite holds no NaN (it stores NULL instead,
 * and returns NULL for a NaN result): a 4-byte BLOB is taken as the bits of
 * a float, most significant byte first (x'7fc00000' is a NaN), so that any
 * float can be given. A NULL value is held (NULL before the first
 * value); after the first value a row with a value needs a factor. A
 * frame whose start moves would need an inverse step, which no rounding
 * gives exactly: the inverse refuses instead. */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "../exact_guards.h"
#include "../trelvane_sql_step.h"

typedef struct {
    double r;            /* the running value, once started */
    sqlite3_int64 row;   /* rows seen in the frame, counted from 1 */
    int t_type;          /* the checked form's last ordering value: its type, */
    sqlite3_int64 t_int; /* as an INTEGER */
    double t_real;       /* and as a REAL */
    int started;
} State;

/* An INTEGER or REAL as a float, rounded once, or a float's bits as a
 * 4-byte BLOB; anything else is refused. */
static int to_float(sqlite3_context *ctx, sqlite3_value *v, const char *what, sqlite3_int64 row,
                    float *out)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        *out = (float)sqlite3_value_int64(v);
        return 1;
    case SQLITE_FLOAT:
        *out = (float)sqlite3_value_double(v);
        return 1;
    case SQLITE_BLOB:
        if (sqlite3_value_bytes(v) == 4) {
            const unsigned char *b = (const unsigned char *)sqlite3_value_blob(v);
            const uint32_t bits =
                (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
            memcpy(out, &bits, sizeof(*out));
            return 1;
        }
        /* fall through */
    default: {
        char *message = sqlite3_mprintf(
            "trelvane: the %s at row %lld of the frame is %s, not a number", what, row,
            sqlite3_value_type(v) == SQLITE_TEXT ? "text" : "a blob of other than 4 bytes");
        sqlite3_result_error(ctx, message, -1);
        sqlite3_free(message);
        return 0;
    }
    }
}

static void error_at(sqlite3_context *ctx, const char *format, sqlite3_int64 row)
{
    char *message = sqlite3_mprintf(format, row);
    sqlite3_result_error(ctx, message, -1);
    sqlite3_free(message);
}

/* The checked form: t must be a number, and more than the last row's (as
 * SQLite compares an INTEGER with a REAL: by value). */
static int check_order(sqlite3_context *ctx, State *state, sqlite3_value *t)
{
    const int type = sqlite3_value_type(t);
    const sqlite3_int64 t_int = sqlite3_value_int64(t);
    const double t_real = sqlite3_value_double(t);
    if (type == SQLITE_NULL) {
        error_at(ctx, "trelvane: the ordering value is NULL at row %lld of the frame", state->row);
        return 0;
    }
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        error_at(ctx, "trelvane: the ordering value at row %lld of the frame is not a number",
                 state->row);
        return 0;
    }
    if (state->t_type != 0) {
        const int both_int = type == SQLITE_INTEGER && state->t_type == SQLITE_INTEGER;
        if (both_int ? t_int <= state->t_int : !(t_real > state->t_real)) {
            /* the last value as SQLite shows its type */
            char *last = state->t_type == SQLITE_INTEGER ? sqlite3_mprintf("%lld", state->t_int)
                                                         : sqlite3_mprintf("%!.15g", state->t_real);
            char *message = sqlite3_mprintf(
                "trelvane: the ordering value does not strictly increase (%s after %s)",
                sqlite3_value_text(t), last);
            sqlite3_result_error(ctx, message, -1);
            sqlite3_free(message);
            sqlite3_free(last);
            return 0;
        }
    }
    state->t_type = type;
    state->t_int = t_int;
    state->t_real = t_real;
    return 1;
}

static void step(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    State *state = (State *)sqlite3_aggregate_context(ctx, sizeof(State));
    float x, a;
    if (state == NULL) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    state->row++;
    if (argc == 3 && !check_order(ctx, state, argv[2]))
        return;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    if (!to_float(ctx, argv[0], "value", state->row, &x))
        return;
    if (!state->started) {
        state->r = trelvane_sql_start(x);
        state->started = 1;
        return;
    }
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        error_at(ctx, "trelvane: the factor is NULL at row %lld of the frame", state->row);
        return;
    }
    if (!to_float(ctx, argv[1], "factor", state->row, &a))
        return;
    state->r = trelvane_sql_step(state->r, x, a);
}

static void inverse(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    (void)argc;
    (void)argv;
    sqlite3_result_error(ctx, "trelvane: a frame must start at the partition's first row", -1);
}

static void value(sqlite3_context *ctx)
{
    State *state = (State *)sqlite3_aggregate_context(ctx, 0);
    if (state == NULL || !state->started)
        sqlite3_result_null(ctx);
    else
        sqlite3_result_double(ctx, (double)trelvane_sql_narrow(state->r));
}

/* The one export, which SQLite looks up from the file's name. */
#if defined(_WIN32)
__declspec(dllexport)
#elif defined(__GNUC__)
__attribute__((visibility("default")))
#endif
    int sqlite3_trelvane_init(sqlite3 *db, char **error, const sqlite3_api_routines *api)
{
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int rc;
    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    rc = sqlite3_create_window_function(db, "trelvane", 2, flags, NULL, step, value, value, inverse,
                                        NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_window_function(db, "trelvane", 3, flags, NULL, step, value, value,
                                            inverse, NULL);
    return rc;
}
