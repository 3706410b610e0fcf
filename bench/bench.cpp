// Trelvane against the latency floor of its computation.
//
// Each element costs a dependent double multiply and a dependent double add
// on the running value; everything else (loads, 1 - a, a * x, conversions,
// the store) is off that chain. The floor runs only the chain, so
// library / floor near 1 means nothing else costs time.
#include "Trelvane.h"
#include "workload.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Times body() over one series of state.range(0) elements.
template <class Body> void timed(benchmark::State &state, Body body)
{
    const size_t n = static_cast<size_t>(state.range(0));
    Workload d(n);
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

void smooth(Workload &d, size_t n)
{
    Trelvane(d.series.data(), d.alpha.data(), static_cast<int32_t>(n), d.output.data());
}

void BM_Trelvane(benchmark::State &state)
{
    timed(state, smooth);
}

// The floor: one dependent multiply and one dependent add per element.
void BM_Floor(benchmark::State &state)
{
    timed(state, [](Workload &d, size_t) { benchmark::DoNotOptimize(floor_chain(d)); });
}

// For context: the same recurrence all in double, and all in float.
template <class Real> void all_in(Workload &d, size_t n)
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
    timed(state, smooth);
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
BENCHMARK(BM_Threads)
    ->Arg(int64_t(1) << 20)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

BENCHMARK_MAIN();
