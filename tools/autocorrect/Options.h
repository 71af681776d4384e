// Parsing of the option values of the command line.
#pragma once

#include "Corrections.h"

#include <string>

namespace autocorrect {

struct UsageError {
    std::string message;
};

// off | range | quantiles[:LOW,HIGH]
void ParseLevels(const std::string& text, CorrectionOptions& options);
// luma | all
void ParseLevelsPlanes(const std::string& text, CorrectionOptions& options);
// auto | limited | full
void ParseRange(const std::string& text, CorrectionOptions& options);
// off | auto | GAIN
void ParseSaturation(const std::string& text, CorrectionOptions& options);
// off | cat02 | von-kries | bradford | sharp | cmccat2000
void ParseWhiteBalance(const std::string& text, CorrectionOptions& options);
// auto | R,G,B | @X,Y
void ParseGrey(const std::string& text, CorrectionOptions& options);
// auto | 601 | 709
void ParseMatrix(const std::string& text, CorrectionOptions& options);

} // namespace autocorrect
