// Trelvane against the latency floor of its computation.
//
// Each element costs a dependent double multiply and a dependent double add
// on the running value; everything else (loads, 1 - a, a * x, conversions,
// the store) is off that chain. The floor runs only the chain, so
// library / floor near 1 means nothing else costs time.
#include "Trelvane.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Data {
    std::vector<float> series, alpha, output;
    std::vector<float> keep, take; // for the floor: as wide in memory as the inputs
    explicit Data(size_t n) : series(n), alpha(n), output(n), keep(n), take(n)
    {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> price(90, 110), factor(0.01f, 0.5f);
        for (size_t i = 0; i < n; ++i) {
            series[i] = price(rng);
            alpha[i] = factor(rng);
            keep[i] = 1.0f - alpha[i];
            take[i] = alpha[i] * series[i];
        }
    }
};

// Times body() over one series of state.range(0) elements.
template <class Body> void timed(benchmark::State &state, Body body)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Data d(n);
    for (auto _ : state) {
        body(d, n);
        benchmark::DoNotOptimize(d.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["per_elem"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_Trelvane(benchmark::State &state)
{
    timed(state, [](Data &d, size_t n) {
        Trelvane(d.series.data(), d.alpha.data(), static_cast<int32_t>(n), d.output.data());
    });
}

// The floor: one dependent multiply and one dependent add per element.
void BM_Floor(benchmark::State &state)
{
    timed(state, [](Data &d, size_t n) {
        double r = d.series[0];
        for (size_t i = 1; i < n; ++i) {
            r = r * static_cast<double>(d.keep[i]);
            r = r + static_cast<double>(d.take[i]);
        }
        benchmark::DoNotOptimize(r);
    });
}

// For context: the same recurrence all in double, and all in float.
template <class Real> void all_in(Data &d, size_t n)
{
    Real r = d.series[0];
    d.output[0] = static_cast<float>(r);
    for (size_t i = 1; i < n; ++i) {
        const Real a = d.alpha[i];
        r = r * (Real(1) - a);
        r = r + a * Real(d.series[i]);
        d.output[i] = static_cast<float>(r);
    }
}
void BM_AllDouble(benchmark::State &state)
{
    timed(state, all_in<double>);
}
void BM_AllFloat(benchmark::State &state)
{
    timed(state, all_in<float>);
}

// T threads, each smoothing its own 2^20 elements; items/s is the total.
void BM_Threads(benchmark::State &state)
{
    const size_t n = size_t(1) << 20;
    Data d(n);
    for (auto _ : state) {
        Trelvane(d.series.data(), d.alpha.data(), static_cast<int32_t>(n), d.output.data());
        benchmark::DoNotOptimize(d.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void lengths(benchmark::internal::Benchmark *b)
{
    for (int64_t n :
         {int64_t(1), int64_t(16), int64_t(256), int64_t(4096), int64_t(1) << 20, int64_t(1) << 24})
        b->Arg(n);
}

} // namespace

BENCHMARK(BM_Trelvane)->Apply(lengths);
BENCHMARK(BM_Floor)->Apply(lengths);
BENCHMARK(BM_AllDouble)->Apply(lengths);
BENCHMARK(BM_AllFloat)->Apply(lengths);
BENCHMARK(BM_Threads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
