// Small generated pictures for the plugin's tests, and the plugin loaded as a
// host loads it: dlopen and frei0r's entry points.
#pragma once

#include "base/Frame.h"

extern "C" {
#include <frei0r.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace autocorrect::frei0r::test {

constexpr unsigned int kWidth = 160;
constexpr unsigned int kHeight = 120;

// The built-in scene, damaged (faded, colour-cast, dull), kWidth x kHeight.
const Frame& Damaged();
// Another shot: the damaged scene mirrored, with a warmer cast.
const Frame& OtherShot();
// frame with every sample scaled by gain and offset by lift (a flicker).
Frame Flicker(const Frame& frame, double gain, int lift);

// Interleaved RGBA of an R'G'B' frame, every pixel's alpha from alpha (or
// 255 for all where alpha is empty).
std::vector<std::uint8_t> Rgba(const Frame& frame, const std::vector<std::uint8_t>& alpha = {});

// The plugin in the build, loaded once.
struct Plugin {
    using Construct = void* (*)(unsigned int, unsigned int);
    using Destruct = void (*)(void*);
    using SetParam = void (*)(void*, void*, int);
    using GetParam = void (*)(void*, void*, int);
    using Update = void (*)(void*, double, const std::uint32_t*, std::uint32_t*);
    int (*init)() = nullptr;
    void (*getPluginInfo)(f0r_plugin_info_t*) = nullptr;
    void (*getParamInfo)(f0r_param_info_t*, int) = nullptr;
    Construct construct = nullptr;
    Destruct destruct = nullptr;
    SetParam setParam = nullptr;
    GetParam getParam = nullptr;
    Update update = nullptr;

    static const Plugin& Get(); // fails the test (throws) when it cannot be loaded
};

// One instance of the plugin, destroyed with this object.
class Instance {
public:
    Instance(unsigned int width = kWidth, unsigned int height = kHeight);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void SetDouble(int index, double value);
    void SetString(int index, const std::string& value);
    double GetDouble(int index) const;
    std::string GetString(int index) const;
    // One frame through f0r_update: the output pixels.
    std::vector<std::uint8_t> Update(double time, const std::vector<std::uint8_t>& rgba);

private:
    void* handle_;
    unsigned int width_;
    unsigned int height_;
};

// The parameters' indices, in the order the plugin describes them.
enum Param : int { Strength, WhiteBalance, Method, Levels, Saturation, Smoothing, SceneThreshold };

} // namespace autocorrect::frei0r::test
