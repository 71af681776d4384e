#include "correct/OptionTable.h"

#include <algorithm>
#include <cmath>

namespace autocorrect {

namespace {

// --white-balance's choices besides the adaptations (whose values are the
// library's methods, 0 and up).
constexpr int kWhiteBalanceOff = -2;
constexpr int kChannelGains = -1;

constexpr unsigned int kEveryFrontEnd = kCommandLine | kInMemory | kFrei0r | kGStreamer | kGimp | kKdenlive;
// A picture's options: not the smoothing of a stream.
constexpr unsigned int kStills = kCommandLine | kInMemory | kGimp;

std::string ChoiceName(const OptionSpec& option, int value)
{
    for (const OptionChoice& choice : option.choices)
        if (choice.value == value)
            return choice.name;
    return "";
}

template <typename Enum> int Value(Enum value)
{
    return static_cast<int>(value);
}

std::vector<OptionSpec> MakeTable()
{
    std::vector<OptionChoice> whiteBalance = {
        {"off", kWhiteBalanceOff, "none"},
        {"gains", kChannelGains, "R', G' and B' scaled, the grey taken where cat02 takes it"},
    };
    for (const auto& [name, method] : kMethodNames)
        whiteBalance.push_back({name, Value(method), "the adaptation's matrix, which also mixes the channels"});

    std::vector<OptionSpec> table;
    table.push_back({"strength", OptionKind::Number, nullptr, "How much of the corrections to apply", kEveryFrontEnd,
        OptionStage::Decide, 0.0, 1.0, false, {},
        [](CorrectionSettings& s, const OptionValue& v) { s.corrections.strength = v.number; },
        [](const CorrectionSettings& s) { return NumberText(s.corrections.strength); }});
    table.push_back({"white-balance", OptionKind::Choice, nullptr, "", kEveryFrontEnd, OptionStage::Measure, 0.0, 0.0,
        false, whiteBalance,
        [](CorrectionSettings& s, const OptionValue& v) {
            CorrectionOptions& o = s.corrections;
            o.whiteBalance = v.choice != kWhiteBalanceOff;
            if (!o.whiteBalance)
                return;
            o.channelGains = v.choice == kChannelGains;
            o.method = o.channelGains ? CorrectionOptions {}.method : static_cast<Method>(v.choice);
        },
        [](const CorrectionSettings& s) -> std::string {
            const CorrectionOptions& o = s.corrections;
            if (!o.whiteBalance)
                return "off";
            if (o.channelGains)
                return "gains";
            for (const auto& [name, method] : kMethodNames)
                if (method == o.method)
                    return name;
            return "";
        }});
    table.push_back({"grey", OptionKind::Text, "auto|R,G,B|@X,Y",
        "The colour that should be neutral. auto: estimated from the brightest surfaces, the near-greys, shades of "
        "grey and grey edge, left alone where they disagree; R,G,B (1 to 255 each): that colour; @X,Y: the colour "
        "at that pixel",
        kStills, OptionStage::Measure, 0.0, 0.0, false, {},
        [](CorrectionSettings& s, const OptionValue& v) { ParseGrey(v.text, s.corrections); },
        [](const CorrectionSettings& s) { return GreyText(s.corrections); }});
    table.push_back({"levels", OptionKind::Text, "content|off|range|quantiles[:LOW,HIGH]",
        "How the black and white points are found. content: the content's own, with the rules for flat, keyed and "
        "spanning scenes (with --levels-planes=all, each plane's quantiles:0.5,0.5); range: the darkest and "
        "brightest samples; quantiles: LOW and HIGH percent of the samples ignored at each end (0.5 each without "
        "them); off: no levels",
        kEveryFrontEnd, OptionStage::Measure, 0.0, 0.0, false, {},
        [](CorrectionSettings& s, const OptionValue& v) { ParseLevels(v.text, s.corrections); },
        [](const CorrectionSettings& s) { return LevelsText(s.corrections); }});
    table.push_back({"levels-planes", OptionKind::Choice, nullptr, "", kStills, OptionStage::Measure, 0.0, 0.0, false,
        {{"luma", Value(LevelsPlanes::Luma), "one curve (Y, or R', G' and B' alike): no hue shift"},
            {"all", Value(LevelsPlanes::All), "every plane against its own legal range"}},
        [](CorrectionSettings& s, const OptionValue& v) {
            s.corrections.levelsPlanes = static_cast<LevelsPlanes>(v.choice);
        },
        [](const CorrectionSettings& s) {
            return ChoiceName(*FindOption("levels-planes"), Value(s.corrections.levelsPlanes));
        }});
    // The GStreamer element takes them from the caps, as the tool from a
    // Y4M header; these override both.
    table.push_back({"range", OptionKind::Choice, nullptr, "The legal range of the samples", kStills | kGStreamer,
        OptionStage::Measure, 0.0, 0.0, false,
        {{"auto", Value(RangeChoice::Auto),
             "limited for Y4M unless its header says XCOLORRANGE=FULL, full for PNG "
             "and JPEG"},
            {"limited", Value(RangeChoice::Limited), "16..235 (luma), 16..240 (chroma)"},
            {"full", Value(RangeChoice::Full), "0..255"}},
        [](CorrectionSettings& s, const OptionValue& v) { s.corrections.range = static_cast<RangeChoice>(v.choice); },
        [](const CorrectionSettings& s) { return ChoiceName(*FindOption("range"), Value(s.corrections.range)); }});
    table.push_back({"matrix", OptionKind::Choice, nullptr, "The Y'CbCr coefficients", kStills | kGStreamer,
        OptionStage::Measure, 0.0, 0.0, false,
        {{"auto", Value(MatrixChoice::Auto), "709 from 720 lines, else 601"},
            {"601", Value(MatrixChoice::Bt601), "BT.601"}, {"709", Value(MatrixChoice::Bt709), "BT.709"}},
        [](CorrectionSettings& s, const OptionValue& v) { s.corrections.matrix = static_cast<MatrixChoice>(v.choice); },
        [](const CorrectionSettings& s) { return ChoiceName(*FindOption("matrix"), Value(s.corrections.matrix)); }});
    table.push_back({"saturation", OptionKind::Text, "off|auto|GAIN",
        "auto: the colour raised only where the picture is faded, as far as its chroma says; GAIN (0 to 4): the "
        "chroma scaled by that gain; off: no saturation",
        kEveryFrontEnd, OptionStage::Measure, 0.0, 0.0, false, {},
        [](CorrectionSettings& s, const OptionValue& v) { ParseSaturation(v.text, s.corrections); },
        [](const CorrectionSettings& s) { return SaturationText(s.corrections); }});
    // Below 1 a cap would lower the contrast of every picture.
    table.push_back({"max-gain", OptionKind::Number, nullptr,
        "Largest levels stretch (2: at most twice the contrast); 0: no cap beyond the rules' own",
        kCommandLine | kInMemory | kGimp, OptionStage::Measure, 1.0, 100.0, true, {},
        [](CorrectionSettings& s, const OptionValue& v) { s.corrections.maxGain = v.number; },
        [](const CorrectionSettings& s) { return NumberText(s.corrections.maxGain); }});
    table.push_back({"smooth", OptionKind::Whole, nullptr,
        "Smooth the black and white points, the saturation gain and the grey over the frames within N before and "
        "after, never across a scene cut",
        kCommandLine | kFrei0r | kGStreamer | kKdenlive, OptionStage::Stream, 0.0, 1000.0, false, {},
        [](CorrectionSettings& s, const OptionValue& v) { s.smooth = static_cast<unsigned int>(v.number); },
        [](const CorrectionSettings& s) { return std::to_string(s.smooth); }});
    table.push_back({"scene-threshold", OptionKind::Number, nullptr,
        "Change of structure or colour between frames above which a new scene starts; higher finds fewer cuts",
        kCommandLine | kFrei0r | kGStreamer | kKdenlive, OptionStage::Stream, 0.0, 1.0, false, {},
        [](CorrectionSettings& s, const OptionValue& v) { s.sceneThreshold = v.number; },
        [](const CorrectionSettings& s) { return NumberText(s.sceneThreshold); }});
    return table;
}

std::string Range(const OptionSpec& option)
{
    return NumberText(option.low) + " to " + NumberText(option.high);
}

} // namespace

std::string Listed(const std::vector<std::string>& names, const char* last)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? std::string(" ") + last + " " : ", ") + names[i];
    return text;
}

