#include "pool.h"

#include "sizing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace trelvane_engine {

namespace {

using Clock = std::chrono::steady_clock;

// Pool threads spin this long for the next call before they sleep.
constexpr auto kSpin = std::chrono::microseconds(200);
// Their stacks: the kernels need a few KiB.
constexpr std::size_t kStack = 256 * 1024;

std::atomic<std::int64_t> failing_block{-1};
std::atomic<int> thread_limit{-1};

// Waits while word holds value (or until woken); wakes one waiter.
void futex_wait(std::atomic<std::uint32_t> &word, std::uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}
void futex_wake(std::atomic<std::uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

int usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

int threads_for(const Plan &p, long workers)
{
    // (The cores are a system call: not for the calls too small for threads.)
    const int t = threads_for(p, workers, INT_MAX);
    return t > 1 ? threads_for(p, workers, usable_cores()) : t;
}

// ---------------------------------------------------------------- a call's work

// One participant's blocks, front and back packed in one word: the owner
// takes the front, others the back. Its units start at unit, its blocks
// (numbered through the call) at block.
struct alignas(64) Part {
    std::atomic<std::uint64_t> range{0};
    std::int64_t unit = 0, block = 0, end = 0;
};

constexpr std::uint64_t pack(std::uint64_t front, std::uint64_t back)
{
    return front | back << 32;
}

struct Job {
    explicit Job(int capacity) : part(new Part[capacity]) {}

    Plan plan;
    Kernels kernels{};
    Layout layout;
    int parts = 1;
    std::unique_ptr<Part[]> part;
    std::fenv_t env;

    std::atomic<std::int64_t> left{0}; // blocks not yet done
    std::atomic<bool> stopped{false};
    std::atomic<bool> failed{false};
    char error[200] = {0};
    std::atomic<int> flags{0}; // raised on pool threads

    // Pool threads look at these before anything else of a job.
    std::atomic<std::uint32_t> generation{0};
    std::atomic<bool> open{false};
    std::atomic<int> inside{0};

    void lay_out(const Plan &p, const Kernels &k, int participants);
    // A block of part i: its front (the owner's) or its back; -1: none.
    std::int64_t take_from(int i, bool back);
    // A block (own part first, then the others'), and its part in from.
    std::int64_t take(int i, int &from);
    void run_block(int from, std::int64_t b);
    void work(int i); // until no block is left to take
    void fail(const char *why);
};

void Job::lay_out(const Plan &p, const Kernels &k, int participants)
{
    plan = p;
    kernels = k;
    layout = trelvane_engine::lay_out(p, participants);
    parts = layout.parts;
    std::int64_t blocks = 0;
    for (int i = 0; i < parts; ++i) {
        const std::int64_t n = layout.part_blocks(i);
        part[i].unit = layout.part_start(i);
        part[i].end = layout.part_start(i + 1);
        part[i].block = blocks;
        part[i].range.store(
            pack(static_cast<std::uint64_t>(blocks), static_cast<std::uint64_t>(blocks + n)),
            std::memory_order_relaxed);
        blocks += n;
    }
    left.store(blocks, std::memory_order_relaxed);
    stopped.store(false, std::memory_order_relaxed);
    failed.store(false, std::memory_order_relaxed);
    flags.store(0, std::memory_order_relaxed);
    error[0] = 0;
    std::fegetenv(&env);
}

std::int64_t Job::take_from(int i, bool back)
{
    std::uint64_t r = part[i].range.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t front = r & 0xffffffffu, end = r >> 32;
        if (front >= end)
            return -1;
        const std::uint64_t rest = back ? pack(front, end - 1) : pack(front + 1, end);
        if (part[i].range.compare_exchange_weak(r, rest, std::memory_order_acq_rel))
            return static_cast<std::int64_t>(back ? end - 1 : front);
    }
}

std::int64_t Job::take(int i, int &from)
{
    if (stopped.load(std::memory_order_relaxed))
        return -1;
    from = i;
    std::int64_t b = take_from(i, false);
    for (int k = 1; b < 0 && k < parts; ++k)
        b = take_from(from = (i + k) % parts, true);
    return b;
}

void Job::fail(const char *why)
{
    if (!failed.exchange(true))
        std::snprintf(error, sizeof error, "%s", why);
    stopped.store(true);
}

void Job::run_block(int from, std::int64_t b)
{
    const Part &owner = part[from];
    const std::int64_t first = owner.unit + (b - owner.block) * layout.per;
    if (b == failing_block.load(std::memory_order_relaxed))
        fail("a test asked a block to fail");
    else
        run_units(plan, kernels, first, std::min(owner.end, first + layout.per));
    left.fetch_sub(1, std::memory_order_acq_rel);
}

void Job::work(int i)
{
    int from;
    for (std::int64_t b; (b = take(i, from)) >= 0;)
        run_block(from, b);
}

// ---------------------------------------------------------------- the pool

// Pool threads, kept for the life of the process (they may outlive every
// Python object). It serves one call at a time, through its one job; a call
// that finds it busy runs on its caller alone. Each thread waits on a
// ticket of its own, so that a call wakes only the threads it takes.
struct alignas(64) Seat {
    std::atomic<std::uint32_t> ticket{0}; // the generation of the job it is called to
    std::atomic<bool> asleep{false};
};

struct Pool {
    explicit Pool(int capacity) : job(capacity), capacity(capacity), seat(new Seat[capacity]) {}
    pid_t pid = getpid();
    Job job;
    const int capacity;           // participants, the caller included
    std::unique_ptr<Seat[]> seat; // seat i: pool thread i (0 is the caller's)
    std::atomic<bool> busy{false};
    std::uint32_t generation = 0; // of the last job posted (by the caller that holds busy)

