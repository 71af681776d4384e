// vornak_autocorrect: the tool's automatic white balance, levels and
// saturation as a frei0r filter. Each instance corrects the frames it is
// given with the tool's Measure / Decide / Apply, smoothing over the frames
// before within a scene (FrameStream); the host's RGBA frames go to the
// tool's planes and back (RgbaFrame), the alpha unchanged.
#include "FrameStream.h"
#include "RgbaFrame.h"

#include "correct/Correction.h"
#include "correct/OptionTable.h"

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
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using autocorrect::frei0r::FrameStream;
using autocorrect::frei0r::StreamSettings;
namespace ac = autocorrect;

// The parameters are the option table's (correct/OptionTable.h).
const std::vector<ac::Frei0rParam>& Params()
{
    return ac::Frei0rParams();
}

const ac::OptionSpec& OptionOf(const ac::Frei0rParam& param)
{
    return *ac::FindOption(param.option);
}

// What a host is shown of each parameter, kept for the plugin's life.
const std::vector<std::string>& Explanations()
{
    static const std::vector<std::string> explanations = [] {
        std::vector<std::string> texts;
        for (const ac::Frei0rParam& param : Params())
            texts.push_back(ac::Frei0rExplanation(param));
        return texts;
    }();
    return explanations;
}

int TypeOf(const ac::Frei0rParam& param)
{
    switch (param.form) {
    case ac::Frei0rForm::Number:
        return F0R_PARAM_DOUBLE;
    case ac::Frei0rForm::Switch:
        return F0R_PARAM_BOOL;
    case ac::Frei0rForm::Choice:
    case ac::Frei0rForm::Text:
        break;
    }
    return F0R_PARAM_STRING;
}

void Complain(const std::string& message)
{
    std::fprintf(stderr, "vornak_autocorrect: %s\n", message.c_str());
}

// One parameter's value as the host set it: a number (Number, and 0 or 1
// for a Switch) or a text.
struct ParamValue {
    double number = 0.0;
    std::string text;
};

// The settings that the parameters' values give, through the option
// table's parser. Throws UsageError for a bad text.
ac::CorrectionSettings SettingsOf(const std::vector<ParamValue>& values)
{
    // Each option's text: a Number's, a Text's or a Choice's; a Switch that
    // is off turns its option off whatever the Choice says.
    std::vector<std::pair<const ac::OptionSpec*, std::string>> texts;
    const auto textOf = [&](const ac::OptionSpec& option) -> std::string& {
        for (auto& [spec, text] : texts)
            if (spec == &option)
                return text;
        return texts.emplace_back(&option, ac::DefaultText(option)).second;
    };
    for (std::size_t i = 0; i < Params().size(); ++i) {
        const ac::Frei0rParam& param = Params()[i];
        const ac::OptionSpec& option = OptionOf(param);
        std::string& text = textOf(option);
        switch (param.form) {
        case ac::Frei0rForm::Number: {
            const double value = values[i].number * param.scale;
            text = option.kind == ac::OptionKind::Whole ? std::to_string(std::lround(value)) : ac::NumberText(value);
            break;
        }
        case ac::Frei0rForm::Switch:
            break;
        case ac::Frei0rForm::Choice:
        case ac::Frei0rForm::Text:
            text = values[i].text;
            break;
        }
    }
    for (std::size_t i = 0; i < Params().size(); ++i)
        if (Params()[i].form == ac::Frei0rForm::Switch && values[i].number < 0.5)
            textOf(OptionOf(Params()[i])) = "off";
    ac::CorrectionSettings settings;
    for (const auto& [option, text] : texts)
        ac::SetOption(*option, settings, text);
    return settings;
}

struct Instance {
    unsigned int width;
    unsigned int height;
    std::vector<ParamValue> values; // by parameter, as the host set them
    ac::CorrectionSettings settings; // what they give
    std::vector<std::optional<std::string>> refused; // by parameter: the bad text last said, said once

    FrameStream stream {StreamSettings {}};
    bool changed = true; // a parameter changed since the last frame
    bool failed = false; // a frame failed (said once)
    ac::Frame frame; // the planes, their memory kept from frame to frame

    Instance(unsigned int w, unsigned int h)
        : width(w)
        , height(h)
        , values(Params().size())
        , refused(Params().size())
    {
        // The defaults: the option table's.
        for (std::size_t i = 0; i < Params().size(); ++i) {
            const ac::Frei0rParam& param = Params()[i];
            const std::string defaults = ac::DefaultText(OptionOf(param));
            if (param.form == ac::Frei0rForm::Number)
                values[i].number = *ac::DecimalNumber(defaults) / param.scale;
            else if (param.form == ac::Frei0rForm::Switch)
                values[i].number = defaults == "off" ? 0.0 : 1.0;
            else
                values[i].text = defaults;
        }
        settings = SettingsOf(values);
    }

