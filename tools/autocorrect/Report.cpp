#include "Report.h"

#include "Pipeline.h"

#include <cmath>
#include <cstdio>

namespace autocorrect {

namespace {

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string Number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

namespace {

std::string Pair(const SampleRange& range)
{
    return "[" + std::to_string(range.first) + "," + std::to_string(range.second) + "]";
}

std::string Rgb(const std::array<std::uint8_t, 3>& c)
{
    return "[" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "]";
}

} // namespace

const char* MethodName(Method method)
{
    switch (method) {
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02:
        return "cat02";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::VonKries:
        return "von-kries";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Bradford:
        return "bradford";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Sharp:
        return "sharp";
    case Vornak::Proc::SettingsEffectAutoWhiteBalance::Cmccat2000:
        return "cmccat2000";
    }
    return "unknown";
}

std::string DecisionsJson(std::uint64_t frameIndex, const Decisions& d)
{
    std::string json = "{\"frame\":" + std::to_string(frameIndex);
    json += ",\"matrix_coefficients\":" + Quote(d.coding.standard == YCbCrStandard::Bt709 ? "bt709" : "bt601");
    json += ",\"range\":" + Quote(d.coding.fullRange ? "full" : "limited");
    json += ",\"levels\":[";
    for (std::size_t i = 0; i < d.levels.size(); ++i) {
        const PlaneLevels& l = d.levels[i];
        json += i ? "," : "";
        json += "{\"plane\":" + Quote(l.plane) + ",\"measured\":" + Pair(l.measured) + ",\"own\":" + Pair(l.own) +
                ",\"legal\":" + Pair(l.legal) +
                ",\"target\":" + Pair(l.target) + ",\"fell_back_to_full\":" +
                (l.stretched && l.target != l.legal ? "true" : "false") +
                ",\"stretched\":" + (l.stretched ? "true" : "false") + ",\"why\":" + Quote(l.reason) + "}";
    }
    json += "],\"saturation\":{\"applied\":" + std::string(d.saturationApplied ? "true" : "false") +
            ",\"gain\":" + Number(d.gain) + ",\"own_gain\":" + Number(d.ownGain) + ",\"d\":" + (d.reach ? std::to_string(*d.reach) : "null") +
            ",\"why\":" + Quote(d.saturationReason) + "}";
    json += ",\"white_balance\":{\"applied\":" + std::string(d.whiteBalanceApplied ? "true" : "false");
    if (d.grey) {
        const GreyEstimate& g = *d.grey;
        json += ",\"grey_source\":" + Quote(g.source) + ",\"grey\":" + Rgb(g.color) + ",\"mean\":[" +
                Number(g.mean[0]) + "," + Number(g.mean[1]) + "," + Number(g.mean[2]) + "]" +
                ",\"pixels\":" + std::to_string(g.pixels) + ",\"cast\":" + Number(g.castOffset) +
                ",\"spread\":" + Number(g.spread) + ",\"strength\":" + Number(g.strength);
    }
    if (!d.matrix.empty()) {
        json += ",\"matrix\":[";
        for (std::size_t r = 0; r < d.matrix.size(); ++r) {
            json += r ? ",[" : "[";
            for (std::size_t c = 0; c < d.matrix[r].size(); ++c)
                json += (c ? "," : "") + Number(d.matrix[r][c]);
            json += "]";
        }
        json += "]";
    }
    json += ",\"why\":" + Quote(d.whiteBalanceReason) + "}}";
    return json;
}

std::string DecisionsText(const Decisions& d)
{
    std::string text;
    char line[256];
    if (d.grey) {
        const GreyEstimate& g = *d.grey;
        std::snprintf(line, sizeof line, "white balance: grey (%s) %.1f %.1f %.1f, strength %.2f: %s\n",
                      g.source.c_str(), g.mean[0], g.mean[1], g.mean[2], g.strength, d.whiteBalanceReason.c_str());
        text += line;
    } else if (!d.whiteBalanceReason.empty()) {
        text += "white balance: " + d.whiteBalanceReason + "\n";
    }
    for (const PlaneLevels& l : d.levels) {
        std::snprintf(line, sizeof line, "levels %s: measured [%u, %u), target [%u, %u): %s\n", l.plane.c_str(),
                      l.measured.first, l.measured.second, l.target.first, l.target.second, l.reason.c_str());
        text += line;
    }
    if (!d.saturationReason.empty()) {
        std::snprintf(line, sizeof line, "saturation: gain %.6g (d %s): %s\n", d.gain,
                      d.reach ? std::to_string(*d.reach).c_str() : "-", d.saturationReason.c_str());
        text += line;
    }
    return text;
}

} // namespace autocorrect

namespace autocorrect {

std::string FrameJson(const FrameReport& report)
{
    std::string json = DecisionsJson(report.index, *report.decisions);
    json.pop_back(); // the closing brace
    json += ",\"scene_cut\":" + std::string(report.sceneCut ? "true" : "false") +
            ",\"histogram_change\":" + Number(report.histogramChange);
    if (!report.legal.empty()) {
        json += ",\"outside_legal\":{";
        for (std::size_t i = 0; i < report.legal.size(); ++i)
            json += (i ? ",\"" : "\"") + report.legal[i].plane + "\":{\"before\":" + Number(report.legal[i].before) +
                    ",\"after\":" + Number(report.legal[i].after) + "}";
        json += "}";
    }
    return json + "}";
}

} // namespace autocorrect
