// CalculateHist against the plain single-table loop, on the inputs that
// stress a histogram: random, flat, eight values, two values alternating.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/HistogramKernels.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using Vornak::Proc::Details::PlaneTemplate;

enum Pattern { kRandom, kFlat, kEightValues, kAlternating };

std::vector<unsigned char> MakeSamples(unsigned int width, unsigned int height, int pattern)
{
    std::vector<unsigned char> samples(std::size_t{width} * height);
    std::mt19937 random(42);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        switch (pattern) {
        case kRandom:
            samples[i] = static_cast<unsigned char>(random());
            break;
        case kFlat:
            samples[i] = 117;
            break;
        case kEightValues:
            samples[i] = static_cast<unsigned char>(16 + 28 * (random() % 8));
            break;
        case kAlternating:
            samples[i] = (i % 2) ? 40 : 200;
            break;
        }
    }
    return samples;
}

template <std::array<unsigned int, 256> (*Kernel)(const PlaneTemplate<0>&, unsigned int&)>
void Histogram(benchmark::State& state)
{
    const auto width = static_cast<unsigned int>(state.range(0));
    const auto height = static_cast<unsigned int>(state.range(1));
    std::vector<unsigned char> samples = MakeSamples(width, height, static_cast<int>(state.range(2)));
    const PlaneTemplate<0> plane(samples.data(), width, height, width);
    unsigned int count = 0;
    for (auto _ : state) {
        auto histogram = Kernel(plane, count);
        benchmark::DoNotOptimize(histogram);
    }
    // Bytes actually read: the sampled rows.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * count);
    static const char* const kNames[] = {"random", "flat", "eight values", "alternating"};
    state.SetLabel(kNames[state.range(2)]);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (const auto& size : {std::pair{1920, 1080}, std::pair{3840, 2160}})
        for (int pattern = kRandom; pattern <= kAlternating; ++pattern)
            b->Args({size.first, size.second, pattern});
}

BENCHMARK_TEMPLATE(Histogram, Vornak::Proc::Internal::CalculateHistReference)->Name("CalculateHist/baseline")->Apply(Sizes);
BENCHMARK_TEMPLATE(Histogram, Vornak::Proc::CalculateHist)->Name("CalculateHist/fast")->Apply(Sizes);

} // namespace
