// vornak_autocorrect: the tool's automatic white balance, levels and
// saturation as a frei0r filter. Each instance corrects the frames it is
// given with the tool's Measure / Decide / Apply, smoothing over the frames
// before within a scene (FrameStream); the host's RGBA frames go to the
// tool's planes and back (RgbaFrame), the alpha unchanged.
#include "FrameStream.h"
#include "RgbaFrame.h"

#include "correct/Correction.h"
#include "correct/Options.h"

// frei0r's header declares the entry points without C linkage or
// visibility: both are given here, the entry points being the plugin's only
// exported names.
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

using autocorrect::frei0r::FrameStream;
using autocorrect::frei0r::StreamSettings;
namespace ac = autocorrect;

// Frames that smoothing looks back over at a parameter of 1.
constexpr double kLookBackScale = 100.0;

enum Param : int { Strength, WhiteBalance, Method, Levels, Saturation, Smoothing, SceneThreshold, ParamCount };

struct ParamInfo {
    const char* name;
    int type;
    const char* explanation;
};

constexpr ParamInfo kParams[ParamCount] = {
    {"strength", F0R_PARAM_DOUBLE, "How much of the corrections to apply, 0..1 (default 1)"},
    {"white balance", F0R_PARAM_BOOL, "Correct the white balance (default on)"},
    {"white balance method", F0R_PARAM_STRING,
        "gains (R', G' and B' scaled; default) | cat02 | von-kries | bradford | sharp | cmccat2000 (the "
        "adaptation's matrix, which also mixes the channels)"},
    {"levels", F0R_PARAM_BOOL, "Stretch the black and white points (default on)"},
    {"saturation", F0R_PARAM_STRING, "auto (estimated; default) | off | GAIN (0 to 4)"},
    {"smoothing", F0R_PARAM_DOUBLE,
        "Frames looked back over within a scene, in hundredths: 0.05 is 5 frames, 1 is 100 (default 0: each "
        "frame on its own)"},
    {"scene threshold", F0R_PARAM_DOUBLE,
        "Change of structure or colour between frames (0..1) above which smoothing starts again (default 0.15)"},
};

const char* const kMethods[] = {"gains", "cat02", "von-kries", "bradford", "sharp", "cmccat2000"};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

void Complain(const std::string& message)
{
    std::fprintf(stderr, "vornak_autocorrect: %s\n", message.c_str());
}

struct Instance {
    unsigned int width;
    unsigned int height;
    double strength = 1.0;
    bool whiteBalance = true;
    std::string method = "gains";
    bool levels = true;
    std::string saturation = "auto";
    unsigned int lookBack = 0;
    double sceneThreshold = 0.15;

    FrameStream stream {StreamSettings {}};
    bool changed = true; // a parameter changed since the last frame
    bool failed = false; // a frame failed (said once)
    ac::Frame frame; // the planes, their memory kept from frame to frame

    Instance(unsigned int w, unsigned int h)
        : width(w)
        , height(h)
    {
    }

    StreamSettings Settings() const
    {
        StreamSettings settings;
        ac::CorrectionOptions& options = settings.corrections;
        options.strength = strength;
        options.whiteBalance = whiteBalance;
        options.channelGains = method == "gains";
        using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;
        if (method == "von-kries")
            options.method = Methods::VonKries;
        else if (method == "bradford")
            options.method = Methods::Bradford;
        else if (method == "sharp")
            options.method = Methods::Sharp;
        else if (method == "cmccat2000")
            options.method = Methods::Cmccat2000;
        else
            options.method = Methods::Cat02;
        if (!levels)
            options.levels = ac::LevelsMode::Off;
        ac::ParseSaturation(saturation, options); // checked when set
        settings.lookBack = lookBack;
        settings.sceneThreshold = sceneThreshold;
        return settings;
    }

    void SetMethod(const char* text)
    {
        const std::string value = Lower(text ? text : "");
        if (std::find(std::begin(kMethods), std::end(kMethods), value) == std::end(kMethods)) {
            Complain("white balance method \"" + std::string(text ? text : "")
                + "\" is none of gains, cat02, von-kries, bradford, sharp, cmccat2000; kept " + method);
            return;
        }
        changed |= value != method;
        method = value;
    }

    void SetSaturation(const char* text)
    {
        const std::string value = Lower(text ? text : "");
        try {
            ac::CorrectionOptions options;
            ac::ParseSaturation(value, options);
        } catch (const ac::UsageError& e) {
            // The tool's message names its option: the reason alone.
            const std::size_t colon = e.message.find(": ");
            const std::string reason = colon == std::string::npos ? e.message : e.message.substr(colon + 2);
            Complain("saturation \"" + std::string(text ? text : "") + "\": " + reason + "; kept " + saturation);
            return;
        }
        changed |= value != saturation;
        saturation = value;
    }
};

