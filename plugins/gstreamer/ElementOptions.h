// The element's properties: the options of the one table (OptionTable) that
// GStreamer shows, each a GObject property of the option's name, help,
// range, choices and default, read and set through the table's own parser.
#pragma once

#include "correct/OptionTable.h"

#include <string>
#include <vector>

namespace autocorrect::gst {

// The options the element shows, in the table's order.
const std::vector<const OptionSpec*>& ElementOptions();

// What the element says a choice does: the table's words, but for "auto"
// of the range and the matrix, which a stream's caps give here (where the
// tool reads a Y4M header or a picture's format).
std::string ChoiceHelp(const OptionSpec& option, const OptionChoice& choice);

// The index of the option's value in settings among its choices (a
// Choice).
std::size_t ChoiceIndex(const OptionSpec& option, const CorrectionSettings& settings);

// Whether a stream measured under a must be measured again to be corrected
// under b: an option whose change asks for measuring again, or for other
// windows, differs.
bool MeasuresDiffer(const CorrectionSettings& a, const CorrectionSettings& b);

} // namespace autocorrect::gst