    StreamSettings Stream() const
    {
        StreamSettings given;
        given.corrections = settings.corrections;
        given.lookBack = settings.smooth;
        given.sceneThreshold = settings.sceneThreshold;
        return given;
    }

    // A number within the parameter's range (frei0r's 0..1, or less where
    // the option's range is narrower); NaN is no value.
    void SetNumber(std::size_t index, double value)
    {
        if (std::isnan(value))
            return;
        const ac::Frei0rParam& param = Params()[index];
        const ac::OptionSpec& option = OptionOf(param);
        double low = 0.0;
        double high = 1.0;
        if (param.form == ac::Frei0rForm::Number) {
            low = std::max(low, option.low / param.scale);
            high = std::min(high, option.high / param.scale);
        }
        Set(index, ParamValue {std::clamp(value, low, high), {}});
    }

    void SetText(std::size_t index, const char* given)
    {
        std::string text = given ? given : "";
        // A choice is read in any case, and kept as it is named; off is the
        // switch's.
        if (Params()[index].form == ac::Frei0rForm::Choice) {
            std::vector<std::string> names;
            for (const ac::OptionChoice& choice : OptionOf(Params()[index]).choices)
                if (std::string(choice.name) != "off") {
                    names.push_back(choice.name);
                    if (ac::SameLetters(text, choice.name))
                        text = choice.name;
                }
            if (std::find(names.begin(), names.end(), text) == names.end()) {
                Refuse(index, text, "expected " + ac::Listed(names, "or"));
                return;
            }
        }
        Set(index, ParamValue {0.0, text});
    }

    // The value of a parameter as the settings hold it (a smoothing of
    // 0.057 is 6 frames, 0.06).
    double Number(std::size_t index) const
    {
        const ac::Frei0rParam& param = Params()[index];
        const std::string text = ac::OptionText(OptionOf(param), settings);
        if (param.form == ac::Frei0rForm::Switch)
            return text == "off" ? 0.0 : 1.0;
        return *ac::DecimalNumber(text) / param.scale;
    }

private:
    void Set(std::size_t index, const ParamValue& value)
    {
        std::vector<ParamValue> next = values;
        next[index] = value;
        try {
            const ac::CorrectionSettings given = SettingsOf(next);
            refused[index].reset();
            for (const ac::OptionSpec& option : ac::OptionTable())
                changed |= ac::OptionText(option, given) != ac::OptionText(option, settings);
            values = std::move(next);
            settings = given;
        } catch (const ac::UsageError& e) {
            // The tool's message names its option: the reason alone.
            const std::size_t colon = e.message.find(": ");
            Refuse(index, value.text, colon == std::string::npos ? e.message : e.message.substr(colon + 2));
        }
    }

    // Hosts set every parameter before each frame: a bad text is said once,
    // not once a frame, and the value before it kept.
    void Refuse(std::size_t index, const std::string& text, const std::string& reason)
    {
        if (refused[index] == text)
            return;
        refused[index] = text;
        Complain(std::string(Params()[index].name) + " \"" + text + "\": " + reason + "; kept " + values[index].text);
    }
};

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
    info->num_params = static_cast<int>(Params().size());
    info->explanation = "Automatic white balance, levels and saturation, frame by frame or smoothed within a scene";
}

void f0r_get_param_info(f0r_param_info_t* info, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= Params().size())
        return;
    const ac::Frei0rParam& param = Params()[static_cast<std::size_t>(index)];
    info->name = param.name;
    info->type = TypeOf(param);
    info->explanation = Explanations()[static_cast<std::size_t>(index)].c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    if (width == 0 || height == 0)
        return nullptr;
    try {
        return new Instance(width, height);
    } catch (...) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance)
{
    delete static_cast<Instance*>(instance);
}

void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index)
{
    if (!handle || !param || index < 0 || static_cast<std::size_t>(index) >= Params().size())
        return;
    Instance& instance = *static_cast<Instance*>(handle);
    const auto i = static_cast<std::size_t>(index);
    try {
        if (TypeOf(Params()[i]) == F0R_PARAM_STRING)
            instance.SetText(i, *static_cast<const f0r_param_string*>(param));
        else
            instance.SetNumber(i, *static_cast<const f0r_param_double*>(param));
    } catch (const std::bad_alloc&) {
        // The value before it kept.
    }
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index)
{
    if (!handle || !param || index < 0 || static_cast<std::size_t>(index) >= Params().size())
        return;
    Instance& instance = *static_cast<Instance*>(handle);
    const auto i = static_cast<std::size_t>(index);
    if (TypeOf(Params()[i]) == F0R_PARAM_STRING)
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(instance.values[i].text.c_str());
    else
        *static_cast<f0r_param_double*>(param) = instance.Number(i);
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
            instance.stream.Configure(instance.Stream());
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
