#include "correct/Options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace autocorrect {

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

template <typename T> bool ParseNumber(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

bool ParseReal(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    std::size_t used = 0;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size() && std::isfinite(value);
}

[[noreturn]] void Bad(const char* option, const std::string& text, const char* expected)
{
    throw UsageError {std::string("--") + option + "=" + text + ": expected " + expected};
}

} // namespace

void ParseLevels(const std::string& text, CorrectionOptions& options)
{
    if (text == "content") {
        options.levels = LevelsMode::Content;
        options.quantiles = CorrectionOptions {}.quantiles;
        return;
    }
    if (text == "off") {
        options.levels = LevelsMode::Off;
        return;
    }
    if (text == "range") {
        options.levels = LevelsMode::Range;
        return;
    }
    if (text == "quantiles") {
        options.levels = LevelsMode::Quantiles;
        options.quantiles = CorrectionOptions {}.quantiles;
        return;
    }
    const std::string prefix = "quantiles:";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        const std::vector<std::string> parts = Split(text.substr(prefix.size()), ',');
        double low = 0;
        double high = 0;
        if (parts.size() == 2 && ParseReal(parts[0], low) && ParseReal(parts[1], high) && low >= 0 && high >= 0
            && low + high < 100) {
            options.levels = LevelsMode::Quantiles;
            options.quantiles = {static_cast<float>(low), static_cast<float>(high)};
            return;
        }
    }
    Bad("levels", text,
        "content, off, range or quantiles[:LOW,HIGH] with percentages from 0 that sum to less than 100");
}

std::string LevelsText(const CorrectionOptions& options)
{
    switch (options.levels) {
    case LevelsMode::Off:
        return "off";
    case LevelsMode::Range:
        return "range";
    case LevelsMode::Content:
        return "content";
    case LevelsMode::Quantiles:
        break;
    }
    char text[64];
    std::snprintf(
        text, sizeof text, "quantiles:%g,%g", double(options.quantiles.first), double(options.quantiles.second));
    return text;
}

void ParseSaturation(const std::string& text, CorrectionOptions& options)
{
    double gain = 0;
    if (text == "off")
        options.saturation = SaturationMode::Off;
    else if (text == "auto")
        options.saturation = SaturationMode::Auto;
    else if (ParseReal(text, gain) && gain >= 0.0 && gain <= 4.0) {
        options.saturation = SaturationMode::Fixed;
        options.gain = gain;
    } else
        Bad("saturation", text, "off, auto or a gain from 0 to 4");
}

void ParseGrey(const std::string& text, CorrectionOptions& options)
{
    if (text == "auto") {
        options.grey = GreyMode::Auto;
        return;
    }
    if (!text.empty() && text[0] == '@') {
        const std::vector<std::string> parts = Split(text.substr(1), ',');
        if (parts.size() == 2 && ParseNumber(parts[0], options.greyX) && ParseNumber(parts[1], options.greyY)) {
            options.grey = GreyMode::Pixel;
            return;
        }
        Bad("grey", text, "@X,Y with whole pixel coordinates");
    }
    const std::vector<std::string> parts = Split(text, ',');
    unsigned int rgb[3] = {};
    if (parts.size() == 3 && ParseNumber(parts[0], rgb[0]) && ParseNumber(parts[1], rgb[1])
        && ParseNumber(parts[2], rgb[2]) && rgb[0] < 256 && rgb[1] < 256 && rgb[2] < 256 && rgb[0] > 0 && rgb[1] > 0
        && rgb[2] > 0) {
        options.grey = GreyMode::Given;
        options.greyColor
            = {static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]), static_cast<std::uint8_t>(rgb[2])};
        return;
    }
    // A colour with a channel at 0 has no white point: the adaptation would
    // send that channel to infinity.
    Bad("grey", text, "auto, R,G,B (1 to 255 each) or @X,Y");
}

} // namespace autocorrect
