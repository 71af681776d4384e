// A 1080p frame through the plugin (f0r_update: RGBA to the tool's planes,
// Measure, Apply, back to RGBA) against the tool's own per-frame work on the
// same picture (Measure and Apply on its planes), one thread each. The
// picture is the damaged demo scene, opaque or with an alpha ramp.
#include "correct/Correction.h"
#include "scene/DemoScene.h"

extern "C" {
#include <frei0r.h>
}

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace autocorrect;

constexpr unsigned int kWidth = 1920;
constexpr unsigned int kHeight = 1080;

const Frame& Picture(bool alpha)
{
    static const Frame opaque = DamageDemoScene(RenderDemoScene(kWidth, kHeight));
    static const Frame withAlpha = [] {
        Frame frame = opaque;
        frame.extra.push_back(AlphaRamp(kWidth, kHeight));
        return frame;
    }();
    return alpha ? withAlpha : opaque;
}

std::vector<std::uint32_t> Rgba(const Frame& frame)
{
    std::vector<std::uint32_t> words(std::size_t {kWidth} * kHeight);
    auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c)
            bytes[4 * i + c] = frame.planes[c].samples[i];
        bytes[4 * i + 3] = frame.extra.empty() ? 255 : frame.extra[0].samples[i];
    }
    return words;
}

struct Plugin {
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) setParam;
    decltype(&f0r_update) update;
};

const Plugin& Load()
{
    static const Plugin plugin = [] {
        void* library = dlopen(PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "cannot load %s: %s\n", PLUGIN_FILE, dlerror());
            std::exit(1);
        }
        Plugin p {};
        p.construct = reinterpret_cast<decltype(p.construct)>(dlsym(library, "f0r_construct"));
        p.destruct = reinterpret_cast<decltype(p.destruct)>(dlsym(library, "f0r_destruct"));
        p.setParam = reinterpret_cast<decltype(p.setParam)>(dlsym(library, "f0r_set_param_value"));
        p.update = reinterpret_cast<decltype(p.update)>(dlsym(library, "f0r_update"));
        return p;
    }();
    return plugin;
}

// The tool's work on a frame it has read: Measure, then Apply in place.
void Tool(benchmark::State& state)
{
    const Frame& source = Picture(state.range(0) != 0);
    const CorrectionOptions options;
    Frame frame = source;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t p = 0; p < frame.planes.size(); ++p)
            std::memcpy(
                frame.planes[p].samples.data(), source.planes[p].samples.data(), source.planes[p].samples.size());
        state.ResumeTiming();
        Apply(frame, Measure(frame, options));
        benchmark::DoNotOptimize(frame.planes[0].samples.data());
    }
    state.SetLabel(state.range(0) ? "alpha" : "opaque");
}

// The plugin's f0r_update; range(1): smoothing over that many frames before.
void PluginUpdate(benchmark::State& state)
{
    const Plugin& plugin = Load();
    const std::vector<std::uint32_t> in = Rgba(Picture(state.range(0) != 0));
    std::vector<std::uint32_t> out(in.size());
    f0r_instance_t instance = plugin.construct(kWidth, kHeight);
    double smoothing = static_cast<double>(state.range(1)) / 100.0;
    plugin.setParam(instance, &smoothing, 5);
    double time = 0.0;
    for (auto _ : state) {
        plugin.update(instance, time, in.data(), out.data());
        time += 0.04;
        benchmark::DoNotOptimize(out.data());
    }
    plugin.destruct(instance);
    state.SetLabel(std::string(state.range(0) ? "alpha" : "opaque") + (state.range(1) ? ", smoothing 5" : ""));
}

// Other load only ever adds time: the fastest repetition is the estimate.
double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(Tool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Fastest);
BENCHMARK(PluginUpdate)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Fastest);

} // namespace
