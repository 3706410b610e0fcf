// The native side of the JavaScript benchmark (bench/js_bench.mjs): the
// library's function on one series, and the Python package's native engine
// (one thread) on many, for the same shapes as the JavaScript side: its
// baseline (128-bit) kernels, which the wasm kernel is held to, and its best
// ones. Prints one JSON object a line: {"case": ..., "ns": ...}, nanoseconds
// per call (calls of 1 and 100 elements) or per element, with "best" too on
// many series.
#include "Trelvane.h"
#include "kernels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The median over `reps` runs of fn(), in ns per `per` units.
template <class F> double median_ns(F fn, int reps, double per)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / per);
    }
    std::nth_element(t.begin(), t.begin() + reps / 2, t.end());
    return t[reps / 2];
}

void data(std::vector<float> &x, std::vector<float> &a, std::size_t n)
{
    x.resize(n);
    a.resize(n);
    for (std::size_t i = 0; i < n; ++i) { // as bench/js_bench_core.mjs makes them
        x[i] = static_cast<float>(std::sin(i * 0.001) * 100 + (i % 7));
        a[i] = static_cast<float>((i % 1000) / 1000.0 * 0.5 + 0.01);
    }
}

} // namespace

int main()
{
    trelvane_engine::Kernels baseline, best;
    trelvane_engine::kernels_named("baseline", baseline);
    trelvane_engine::kernels_named(trelvane_engine::best_kernels(), best);
    std::vector<float> x, a, o;
    for (int n : {1, 100}) {
        data(x, a, n);
        o.resize(n);
        const int calls = 200000;
        const double ns = median_ns(
            [&] {
                for (int i = 0; i < calls; ++i)
                    Trelvane(x.data(), a.data(), n, o.data());
            },
            15, calls);
        std::printf("{\"case\": \"call %d\", \"ns\": %.4f}\n", n, ns);
    }
    data(x, a, 1000000);
    o.resize(x.size());
    std::printf("{\"case\": \"1-D 1000000\", \"ns\": %.4f}\n",
                median_ns([&] { Trelvane(x.data(), a.data(), 1000000, o.data()); }, 21, 1e6));
    for (auto [count, steps] : {std::pair<std::int64_t, std::int64_t>{4096, 256}, {100000, 16}}) {
        const std::size_t n = count * steps;
        data(x, a, n);
        o.resize(n);
        auto rows = [&](const trelvane_engine::Kernels &k) {
            for (std::int64_t s = 0; s < count; s += trelvane_engine::kRows) {
                trelvane_engine::Slice sl[trelvane_engine::kRows];
                for (int j = 0; j < trelvane_engine::kRows; ++j) {
                    const std::size_t b = (s + j) * steps;
                    sl[j] = {x.data() + b, a.data() + b, o.data() + b, 1, 1, 1, steps};
                }
                k.rows(sl);
            }
        };
        auto time_major = [&](const trelvane_engine::Kernels &k) {
            trelvane_engine::Lanes l{};
            l.time = {x.data(), a.data(), o.data(), count, count, count, steps};
            l.alpha_lane = 1;
            l.running_lane = 1;
            l.lanes = count;
            k.lanes(l);
        };
        const auto print = [&](const char *layout, auto run) {
            std::printf("{\"case\": \"many %lldx%lld %s\", \"ns\": %.4f, \"best\": %.4f}\n",
                        (long long)count, (long long)steps, layout,
                        median_ns([&] { run(baseline); }, 15, double(n)),
                        median_ns([&] { run(best); }, 15, double(n)));
        };
        print("rows", rows);
        print("time-major", time_major);
    }
    std::printf("{\"case\": \"kernels\", \"name\": \"%s\"}\n", trelvane_engine::best_kernels());
    return 0;
}
