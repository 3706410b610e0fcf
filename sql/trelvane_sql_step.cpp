// The step of src/trelvane_step.h as plain C functions for the database
// extensions, built with the library's exactness options (exact_guards.h
// refuses a build that would round differently).
#include "trelvane_sql_step.h"
#include "exact_guards.h"
#include "trelvane_step.h"

extern "C" double trelvane_sql_start(float x)
{
    return trelvane_start(x);
}

extern "C" double trelvane_sql_step(double r, float x, float a)
{
    return trelvane_step(r, x, a);
}

extern "C" float trelvane_sql_narrow(double r)
{
    return trelvane_narrow(r);
}
