// The engine's threads: a pool kept from call to call, and the run of one
// call's plan on the calling thread and some of the pool's.
//
// Every participant has a part of the plan's blocks (sizing.h lays them
// out), the same part of the same shape on every call (its cache lines stay
// on its core), which it takes from the front; one that runs out takes
// blocks from the back of another's part, so a slow thread (a busy core)
// holds up no more than the blocks it has begun. Pool threads spin for a while after a call, then
// sleep. Each works under the caller's floating-point environment, and the
// exception flags it raises reach the caller.
//
// Nothing here waits on a thread that is gone: the pool of a forked child
// is a new one, a thread that the system refuses is done without, and a
// run never outlives its pool threads' work in the caller's arrays.
#pragma once

#include <chrono>
#include <cstdint>

#include <sys/types.h>

#include "plan.h"

namespace trelvane_engine {

// The cores this process may use (its CPU affinity mask), at least 1.
int usable_cores();

// The threads for a call on p (sizing.h's, within the usable cores).
int threads_for(const Plan &p, long workers);

// Every unit of p on the calling thread, as one block (block 0); why it
// failed, or null. For calls too small for threads.
const char *run_here(const Plan &p, const Kernels &k);

struct Job;
struct Pool;

class Run {
  public:
    // Starts p on up to threads threads (fewer when the pool is busy with
    // another call or the system refuses threads).
    Run(const Plan &p, const Kernels &k, int threads);
    // Stops a run not finished, and returns once no pool thread is inside it.
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Works on the call on the calling thread for about budget; true once
    // it is over (every block done, or stopped) with no pool thread inside.
    bool work(std::chrono::nanoseconds budget);
    // No more blocks are begun.
    void stop();

    // Why the call failed: a block's error, or a fork during the call (the
    // child has none of the pool threads that held blocks); null if not.
    const char *error() const;

  private:
    void finish();
    Job *job_;
    Pool *pool_; // null: the caller alone
    pid_t pid_;
    bool over_ = false;
};

// Tests: block n of every call fails (-1: none); the pool starts no thread
// beyond n (-1: no limit), as if the system refused it.
void fail_at_block(std::int64_t n);
void refuse_threads_beyond(int n);
// The pool's threads in this process (for tests).
int pool_threads();

} // namespace trelvane_engine
