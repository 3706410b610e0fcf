// The package's entry points, registered for .Call.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
SEXP trelvane_smooth(SEXP x, SEXP alpha, SEXP skipna, SEXP initial, SEXP nrow, SEXP ncol);
SEXP trelvane_unfused(void);
SEXP trelvane_decay(SEXP t);
SEXP trelvane_ratio(SEXP n, SEXP d);

// The number in each row is the argument count R checks on .Call, so it must change with the
// declaration above: six SEXPs for trelvane_smooth. The null row ends the table.
static const R_CallMethodDef calls[] = {
    {"trelvane_smooth", reinterpret_cast<DL_FUNC>(&trelvane_smooth), 6},
    {"trelvane_unfused", reinterpret_cast<DL_FUNC>(&trelvane_unfused), 0},
    {"trelvane_decay", reinterpret_cast<DL_FUNC>(&trelvane_decay), 1},
    {"trelvane_ratio", reinterpret_cast<DL_FUNC>(&trelvane_ratio), 2},
    {nullptr, nullptr, 0}};

void R_init_trelvane(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
    // Turns off symbol lookup beyond the table, so an entry point without a row there is not found
    // by name.
    R_useDynamicSymbols(dll, FALSE);
}
}
