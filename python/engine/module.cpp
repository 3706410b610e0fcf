// trelvane._engine: the native engine of the Python package.
//
//   smooth(series, alpha, out=None, *, axis=-1, workers=None)
//       the public call. It takes the common 1-D cases itself (float32
//       numpy arrays, array('f') and float memoryviews; alpha also one
//       factor, a float, an int or a numpy.float32, read with stride 0;
//       out None or a writable one of the same length, exact aliasing
//       only) and hands
//       every other call, unchanged, to the Python argument rules
//       (trelvane._rules), which decide and word every refusal.
//   run(series, alpha, out, axis, workers, running=None, resume=False)
//       every 1-D slice along axis of arrays that the rules have checked:
//       equal shapes, float32, any float-aligned strides (alpha's may be 0),
//       out writable and never partly over an input.
//
// The work is split into blocks of slices (or of groups of series side by
// side, time-major) that a pool of native threads and the calling thread
// take in turn. Each worker computes under the calling thread's
// floating-point environment for that call. The caller waits with the GIL
// released and checks for signals between waits; on a signal or a failure
// it hands out no more blocks and returns only when no worker is still
// inside the caller's arrays.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kernels.h"

namespace trelvane_engine {
namespace {

// ---------------------------------------------------------------- kernels

Kernels kernels;
const char *kernels_name = "baseline";

bool cpu_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool use_kernels(const char *name)
{
    if (std::strcmp(name, "baseline") == 0) {
        kernels = baseline_kernels();
        kernels_name = "baseline";
        return true;
    }
#if defined(TRELVANE_ENGINE_AVX2)
    if (std::strcmp(name, "avx2") == 0 && cpu_has_avx2()) {
        kernels = avx2_kernels();
        kernels_name = "avx2";
        return true;
    }
#endif
    return false;
}

// ---------------------------------------------------------------- a call's work

constexpr int kMaxDims = 32; // numpy's limit is 32 (64 from numpy 2)

// Every slice of a call, as units: one slice (rows), or one group of
// kGroup series side by side (time-major, "lanes").
struct Plan {
    Slice base;         // the first slice; pointers at index 0 of every other dim
    bool lanes = false; // time-major: lane_dim runs across series
    std::ptrdiff_t alpha_lane = 0, running_lane = 0;
    std::int64_t lane_count = 0, groups = 0;
    // Group g holds series g * kGroup - shift on (the first, fewer): groups
    // start on a cache line of out, so that no two threads write one.
    std::int64_t shift = 0;
    int dims = 0; // the other dims (not axis, not the lane dim), of size > 1
    std::int64_t shape[kMaxDims];
    std::ptrdiff_t s_stride[kMaxDims], a_stride[kMaxDims], o_stride[kMaxDims], r_stride[kMaxDims];
    std::int64_t units = 0;
    std::int64_t unit_elements = 0;
};

constexpr std::int64_t kGroup = 16;

// The slice of unit u (rows), or the first series of group u (lanes).
Slice unit_slice(const Plan &p, std::int64_t u)
{
    Slice s = p.base;
    std::int64_t g = 0;
    if (p.lanes) {
        g = u % p.groups;
        u /= p.groups;
    }
    for (int d = p.dims - 1; d >= 0; --d) {
        const std::int64_t i = u % p.shape[d];
        u /= p.shape[d];
        s.series += i * p.s_stride[d];
        s.alpha += i * p.a_stride[d];
        s.out += i * p.o_stride[d];
        if (s.running)
            s.running += i * p.r_stride[d];
    }
    const std::int64_t j = std::max<std::int64_t>(0, g * kGroup - p.shift);
    s.series += j;
    s.alpha += j * p.alpha_lane;
    s.out += j;
    if (s.running)
        s.running += j * p.running_lane;
    return s;
}

// Units first..last: slice by slice, or the groups of series side by side
// in one call for each run of them in the same row of groups.
void run_units(const Plan &p, std::int64_t first, std::int64_t last)
{
    if (!p.lanes) {
        // kRows slices at a time; from one slice to the next like an
        // odometer over the other dims (no division a slice; the pointers
        // in registers, not in a Slice just written).
        std::int64_t index[kMaxDims];
        std::int64_t u = first;
        for (int d = p.dims - 1; d >= 0; --d) {
            index[d] = u % p.shape[d];
            u /= p.shape[d];
        }
        const Slice start = unit_slice(p, first);
        const float *series = start.series, *alpha = start.alpha;
        float *out = start.out;
        double *running = start.running;
        auto advance = [&] {
            for (int d = p.dims - 1; d >= 0; --d) {
                series += p.s_stride[d];
                alpha += p.a_stride[d];
                out += p.o_stride[d];
                running += running ? p.r_stride[d] : 0;
                if (++index[d] < p.shape[d])
                    return;
                index[d] = 0;
                series -= p.shape[d] * p.s_stride[d];
                alpha -= p.shape[d] * p.a_stride[d];
                out -= p.shape[d] * p.o_stride[d];
                running -= running ? p.shape[d] * p.r_stride[d] : 0;
            }
        };
        Slice four[kRows];
        for (Slice &f : four)
            f = p.base;
        for (u = first; u + kRows <= last; u += kRows) {
            for (Slice &f : four) {
                f.series = series;
                f.alpha = alpha;
                f.out = out;
                f.running = running;
                advance();
            }
            kernels.rows(four);
        }
        for (; u < last; ++u) {
            Slice one = p.base;
            one.series = series;
            one.alpha = alpha;
            one.out = out;
            one.running = running;
            kernels.slice(one);
            advance();
        }
        return;
    }
    while (first < last) {
        const std::int64_t g = first % p.groups;
        const std::int64_t n = std::min(p.groups - g, last - first);
        const std::int64_t lanes = std::min(p.lane_count, (g + n) * kGroup - p.shift) -
                                   std::max<std::int64_t>(0, g * kGroup - p.shift);
        kernels.lanes(Lanes{unit_slice(p, first), p.alpha_lane, p.running_lane, lanes});
        first += n;
    }
}

// ---------------------------------------------------------------- threads

std::atomic<std::int64_t> fail_at_block{-1}; // a test's hook: that block throws

struct Job {
    const Plan *plan;
    std::int64_t blocks, block_units;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    int helpers_wanted = 0, helpers_in = 0; // under the pool's lock
    std::fenv_t env;
    char error[200] = {0};

