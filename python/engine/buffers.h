// The buffers of a call's arguments, as the glue reads them: held and
// released, their format, alignment and extent, and the plan's View of
// them.
#pragma once

#include <cstdint>

#include "glue.h"
#include "plan.h"

namespace trelvane_engine {

// A buffer of the arguments, released on every path (but not by a thread
// ended without the GIL).
struct Buffer {
    Py_buffer view;
    bool held = false;
    ~Buffer()
    {
        if (!gil_given_up)
            release();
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

inline bool is_format(const Py_buffer &v, char type)
{
    const char *f = v.format ? v.format : "B";
    if (*f == '<' || *f == '=' || *f == '@')
        ++f;
    return f[0] == type && f[1] == '\0';
}

inline bool empty(const Py_buffer &v)
{
    for (int d = 0; d < v.ndim; ++d)
        if (v.shape[d] == 0)
            return true;
    return false;
}

// Every element at a multiple of item bytes (trivially so when there is
// none: an empty buffer may point anywhere).
inline bool float_aligned(const Py_buffer &v, Py_ssize_t item)
{
    if (empty(v))
        return true;
    if (reinterpret_cast<std::uintptr_t>(v.buf) % item)
        return false;
    for (int d = 0; d < v.ndim; ++d)
        if (v.strides[d] % item)
            return false;
    return true;
}

// The bytes a buffer spans: [lo, hi).
inline void span(const Py_buffer &v, const char *&lo, const char *&hi)
{
    lo = hi = static_cast<const char *>(v.buf);
    if (empty(v))
        return;
    for (int d = 0; d < v.ndim; ++d) {
        const Py_ssize_t extent = (v.shape[d] - 1) * v.strides[d];
        (extent < 0 ? lo : hi) += extent;
    }
    hi += v.itemsize;
}

inline View view_of(const Py_buffer &b)
{
    View v;
    v.data = b.buf;
    v.ndim = b.ndim;
    for (int d = 0; d < b.ndim; ++d) {
        v.shape[d] = b.shape[d];
        v.strides[d] = b.strides[d];
    }
    return v;
}

inline Plan plan_of(const Py_buffer &s, const Py_buffer &a, const Py_buffer &o, const Py_buffer *r,
             int axis, bool resume, bool skipna)
{
    const View running = r ? view_of(*r) : View{};
    return make_plan(view_of(s), view_of(a), view_of(o), r ? &running : nullptr, axis, resume,
                     skipna);
}

} // namespace trelvane_engine
