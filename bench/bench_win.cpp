// Windows benchmark host: loads Trelvane.dll by name and times it against the
// latency floor (one dependent double multiply and add per element) with
// QueryPerformanceCounter; prints medians of repeated runs and their ratio.
#include "workload.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

using Fn = int32_t (*)(const float *, const float *, int32_t, float *);

namespace {

volatile double sink;

template <class F> double median_ns_per_element(F run, size_t n)
{
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    const size_t reps = std::max<size_t>(1, (size_t(1) << 22) / n); // about 4M elements a sample
    std::vector<double> samples;
    for (int k = 0; k < 15; ++k) {
        QueryPerformanceCounter(&t0);
        for (size_t r = 0; r < reps; ++r)
            run();
        QueryPerformanceCounter(&t1);
        samples.push_back(double(t1.QuadPart - t0.QuadPart) * 1e9 / double(freq.QuadPart) /
                          double(reps * n));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main()
{
    HMODULE lib = LoadLibraryA("Trelvane.dll");
    Fn trelvane =
        lib ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, "Trelvane")))
            : nullptr;
    if (!trelvane) {
        std::fprintf(stderr, "cannot load Trelvane.dll\n");
        return 1;
    }
    std::printf("%-10s %14s %14s %8s\n", "length", "Trelvane ns/el", "floor ns/el", "ratio");
    for (size_t n :
         {size_t(1), size_t(16), size_t(256), size_t(4096), size_t(1) << 20, size_t(1) << 24}) {
        Workload w(n);
        const double lib_ns = median_ns_per_element(
            [&] { trelvane(w.series.data(), w.alpha.data(), int32_t(n), w.output.data()); }, n);
        const double floor_ns = median_ns_per_element([&] { sink = floor_chain(w); }, n);
        std::printf("%-10zu %14.3f %14.3f %8.3f\n", n, lib_ns, floor_ns, lib_ns / floor_ns);
    }
    return 0;
}