    // Runs one block; false when none is left or the call stops.
    bool work_one()
    {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const std::int64_t b = next.fetch_add(1, std::memory_order_relaxed);
        if (b >= blocks)
            return false;
        try {
            if (b == fail_at_block.load(std::memory_order_relaxed))
                throw std::runtime_error("a test asked block " + std::to_string(b) + " to fail");
            run_units(*plan, b * block_units, std::min(plan->units, (b + 1) * block_units));
        } catch (const std::exception &e) {
            if (!failed.exchange(true))
                std::snprintf(error, sizeof error, "%s", e.what());
            stop = true;
        }
        return true;
    }
    void work()
    {
        while (work_one()) {
        }
    }
};

// A pool of threads kept from call to call. A forked child finds the
// parent's pool without its threads (and perhaps with its lock held): it
// leaves it alone and starts a pool of its own.
struct Pool {
    pid_t pid = getpid();
    std::mutex lock;
    std::condition_variable wake, done;
    std::vector<Job *> jobs;
    int threads = 0;

    Job *take() // under the lock: a job that wants another helper
    {
        for (Job *j : jobs)
            if (j->helpers_in < j->helpers_wanted && j->next.load() < j->blocks && !j->stop)
                return j;
        return nullptr;
    }

    void serve()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            Job *job;
            wake.wait(hold, [&] { return (job = take()) != nullptr; });
            ++job->helpers_in;
            hold.unlock();
            std::fenv_t own;
            std::fegetenv(&own);
            std::fesetenv(&job->env);
            job->work();
            std::fesetenv(&own);
            hold.lock();
            if (--job->helpers_in == 0)
                done.notify_all();
        }
    }

