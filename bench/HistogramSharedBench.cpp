// CalculateHist as a host calls it, through the shared library and its public
// header only, against the plain loop in the same process:
//   bench_histogram_shared [--luma-dir=DIR] [google-benchmark arguments]
#include <proc/effects/shared/AutoCorrections.h>

#include "HistogramHarness.h"

int main(int argc, char** argv)
{
    return Vornak::Bench::RunHistogramBenchmarks(
        argc, argv, {{"plain", Vornak::Bench::PlainHistogram}, {"CalculateHist", Vornak::Proc::CalculateHist}});
}
