// trelvane._engine: the CPython glue of the native engine (the plan of a
// call, the pool and the kernels need no Python: plan.h, pool.h, kernels.h).
//
//   smooth(series, alpha, out=None, *, axis=-1, workers=None, skipna=False, ...)
//       the public call. It takes the common 1-D cases itself (float32
//       numpy arrays, array('f') and float memoryviews; alpha also one
//       factor, a float, an int or a numpy.float32, read with stride 0;
//       out None or a writable one of the same length, exact aliasing
//       only; skipna True or False) and hands every other call, unchanged,
//       to the fallback (the package's argument rules), which decides and
//       words every refusal.
//   nearest_float32_bits(x)
//       the rounding of a float factor, the rules' and the fast path's.
//   run(series, alpha, out, axis, workers, running=None, resume=False, skipna=False)
//       every 1-D slice along axis of arrays that the rules have checked:
//       equal shapes, float32, any float-aligned strides (alpha's may be 0),
//       out writable, never over itself and never partly over an input.
//
// The caller runs its part of the plan with the GIL released, checking for
// signals between its blocks; on a signal or a failure no more blocks are
// begun, and it returns only when no pool thread is still inside the
// caller's arrays.
#define PY_SSIZE_T_CLEAN
#include "compat.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "buffers.h"
#include "float32.h"
#include "glue.h"
#include "plan.h"
#include "pool.h"

namespace trelvane_engine {

Kernels kernels;
const char *kernels_name = "baseline";
Py_ssize_t max_length = 2147483647;

bool use_kernels(const char *name)
{
    Kernels k;
    if (!kernels_named(name, k))
        return false;
    kernels = k;
    kernels_name = "baseline";
    for (const char *set : {"avx2", "avx512"})
        if (std::strcmp(name, set) == 0)
            kernels_name = set;
    return true;
}

long workers_of(PyObject *w)
{
    if (w == nullptr || w == Py_None)
        return 0;
    int overflow;
    const long n = PyLong_AsLongAndOverflow(w, &overflow);
    if (n == -1 && PyErr_Occurred())
        return -1;
    return overflow > 0 ? LONG_MAX : std::max(1L, overflow < 0 ? 1L : n);
}

thread_local bool gil_given_up = false;

namespace {

// ---------------------------------------------------------------- the GIL

// The GIL released for a scope, and taken back by take_back() (for a moment
// too, then given up again). Only take_back() takes it: never a destructor,
// since a thread ended there would unwind out of a noexcept function.
class Released {
  public:
    Released() : state_(PyEval_SaveThread()) { gil_given_up = true; }
    ~Released()
    {
        if (state_)
            PyEval_RestoreThread(state_); // (not reached: every path takes it back)
    }
    Released(const Released &) = delete;
    Released &operator=(const Released &) = delete;
    void take_back()
    {
        PyThreadState *state = state_;
        state_ = nullptr; // a thread ended in here must not try again
        PyEval_RestoreThread(state);
        gil_given_up = false;
    }
    void give_up()
    {
        state_ = PyEval_SaveThread();
        gil_given_up = true;
    }

