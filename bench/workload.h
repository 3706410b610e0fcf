// The benchmarks' input and their latency floor, shared by the Google
// Benchmark suite and the Windows host.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

// A price-like series with factors; keep and take are precomputed for the
// floor, as wide in memory as the inputs.
struct Workload {
    std::vector<float> series, alpha, output, keep, take;
    explicit Workload(size_t n) : series(n), alpha(n), output(n), keep(n), take(n)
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

// The floor: one dependent double multiply and one dependent add per element,
// the chain the library cannot shorten while keeping its two roundings.
inline double floor_chain(const Workload &w)
{
    double r = w.series[0];
    for (size_t i = 1; i < w.series.size(); ++i) {
        r = r * static_cast<double>(w.keep[i]);
        r = r + static_cast<double>(w.take[i]);
    }
    return r;
}
