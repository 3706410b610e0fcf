// What the engine needs of CPython that not every version it builds for
// (3.8 to 3.13, and the stable ABI of 3.11 on) spells the same way.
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

#if defined(Py_LIMITED_API) && Py_LIMITED_API < 0x030D0000
// The stable ABI (the abi3 build, for 3.11 on) shows no finalizing before
// 3.13: the engine's own flag, set from atexit, which runs before the
// interpreter begins to shut down (early, never late).
#  include <atomic>
inline std::atomic<bool> trelvane_exiting{false};
inline int trelvane_finalizing()
{
    return trelvane_exiting.load(std::memory_order_relaxed);
}
#  define TRELVANE_EXIT_FLAG 1
// Registers the flag's setter with atexit, from the module's init.
inline bool trelvane_flag_exit()
{
    static PyMethodDef on_exit = {"_exiting",
                                  [](PyObject *, PyObject *) -> PyObject * {
                                      trelvane_exiting.store(true, std::memory_order_relaxed);
                                      Py_RETURN_NONE;
                                  },
                                  METH_NOARGS, nullptr};
    PyObject *atexit = PyImport_ImportModule("atexit");
    PyObject *handler = atexit ? PyCFunction_NewEx(&on_exit, nullptr, nullptr) : nullptr;
    PyObject *done = handler ? PyObject_CallMethod(atexit, "register", "O", handler) : nullptr;
    Py_XDECREF(atexit);
    Py_XDECREF(handler);
    Py_XDECREF(done);
    return done != nullptr;
}
#elif PY_VERSION_HEX < 0x030D0000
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
#if !defined(TRELVANE_EXIT_FLAG)
inline bool trelvane_flag_exit()
{
    return true; // (the interpreter says when it is finalizing)
}
#endif

#if defined(Py_LIMITED_API) && Py_LIMITED_API < 0x030C0000
// Vectorcall is in the stable ABI from 3.12: before, a call through a
// tuple and a dict.
inline Py_ssize_t trelvane_nargs(size_t nargsf)
{
    return static_cast<Py_ssize_t>(nargsf & ~(size_t{1} << (8 * sizeof(size_t) - 1)));
}
inline PyObject *trelvane_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                     PyObject *kwnames)
{
    const Py_ssize_t n = trelvane_nargs(nargsf);
    PyObject *tuple = PyTuple_New(n);
    PyObject *kwargs = kwnames ? PyDict_New() : nullptr;
    PyObject *result = nullptr;
    bool built = tuple && (!kwnames || kwargs);
    for (Py_ssize_t i = 0; built && i < n; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SetItem(tuple, i, args[i]);
    }
    for (Py_ssize_t k = 0; built && kwnames && k < PyTuple_Size(kwnames); ++k)
        built = PyDict_SetItem(kwargs, PyTuple_GetItem(kwnames, k), args[n + k]) == 0;
    if (built)
        result = PyObject_Call(callable, tuple, kwargs);
    Py_XDECREF(tuple);
    Py_XDECREF(kwargs);
    return result;
}
#else
#  define trelvane_nargs PyVectorcall_NARGS
#  define trelvane_vectorcall PyObject_Vectorcall
#endif