    void grow(int wanted) // under the lock
    {
        for (; threads < wanted; ++threads)
            std::thread([this] { serve(); }).detach();
    }
};

Pool *the_pool = nullptr; // never destroyed: its threads may outlive every Python object
std::mutex pool_lock;

Pool &pool()
{
    std::lock_guard<std::mutex> hold(pool_lock);
    if (the_pool == nullptr || the_pool->pid != getpid())
        the_pool = new Pool; // after fork(): the parent's is left as it is
    return *the_pool;
}

int cores()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

// No thread gets less than this many elements: below it, waking a thread
// costs more than it saves.
constexpr std::int64_t kShare = 1 << 15;
// Series side by side run several times faster a thread, and a block that
// moves between threads from call to call moves its cache lines with it:
// a thread's share there is larger.
constexpr std::int64_t kLaneShare = 1 << 21;
// Lanes: each thread takes at least kThreadGroups groups of series, in
// blocks of at least kBlockGroups (narrower blocks read the rows in short
// runs).
constexpr std::int64_t kThreadGroups = 8;
constexpr std::int64_t kBlockGroups = 4;
// Blocks hold about this many elements (or one unit, if more), and there
// are enough of them to share out evenly.
constexpr std::int64_t kBlock = 1 << 16;
// Lanes: at most this many series side by side in a block; at most about
// this many elements a block, whatever the layout (a few ms).
constexpr std::int64_t kWideBlock = 2048; // (workers=1)
constexpr std::int64_t kLongBlock = 1 << 23;
// Work below this runs with the GIL held: releasing it would cost more.
constexpr std::int64_t kKeepGil = 1 << 14;

int threads_for(const Plan &p, long workers)
{
    const std::int64_t elements = p.units * p.unit_elements;
    std::int64_t t = std::max<std::int64_t>(1, elements / (p.lanes ? kLaneShare : kShare));
    t = std::min<std::int64_t>(t, workers > 0 ? workers : cores());
    t = std::min<std::int64_t>(t, p.lanes ? std::max<std::int64_t>(1, p.units / kThreadGroups)
                                          : p.units);
    return static_cast<int>(std::max<std::int64_t>(t, 1));
}