  private:
    PyThreadState *state_;
};

// ---------------------------------------------------------------- running a plan

// Work below this runs with the GIL held: releasing it would cost more.
constexpr std::int64_t kKeepGil = 1 << 14;
// The caller checks for signals this often.
constexpr auto kSignalCheck = std::chrono::milliseconds(20);

// Runs every unit of the plan; false with a Python exception set when a
// signal's handler raised or the call failed.
bool execute(const Plan &p, long workers)
{
    if (p.units == 0)
        return true;
    const int threads = threads_for(p, workers);
    // On this thread with the GIL held: a small call, or any call while the
    // interpreter shuts down (the GIL given up then, taking it back would
    // end this thread with the call half done).
    if ((threads == 1 && p.elements() < kKeepGil) || trelvane_finalizing()) {
        if (const char *error = run_here(p, kernels)) {
            PyErr_Format(PyExc_RuntimeError, "trelvane: %s", error);
            return false;
        }
        return true;
    }
    char error[200] = {0};
    bool interrupted = false;
    {
        Run run(p, kernels, threads);
        Released gil;
        while (!run.work(kSignalCheck)) {
            if (interrupted || trelvane_finalizing())
                continue; // the workers finish the blocks they hold, then stop
            gil.take_back();
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                run.stop();
            }
            gil.give_up();
        }
        if (run.error())
            std::snprintf(error, sizeof error, "%s", run.error());
        gil.take_back();
    }
    if (error[0])
        PyErr_Format(PyExc_RuntimeError, "trelvane: %s", error);
    return !interrupted && !error[0];
}

// A unit of more than kLongUnit elements (one long series, or a group of
// long ones side by side) is one block, between whose ends no signal is
// seen: such a plan runs in spans of its time axis instead, one after the
// other, each carrying the running values to the next (the bits of one
// call, as chunks of a Smoother give), with a check for signals between.
constexpr std::int64_t kLongUnit = 1 << 22;

bool execute_in_spans(const Plan &p, long workers)
{
    const std::int64_t length = p.base.length;
    const std::int64_t per_step = p.unit_elements / std::max<std::int64_t>(1, length);
    const std::int64_t span = std::max<std::int64_t>(1, kLongUnit / per_step);
    if (length <= span || p.units == 0)
        return execute(p, workers);
    Plan q = p;
    std::unique_ptr<double[]> own; // the running values, for a call that carries none
    if (!q.base.running) {
        std::int64_t count = p.lanes ? p.lane_count : 1;
        for (int d = 0; d < p.dims; ++d)
            count *= p.shape[d];
        own.reset(new (std::nothrow) double[count]);
        if (!own)
            return execute(p, workers); // (in one piece, then)
        q.base.running = own.get();
        q.running_lane = 1;
        std::ptrdiff_t stride = p.lanes ? p.lane_count : 1;
        for (int d = p.dims - 1; d >= 0; --d) {
            q.r_stride[d] = stride;
            stride *= p.shape[d];
        }
    }
    for (std::int64_t t = 0; t < length; t += span) {
        Plan part = q;
        part.base.length = std::min(span, length - t);
        part.base.series += t * p.base.series_step;
        part.base.alpha += t * p.base.alpha_step;
        part.base.out += t * p.base.out_step;
        part.base.resume = p.base.resume || t > 0;
        part.unit_elements = part.base.length * per_step;
        if (!execute(part, workers))
            return false;
        if (t + span < length && !trelvane_finalizing() && PyErr_CheckSignals() != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- run()

PyObject *run(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs < 5 || nargs > 8) {
        PyErr_SetString(PyExc_TypeError, "run(series, alpha, out, axis, workers, running=None, "
                                         "resume=False, skipna=False)");
        return nullptr;
    }
    Buffer s, a, o, r;
    if (!s.get(args[0], PyBUF_RECORDS_RO) || !a.get(args[1], PyBUF_RECORDS_RO) ||
        !o.get(args[2], PyBUF_RECORDS))
        return nullptr;
    PyObject *running = nargs > 5 ? args[5] : Py_None;
    const int resume = nargs > 6 ? PyObject_IsTrue(args[6]) : 0;
    if (resume < 0)
        return nullptr;
    const int skipna = nargs > 7 ? PyObject_IsTrue(args[7]) : 0;
    if (skipna < 0)
        return nullptr;
    if (running != Py_None && !r.get(running, PyBUF_RECORDS))
        return nullptr;
    int overflow;
    const long axis = PyLong_AsLongAndOverflow(args[3], &overflow);
    if (axis == -1 && PyErr_Occurred())
        return nullptr;
    const long workers = workers_of(args[4]);
    if (workers < 0)
        return nullptr;
    const Py_buffer &sv = s.view, &av = a.view, &ov = o.view;
    bool as_rules_give = !overflow && sv.ndim >= 1 && sv.ndim <= kMaxDims && av.ndim == sv.ndim &&
                         ov.ndim == sv.ndim && axis >= 0 && axis < sv.ndim && is_format(sv, 'f') &&
                         is_format(av, 'f') && is_format(ov, 'f') && sv.itemsize == 4 &&
                         av.itemsize == 4 && ov.itemsize == 4 && float_aligned(sv, 4) &&
                         float_aligned(av, 4) && float_aligned(ov, 4);
    for (int d = 0; as_rules_give && d < sv.ndim; ++d)
        as_rules_give = av.shape[d] == sv.shape[d] && ov.shape[d] == sv.shape[d];
    if (as_rules_give && r.held) {
        as_rules_give = is_format(r.view, 'd') && r.view.itemsize == 8 &&
                        r.view.ndim == sv.ndim - 1 && float_aligned(r.view, 8);
        for (int d = 0, k = 0; as_rules_give && d < sv.ndim; ++d)
            if (d != axis)
                as_rules_give = r.view.shape[k++] == sv.shape[d];
    }
    // What is written never shares an element with itself.
    as_rules_give = as_rules_give && distinct_elements(view_of(ov), 4) &&
                    (!r.held || distinct_elements(view_of(r.view), 8));
    if (!as_rules_give) {
        PyErr_SetString(PyExc_ValueError,
                        "trelvane._engine.run: arrays not as the argument rules give them");
        return nullptr;
    }
    if (resume && !r.held) {
        PyErr_SetString(PyExc_ValueError, "trelvane._engine.run: resume needs the running values");
        return nullptr;
    }
    const Plan p =
        plan_of(sv, av, ov, r.held ? &r.view : nullptr, static_cast<int>(axis), resume, skipna);
    if (!execute_in_spans(p, workers))
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- smooth()

PyObject *fallback = nullptr;     // trelvane._front.fallback: the argument rules
PyObject *ndarray_type = nullptr; // numpy.ndarray, once numpy is imported
PyObject *numpy_empty = nullptr, *numpy_float32 = nullptr;
PyObject *float32_type = nullptr; // numpy.float32, the scalar type
PyObject *array_type = nullptr;   // array.array
PyObject *array_zero = nullptr;   // array('f', [0.0]): * n gives n floats
PyObject *str_out, *str_axis, *str_workers, *str_skipna;

// Whether numpy is imported (then ndarray_type and the others are set).
bool numpy_loaded()
{
    if (ndarray_type == nullptr) {
        static PyObject *name = PyUnicode_InternFromString("numpy");
        PyObject *numpy = PyImport_GetModule(name);
        if (numpy == nullptr) {
            PyErr_Clear();
            return false;
        }
        if (PyModule_Check(numpy)) {
            ndarray_type = PyObject_GetAttrString(numpy, "ndarray");
            numpy_empty = PyObject_GetAttrString(numpy, "empty");
            float32_type = PyObject_GetAttrString(numpy, "float32");
            numpy_float32 =
                float32_type ? PyObject_CallMethod(numpy, "dtype", "O", float32_type) : nullptr;
            if (!ndarray_type || !numpy_empty || !numpy_float32 || !PyType_Check(float32_type)) {
                PyErr_Clear();
                Py_CLEAR(ndarray_type);
                Py_CLEAR(numpy_empty);
                Py_CLEAR(numpy_float32);
                Py_CLEAR(float32_type);
            }
        }
        Py_DECREF(numpy);
    }
    return ndarray_type != nullptr;
}

bool is_numpy_array(PyObject *obj)
{
    return numpy_loaded() && reinterpret_cast<PyObject *>(Py_TYPE(obj)) == ndarray_type;
}

// Whether obj is of the kinds of data that the native call takes itself:
// exact types only (a subclass, e.g. a masked array, goes to the rules).
bool native_kind(PyObject *obj)
{
    return reinterpret_cast<PyObject *>(Py_TYPE(obj)) == array_type ||
           Py_IS_TYPE(obj, &PyMemoryView_Type) || is_numpy_array(obj);
}

// alpha as one factor for every element, as the rules' fixed_factor_bits
// gives it (their rounding of a float is this one, float32.h, on this
// engine): an exact float, an exact int of at most 2**53 in magnitude (not
// bool, which the rules refuse) or a numpy.float32 scalar (read through its
// buffer). False for anything else, and for anything it is not sure of,
// with no exception set: the rules decide those.
bool fixed_factor(PyObject *alpha, float &factor)
{
    std::uint32_t bits;
    if (PyFloat_CheckExact(alpha)) {
        bits = nearest_float32_bits(PyFloat_AsDouble(alpha));
    } else if (PyLong_CheckExact(alpha)) {
        // Exact as a double up to 2**53, and then rounded once; beyond, a
        // double would round it first (and the float32 of that may be off
        // by one): the rules round those from the exact int.
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(alpha, &overflow);
        constexpr long long exact = 1LL << 53;
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (overflow || v < -exact || v > exact)
            return false;
        bits = nearest_float32_bits(static_cast<double>(v)); // (the conversion is exact)
    } else if (numpy_loaded() &&
               Py_IS_TYPE(alpha, reinterpret_cast<PyTypeObject *>(float32_type))) {
        Py_buffer v;
        if (PyObject_GetBuffer(alpha, &v, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return false;
        }
        const bool one_float32 = v.ndim == 0 && v.itemsize == 4 && v.len == 4 && is_format(v, 'f');
        if (one_float32)
            std::memcpy(&bits, v.buf, sizeof bits);
        PyBuffer_Release(&v);
        if (!one_float32)
            return false; // (a signalling NaN: the arithmetic makes it quiet, as float() does)
    } else {
        return false;
    }
    std::memcpy(&factor, &bits, sizeof factor);
    return true;
}

// An exact int as a long (one beyond a long as LONG_MAX or LONG_MIN);
// false for anything else.
bool exact_long(PyObject *obj, long &value)
{
    if (!PyLong_CheckExact(obj))
        return false;
    int overflow;
    value = PyLong_AsLongAndOverflow(obj, &overflow);
    if (overflow)
        value = overflow > 0 ? LONG_MAX : LONG_MIN;
    return true;
}

bool one_d_floats(const Py_buffer &v)
{
    return v.ndim == 1 && v.itemsize == 4 && is_format(v, 'f') && float_aligned(v, 4);
}

bool same_name(PyObject *name, PyObject *interned)
{
    return name == interned || PyUnicode_Compare(name, interned) == 0;
}

PyObject *to_fallback(PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    if (fallback == nullptr) {
        PyErr_SetString(PyExc_RuntimeError,
                        "trelvane._engine: the package did not set its argument rules");
        return nullptr;
    }
    return trelvane_vectorcall(fallback, args, nargsf, kwnames);
}

PyObject *smooth(PyObject *, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    const Py_ssize_t nargs = trelvane_nargs(nargsf);
    if (nargs < 2 || nargs > 3)
        return to_fallback(args, nargsf, kwnames);
    PyObject *series = args[0], *alpha = args[1], *out = nargs == 3 ? args[2] : nullptr;
    PyObject *axis = nullptr, *workers = nullptr;
    bool skipna = false;
    const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *name = PyTuple_GetItem(kwnames, k), *value = args[nargs + k];
        if (same_name(name, str_axis))
            axis = value;
        else if (same_name(name, str_workers))
            workers = value;
        else if (same_name(name, str_skipna) && (value == Py_True || value == Py_False))
            skipna = value == Py_True;
        else if (same_name(name, str_out) && out == nullptr)
            out = value;
        else
            return to_fallback(args, nargsf, kwnames);
    }
    if (out == Py_None)
        out = nullptr;
    // axis: 0 or -1 of one dimension; workers: None or at least 1 (an int
    // beyond a long is an upper bound like any other). The rules take
    // everything else, and say what is wrong with it.
    long axis_at = 0, limit = 1;
    if ((axis && (!exact_long(axis, axis_at) || (axis_at != 0 && axis_at != -1))) ||
        (workers && workers != Py_None && (!exact_long(workers, limit) || limit < 1)))
        return to_fallback(args, nargsf, kwnames);
    // One number for alpha: read for every element with stride 0.
    float factor;
    const bool fixed = fixed_factor(alpha, factor);
    if (!native_kind(series) || (!fixed && !native_kind(alpha)) || (out && !native_kind(out)))
        return to_fallback(args, nargsf, kwnames);
    Buffer s, a, o;
    if (!s.get(series, PyBUF_STRIDES | PyBUF_FORMAT) ||
        (!fixed && !a.get(alpha, PyBUF_STRIDES | PyBUF_FORMAT)) ||
        (out && !o.get(out, PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE))) {
        PyErr_Clear();
        return to_fallback(args, nargsf, kwnames);
    }
    const Py_ssize_t n = s.view.ndim == 1 ? s.view.shape[0] : -1;
    Py_ssize_t factor_shape = n, factor_stride = 0;
    Py_buffer factors{};
    if (fixed) {
        factors.buf = &factor;
        factors.itemsize = 4;
        factors.ndim = 1;
        factors.format = const_cast<char *>("f");
        factors.shape = &factor_shape;
        factors.strides = &factor_stride;
    }
    const Py_buffer &av = fixed ? factors : a.view;
    bool takes = one_d_floats(s.view) && one_d_floats(av) && av.shape[0] == n && n <= max_length;
    if (takes && out) {
        takes = one_d_floats(o.view) && o.view.shape[0] == n && (n < 2 || o.view.strides[0] == 4);
        // Exactly the same elements, or none in common (else the rules copy).
        const char *olo, *ohi;
        span(o.view, olo, ohi);
        for (const Py_buffer *in : {static_cast<const Py_buffer *>(&s.view), &av}) {
            const char *lo, *hi;
            span(*in, lo, hi);
            const bool same =
                in->buf == o.view.buf && (n < 2 || in->strides[0] == o.view.strides[0]);
            if (takes && !same && lo < ohi && olo < hi)
                takes = false;
        }
    }
    if (!takes) {
        s.release();
        a.release();
        o.release();
        return to_fallback(args, nargsf, kwnames);
    }
    PyObject *result = out;
    if (out) {
        Py_INCREF(result);
    } else { // a new array of series' kind: numpy.empty(n, float32), or array('f') * n
        PyObject *length = PyLong_FromSsize_t(n);
        PyObject *call[] = {length, numpy_float32};
        result = !length                  ? nullptr
                 : is_numpy_array(series) ? trelvane_vectorcall(numpy_empty, call, 2, nullptr)
                                          : PyNumber_Multiply(array_zero, length);
        Py_XDECREF(length);
        if (!result || !o.get(result, PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE)) {
            Py_XDECREF(result);
            return nullptr;
        }
    }
    if (!execute_in_spans(plan_of(s.view, av, o.view, nullptr, 0, false, skipna), 1)) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// ---------------------------------------------------------------- private functions

PyMethodDef public_smooth = {"smooth",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(smooth)),
                             METH_FASTCALL | METH_KEYWORDS, nullptr};

// _set_rules(rules, doc): rules takes every call that smooth() does not;
// returns smooth() as the package's public function, with doc (its text
// signature first), so that the docstring has one owner, in Python.
PyObject *set_rules(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs != 2 || !PyUnicode_Check(args[1]))
        return PyErr_Format(PyExc_TypeError, "_set_rules(rules, doc)");
    const char *doc = PyUnicode_AsUTF8AndSize(args[1], nullptr);
    if (!doc)
        return nullptr;
    if (public_smooth.ml_doc == nullptr)
        public_smooth.ml_doc = strdup(doc); // kept for the life of the process
    Py_INCREF(args[0]);
    PyObject *previous = fallback;
    fallback = args[0];
    Py_XDECREF(previous);
    return PyCFunction_NewEx(&public_smooth, self, nullptr);
}

// nearest_float32_bits(x): the bits of the float32 nearest to the float x,
// by float32.h: the package's rounding of a factor given as a number, on
// this engine, so that the fast path and the argument rules round alike.
PyObject *float32_bits_of(PyObject *, PyObject *x)
{
    if (!PyFloat_Check(x))
        return PyErr_Format(PyExc_TypeError, "nearest_float32_bits(x): x is a float");
    return PyLong_FromUnsignedLong(nearest_float32_bits(PyFloat_AsDouble(x)));
}

PyMethodDef methods[] = {
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run)), METH_FASTCALL,
     "run(series, alpha, out, axis, workers, running=None, resume=False, skipna=False)\n--\n\n"
     "Every slice along axis of arrays that the argument rules have checked."},
    {"nearest_float32_bits", float32_bits_of, METH_O,
     "nearest_float32_bits(x)\n--\n\nThe bits of the float32 nearest to x, ties to even."},
    {"_set_rules", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_rules)),
     METH_FASTCALL,
     "_set_rules(rules, doc): sets the rules; returns the public smooth() with doc."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "trelvane._engine",
    "The native engine of trelvane (trelvane._front.fallback holds the argument rules).",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

} // namespace
} // namespace trelvane_engine

PyMODINIT_FUNC PyInit__engine()
{
    using namespace trelvane_engine;
    if (!trelvane_flag_exit())
        return nullptr;
    if (!use_kernels(best_kernels()))
        use_kernels("baseline");
    PyObject *array = PyImport_ImportModule("array");
    if (!array)
        return nullptr;
    array_type = PyObject_GetAttrString(array, "array");
    Py_DECREF(array);
    if (!array_type)
        return nullptr;
    array_zero = PyObject_CallFunction(array_type, "s[d]", "f", 0.0);
    str_out = PyUnicode_InternFromString("out");
    str_axis = PyUnicode_InternFromString("axis");
    str_workers = PyUnicode_InternFromString("workers");
    str_skipna = PyUnicode_InternFromString("skipna");
    if (!array_zero || !str_out || !str_axis || !str_workers || !str_skipna)
        return nullptr;
    PyObject *m = PyModule_Create(&module);
    if (m && PyModule_AddFunctions(m, test_hooks) != 0)
        Py_CLEAR(m);
    return m;
}
