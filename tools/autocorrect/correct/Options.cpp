#include "correct/Options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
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
    const std::optional<std::uint64_t> whole = WholeNumber(text);
    if (!whole || *whole > std::uint64_t {static_cast<T>(~T {0})})
        return false;
    value = static_cast<T>(*whole);
    return true;
}

bool ParseReal(const std::string& text, double& value)
{
    const std::optional<double> number = DecimalNumber(text);
    if (number)
        value = *number;
    return number.has_value();
}

} // namespace

void BadValue(const std::string& name, const std::string& text, const std::string& expected)
{
    throw UsageError {"--" + name + "=" + text + ": expected " + expected};
}

std::optional<double> DecimalNumber(const std::string& text)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    bool valid = mantissa > 0;
    if (valid && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        valid = digits() > 0;
    }
    if (!valid || i != text.size())
        return std::nullopt;
    // from_chars takes no '+'; a value beyond a double's range is out of
    // range, and so refused.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    double value = 0;
    const auto [at, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> WholeNumber(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

std::string NumberText(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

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
    BadValue("levels", text,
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
    else if (ParseReal(text, gain) && gain >= 0.0 && gain <= kMostSaturationGain) {
        options.saturation = SaturationMode::Fixed;
        options.gain = gain;
    } else
        BadValue("saturation", text, "off, auto or a gain from 0 to " + NumberText(kMostSaturationGain));
}

std::string SaturationText(const CorrectionOptions& options)
{
    switch (options.saturation) {
    case SaturationMode::Off:
        return "off";
    case SaturationMode::Auto:
        return "auto";
    case SaturationMode::Fixed:
        break;
    }
    return NumberText(options.gain);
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
        BadValue("grey", text, "@X,Y with whole pixel coordinates");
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
    BadValue("grey", text, "auto, R,G,B (1 to 255 each) or @X,Y");
}

std::string GreyText(const CorrectionOptions& options)
{
    switch (options.grey) {
    case GreyMode::Auto:
        return "auto";
    case GreyMode::Given:
        return std::to_string(options.greyColor[0]) + "," + std::to_string(options.greyColor[1]) + ","
            + std::to_string(options.greyColor[2]);
    case GreyMode::Pixel:
        break;
    }
    return "@" + std::to_string(options.greyX) + "," + std::to_string(options.greyY);
}

} // namespace autocorrect
