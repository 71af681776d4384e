// Pictures of a frame's correction: a split before/after preview, and a
// report of its histograms, curves and matrix.
#pragma once

#include "Decisions.h"

#include <string>

namespace autocorrect {

// Left half before, right half after, a white line between them; R'G'B',
// Y'CbCr decoded with coding.
Frame Preview(const Frame& before, const Frame& after, const YCbCrCoding& coding);

// Histograms of each plane before and after, the stretch curves and the
// white-balance matrix, drawn; R'G'B'.
Frame ReportPicture(const Frame& before, const Frame& after, const Decisions& decisions);

// Writes an R'G'B' or grey picture to a PNG file (replaced only when
// complete). Throws FormatError.
void WritePicture(const std::string& path, const Frame& picture);

} // namespace autocorrect
