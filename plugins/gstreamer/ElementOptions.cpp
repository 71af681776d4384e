#include "ElementOptions.h"

#include "correct/Options.h"

#include <cstdio>

namespace autocorrect::gst {

namespace {

using Methods = Vornak::Proc::SettingsEffectAutoWhiteBalance;

enum Index : std::size_t { Strength, WhiteBalance, Levels, Saturation, Range, Matrix, Smooth, SceneThreshold };

constexpr Method kMethods[]
    = {Methods::Cat02, Methods::VonKries, Methods::Bradford, Methods::Sharp, Methods::Cmccat2000};

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

const std::vector<ElementProperty>& ElementProperties()
{
    static const std::vector<ElementProperty> properties = {
        {"strength", PropertyKind::Number, "How much of the corrections to apply", 0.0, 1.0, {}, false},
        {"white-balance", PropertyKind::Choice, "The white balance", 0.0, 0.0,
            {{"off", "none"}, {"gains", "R', G' and B' scaled, the grey taken where cat02 takes it"},
                {"cat02", "the adaptation's matrix, which also mixes the channels"},
                {"von-kries", "the adaptation's matrix, which also mixes the channels"},
                {"bradford", "the adaptation's matrix, which also mixes the channels"},
                {"sharp", "the adaptation's matrix, which also mixes the channels"},
                {"cmccat2000", "the adaptation's matrix, which also mixes the channels"}},
            true},
        {"levels", PropertyKind::Text,
            "How the black and white points are found: content (the content's own, with the rules for flat, keyed "
            "and spanning scenes) | off | range (the darkest and brightest samples) | quantiles[:LOW,HIGH] (percent "
            "ignored at each end, 0.5 each without them)",
            0.0, 0.0, {}, true},
        {"saturation", PropertyKind::Text,
            "auto (the colour raised only where the picture is faded, as far as its chroma says) | off | GAIN (0 to "
            "4: the chroma scaled by that gain)",
            0.0, 0.0, {}, true},
        {"range", PropertyKind::Choice, "The legal range of the samples", 0.0, 0.0,
            {{"auto", "the caps' colorimetry: full for 0-255, else limited"},
                {"limited", "16..235 (luma), 16..240 (chroma)"}, {"full", "0..255"}},
            true},
        {"matrix", PropertyKind::Choice, "The Y'CbCr coefficients", 0.0, 0.0,
            {{"auto", "the caps' colorimetry where it says bt601 or bt709, else 709 from 720 lines, else 601"},
                {"601", "BT.601"}, {"709", "BT.709"}},
            true},
        {"smooth", PropertyKind::Whole,
            "Smooth the black and white points, the saturation gain and the grey over the frames within N before and "
            "after, never across a scene cut",
            0.0, 1000.0, {}, true},
        {"scene-threshold", PropertyKind::Number,
            "Change of structure or colour between frames above which a new scene starts; higher finds fewer cuts", 0.0,
            1.0, {}, true},
    };
    return properties;
}

double NumberOf(const HeldSettings& settings, std::size_t property)
{
    switch (property) {
    case Strength:
        return settings.corrections.strength;
    case Smooth:
        return settings.smooth;
    case SceneThreshold:
        return settings.sceneThreshold;
    default:
        return 0.0;
    }
}

void SetNumber(HeldSettings& settings, std::size_t property, double value)
{
    switch (property) {
    case Strength:
        settings.corrections.strength = value;
        break;
    case Smooth:
        settings.smooth = static_cast<unsigned int>(value);
        break;
    case SceneThreshold:
        settings.sceneThreshold = value;
        break;
    default:
        break;
    }
}

std::size_t ChoiceOf(const HeldSettings& settings, std::size_t property)
{
    const CorrectionOptions& o = settings.corrections;
    switch (property) {
    case WhiteBalance:
        if (!o.whiteBalance)
            return 0;
        if (o.channelGains)
            return 1;
        for (std::size_t i = 0; i < std::size(kMethods); ++i)
            if (kMethods[i] == o.method)
                return 2 + i;
        return 1;
    case Range:
        return static_cast<std::size_t>(o.range);
    case Matrix:
        return static_cast<std::size_t>(o.matrix);
    default:
        return 0;
    }
}

void SetChoice(HeldSettings& settings, std::size_t property, std::size_t choice)
{
    CorrectionOptions& o = settings.corrections;
    switch (property) {
    case WhiteBalance:
        o.whiteBalance = choice != 0;
        o.channelGains = choice <= 1;
        o.method = choice >= 2 ? kMethods[choice - 2] : CorrectionOptions {}.method;
        break;
    case Range:
        o.range = static_cast<RangeChoice>(choice);
        break;
    case Matrix:
        o.matrix = static_cast<MatrixChoice>(choice);
        break;
    default:
        break;
    }
}

std::string TextOf(const HeldSettings& settings, std::size_t property)
{
    const CorrectionOptions& o = settings.corrections;
    switch (property) {
    case Levels:
        return LevelsText(o);
    case Saturation:
        return o.saturation == SaturationMode::Off ? "off"
            : o.saturation == SaturationMode::Auto ? "auto"
                                                   : Number(o.gain);
    default:
        return "";
    }
}

void SetText(HeldSettings& settings, std::size_t property, const std::string& text)
{
    CorrectionOptions options = settings.corrections;
    if (property == Levels)
        ParseLevels(text, options);
    else if (property == Saturation)
        ParseSaturation(text, options);
    settings.corrections = options;
}

bool MeasuresDiffer(const HeldSettings& a, const HeldSettings& b)
{
    const std::vector<ElementProperty>& properties = ElementProperties();
    for (std::size_t p = 0; p < properties.size(); ++p) {
        if (!properties[p].measures)
            continue;
        switch (properties[p].kind) {
        case PropertyKind::Number:
        case PropertyKind::Whole:
            if (NumberOf(a, p) != NumberOf(b, p))
                return true;
            break;
        case PropertyKind::Choice:
            if (ChoiceOf(a, p) != ChoiceOf(b, p))
                return true;
            break;
        case PropertyKind::Text:
            if (TextOf(a, p) != TextOf(b, p))
                return true;
            break;
        }
    }
    return false;
}

} // namespace autocorrect::gst