    std::mutex grow_lock;
    std::atomic<int> threads{0};

    void serve(int i);
    void wait_past(Seat &s, std::uint32_t seen);
    void grow(int wanted);
    void post();
};

void Pool::wait_past(Seat &s, std::uint32_t seen)
{
    const auto until = Clock::now() + kSpin;
    for (int k = 0; s.ticket.load(std::memory_order_acquire) == seen; ++k) {
        relax();
        if (k % 64 == 63 && Clock::now() >= until) {
            s.asleep.store(true);
            while (s.ticket.load() == seen)
                futex_wait(s.ticket, seen);
            s.asleep.store(false);
            return;
        }
    }
}

void Pool::serve(int i)
{
    Seat &s = seat[i];
    std::uint32_t seen = 0;
    for (;;) {
        wait_past(s, seen);
        seen = s.ticket.load(std::memory_order_acquire);
        job.inside.fetch_add(1);
        if (job.open.load() && job.generation.load() == seen && i < job.parts) {
            std::fenv_t own;
            std::fegetenv(&own);
            std::fesetenv(&job.env);
            std::feclearexcept(FE_ALL_EXCEPT);
            job.work(i);
            job.flags.fetch_or(std::fetestexcept(FE_ALL_EXCEPT));
            std::fesetenv(&own);
            job.inside.fetch_sub(1);
            // A core shared with another process: let it run here, between
            // calls, where this thread holds no block (the others take its
            // part meanwhile), rather than at the end of this thread's time
            // slice, in the middle of a block that the call then waits on
            // for the other's whole slice.
            sched_yield();
            continue;
        }
        job.inside.fetch_sub(1);
    }
}

void Pool::post()
{
    const std::uint32_t next = ++generation;
    job.generation.store(next);
    job.open.store(true);
    for (int i = 1; i < job.parts; ++i) {
        seat[i].ticket.store(next, std::memory_order_seq_cst);
        if (seat[i].asleep.load())
            futex_wake(seat[i].ticket);
    }
}

struct Start {
    Pool *pool;
    int index;
};

void *thread_main(void *arg)
{
    const Start start = *static_cast<Start *>(arg);
    delete static_cast<Start *>(arg);
    start.pool->serve(start.index);
    return nullptr;
}

void Pool::grow(int wanted)
{
    wanted = std::min(wanted, capacity - 1);
    if (threads.load() >= wanted)
        return;
    std::lock_guard<std::mutex> hold(grow_lock);
    // No signal is ever delivered to a pool thread: they start with all
    // blocked, and Python's handlers run on its own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(kStack, PTHREAD_STACK_MIN));
    for (int n = threads.load(); n < wanted; ++n) {
        const int limit = thread_limit.load();
        Start *start = new (std::nothrow) Start{this, n + 1};
        pthread_t id;
        const int refused = !start ? ENOMEM
                            : limit >= 0 && n >= limit
                                ? EAGAIN // as the system would
                                : pthread_create(&id, &attr, thread_main, start);
        if (refused) {
            delete start;
            break; // the threads there are do the work
        }
        threads.store(n + 1);
    }
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Pool *the_pool = nullptr; // never destroyed: its threads may outlive every Python object
std::mutex pool_lock;

// This process's pool (after fork(), the parent's is left as it is: its
// threads and perhaps its locks are the parent's).
Pool *pool_here()
{
    std::lock_guard<std::mutex> hold(pool_lock);
    if (the_pool == nullptr || the_pool->pid != getpid())
        the_pool = new (std::nothrow) Pool(std::max(1, usable_cores()));
    return the_pool;
}

// ---------------------------------------------------------------- a run

Run::Run(const Plan &p, const Kernels &k, int threads)
    : job_(nullptr), pool_(nullptr), pid_(getpid())
{
    if (threads > 1) {
        Pool *pool = pool_here();
        bool idle = false;
        if (pool && pool->busy.compare_exchange_strong(idle, true)) {
            pool->grow(threads - 1);
            const int helpers = std::min(threads - 1, pool->threads.load());
            if (helpers > 0) {
                pool_ = pool;
                job_ = &pool->job;
                job_->lay_out(p, k, helpers + 1);
                pool->post();
                return;
            }
            pool->busy.store(false);
        }
    }
    job_ = new Job(1);
    job_->lay_out(p, k, 1);
}

Run::~Run()
{
    if (!over_) {
        stop();
        finish();
    }
    if (!pool_)
        delete job_;
}

void Run::stop()
{
    job_->stopped.store(true);
}

const char *Run::error() const
{
    return job_->failed.load() ? job_->error : nullptr;
}

bool Run::work(std::chrono::nanoseconds budget)
{
    if (over_)
        return true;
    if (pool_ && getpid() != pid_) {
        // A fork during the call: the blocks of the parent's pool threads
        // are not done here, and never will be. (The child's copy of the
        // pool is left as it is; its next call starts a pool of its own.)
        job_->fail("the process forked during the call, and its threads stayed in the parent");
        over_ = true;
        return true;
    }
    const auto until = Clock::now() + budget;
    int from;
    for (std::int64_t b; (b = job_->take(0, from)) >= 0;) {
        job_->run_block(from, b);
        if (Clock::now() >= until)
            return false;
    }
    // Nothing left to take: the others finish the blocks they hold.
    for (int k = 0; job_->left.load(std::memory_order_acquire) > 0 && !job_->stopped.load(); ++k) {
        relax();
        if (k % 64 == 63) {
            if (Clock::now() >= until)
                return false;
            if (k > 4096)
                sched_yield();
        }
    }
    finish();
    return true;
}

void Run::finish()
{
    over_ = true;
    if (!pool_ || getpid() != pid_)
        return;
    Job &job = *job_;
    job.open.store(false);
    for (int k = 0; job.inside.load() > 0; ++k) {
        relax();
        if (k > 4096)
            sched_yield();
    }
    const int raised = job.flags.load() & ~std::fetestexcept(FE_ALL_EXCEPT);
    if (raised)
        std::feraiseexcept(raised);
    pool_->busy.store(false);
}

const char *run_here(const Plan &p, const Kernels &k)
{
    if (failing_block.load(std::memory_order_relaxed) == 0)
        return "a test asked a block to fail";
    run_units(p, k, 0, p.units);
    return nullptr;
}

void fail_at_block(std::int64_t n)
{
    failing_block.store(n);
}

void refuse_threads_beyond(int n)
{
    thread_limit.store(n);
}

int pool_threads()
{
    std::lock_guard<std::mutex> hold(pool_lock);
    return the_pool && the_pool->pid == getpid() ? the_pool->threads.load() : 0;
}

} // namespace trelvane_engine