// Runs every unit of the plan; false with a Python exception set when a
// signal's handler raised or a block failed.
bool execute(const Plan &p, long workers)
{
    if (p.units == 0)
        return true;
    const int threads = threads_for(p, workers);
    Job job;
    job.plan = &p;
    // Rows: blocks of about kBlock elements (at least kRows slices, stepped
    // together). Lanes: wide blocks, each row of a block streaming through.
    // Several blocks for each thread, so that one slow thread (a busy core)
    // holds up no more than its last block; all short enough to check for
    // signals between them.
    std::int64_t per;
    if (p.lanes) {
        per = threads > 1 ? std::max(kBlockGroups, p.units / (4 * threads)) : kWideBlock / kGroup;
    } else {
        per = std::max<std::int64_t>(kRows, kBlock / std::max<std::int64_t>(1, p.unit_elements));
        if (threads > 1)
            per = std::min(per, std::max<std::int64_t>(1, p.units / (4 * threads)));
    }
    per = std::max<std::int64_t>(1, std::min(per, kLongBlock / p.unit_elements));
    job.block_units = per;
    job.blocks = (p.units + per - 1) / per;
    std::fegetenv(&job.env);

    const bool finalizing = _Py_IsFinalizing();
    if (threads == 1 && (finalizing || p.units * p.unit_elements < kKeepGil)) {
        job.work();
    } else {
        Pool *shared = nullptr;
        if (threads > 1 && !finalizing) {
            shared = &pool();
            std::lock_guard<std::mutex> hold(shared->lock);
            job.helpers_wanted = threads - 1;
            shared->grow(threads - 1);
            shared->jobs.push_back(&job);
        }
        if (shared)
            shared->wake.notify_all();
        bool interrupted = false;
        PyThreadState *state = PyEval_SaveThread();
        auto checked = std::chrono::steady_clock::now();
        const auto slice = std::chrono::milliseconds(20);
        auto check_signals = [&] {
            PyEval_RestoreThread(state);
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                job.stop = true;
            }
            state = PyEval_SaveThread();
            checked = std::chrono::steady_clock::now();
        };
        // The caller takes blocks too, and checks for signals between them.
        while (job.work_one())
            if (std::chrono::steady_clock::now() - checked >= slice)
                check_signals();
        if (shared) {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->jobs.erase(std::find(shared->jobs.begin(), shared->jobs.end(), &job));
            while (job.helpers_in > 0) {
                if (shared->done.wait_for(hold, slice) == std::cv_status::timeout && !interrupted) {
                    hold.unlock();
                    check_signals(); // the workers finish the blocks they hold, then stop
                    hold.lock();
                }
            }
        }
        PyEval_RestoreThread(state);
        if (interrupted)
            return false;
    }
    if (job.failed) {
        PyErr_Format(PyExc_RuntimeError, "trelvane: a worker failed: %s", job.error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- buffers

// A buffer of the arguments, released on every path.
struct Buffer {
    Py_buffer view;
    bool held = false;
    ~Buffer()
    {
        if (held)
            PyBuffer_Release(&view);
    }
    bool get(PyObject *obj, int flags)
    {
        held = PyObject_GetBuffer(obj, &view, flags) == 0;
        return held;
    }
    void release()
    {
        if (held)
            PyBuffer_Release(&view);
        held = false;
    }
};

bool is_format(const Py_buffer &v, char type)
{
    const char *f = v.format ? v.format : "B";
    if (*f == '<' || *f == '=' || *f == '@')
        ++f;
    return f[0] == type && f[1] == '\0';
}

bool float_aligned(const Py_buffer &v, Py_ssize_t item)
{
    if (reinterpret_cast<std::uintptr_t>(v.buf) % item)
        return false;
    for (int d = 0; d < v.ndim; ++d)
        if (v.strides[d] % item)
            return false;
    return true;
}

// The bytes a buffer spans: [lo, hi).
void span(const Py_buffer &v, const char *&lo, const char *&hi)
{
    lo = hi = static_cast<const char *>(v.buf);
    for (int d = 0; d < v.ndim; ++d) {
        if (v.shape[d] == 0) {
            hi = lo;
            return;
        }
        const Py_ssize_t extent = (v.shape[d] - 1) * v.strides[d];
        (extent < 0 ? lo : hi) += extent;
    }
    hi += v.itemsize;
}

// Fills the plan for arrays of equal shapes with slices along axis.
void make_plan(Plan &p, const Py_buffer &s, const Py_buffer &a, const Py_buffer &o,
               const Py_buffer *r, int axis, bool resume)
{
    const int n = s.ndim;
    auto f = [](const Py_buffer &v, int d) {
        return static_cast<std::ptrdiff_t>(v.strides[d] / 4);
    };
    p.base.series = static_cast<const float *>(s.buf);
    p.base.alpha = static_cast<const float *>(a.buf);
    p.base.out = static_cast<float *>(o.buf);
    p.base.length = s.shape[axis];
    p.base.series_step = f(s, axis);
    p.base.alpha_step = f(a, axis);
    p.base.out_step = f(o, axis);
    p.base.running = r ? static_cast<double *>(r->buf) : nullptr;
    p.base.resume = resume;
    p.unit_elements = std::max<std::int64_t>(1, p.base.length);
    // The running values have the shape without axis.
    auto rs = [&](int d) -> std::ptrdiff_t {
        if (!r)
            return 0;
        return static_cast<std::ptrdiff_t>(r->strides[d < axis ? d : d - 1] / 8);
    };
    std::int64_t units = 1;
    for (int d = 0; d < n; ++d)
        if (d != axis)
            units *= s.shape[d];
    // Time-major: series side by side in every array, and the slices not
    // contiguous themselves (else one slice at a time reads best).
    int lane_dim = -1;
    const bool rows = p.base.series_step == 1 && p.base.out_step == 1;
    if (!rows && p.base.length > 0)
        for (int d = n - 1; d >= 0; --d)
            if (d != axis && s.shape[d] >= kGroup && f(s, d) == 1 && f(o, d) == 1 &&
                (f(a, d) == 1 || f(a, d) == 0)) {
                lane_dim = d;
                break;
            }
    p.dims = 0;
    for (int d = 0; d < n; ++d) {
        if (d == axis || d == lane_dim || s.shape[d] == 1)
            continue;
        p.shape[p.dims] = s.shape[d];
        p.s_stride[p.dims] = f(s, d);
        p.a_stride[p.dims] = f(a, d);
        p.o_stride[p.dims] = f(o, d);
        p.r_stride[p.dims] = rs(d);
        ++p.dims;
    }
    if (lane_dim >= 0) {
        p.lanes = true;
        p.alpha_lane = f(a, lane_dim);
        p.running_lane = rs(lane_dim);
        p.lane_count = s.shape[lane_dim];
        const auto line = reinterpret_cast<std::uintptr_t>(o.buf) % 64;
        p.shift = line % 4 ? 0 : static_cast<std::int64_t>(line / 4);
        p.groups = (p.lane_count + p.shift + kGroup - 1) / kGroup;
        p.units = units / p.lane_count * p.groups;
        p.unit_elements *= kGroup;
    } else {
        p.units = units;
    }
}

long workers_of(PyObject *w) // None: 0; else at least 1 (an error: PyErr_Occurred)
{
    if (w == nullptr || w == Py_None)
        return 0;
    const long n = PyLong_AsLong(w);
    return n == -1 && PyErr_Occurred() ? 0 : std::max(1L, n);
}

// ---------------------------------------------------------------- run()

PyObject *run(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs < 5 || nargs > 7) {
        PyErr_SetString(PyExc_TypeError,
                        "run(series, alpha, out, axis, workers, running=None, resume=False)");
        return nullptr;
    }
    Buffer s, a, o, r;
    if (!s.get(args[0], PyBUF_RECORDS_RO) || !a.get(args[1], PyBUF_RECORDS_RO) ||
        !o.get(args[2], PyBUF_RECORDS))
        return nullptr;
    PyObject *running = nargs > 5 ? args[5] : Py_None;
    const bool resume = nargs > 6 && PyObject_IsTrue(args[6]) == 1;
    if (running != Py_None && !r.get(running, PyBUF_RECORDS))
        return nullptr;
    const int axis = PyLong_AsLong(args[3]);
    const long workers = workers_of(args[4]);
    if (PyErr_Occurred())
        return nullptr;
    const Py_buffer &sv = s.view, &av = a.view, &ov = o.view;
    bool fine = sv.ndim >= 1 && sv.ndim <= kMaxDims && av.ndim == sv.ndim && ov.ndim == sv.ndim &&
                axis >= 0 && axis < sv.ndim && is_format(sv, 'f') && is_format(av, 'f') &&
                is_format(ov, 'f') && sv.itemsize == 4 && av.itemsize == 4 && ov.itemsize == 4 &&
                float_aligned(sv, 4) && float_aligned(av, 4) && float_aligned(ov, 4);
    for (int d = 0; fine && d < sv.ndim; ++d)
        fine = av.shape[d] == sv.shape[d] && ov.shape[d] == sv.shape[d];
    if (fine && r.held) {
        fine = is_format(r.view, 'd') && r.view.itemsize == 8 && r.view.ndim == sv.ndim - 1 &&
               float_aligned(r.view, 8);
        for (int d = 0, k = 0; fine && d < sv.ndim; ++d)
            if (d != axis)
                fine = r.view.shape[k++] == sv.shape[d];
    }
    if (!fine) {
        PyErr_SetString(PyExc_ValueError,
                        "trelvane._engine.run: arrays not as the argument rules give them");
        return nullptr;
    }
    if (resume && !r.held) {
        PyErr_SetString(PyExc_ValueError, "trelvane._engine.run: resume needs the running values");
        return nullptr;
    }
    Plan p;
    make_plan(p, sv, av, ov, r.held ? &r.view : nullptr, axis, resume);
    if (!execute(p, workers))
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- smooth()

PyObject *fallback = nullptr;     // trelvane._rules.smooth
PyObject *ndarray_type = nullptr; // numpy.ndarray, once numpy is imported
PyObject *numpy_empty = nullptr, *numpy_float32 = nullptr;
PyObject *float32_type = nullptr; // numpy.float32, the scalar type
PyObject *array_type = nullptr;   // array.array
PyObject *array_zero = nullptr;   // array('f', [0.0]): * n gives n floats
PyObject *str_out, *str_axis, *str_workers;
Py_ssize_t max_length = 2147483647;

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

// The kinds of data that the native call takes itself: exact types only
// (a subclass, e.g. a masked array, goes to the rules).
bool plain(PyObject *obj)
{
    return reinterpret_cast<PyObject *>(Py_TYPE(obj)) == array_type ||
           Py_IS_TYPE(obj, &PyMemoryView_Type) || is_numpy_array(obj);
}

// d rounded to float32, to nearest, ties to even, by integer steps on its
// bits: the same whatever the caller's rounding mode or FTZ/DAZ (a cast
// would follow them), as the rules' nearest_float32 then a float32 of it.
// NaN keeps its sign and the top of its payload, made quiet (as a
// conversion does); beyond float32 is infinity; below half the least
// subnormal is zero, of d's sign.
std::uint32_t nearest_float32_bits(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    const std::uint32_t sign = static_cast<std::uint32_t>(b >> 32) & 0x80000000u;
    const int biased = static_cast<int>(b >> 52) & 0x7ff;
    const std::uint64_t fraction = b & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff)
        return sign | 0x7f800000u |
               (fraction ? 0x400000u | static_cast<std::uint32_t>(fraction >> 29) : 0);
    if (biased == 0) // zero or a double subnormal: far below float32's least
        return sign;
    const int e = biased - 1023; // d = significand * 2**(e - 52)
    if (e > 127)
        return sign | 0x7f800000u;
    const std::uint64_t significand = (std::uint64_t{1} << 52) | fraction;
    // The bits dropped: 29 for a normal float32, more below 2**-126, where
    // the result counts units of 2**-149.
    const int drop = e >= -126 ? 29 : -97 - e;
    if (drop > 53) // below 2**-150: less than half the least subnormal
        return sign;
    std::uint64_t kept = significand >> drop;
    const std::uint64_t rest = significand & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (kept & 1)))
        ++kept; // a carry out of the significand steps the exponent (to infinity from the top)
    if (e < -126)
        return sign | static_cast<std::uint32_t>(kept);
    return sign | ((static_cast<std::uint32_t>(e + 127) << 23) +
                   static_cast<std::uint32_t>(kept - (1u << 23)));
}

