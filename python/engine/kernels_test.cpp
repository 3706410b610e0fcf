// The engine without Python (so that cross builds run it under their
// emulator, sanitized builds with their sanitizers), against the library's
// function. The kernels: every kernel set this machine has, series one by
// one, kRows at a time and in pairs (strided and contiguous), as lanes
// (contiguous), and side by side (a factor per series and one for all),
// whole and resumed in two chunks, under the four rounding modes, on values
// with specials among them. The plan and the pool: every axis of 3-D arrays
// in any layout on 1 to 16 threads, the caller's rounding mode and exception
// flags, threads refused, callers at once, a failing block, a fork during a
// call; which views overlap themselves. skipna: the same, against the
// function on the numbers alone. Any NaN matches any NaN.
#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Trelvane.h"
#include "float32.h"
#include "kernels.h"
#include "plan.h"
#include "pool.h"

using namespace trelvane_engine;

namespace {

std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
bool same(float a, float b)
{
    const bool nan_a = (bits(a) & 0x7fffffffu) > 0x7f800000u,
               nan_b = (bits(b) & 0x7fffffffu) > 0x7f800000u;
    return nan_a ? nan_b : bits(a) == bits(b);
}
float from_bits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

int failures = 0;

void expect(bool ok, const char *what, const char *kernels, const char *mode, long at)
{
    if (!ok && failures++ < 20)
        std::printf("FAIL %s, kernels %s, %s, at %ld\n", what, kernels, mode, at);
}

// skipna's reference: the function on a series' numbers alone, each NaN
// element repeating the output before it (NaN before the first number).
void skipping(const float *x, const float *a, long T, float *out)
{
    std::vector<float> xs, as, done(T);
    for (long t = 0; t < T; ++t)
        if (x[t] == x[t]) {
            xs.push_back(x[t]);
            as.push_back(a[t]);
        }
    Trelvane(xs.data(), as.data(), static_cast<std::int32_t>(xs.size()), done.data());
    float last = from_bits(0x7fc00000);
    for (long t = 0, i = 0; t < T; ++t) {
        if (x[t] == x[t])
            last = done[i++];
        out[t] = last;
    }
}

// How skipna's series start: no skipna; every series late (its first
// quarter missing: each chunk of series starts together, and all have
// started by the second of two chunks); or some late and some not, a few
// of them past the first third (series stepped together whose starts
// differ, in either chunk).
enum class Starts { none, late, mixed };

// T x N time-major data: x[t * N + j]; the reference is the function on
// each column, copied out (skipna: skipping()).
void check(const Kernels &k, const char *name, const char *mode, std::mt19937 &rng, long T, long N,
           Starts starts = Starts::none)
{
    const bool skipna = starts != Starts::none;
    // The first element of series j that may be a number.
    auto start_of = [&](long j) -> long {
        if (starts == Starts::late)
            return T / 4;
        return j % 2 == 0 ? 0 : j % 4 == 1 ? T / 4 : T / 2;
    };
    const std::uint32_t specials[] = {0x00000001, 0x807fffff, 0x7fa00000, 0x7fc00000, 0x7f800000,
                                      0xff800000, 0x80000000, 0x00000000, 0x7f7fffff, 0x3f800000};
    std::uniform_real_distribution<float> value(-100, 100), factor(0, 1);
    std::uniform_int_distribution<int> pick(0, 19);
    std::vector<float> x(T * N), a(T * N), one(T * N), out(T * N), column(T), factors(T), want(T);
    for (long i = 0; i < T * N; ++i) {
        x[i] = pick(rng) == 0 ? from_bits(specials[rng() % 10]) : value(rng);
        a[i] = pick(rng) == 0 ? from_bits(specials[rng() % 10]) : factor(rng);
        if (skipna && (pick(rng) < 2 || i / N < start_of(i % N))) // 10% missing; late starts
            x[i] = from_bits(0x7fc00000);
    }
    if (skipna && T > 1) // a zero of either sign first, then a gap: its sign must hold
        for (long j = 0; j < N; ++j) {
            if (start_of(j) > T / 4)
                continue;
            x[(T / 4) * N + j] = j % 2 ? -0.0f : 0.0f;
            x[(T / 4 + 1) * N + j] = from_bits(0x7fc00000);
        }
    auto smooth = [skipna](const float *x, const float *a, long T, float *out) {
        if (skipna)
            skipping(x, a, T, out);
        else
            Trelvane(x, a, static_cast<std::int32_t>(T), out);
    };
    std::vector<float> reference(T * N), shared(T * N);
    for (long j = 0; j < N; ++j) {
        for (long t = 0; t < T; ++t) {
            column[t] = x[t * N + j];
            factors[t] = a[t * N + j];
        }
        smooth(column.data(), factors.data(), T, want.data());
        for (long t = 0; t < T; ++t)
            reference[t * N + j] = want[t];
        for (long t = 0; t < T; ++t)
            factors[t] = a[t * N]; // column 0's factors, for every series
        smooth(column.data(), factors.data(), T, want.data());
        for (long t = 0; t < T; ++t)
            shared[t * N + j] = want[t];
    }
    auto compare = [&](const std::vector<float> &got, const std::vector<float> &ref,
                       const char *what) {
        for (long i = 0; i < T * N; ++i)
            if (!same(got[i], ref[i])) {
                expect(false, what, name, mode, i);
                return;
            }
    };
    // One series at a time, along the strided columns; kRows at a time.
    auto slice = [&](long j, long first, long length, double *running = nullptr,
                     bool resume = false) {
        Slice s{x.data() + j + first * N,
                a.data() + j + first * N,
                out.data() + j + first * N,
                N,
                N,
                N,
                length,
                running,
                resume};
        s.skipna = skipna;
        return s;
    };
    for (long j = 0; j < N; ++j)
        k.slice(slice(j, 0, T));
    compare(out, reference, "slices, strided");
    std::fill(out.begin(), out.end(), 0.0f);
    // kRows at a time, then a pair, then one by one (as the plan steps them);
    // each slice of series j from element first on, as made by made_as
    // (strided, or contiguous below).
    auto together = [&](long first, long length, std::vector<double> *carried, auto made_as) {
        auto at = [&](long j) {
            return made_as(j, first, length, carried ? &(*carried)[j] : nullptr, first > 0);
        };
        long j = 0;
        for (; j + kRows <= N; j += kRows) {
            Slice four[kRows];
            for (int r = 0; r < kRows; ++r)
                four[r] = at(j + r);
            k.rows(four);
        }
        if (j + 2 <= N) {
            Slice two[2] = {at(j), at(j + 1)};
            k.pairs(two);
            j += 2;
        }
        for (; j < N; ++j)
            k.slice(at(j));
    };
    together(0, T, nullptr, slice);
    compare(out, reference, "rows together, strided");
    // The same in two chunks, the running values carried (so that skipna's
    // series have started when the second begins).
    std::fill(out.begin(), out.end(), 0.0f);
    std::vector<double> carried(N);
    for (int chunk = 0; chunk < 2; ++chunk)
        together(chunk ? T / 3 : 0, chunk ? T - T / 3 : T / 3, &carried, slice);
    compare(out, reference, "rows together in two chunks, strided");
    // Rows as lanes: each series contiguous (series j at j * T), kTileRows
    // at a time, whole, in two chunks with the running values carried, and
    // in place (out being series, then alpha).
    std::vector<float> xr(T * N), ar(T * N), outr(T * N);
    for (long i = 0; i < T * N; ++i) {
        xr[i % N * T + i / N] = x[i];
        ar[i % N * T + i / N] = a[i];
    }
    auto time_major = [&](const float *rows) { // rows (series j at j * T) as x is laid out
        std::vector<float> back(T * N);
        for (long i = 0; i < T * N; ++i)
            back[i] = rows[i % N * T + i / N];
        return back;
    };
    auto tiles = [&](const float *xs, const float *as, float *os, const char *what) {
        std::vector<double> running(N);
        const long cut = T / 3;
        for (int chunks = 1; chunks <= 2; ++chunks) {
            for (int chunk = 0; chunk < chunks; ++chunk) {
                const long first = chunk == 0 ? 0 : cut;
                const long length = chunks == 1 ? T : chunk == 0 ? cut : T - cut;
                Slice rows[kTileRows];
                long j = 0;
                for (; j < N; j += kTileRows) {
                    for (int r = 0; r < kTileRows; ++r) {
                        const long at = std::min(j + r, N - 1) * T + first;
                        rows[r] = Slice{xs + at, as + at, os + at, 1, 1, 1, length,
                                        running.data() + std::min(j + r, N - 1), first > 0};
                        rows[r].skipna = skipna;
                    }
                    if (j + kTileRows <= N)
                        k.tiles(rows);
                    else // the last ones one by one
                        for (long r = 0; j + r < N; ++r)
                            k.slice(rows[r]);
                }
            }
            compare(time_major(os), reference,
                    chunks == 1 ? what : (std::string(what) + ", in two chunks").c_str());
            if (os == xs || os == as) // in place: the inputs again for the next pass
                std::copy(os == xs ? xr.begin() : ar.begin(), os == xs ? xr.end() : ar.end(), os);
        }
    };
    tiles(xr.data(), ar.data(), outr.data(), "rows as lanes");
    // The same rows (contiguous: series j at j * T, rows of 1024 4 KiB
    // apart and skewed) kRows at a time, then a pair, then one.
    auto contiguous = [&](long j, long first, long length, double *running, bool resume) {
        Slice s{xr.data() + j * T + first, ar.data() + j * T + first, outr.data() + j * T + first,
                1, 1, 1, length, running, resume};
        s.skipna = skipna;
        return s;
    };
    for (int chunks = 1; chunks <= 2; ++chunks) {
        std::vector<double> running(N);
        for (int chunk = 0; chunk < chunks; ++chunk)
            together(chunk ? T / 3 : 0, chunks == 1 ? T : chunk ? T - T / 3 : T / 3, &running,
                     contiguous);
        compare(time_major(outr.data()), reference,
                chunks == 1 ? "rows together" : "rows together in two chunks");
    }
    std::vector<float> xi = xr, ai = ar;
    tiles(xi.data(), ar.data(), xi.data(), "rows as lanes, out being series");
    tiles(xr.data(), ai.data(), ai.data(), "rows as lanes, out being alpha");
    // Side by side, whole; and in two chunks with the running values carried.
    for (int broadcast = 0; broadcast < 2; ++broadcast) {
        const std::vector<float> &ref = broadcast ? shared : reference;
        const std::ptrdiff_t lane = broadcast ? 0 : 1;
        k.lanes(Lanes{slice(0, 0, T), lane, 0, N});
        compare(out, ref, broadcast ? "lanes, one factor for all" : "lanes");
        std::vector<double> running(N);
        const long cut = T / 3;
        k.lanes(Lanes{slice(0, 0, cut, running.data(), false), lane, 1, N});
        k.lanes(Lanes{slice(0, cut, T - cut, running.data(), cut > 0), lane, 1, N});
        compare(out, ref,
                broadcast ? "lanes in two chunks, one factor for all" : "lanes in two chunks");
    }
}

// One factor for all lanes keeps its bits, as the library's function reads
// it: -0.0 (-0 + -0 * 5 stays -0 outside rounding down) and, under FTZ, the
// smallest subnormal (1 - a rounds below 1 when rounding down).
void check_shared_factor(const Kernels &k, const char *name)
{
    struct Case {
        const char *what;
        std::uint32_t factor;
        float x0, x1;
        int mode;
        bool ftz;
    };
    const Case cases[] = {{"one factor for all, -0.0", 0x80000000u, -0.0f, 5.0f, FE_TONEAREST, false},
                          {"one factor for all, -0.0, upward", 0x80000000u, -0.0f, 5.0f, FE_UPWARD, false},
                          {"one factor for all, a subnormal", 0x00000001u, 5.0f, 7.0f, FE_DOWNWARD, false},
                          {"one factor for all, a subnormal under FTZ", 0x00000001u, 5.0f, 7.0f,
                           FE_DOWNWARD, true}};
    constexpr long T = 2, N = 37;
    for (const Case &c : cases) {
#if defined(__x86_64__) || defined(__i386__)
        const unsigned csr = __builtin_ia32_stmxcsr();
        if (c.ftz)
            __builtin_ia32_ldmxcsr(csr | 0x8000); // flush to zero
#else
        if (c.ftz)
            continue;
#endif
        std::fesetround(c.mode);
        std::vector<float> x(T * N), a(T, from_bits(c.factor)), out(T * N), want(T);
        for (long j = 0; j < N; ++j) {
            x[j] = c.x0;
            x[N + j] = c.x1;
        }
        const float column[T] = {c.x0, c.x1};
        Trelvane(column, a.data(), T, want.data());
        k.lanes(Lanes{Slice{x.data(), a.data(), out.data(), N, 1, N, T}, 0, 0, N});
        std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_ldmxcsr(csr);
#endif
        for (long i = 0; i < T * N; ++i)
            if (bits(out[i]) != bits(want[i / N])) {
                expect(false, c.what, name, "-", i);
                break;
            }
    }
}

// ---------------------------------------------------------------- plan and pool

// A C-ordered float array of shape dims, seen through a permutation of its
// dims (so that any dim may be the contiguous one).
struct Block {
    std::vector<float> data;
    View view;
};

Block block(const std::vector<std::int64_t> &dims, const std::vector<int> &order, float fill)
{
    Block b;
    std::int64_t n = 1;
    for (auto d : dims)
        n *= d;
    b.data.assign(static_cast<std::size_t>(n), fill);
    b.view.data = b.data.data();
    b.view.ndim = static_cast<int>(dims.size());
    // memory order: order[0] outermost
    std::ptrdiff_t stride = 4;
    for (int k = b.view.ndim - 1; k >= 0; --k) {
        b.view.shape[order[k]] = dims[order[k]];
        b.view.strides[order[k]] = stride;
        stride *= dims[order[k]];
    }
    return b;
}

float &at(Block &b, const std::vector<std::int64_t> &index)
{
    std::ptrdiff_t offset = 0;
    for (std::size_t d = 0; d < index.size(); ++d)
        offset += index[d] * b.view.strides[d];
    return *reinterpret_cast<float *>(static_cast<char *>(b.view.data) + offset);
}

// The reference: the library on each slice along axis, copied out.
void reference(Block &x, Block &a, Block &want, int axis)
{
    if (x.data.empty())
        return;
    const int n = x.view.ndim;
    std::vector<std::int64_t> index(n, 0);
    const std::int64_t length = x.view.shape[axis];
    std::vector<float> xs(length), as(length), os(length);
    for (;;) {
        for (std::int64_t t = 0; t < length; ++t) {
            index[axis] = t;
            xs[t] = at(x, index);
            as[t] = at(a, index);
        }
        Trelvane(xs.data(), as.data(), static_cast<std::int32_t>(length), os.data());
        for (std::int64_t t = 0; t < length; ++t) {
            index[axis] = t;
            at(want, index) = os[t];
        }
        index[axis] = 0;
        int d = n - 1;
        for (; d >= 0; --d) {
            if (d == axis)
                continue;
            if (++index[d] < x.view.shape[d])
                break;
            index[d] = 0;
        }
        if (d < 0)
            return;
    }
}

bool same_block(const Block &got, const Block &want)
{
    for (std::size_t i = 0; i < got.data.size(); ++i)
        if (!same(got.data[i], want.data[i]))
            return false;
    return true;
}

// Runs the plan to the end on up to threads threads; the error, or null.
const char *run_all(const Plan &p, const Kernels &k, int threads)
{
    static thread_local char said[200];
    Run run(p, k, threads);
    while (!run.work(std::chrono::milliseconds(5))) {
    }
    const char *e = run.error();
    if (!e)
        return nullptr;
    std::snprintf(said, sizeof said, "%s", e);
    return said;
}

void check_plans(const Kernels &k, std::mt19937 &rng)
{
    const std::vector<std::vector<std::int64_t>> shapes = {
        {3, 5, 7}, {2, 40, 33}, {64, 3, 100}, {1, 17, 1}, {5, 0, 4}, {7, 64, 64}, {40, 1, 300}};
    std::uniform_real_distribution<float> value(-100, 100), factor(0, 1);
    for (const auto &dims : shapes)
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<int> order = {0, 1, 2};
            for (int layout = 0; layout < 6;
                 ++layout, std::next_permutation(order.begin(), order.end())) {
                Block x = block(dims, order, 0), a = block(dims, order, 0),
                      want = block(dims, {0, 1, 2}, 0);
                for (auto &v : x.data)
                    v = value(rng);
                for (auto &v : a.data)
                    v = factor(rng);
                reference(x, a, want, axis);
                for (int threads : {1, 2, 3, 16}) {
                    Block out = block(dims, {0, 1, 2}, -1);
                    const Plan p = make_plan(x.view, a.view, out.view, nullptr, axis, false);
                    run_all(p, k, threads);
                    if (!same_block(out, want)) {
                        std::printf(
                            "FAIL plan: shape %ldx%ldx%ld, axis %d, layout %d, %d threads\n",
                            long(dims[0]), long(dims[1]), long(dims[2]), axis, layout, threads);
                        ++failures;
                    }
                }
            }
        }
}

