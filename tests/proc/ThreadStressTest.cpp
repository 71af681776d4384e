// Any thread may call anything at any time: 16 threads call every exported
// function 1,000 times on shared inputs, each with its own outputs, and must
// get exactly what one thread gets.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/ProcExceptions.h>

#include "support/Planes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

namespace {

using namespace Vornak::Proc;

// Filled once by the constructor, then shared by reference as const, so the threads just read it.
struct Inputs {
    Inputs()
        : plane(640, 360, 640)
    {
        // The fixed seed gives the same samples on every run.
        std::mt19937 random(3);
        // Samples lie between 64 and 191, well inside MPEG_I_RANGE.
        for (unsigned char& sample : plane.samples)
            sample = static_cast<unsigned char>(64 + random() % 128);
    }
    Vornak::Testing::OwnedPlane plane;
};

// Outputs of one round of calls. A thread reuses its object for every iteration, so each round
// must overwrite every field.
struct Results {
    Histogram histogram {};
    unsigned int count = 0;
    std::vector<ValueRange> ranges;
    std::vector<ValueRange> quantiles;
    bool valid = false;
    ValueRange target;
    bool rescale = false;
    std::vector<NormalizationTable> tables;
    double gain = 0.0;
    std::array<UVTable, 2> uv;
    std::vector<std::vector<double>> matrix;
    bool threw = false;

    // A new field must be added here too, or its differences go unnoticed. Doubles are compared
    // exactly.
    bool operator==(const Results& o) const
    {
        return histogram == o.histogram && count == o.count && ranges == o.ranges && quantiles == o.quantiles
            && valid == o.valid && target == o.target && rescale == o.rescale && tables == o.tables && gain == o.gain
            && uv == o.uv && matrix == o.matrix && threw == o.threw;
    }
};

// Every method in turn, and now and then an unknown one (a throw takes a call
// stack, which is slow).
int MethodOf(int iteration)
{
    // Iteration 49 gives 5 where 49 % 5 would give 4. The pattern repeats every 50 iterations.
    return iteration % 50 == 49 ? 5 : iteration % 5;
}

void CallEverything(const Inputs& inputs, int iteration, Results& r)
{
    // This call comes first because it also sets r.count, which the quantile and saturation calls
    // below read.
    r.histogram = CalculateHist(inputs.plane.view, r.count);
    const std::vector<Histogram> histograms = {r.histogram, r.histogram};
    r.ranges = CalcRange(histograms);
    r.quantiles = CalcQuantiles(histograms, r.count, {0.5f, 0.5f});
    r.valid = ValidQuantile(r.quantiles, MPEG_I_RANGE);
    r.target = UpdateRange(MPEG_I_RANGE, r.quantiles);
    r.rescale = RescaleNeeded(r.quantiles, r.target);
    r.tables = CreateNormalizationTables(r.quantiles, r.target);
    r.gain = CalcSaturation(r.histogram, r.histogram, r.count);
    PrepareUVTransTables(r.gain, r.uv[0], r.uv[1]);
    const auto method = static_cast<SettingsEffectAutoWhiteBalance::ScalingMethod>(MethodOf(iteration));
    try {
        r.matrix = GetChromaticAdaptationTransformation(Color {200, 150, 100, 0}, method);
        r.threw = false;
    } catch (const EffectException&) {
        // Without this, the matrix of the previous iteration would remain and differ from the
        // expected empty one.
        r.matrix.clear();
        r.threw = true;
    }
}

TEST(ThreadStress, SixteenThreadsGetWhatOneThreadGets)
{
    const Inputs inputs;
    // One thread's answers for each iteration of a cycle of 50.
    std::vector<std::unique_ptr<Results>> expected;
    // All answers are ready before the first thread starts, so the threads can read them without a
    // lock.
    for (int i = 0; i < 50; ++i) {
        expected.push_back(std::make_unique<Results>());
        CallEverything(inputs, i, *expected.back());
    }
    constexpr int kThreads = 16;
    constexpr int kIterations = 1000;
    std::atomic<int> mismatches {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto results = std::make_unique<Results>();
            for (int i = 0; i < kIterations; ++i) {
                // Adding t starts each thread at a different point of the cycle, so different
                // methods tend to run at the same time.
                CallEverything(inputs, i + t, *results);
                if (!(*results == *expected[static_cast<std::size_t>((i + t) % 50)]))
                    ++mismatches;
            }
        });
    // Every thread must be joined before the counter is read and before the locals they hold by
    // reference go away. Destroying a joinable std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