// A double parameter within 0..1, or none (NaN).
bool UnitValue(f0r_param_t param, double& value)
{
    const double v = *static_cast<const f0r_param_double*>(param);
    if (std::isnan(v))
        return false;
    value = std::clamp(v, 0.0, 1.0);
    return true;
}

template <typename T> void Set(Instance& instance, T& field, T value)
{
    instance.changed |= field != value;
    field = value;
}

} // namespace

extern "C" {

int f0r_init()
{
    return 1;
}

void f0r_deinit() { }

void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    info->name = "vornak_autocorrect";
    info->author = "Vornak Proc maintainers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = ParamCount;
    info->explanation = "Automatic white balance, levels and saturation, frame by frame or smoothed within a scene";
}

void f0r_get_param_info(f0r_param_info_t* info, int index)
{
    if (index < 0 || index >= ParamCount)
        return;
    info->name = kParams[index].name;
    info->type = kParams[index].type;
    info->explanation = kParams[index].explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    if (width == 0 || height == 0)
        return nullptr;
    return new (std::nothrow) Instance(width, height);
}

void f0r_destruct(f0r_instance_t instance)
{
    delete static_cast<Instance*>(instance);
}

void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index)
{
    if (!handle || !param)
        return;
    Instance& instance = *static_cast<Instance*>(handle);
    double value = 0.0;
    switch (index) {
    case Strength:
        if (UnitValue(param, value))
            Set(instance, instance.strength, value);
        break;
    case WhiteBalance:
        if (UnitValue(param, value))
            Set(instance, instance.whiteBalance, value >= 0.5);
        break;
    case Method:
        instance.SetMethod(*static_cast<const f0r_param_string*>(param));
        break;
    case Levels:
        if (UnitValue(param, value))
            Set(instance, instance.levels, value >= 0.5);
        break;
    case Saturation:
        instance.SetSaturation(*static_cast<const f0r_param_string*>(param));
        break;
    case Smoothing:
        if (UnitValue(param, value))
            Set(instance, instance.lookBack, static_cast<unsigned int>(std::lround(value * kLookBackScale)));
        break;
    case SceneThreshold:
        if (UnitValue(param, value))
            Set(instance, instance.sceneThreshold, value);
        break;
    default:
        break;
    }
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index)
{
    if (!handle || !param)
        return;
    Instance& instance = *static_cast<Instance*>(handle);
    const auto put = [param](double value) { *static_cast<f0r_param_double*>(param) = value; };
    const auto text = [param](const std::string& value) {
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(value.c_str());
    };
    switch (index) {
    case Strength:
        put(instance.strength);
        break;
    case WhiteBalance:
        put(instance.whiteBalance ? 1.0 : 0.0);
        break;
    case Method:
        text(instance.method);
        break;
    case Levels:
        put(instance.levels ? 1.0 : 0.0);
        break;
    case Saturation:
        text(instance.saturation);
        break;
    case Smoothing:
        put(instance.lookBack / kLookBackScale);
        break;
    case SceneThreshold:
        put(instance.sceneThreshold);
        break;
    default:
        break;
    }
}

void f0r_update(f0r_instance_t handle, double time, const std::uint32_t* in, std::uint32_t* out)
{
    if (!handle || !in || !out)
        return;
    Instance& instance = *static_cast<Instance*>(handle);
    const auto* source = reinterpret_cast<const std::uint8_t*>(in);
    auto* target = reinterpret_cast<std::uint8_t*>(out);
    try {
        if (instance.changed) {
            instance.stream.Configure(instance.Settings());
            instance.changed = false;
        }
        ac::frei0r::FromRgba(source, instance.width, instance.height, instance.frame);
        const ac::Decisions decisions = instance.stream.Next(time, instance.frame);
        ac::Apply(instance.frame, decisions);
        ac::frei0r::ToRgba(instance.frame, source, target);
    } catch (...) {
        // The frame as it came, and the history dropped: the next frame
        // starts afresh.
        if (!instance.failed) {
            std::string what = "unknown error";
            try {
                throw;
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            Complain("a frame left uncorrected: " + what);
            instance.failed = true;
        }
        instance.stream.Drop();
        if (source != target)
            std::memcpy(target, source, std::size_t {instance.width} * instance.height * 4);
    }
}

} // extern "C"
