// The engine's private functions for tests: the longest series smooth()
// takes itself, the kernel set by name, a block that fails, threads the
// system refuses, the pool's threads, the threads a call would take.
#include <algorithm>
#include <climits>

#include "glue.h"
#include "plan.h"
#include "pool.h"

namespace trelvane_engine {
namespace {

// Python-callable switches and readings, reached through the test_hooks table at the end. The
// setters convert their argument before they touch the engine's shared state, so an argument that
// does not convert raises and leaves that state as it was. threads_of changes no setting: it
// describes an array by shape and strides alone and puts that through the planner.
PyObject *set_max_length(PyObject *, PyObject *arg)
{
    const Py_ssize_t previous = max_length;
    const Py_ssize_t n = PyLong_AsSsize_t(arg);
    // -1 is also a value a caller may pass, so only a pending exception tells a failed conversion
    // from it.
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    max_length = n;
    return PyLong_FromSsize_t(previous);
}

PyObject *set_kernels(PyObject *, PyObject *arg)
{
    // None skips the choice and only reports the set in use.
    if (arg != Py_None) {
        const char *name = PyUnicode_AsUTF8AndSize(arg, nullptr);
        if (!name)
            return nullptr;
        if (!use_kernels(name)) {
            PyErr_Format(PyExc_ValueError, "no kernels '%s' on this machine", name);
            return nullptr;
        }
    }
    return PyUnicode_FromString(kernels_name);
}

PyObject *set_fail_at_block(PyObject *, PyObject *arg)
{
    const long long b = PyLong_AsLongLong(arg);
    if (b == -1 && PyErr_Occurred())
        return nullptr;
    fail_at_block(b);
    Py_RETURN_NONE;
}

PyObject *set_refuse_threads(PyObject *, PyObject *arg)
{
    const long n = PyLong_AsLong(arg);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    // Clamped before the cast: where long has 64 bits, 2^32 would otherwise narrow to 0, a limit
    // of no threads.
    refuse_threads_beyond(static_cast<int>(std::max(-1L, std::min<long>(n, INT_MAX))));
    Py_RETURN_NONE;
}

PyObject *get_pool_threads(PyObject *, PyObject *)
{
    return PyLong_FromLong(pool_threads());
}

PyObject *threads_of(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    // (shape, axis, workers) -> the threads a call on C-ordered arrays would use
    if (nargs != 3)
        return PyErr_Format(PyExc_TypeError, "_threads(shape, axis, workers)");
    PyObject *shape = args[0];
    if (!PyTuple_Check(shape))
        return PyErr_Format(PyExc_TypeError, "shape must be a tuple");
    const int n = static_cast<int>(PyTuple_Size(shape));
    if (n < 1 || n > kMaxDims)
        return PyErr_Format(PyExc_ValueError, "1 to %d dimensions", kMaxDims);
    // One float stands behind the whole shape, so nothing may read elements through this view.
    View v;
    static float dummy;
    v.data = &dummy;
    v.ndim = n;
    // In bytes, from the last axis outwards: shape (2, 3, 5) gives strides 60, 20, 4.
    std::ptrdiff_t stride = 4;
    for (int d = n - 1; d >= 0; --d) {
        v.shape[d] = PyLong_AsSsize_t(PyTuple_GetItem(shape, d));
        v.strides[d] = stride;
        stride *= v.shape[d];
    }
    const long workers = workers_of(args[2]);
    long axis = PyLong_AsLong(args[1]);
    // One check for the sizes, workers and axis together, before a plan is made from them.
    if (PyErr_Occurred())
        return nullptr;
    // With n = 3, axis -1 becomes 2, while -4 becomes -1 and is refused below.
    if (axis < 0)
        axis += n;
    if (axis < 0 || axis >= n)
        return PyErr_Format(PyExc_ValueError, "axis out of range");
    const Plan p = make_plan(v, v, v, nullptr, static_cast<int>(axis), false);
    return PyLong_FromLong(p.units ? threads_for(p, workers) : 1);
}

} // namespace

// The null entry ends the table. threads_of takes an argument array and a count, so its cast and
// METH_FASTCALL must stay together.
PyMethodDef test_hooks[] = {
    {"_set_max_length", set_max_length, METH_O,
     "Sets the longest series smooth() takes itself; returns the last."},
    {"_kernels", set_kernels, METH_O,
     "_kernels(name or None): the kernels in use ('baseline', 'avx2' or 'avx512'), after choosing name."},
    {"_fail_at_block", set_fail_at_block, METH_O, "Tests: block n of each call fails (-1: none)."},
    {"_refuse_threads", set_refuse_threads, METH_O,
     "Tests: the pool starts no thread beyond n, as if the system refused it (-1: no limit)."},
    {"_pool_threads", get_pool_threads, METH_NOARGS, "The threads of this process's pool."},
    {"_threads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(threads_of)),
     METH_FASTCALL,
     "_threads(shape, axis, workers): the threads a call on a C-ordered array of shape would use."},
    {nullptr, nullptr, 0, nullptr}};

} // namespace trelvane_engine
