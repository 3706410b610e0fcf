// What the engine needs of CPython that not every version it builds for
// (3.8 to 3.13) spells the same way.
#pragma once

#include <Python.h>

#if PY_VERSION_HEX < 0x03090000
// 3.8: vectorcall is provisional, under a leading underscore; the module's
// init function is not marked visible (and the engine hides the rest).
#  define PyObject_Vectorcall _PyObject_Vectorcall
#  define Py_IS_TYPE(ob, type) (Py_TYPE(ob) == (type))
#  undef PyMODINIT_FUNC
#  define PyMODINIT_FUNC extern "C" __attribute__((visibility("default"))) PyObject *
#endif

#if PY_VERSION_HEX < 0x030D0000
// Whether the interpreter is shutting down: a thread that takes the GIL
// back then is ended on the spot (3.13 names it in the public API).
inline int trelvane_finalizing()
{
    return _Py_IsFinalizing();
}
#else
inline int trelvane_finalizing()
{
    return Py_IsFinalizing();
}
#endif