bool SameLetters(const std::string& text, const std::string& name)
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [&](char a, char b) {
        return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b));
    });
}

std::string ChoicesHelp(const OptionSpec& option, bool withOff)
{
    // Choices of one help together: "cat02, von-kries, ...: the adaptation's
    // matrix".
    std::string text;
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
        const OptionChoice& choice = option.choices[i];
        if (!withOff && std::string(choice.name) == "off")
            continue;
        const bool last = i + 1 == option.choices.size() || std::string(option.choices[i + 1].help) != choice.help;
        text += choice.name;
        if (last)
            text += std::string(": ") + choice.help + (i + 1 == option.choices.size() ? "" : "; ");
        else
            text += ", ";
    }
    return text;
}

std::string OptionHelp(const OptionSpec& option)
{
    if (option.kind != OptionKind::Choice)
        return option.help;
    const std::string lead = option.help;
    return lead.empty() ? ChoicesHelp(option, true) : lead + ". " + ChoicesHelp(option, true);
}

std::string OptionValues(const OptionSpec& option)
{
    switch (option.kind) {
    case OptionKind::Number:
        return std::string(option.zeroToo ? "0|" : "") + "NUMBER " + NumberText(option.low) + ".."
            + NumberText(option.high);
    case OptionKind::Whole:
        return "N " + NumberText(option.low) + ".." + NumberText(option.high);
    case OptionKind::Choice: {
        std::string text;
        for (const OptionChoice& choice : option.choices)
            text += (text.empty() ? "" : "|") + std::string(choice.name);
        return text;
    }
    case OptionKind::Text:
        break;
    }
    return option.values;
}

