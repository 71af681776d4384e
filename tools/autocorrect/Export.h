// Carrying a frame's correction elsewhere, and pictures of it: a 3D LUT
// (.cube), the tables and matrix as JSON, a split before/after preview, a
// report picture, and the five adaptation methods side by side.
#pragma once

#include "Corrections.h"
#include "FormatIO.h"
#include "Frame.h"

#include <string>

namespace autocorrect {

// The values the frame's correction used, so that it can be repeated on
// other pixels without measuring them.
FrameOverrides OverridesFrom(const Decisions& decisions);

// The whole correction of a frame as an Adobe/Resolve 3D LUT of size^3
// entries on R'G'B' in 0..1 (red fastest). For video (model YCbCr) the
// correction is carried out in the frame's Y'CbCr coding, as on the frame.
std::string CubeLut(const Decisions& decisions, const CorrectionOptions& options, ColorModel model,
                    unsigned int size = 33);

// Stretch tables, UV gain, matrix and grey.
std::string CorrectionJson(const Decisions& decisions);

// Left half before, right half after, a white line between them; R'G'B'.
Frame Preview(const Frame& before, const Frame& after);

// Histograms of each plane before and after, the stretch curves and the
// white-balance matrix, drawn; R'G'B'.
Frame ReportPicture(const Frame& before, const Frame& after, const Decisions& decisions);

// For the grey colour of the frame, each method's matrix and the share of
// pixels that it would clip.
std::string CompareMethods(const Frame& before, const Decisions& decisions);

} // namespace autocorrect
