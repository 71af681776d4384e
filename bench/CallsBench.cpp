// The cost of one call of the small functions, and of building the chroma
// tables at load.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ChromaTables.h>

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace Vornak::Proc;

// Fills n histograms with bins from 0 to 3999. The generator is seeded with 1, so every run times
// the same data, and it runs on from one histogram to the next, so they differ. The bin sums are
// not tied to the counts the benchmarks pass in.
std::vector<Histogram> Histograms(std::size_t n)
{
    std::mt19937 random(1);
    std::vector<Histogram> histograms(n);
    for (Histogram& h : histograms)
        for (unsigned int& bin : h)
            bin = random() % 4000;
    return histograms;
}

// The ranges are built outside the loop, so only the call is timed. One call handles three ranges,
// hence the factor 3, which makes the reported rate one per table.
void CreateTables(benchmark::State& state)
{
    const std::vector<ValueRange> ranges = {{20, 230}, {35, 200}, {16, 241}};
    for (auto _ : state)
        benchmark::DoNotOptimize(CreateNormalizationTables(ranges, JPEG_RANGE));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}
BENCHMARK(CreateTables)->Name("CreateNormalizationTables/3 channels");

void Quantiles(benchmark::State& state)
{
    const auto histograms = Histograms(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(CalcQuantiles(histograms, 1036800, {0.5f, 0.5f}));
    // Three histograms per call, so the items rate is per histogram.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}
BENCHMARK(Quantiles)->Name("CalcQuantiles/3 channels");

void Saturation(benchmark::State& state)
{
    const auto histograms = Histograms(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(CalcSaturation(histograms[0], histograms[1], 518400));
}
BENCHMARK(Saturation)->Name("CalcSaturation");

void Adaptation(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            GetChromaticAdaptationTransformation(Color {255, 200, 150, 0}, SettingsEffectAutoWhiteBalance::Bradford));
}
BENCHMARK(Adaptation)->Name("GetChromaticAdaptationTransformation");

void ChromaTablesAtLoad(benchmark::State& state)
{
    // One iteration builds all three tables, so the time shown is their sum. DoNotOptimize keeps
    // each unused result from being dropped.
    for (auto _ : state) {
        benchmark::DoNotOptimize(Internal::BuildChromaMagnitudeTable());
        benchmark::DoNotOptimize(Internal::BuildChromaLimitTable());
        benchmark::DoNotOptimize(Internal::BuildChromaLimitGainTable());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ChromaTablesAtLoad)->Name("chroma tables at load");

} // namespace
