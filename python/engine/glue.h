// What the glue's files share (module.cpp, hooks.cpp, buffers.h): the
// kernels in use, the longest series smooth() takes itself, the workers
// argument read, whether this thread has given the GIL up, and the private
// functions for tests.
#pragma once

#include "compat.h"
#include "kernels.h"

namespace trelvane_engine {

extern Kernels kernels;
extern const char *kernels_name;
extern Py_ssize_t max_length;
bool use_kernels(const char *name);

// workers: None is 0 (no limit); any int is an upper bound of at least 1,
// an int beyond a long the largest long. -1 with an exception set for
// anything else.
long workers_of(PyObject *w);

// Whether this thread has given the GIL up. A thread that takes it back
// while the interpreter shuts down is ended there, unwinding its frames
// without the GIL: nothing may then touch a Python object.
extern thread_local bool gil_given_up;

// The module's private functions for tests (hooks.cpp).
extern PyMethodDef test_hooks[];

} // namespace trelvane_engine