// 64 series of 4096, the last one overflowing float only.
struct Overflow {
    Block x = block({64, 4096}, {0, 1}, 1), a = block({64, 4096}, {0, 1}, 0.5f),
          out = block({64, 4096}, {0, 1}, 0);
    Overflow()
    {
        at(x, {63, 0}) = 3e38f; // then 3e38 * 2 + 3e38: beyond float, not double
        at(x, {63, 1}) = -3e38f;
        at(a, {63, 1}) = -1;
    }
    Plan plan() { return make_plan(x.view, a.view, out.view, nullptr, 1, false); }
};

void check_environment(const Kernels &k)
{
    // The caller's rounding mode on every thread; flags raised on the pool's
    // threads reach the caller.
    Block x = block({64, 4096}, {0, 1}, 0), a = block({64, 4096}, {0, 1}, 0.1f),
          out = block({64, 4096}, {0, 1}, 0), want = block({64, 4096}, {0, 1}, 0);
    for (std::size_t i = 0; i < x.data.size(); ++i)
        x.data[i] = static_cast<float>(i % 1000) / 7;
    std::fesetround(FE_UPWARD);
    reference(x, a, want, 1);
    run_all(make_plan(x.view, a.view, out.view, nullptr, 1, false), k, 8);
    std::fesetround(FE_TONEAREST);
    expect(same_block(out, want), "rounding upward on threads", "-", "upward", 0);
    for (int threads : {1, 8}) {
        Overflow o;
        std::feclearexcept(FE_ALL_EXCEPT);
        run_all(o.plan(), k, threads);
        expect(std::fetestexcept(FE_OVERFLOW) != 0, "FE_OVERFLOW reaches the caller", "-",
               "nearest", threads);
        expect(std::isinf(at(o.out, {63, 1})), "overflow to inf", "-", "nearest", threads);
    }
}

