// The corrections of one frame, measured, then applied: white balance, then
// levels, then saturation, the way the editor's effects drive the library.
//
// Measure reads the frame and decides; it never writes a sample. The levels
// are measured on the picture as the white balance leaves it, and the
// saturation on the picture as the levels leave it; both are computed only
// on the rows the library's histograms sample, never stored whole. Apply
// writes everything in one pass over the frame.
#pragma once

#include "correct/Decisions.h"

#include <vector>

namespace autocorrect {

// The kind of picture and the coding the options give for frame.
PictureKind KindOf(const Frame& frame, const CorrectionOptions& options);

// Measures frame and decides its corrections. Throws what the library throws.
Decisions Measure(const Frame& frame, const CorrectionOptions& options);

// The corrections for a measurement that is not the frame's own (a mean over
// neighbouring frames), without reading any pixel: own is what the frame
// said (kept for the record), used what is decided on. Decide(kind, m, m,
// options, false) gives what Measure gave for the frame that measured m.
Decisions Decide(const PictureKind& kind, const Measurement& own, const Measurement& used,
    const CorrectionOptions& options, bool smoothed);

// No correction changes a sample: no matrix, no saturation tables, every
// plane's table (if any) the identity.
bool LeavesAlone(const Decisions& decisions);

// Applies decisions to frame in place; frame takes the record's coding. Any
// frame of the record's colour model and chroma may be given (another size
// or subsampling too: the exports apply a frame's record to a colour grid).
void Apply(Frame& frame, const Decisions& decisions);

// Apply in parts, for a large picture on several threads: the frame's units
// (rows of chroma samples for Y'CbCr, rows otherwise) are independent;
// ApplyPart does units first .. last - 1 (parts may run at once), then
// FinishApply once.
unsigned int ApplyUnits(const Frame& frame);
void ApplyPart(Frame& frame, const Decisions& decisions, unsigned int first, unsigned int last);
void FinishApply(Frame& frame, const Decisions& decisions);

// The rows of a plane of height rows that the library's CalculateHist reads:
// 0, S, 2S, ... with S = ceil(height / 1079) in single precision.
std::vector<unsigned int> HistogramRows(unsigned int height);

// The histogram of a whole plane as the library samples it.
Vornak::Proc::Histogram PlaneHistogram(const Plane& plane, unsigned int& count);

} // namespace autocorrect
