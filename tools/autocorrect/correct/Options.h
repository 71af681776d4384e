// The grammar of option values, the same for every front end (the command
// line, the in-memory options, the plugins): numbers as written by hand, and
// the values that are more than a name (the levels mode with its quantiles,
// the saturation gain, the grey colour or pixel).
#pragma once

#include "correct/Decisions.h"

#include <cstdint>
#include <optional>
#include <string>

namespace autocorrect {

// Bad usage: the message is one sentence, "--name=value: expected ..."
// for a bad value.
struct UsageError {
    std::string message;
};

// Throws the UsageError of a bad value: "--name=text: expected expected".
[[noreturn]] void BadValue(const std::string& name, const std::string& text, const std::string& expected);

// A decimal number as written by hand: digits with an optional sign, point
// and exponent, nothing around them, finite. Not " 0.5", hexadecimal "0x10",
// "inf" or "nan", which strtod would also take.
std::optional<double> DecimalNumber(const std::string& text);
// A whole number of digits only that fits in 64 bits (not "-1", "+1" or
// " 1").
std::optional<std::uint64_t> WholeNumber(const std::string& text);
// The shortest text that DecimalNumber reads back as value ("0.15", "1",
// "1e-05").
std::string NumberText(double value);

// Greatest --saturation gain.
constexpr double kMostSaturationGain = 4.0;

// content | off | range | quantiles[:LOW,HIGH] (LOW + HIGH below 100)
void ParseLevels(const std::string& text, CorrectionOptions& options);
// The levels mode of options as ParseLevels reads it: "content", "off",
// "range" or "quantiles:LOW,HIGH".
std::string LevelsText(const CorrectionOptions& options);
// off | auto | GAIN
void ParseSaturation(const std::string& text, CorrectionOptions& options);
std::string SaturationText(const CorrectionOptions& options);
// auto | R,G,B | @X,Y
void ParseGrey(const std::string& text, CorrectionOptions& options);
std::string GreyText(const CorrectionOptions& options);

} // namespace autocorrect
