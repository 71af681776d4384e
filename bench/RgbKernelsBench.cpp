// The R'G'B' path's kernels (the frei0r filter's, a photograph's) on a 1080p
// row set: each fast path against its plain definition, on random samples
// and on a smooth picture-like ramp (neighbouring pixels alike, as in
// photographs, which keeps the tables' entries in cache).
#include "base/ColorMath.h"
#include "base/Kernels.h"

#include <proc/effects/shared/AutoCorrections.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace autocorrect;
using namespace autocorrect::kernels;

constexpr std::size_t kPixels = 1920 * 1080;

struct Planes {
    std::array<std::vector<std::uint8_t>, 3> rgb;
};

// range(0): 0 random samples, 1 a smooth picture.
const Planes& Input(bool smooth)
{
    static const std::array<Planes, 2> inputs = [] {
        std::array<Planes, 2> made;
        std::mt19937 random(7);
        for (std::size_t c = 0; c < 3; ++c) {
            made[0].rgb[c].resize(kPixels);
            made[1].rgb[c].resize(kPixels);
            for (std::size_t i = 0; i < kPixels; ++i) {
                made[0].rgb[c][i] = static_cast<std::uint8_t>(random());
                const std::size_t x = i % 1920;
                const std::size_t y = i / 1920;
                made[1].rgb[c][i] = static_cast<std::uint8_t>((x * (c + 1) / 15 + y / 6 + (random() & 3)) & 0xFF);
            }
        }
        return made;
    }();
    return inputs[smooth ? 1 : 0];
}

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

template <typename Kernel> void Run(benchmark::State& state, bool available, Kernel kernel)
{
    if (!available) {
        state.SkipWithError("not available on this processor");
        return;
    }
    Planes planes = Input(state.range(0) != 0);
    for (auto _ : state) {
        kernel(planes.rgb[0].data(), planes.rgb[1].data(), planes.rgb[2].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPixels));
    state.SetLabel(state.range(0) ? "smooth" : "random");
}

const FixedTables& Mixing()
{
    // An adaptation's matrix, which mixes the channels.
    static const FixedTables tables
        = FixedAffine(Affine3::Linear({{{1.08, -0.05, 0.01}, {0.02, 0.97, 0.03}, {0.0, -0.04, 1.12}}})).Tables();
    return tables;
}

const FixedTables& Gains()
{
    static const FixedTables tables
        = FixedAffine(Affine3::Linear({{{1.08, 0.0, 0.0}, {0.0, 0.97, 0.0}, {0.0, 0.0, 1.12}}})).Tables();
    return tables;
}

const FixedTables& ToChroma()
{
    static const FixedTables tables = FixedAffine(RgbToYCbCr({YCbCrStandard::Bt709, false})).Tables();
    return tables;
}

struct Saturation {
    ChromaDeltaTables delta {};
    std::unique_ptr<std::array<UVTable, 2>> uv = std::make_unique<std::array<UVTable, 2>>();
    SaturationChanges changes;
};

const Saturation& Raised()
{
    static const Saturation saturation = [] {
        Saturation s;
        Vornak::Proc::PrepareUVTransTables(1.3, s.uv->at(0), s.uv->at(1));
        s.delta = ChromaDeltasOf(YCbCrStandard::Bt709);
        s.changes = ChangesOf(s.delta, s.uv->at(0), s.uv->at(1));
        return s;
    }();
    return saturation;
}

void AffineReference(benchmark::State& state)
{
    Run(state, true,
        [](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) { AffineRgbRowReference(Mixing(), r, g, b, kPixels); });
}
void AffineAvx2(benchmark::State& state)
{
    Run(state, HasAvx2(), [](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        AffineRgbRowAvx2(Mixing(), *LinesOf(Mixing()), r, g, b, kPixels);
    });
}
void GainsReference(benchmark::State& state)
{
    Run(state, true,
        [](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) { AffineRgbRowReference(Gains(), r, g, b, kPixels); });
}
void GainsPerChannel(benchmark::State& state)
{
    const RgbAffine affine(Gains());
    Run(state, true, [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) { affine(r, g, b, kPixels); });
}

void ChromaReference(benchmark::State& state)
{
    std::vector<std::uint8_t> cb(kPixels), cr(kPixels);
    Run(state, true, [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        ChromaOfRgbRowReference(ToChroma(), r, g, b, cb.data(), cr.data(), kPixels);
    });
}
void ChromaFast(benchmark::State& state)
{
    std::vector<std::uint8_t> cb(kPixels), cr(kPixels);
    Run(state, true, [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        ChromaOfRgbRow(ToChroma(), r, g, b, cb.data(), cr.data(), kPixels);
    });
}

void SaturateReference(benchmark::State& state)
{
    const Saturation& s = Raised();
    Run(state, true, [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        SaturateRgbRowReference(ToChroma(), s.delta, s.uv->at(0), s.uv->at(1), r, g, b, kPixels);
    });
}
void SaturateChanges(benchmark::State& state)
{
    const Saturation& s = Raised();
    Run(state, true, [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        SaturateRgbRowChanges(ToChroma(), s.changes, r, g, b, kPixels);
    });
}
void SaturateAvx2(benchmark::State& state)
{
    const Saturation& s = Raised();
    Run(state, HasAvx2(), [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        SaturateRgbRowAvx2(ToChroma(), *LinesOf(ToChroma()), s.changes, r, g, b, kPixels);
    });
}

constexpr double kWeights[3] = {0.2126, 0.7152, 0.0722};

void GainsOfClippingReference(benchmark::State& state)
{
    std::vector<double> out(3 * kPixels);
    Run(state, true, [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        benchmark::DoNotOptimize(ClippingGainsReference(r, g, b, nullptr, kPixels, kWeights, 1.5, out.data()));
    });
}
void GainsOfClippingAvx2(benchmark::State& state)
{
    std::vector<double> out(3 * kPixels);
    Run(state, HasAvx2(), [&](std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
        benchmark::DoNotOptimize(ClippingGainsAvx2(r, g, b, nullptr, kPixels, kWeights, 1.5, out.data()));
    });
}

#define RGB_BENCHMARK(function, name)                                                                                  \
    BENCHMARK(function)->Name(name)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()

RGB_BENCHMARK(AffineReference, "AffineRgbRow/mixing/baseline");
RGB_BENCHMARK(AffineAvx2, "AffineRgbRow/mixing/lines");
RGB_BENCHMARK(GainsReference, "AffineRgbRow/gains/baseline");
RGB_BENCHMARK(GainsPerChannel, "AffineRgbRow/gains/per-channel");
RGB_BENCHMARK(ChromaReference, "ChromaOfRgbRow/baseline");
RGB_BENCHMARK(ChromaFast, "ChromaOfRgbRow/fast");
RGB_BENCHMARK(SaturateReference, "SaturateRgbRow/baseline");
RGB_BENCHMARK(SaturateChanges, "SaturateRgbRow/changes");
RGB_BENCHMARK(SaturateAvx2, "SaturateRgbRow/avx2");
RGB_BENCHMARK(GainsOfClippingReference, "ClippingGains/baseline");
RGB_BENCHMARK(GainsOfClippingAvx2, "ClippingGains/avx2");

} // namespace
