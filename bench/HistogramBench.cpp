// Every histogram kernel of the library against the plain loop, on the inputs
// that stress a histogram and on luma planes, in one run:
//   bench_histogram [--luma-dir=DIR] [google-benchmark arguments]
// scripts/bench-histogram runs it with repetitions and prints the ratios.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/HistogramKernels.h>

#include "HistogramHarness.h"

int main(int argc, char** argv)
{
    using namespace Vornak::Proc::Internal;
    std::vector<Vornak::Bench::HistogramEntry> kernels = {
        {"plain", Vornak::Bench::PlainHistogram},
        {"reference", CalculateHistReference},
        {"fast", CalculateHistFast},
    };
#if VORNAK_HAVE_HISTOGRAM_SIMD
    kernels.push_back({"sse2", CalculateHistSse2});
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"))
        kernels.push_back({"avx2", CalculateHistAvx2});
#endif
    return Vornak::Bench::RunHistogramBenchmarks(argc, argv, kernels);
}