bool correct_on(const Kernels &k, int threads)
{
    Overflow o;
    Block want = block({64, 4096}, {0, 1}, 0);
    reference(o.x, o.a, want, 1);
    return !run_all(o.plan(), k, threads) && same_block(o.out, want);
}

// Before anything else starts the pool: the system refuses every thread,
// then a third, then none.
void check_threads_refused(const Kernels &k)
{
    for (int limit : {0, 2, -1}) {
        refuse_threads_beyond(limit);
        expect(correct_on(k, 8), "threads refused", "-", "nearest", limit);
        expect(pool_threads() == (limit < 0 ? 7 : limit), "threads refused: the pool", "-", "-",
               pool_threads());
    }
}

void check_hostile(const Kernels &k, bool fork_allowed)
{
    expect(pool_threads() <= usable_cores() - 1, "the pool within the usable cores", "-", "-",
           pool_threads());
    // Callers at once: the pool serves one, the others run alone.
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 8; ++c)
        callers.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                Overflow o;
                Block want = block({64, 4096}, {0, 1}, 0);
                reference(o.x, o.a, want, 1);
                if (run_all(o.plan(), k, 4) || !same_block(o.out, want))
                    ++wrong;
            }
        });
    for (auto &c : callers)
        c.join();
    expect(wrong == 0, "callers at once", "-", "nearest", wrong);
    // A failing block: the run says why, and writes nothing afterwards.
    {
        Block x = block({64, 1 << 16}, {0, 1}, 1), out = block({64, 1 << 16}, {0, 1}, 0);
        fail_at_block(1);
        const char *e = run_all(make_plan(x.view, x.view, out.view, nullptr, 1, false), k, 4);
        fail_at_block(-1);
        expect(e != nullptr, "a failing block reported", "-", "-", 0);
        const std::vector<float> after = out.data;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        expect(after == out.data, "nothing written after a failure", "-", "-", 0);
    }
    if (!fork_allowed) {
        std::printf("not run here (--no-fork): a fork during a call\n");
        return;
    }
    // A fork in the middle of a threaded call: the child's call ends, with
    // an error (its pool threads stayed in the parent), and a new call in the
    // child runs on a pool of its own. (A loaded machine may finish a call
    // before the caller gets back: then it tries again.)
    {
        Block x = block({64, 1 << 16}, {0, 1}, 1), out = block({64, 1 << 16}, {0, 1}, 0);
        const Plan p = make_plan(x.view, x.view, out.view, nullptr, 1, false);
        bool caught = false;
        for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
            Run run(p, k, 8);
            if (run.work(std::chrono::nanoseconds(1))) // one block, then back here
                continue;
            caught = true;
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                alarm(20);
                while (!run.work(std::chrono::milliseconds(5))) {
                }
                int status = run.error() ? 0 : 1;
                if (run_all(p, k, 8))
                    status |= 2;
                _exit(status);
            }
            while (!run.work(std::chrono::milliseconds(5))) {
            }
            int status = -1;
            waitpid(child, &status, 0);
            expect(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a fork during a call", "-", "-",
                   WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
        }
        expect(caught, "a call still running when it forks", "-", "-", 0);
    }
}