// alpha as one factor for every element, as the rules' fixed_factor gives
// it: an exact float, an exact int of at most 2**53 in magnitude (not bool,
// which the rules refuse) or a numpy.float32 scalar (read through its
// buffer). False for anything else, and for anything it is not sure of,
// with no exception set: the rules decide those.
bool fixed_factor(PyObject *alpha, float &factor)
{
    std::uint32_t bits;
    if (PyFloat_CheckExact(alpha)) {
        bits = nearest_float32_bits(PyFloat_AS_DOUBLE(alpha));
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
        const bool fine = v.ndim == 0 && v.itemsize == 4 && v.len == 4 && is_format(v, 'f');
        if (fine)
            std::memcpy(&bits, v.buf, sizeof bits);
        PyBuffer_Release(&v);
        if (!fine)
            return false; // (a signalling NaN: the arithmetic makes it quiet, as float() does)
    } else {
        return false;
    }
    std::memcpy(&factor, &bits, sizeof factor);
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

PyObject *to_rules(PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    if (fallback == nullptr) {
        PyErr_SetString(PyExc_RuntimeError,
                        "trelvane._engine: the package did not set its argument rules");
        return nullptr;
    }
    return PyObject_Vectorcall(fallback, args, nargsf, kwnames);
}

PyObject *smooth(PyObject *, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs < 2 || nargs > 3)
        return to_rules(args, nargsf, kwnames);
    PyObject *series = args[0], *alpha = args[1], *out = nargs == 3 ? args[2] : nullptr;
    PyObject *axis = nullptr, *workers = nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, k), *value = args[nargs + k];
        if (same_name(name, str_axis))
            axis = value;
        else if (same_name(name, str_workers))
            workers = value;
        else if (same_name(name, str_out) && out == nullptr)
            out = value;
        else
            return to_rules(args, nargsf, kwnames);
    }
    if (out == Py_None)
        out = nullptr;
    // axis: 0 or -1 of one dimension; workers: None or at least 1.
    if (axis) {
        if (!PyLong_CheckExact(axis))
            return to_rules(args, nargsf, kwnames);
        const long a = PyLong_AsLong(axis);
        if (a != 0 && a != -1) {
            PyErr_Clear();
            return to_rules(args, nargsf, kwnames);
        }
    }
    if (workers && workers != Py_None) {
        if (!PyLong_CheckExact(workers))
            return to_rules(args, nargsf, kwnames);
        const long w = PyLong_AsLong(workers);
        if (w < 1) {
            PyErr_Clear();
            return to_rules(args, nargsf, kwnames);
        }
    }
    // One number for alpha: read for every element with stride 0.
    float factor;
    const bool fixed = fixed_factor(alpha, factor);
    if (!plain(series) || (!fixed && !plain(alpha)) || (out && !plain(out)))
        return to_rules(args, nargsf, kwnames);
    Buffer s, a, o;
    if (!s.get(series, PyBUF_STRIDES | PyBUF_FORMAT) ||
        (!fixed && !a.get(alpha, PyBUF_STRIDES | PyBUF_FORMAT)) ||
        (out && !o.get(out, PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE))) {
        PyErr_Clear();
        return to_rules(args, nargsf, kwnames);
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
    bool fine = one_d_floats(s.view) && one_d_floats(av) && av.shape[0] == n && n <= max_length;
    if (fine && out) {
        fine = one_d_floats(o.view) && o.view.shape[0] == n && (n < 2 || o.view.strides[0] == 4);
        // Exactly the same elements, or none in common (else the rules copy).
        const char *olo, *ohi;
        span(o.view, olo, ohi);
        for (const Py_buffer *in : {static_cast<const Py_buffer *>(&s.view), &av}) {
            const char *lo, *hi;
            span(*in, lo, hi);
            const bool same =
                in->buf == o.view.buf && (n < 2 || in->strides[0] == o.view.strides[0]);
            if (fine && !same && lo < ohi && olo < hi)
                fine = false;
        }
    }
    if (!fine) {
        s.release();
        a.release();
        o.release();
        return to_rules(args, nargsf, kwnames);
    }
    PyObject *result;
    if (out) {
        result = out;
        Py_INCREF(result);
    } else {
        if (is_numpy_array(series)) {
            PyObject *length = PyLong_FromSsize_t(n);
            if (!length)
                return nullptr;
            PyObject *call[] = {length, numpy_float32};
            result = PyObject_Vectorcall(numpy_empty, call, 2, nullptr);
            Py_DECREF(length);
        } else {
            PyObject *length = PyLong_FromSsize_t(n);
            result = length ? PyNumber_Multiply(array_zero, length) : nullptr;
            Py_XDECREF(length);
        }
        if (!result || !o.get(result, PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE)) {
            Py_XDECREF(result);
            return nullptr;
        }
    }
    Plan p;
    make_plan(p, s.view, av, o.view, nullptr, 0, false);
    if (!execute(p, 1)) {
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
    const char *doc = PyUnicode_AsUTF8(args[1]);
    if (!doc)
        return nullptr;
    if (public_smooth.ml_doc == nullptr)
        public_smooth.ml_doc = strdup(doc); // kept for the life of the process
    Py_INCREF(args[0]);
    Py_XSETREF(fallback, args[0]);
    return PyCFunction_NewEx(&public_smooth, self, nullptr);
}

PyObject *set_max_length(PyObject *, PyObject *arg)
{
    const Py_ssize_t previous = max_length;
    const Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    max_length = n;
    return PyLong_FromSsize_t(previous);
}

PyObject *set_kernels(PyObject *, PyObject *arg)
{
    if (arg != Py_None) {
        const char *name = PyUnicode_AsUTF8(arg);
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
    fail_at_block = b;
    Py_RETURN_NONE;
}

PyObject *threads_of(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    // (shape, axis, workers) -> the threads a call on C-ordered arrays would use
    if (nargs != 3)
        return PyErr_Format(PyExc_TypeError, "_threads(shape, axis, workers)");
    PyObject *shape = args[0];
    if (!PyTuple_Check(shape))
        return PyErr_Format(PyExc_TypeError, "shape must be a tuple");
    const int n = static_cast<int>(PyTuple_GET_SIZE(shape));
    if (n < 1 || n > kMaxDims)
        return PyErr_Format(PyExc_ValueError, "1 to %d dimensions", kMaxDims);
    Py_ssize_t sh[kMaxDims], st[kMaxDims];
    Py_ssize_t stride = 4;
    for (int d = n - 1; d >= 0; --d) {
        sh[d] = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape, d));
        st[d] = stride;
        stride *= sh[d];
    }
    const long workers = workers_of(args[2]);
    long axis = PyLong_AsLong(args[1]);
    if (PyErr_Occurred())
        return nullptr;
    if (axis < 0)
        axis += n;
    if (axis < 0 || axis >= n)
        return PyErr_Format(PyExc_ValueError, "axis out of range");
    Py_buffer v{};
    static float dummy;
    v.buf = &dummy;
    v.ndim = n;
    v.shape = sh;
    v.strides = st;
    v.itemsize = 4;
    Plan p;
    make_plan(p, v, v, v, nullptr, static_cast<int>(axis), false);
    return PyLong_FromLong(p.units ? threads_for(p, workers) : 1);
}

PyMethodDef methods[] = {
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run)), METH_FASTCALL,
     "run(series, alpha, out, axis, workers, running=None, resume=False)\n--\n\n"
     "Every slice along axis of arrays that the argument rules have checked."},
    {"_set_rules", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_rules)),
     METH_FASTCALL,
     "_set_rules(rules, doc): sets the rules; returns the public smooth() with doc."},
    {"_set_max_length", set_max_length, METH_O,
     "Sets the longest series smooth() takes itself; returns the last."},
    {"_kernels", set_kernels, METH_O,
     "_kernels(name or None): the kernels in use ('baseline' or 'avx2'), after choosing name."},
    {"_fail_at_block", set_fail_at_block, METH_O, "Tests: block n of each call fails (-1: none)."},
    {"_threads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(threads_of)),
     METH_FASTCALL,
     "_threads(shape, axis, workers): the threads a call on a C-ordered array of shape would use."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "trelvane._engine",
                      "The native engine of trelvane (see trelvane._rules for the argument rules).",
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
    if (!use_kernels(cpu_has_avx2() ? "avx2" : "baseline"))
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
    if (!array_zero || !str_out || !str_axis || !str_workers)
        return nullptr;
    return PyModule_Create(&module);
}
