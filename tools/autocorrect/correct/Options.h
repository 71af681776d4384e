// Parsing of the option values that are more than a name: the levels mode
// with its quantiles, the saturation gain, the grey colour or pixel.
#pragma once

#include "correct/Decisions.h"

#include <string>

namespace autocorrect {

struct UsageError {
    std::string message;
};

// content | off | range | quantiles[:LOW,HIGH] (LOW + HIGH below 100)
void ParseLevels(const std::string& text, CorrectionOptions& options);
// The levels mode of options as ParseLevels reads it: "content", "off",
// "range" or "quantiles:LOW,HIGH".
std::string LevelsText(const CorrectionOptions& options);
// off | auto | GAIN
void ParseSaturation(const std::string& text, CorrectionOptions& options);
// auto | R,G,B | @X,Y
void ParseGrey(const std::string& text, CorrectionOptions& options);

} // namespace autocorrect