const std::vector<OptionSpec>& OptionTable()
{
    static const std::vector<OptionSpec> table = MakeTable();
    return table;
}

const OptionSpec* FindOption(const std::string& name)
{
    std::string dashed = name;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    for (const OptionSpec& option : OptionTable())
        if (dashed == option.name)
            return &option;
    return nullptr;
}

std::string Expected(const OptionSpec& option)
{
    switch (option.kind) {
    case OptionKind::Number:
        return std::string(option.zeroToo ? "0 or " : "") + "a number from " + Range(option);
    case OptionKind::Whole:
        return "a whole number from " + Range(option);
    case OptionKind::Choice: {
        std::vector<std::string> names;
        for (const OptionChoice& choice : option.choices)
            names.push_back(choice.name);
        return Listed(names, "or");
    }
    case OptionKind::Text:
        break;
    }
    return option.values;
}

void SetOption(const OptionSpec& option, CorrectionSettings& settings, const std::string& text)
{
    OptionValue value;
    switch (option.kind) {
    case OptionKind::Number: {
        const std::optional<double> number = DecimalNumber(text);
        if (!number || !((*number >= option.low && *number <= option.high) || (option.zeroToo && *number == 0.0)))
            BadValue(option.name, text, Expected(option));
        value.number = *number;
        break;
    }
    case OptionKind::Whole: {
        const std::optional<std::uint64_t> number = WholeNumber(text);
        if (!number || double(*number) < option.low || double(*number) > option.high)
            BadValue(option.name, text, Expected(option));
        value.number = double(*number);
        break;
    }
    case OptionKind::Choice: {
        const auto found = std::find_if(option.choices.begin(), option.choices.end(),
            [&](const OptionChoice& choice) { return SameLetters(text, choice.name); });
        if (found == option.choices.end())
            BadValue(option.name, text, Expected(option));
        value.choice = found->value;
        break;
    }
    case OptionKind::Text:
        value.text = text;
        break;
    }
    option.set(settings, value);
}

void SetOption(CorrectionSettings& settings, const std::string& name, const std::string& text)
{
    const OptionSpec* option = FindOption(name);
    if (!option)
        throw UsageError {"--" + name + ": unknown option"};
    SetOption(*option, settings, text);
}

std::string OptionText(const OptionSpec& option, const CorrectionSettings& settings)
{
    return option.get(settings);
}

std::string DefaultText(const OptionSpec& option)
{
    return OptionText(option, CorrectionSettings {});
}

void CheckSettings(const CorrectionSettings& settings)
{
    if (!settings.corrections.whiteBalance && settings.corrections.grey != GreyMode::Auto)
        throw UsageError {"--grey has no effect with --white-balance=off"};
}

const std::vector<Frei0rParam>& Frei0rParams()
{
    static const std::vector<Frei0rParam> params = {
        {"strength", "strength", Frei0rForm::Number},
        {"white balance", "white-balance", Frei0rForm::Switch, "Correct the white balance"},
        {"white balance method", "white-balance", Frei0rForm::Choice},
        {"levels", "levels", Frei0rForm::Switch, "Stretch the black and white points"},
        {"saturation", "saturation", Frei0rForm::Text},
        // frei0r's numbers lie within 0..1.
        {"smoothing", "smooth", Frei0rForm::Number,
            "Frames looked back over within a scene, in hundredths: 0.05 is 5 frames, 1 is 100", 100.0},
        {"scene threshold", "scene-threshold", Frei0rForm::Number},
    };
    return params;
}

std::string Frei0rExplanation(const Frei0rParam& param)
{
    const OptionSpec& option = *FindOption(param.option);
    const std::string words = param.explanation ? param.explanation : option.help;
    const std::string defaults = DefaultText(option);
    switch (param.form) {
    case Frei0rForm::Number: {
        const double low = std::max(0.0, option.low / param.scale);
        const double high = std::min(1.0, option.high / param.scale);
        return words + " (" + NumberText(low) + ".." + NumberText(high) + ", default "
            + NumberText(*DecimalNumber(defaults) / param.scale) + ")";
    }
    case Frei0rForm::Switch:
        return words + " (default " + (defaults == "off" ? "off" : "on") + ")";
    case Frei0rForm::Choice:
        return ChoicesHelp(option, false) + " (default " + defaults + ")";
    case Frei0rForm::Text:
        break;
    }
    return words + " (default " + defaults + ")";
}

} // namespace autocorrect