void check_distinct()
{
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::ptrdiff_t> strides;
        bool distinct;
    };
    const Case cases[] = {
        {{10}, {4}, true},       {{10}, {0}, false},       {{10}, {-4}, true},
        {{10}, {2}, false},      {{1}, {0}, true},         {{0}, {0}, true},
        {{3, 4}, {16, 4}, true}, {{3, 4}, {4, 12}, true},  {{3, 4}, {8, 4}, false},
        {{3, 4}, {0, 4}, false}, {{4, 3}, {4, 16}, true},  {{2, 2}, {4, 4}, false},
        {{5, 0}, {0, 0}, true},  {{2, 3}, {-12, 4}, true}, {{3}, {1L << 62}, false},
    };
    for (const Case &c : cases) {
        View v;
        v.ndim = static_cast<int>(c.shape.size());
        for (int d = 0; d < v.ndim; ++d) {
            v.shape[d] = c.shape[d];
            v.strides[d] = c.strides[d];
        }
        expect(distinct_elements(v, 4) == c.distinct, "distinct elements", "-", "-",
               long(c.shape[0]));
    }
}

// The rounding of a factor given as a Python number: the processor's own
// conversion to nearest, whatever the rounding mode in force, on the edges
// (ties either way, subnormals, the top of the range, NaN payloads) and on
// random bits.
void check_float32_rounding(std::mt19937 &rng)
{
    const double tie = std::ldexp(1.0, -24), least = std::ldexp(1.0, -149);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0 + tie,     // a tie, to even: 1
                                  1.0 + 3 * tie, // a tie, to even: up
                                  1.0 + tie * 1.0000001,
                                  least,
                                  least / 2, // a tie between 0 and the least: 0
                                  least / 2 * 1.0000001,
                                  least * 1.5, // a tie: to 2 * least
                                  -least * 2.5,
                                  std::ldexp(1.0, -126) - least / 2, // up to the least normal
                                  std::ldexp(1.0, -1074),
                                  3.4028234663852886e38,
                                  3.4028235677973366e38, // the top plus half a unit: infinity
                                  3.4028235677973362e38,
                                  -1e300,
                                  HUGE_VAL,
                                  -HUGE_VAL};
    for (std::uint64_t nan : {0x7ff8000000000000u, 0xfff4000000000001u, 0x7ff0000020000000u}) {
        double d;
        std::memcpy(&d, &nan, sizeof d);
        values.push_back(d);
    }
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t b = (std::uint64_t{rng()} << 32) | rng();
        double d;
        std::memcpy(&d, &b, sizeof d);
        values.push_back(i % 2 ? d : std::ldexp(static_cast<double>(b >> 11), -60 - i % 120));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        volatile double v = values[i];
        const float want = static_cast<float>(v); // under the default mode
        for (const auto &[mode, fe] : {std::pair<const char *, int>{"nearest", FE_TONEAREST},
                                       {"upward", FE_UPWARD},
                                       {"towardzero", FE_TOWARDZERO}}) {
            std::fesetround(fe);
            const std::uint32_t got = nearest_float32_bits(v);
            std::fesetround(FE_TONEAREST);
            expect(got == bits(want), "a factor rounded to float32", "-", mode, static_cast<long>(i));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // --no-fork: under an emulator whose user mode cannot fork a process
    // that has threads (qemu-user aborts in the child).
    const bool fork_allowed = !(argc > 1 && std::strcmp(argv[1], "--no-fork") == 0);
    std::vector<std::pair<const char *, Kernels>> sets = {{"baseline", baseline_kernels()}};
    for (const char *name : {"avx2", "avx512"}) {
        Kernels k;
        if (kernels_named(name, k))
            sets.push_back({name, k});
        else
            std::printf("no %s kernels: not on this CPU (or not built for it)\n", name);
    }
    const std::pair<const char *, int> modes[] = {{"nearest", FE_TONEAREST},
                                                  {"upward", FE_UPWARD},
                                                  {"downward", FE_DOWNWARD},
                                                  {"towardzero", FE_TOWARDZERO}};
    // T x N: (rows as lanes) series of lengths about the edges of a tile (4
    // and 8 elements) and of fetching ahead (kFetchFrom), long ones, ones a
    // multiple of 4 KiB apart (1024 and 2048 elements: skewed from
    // kSkewFrom on), and counts of series beyond a multiple of kTileRows;
    // (lanes) counts that leave lanes over a vector, over more rows than
    // are staged at a time (lanes_left_over).
    const long shapes[][2] = {{1, 1},    {2, 17},   {40, 3},    {257, 40}, {33, 1100},
                              {45, 16},  {20, 48},  {7, 17},    {9, 33},   {16, 16},
                              {65, 20},  {64, 16},  {1024, 16}, {2048, 33}, {3001, 17},
                              {300, 14}, {520, 7}};
    std::mt19937 rng(15);
    for (const auto &[name, k] : sets)
        for (const auto &[mode, fe] : modes) {
            std::fesetround(fe);
            for (const auto &shape : shapes)
                for (const auto &[starts, what] :
                     {std::pair{Starts::none, ""}, std::pair{Starts::late, ", skipna"},
                      std::pair{Starts::mixed, ", skipna, mixed starts"}})
                    check(k, name, (std::string(mode) + what).c_str(), rng, shape[0], shape[1],
                          starts);
            std::fesetround(FE_TONEAREST);
        }
    for (const auto &[name, k] : sets)
        check_shared_factor(k, name);
    std::mt19937 plans(16);
    check_threads_refused(sets.back().second);
    check_plans(sets.back().second, plans);
    check_environment(sets.back().second);
    check_hostile(sets.back().second, fork_allowed);
    check_distinct();
    check_float32_rounding(plans);
    std::printf("%s: %zu kernel sets, %d failures\n", failures ? "FAIL" : "ok", sets.size(),
                failures);
    return failures ? 1 : 0;
}
