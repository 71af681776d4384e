// A correction too small to see is not made. A picture whose decided
// corrections, tried on its sampled pixels, would move its samples by less
// than their own rounding to whole levels does on average (a quarter of a
// level: the mean error of rounding), and no sample by more than
// kUnseenLevels, is left as it is: its file keeps its bytes (a JPEG is
// written as read), and a second pass over a corrected picture finds
// nothing left to do in what the first one rounded.
//
// Pictures only, with the automatic corrections: a video frame's neighbours
// decide with it under --smooth, and a correction asked for by name (a
// given grey, gain or measure) is made as asked.
#pragma once

#include "correct/Decisions.h"

namespace autocorrect {

// The mean of |change| that rounding to whole levels gives by itself.
constexpr double kRoundingChange = 0.25;

// Whether a frame's corrections are tried for being too small to see.
bool TriesUnseen(const PictureKind& kind, const CorrectionOptions& options);

// How far d's corrections move frame's samples, read on a grid of some
// 65,000 of its pixels: frame is not written. None where d corrects nothing.
std::optional<ChangeMeasure> MeasureChange(const Frame& frame, const Decisions& d);

// Drops d's corrections when change is too small to see, saying why in
// each of their reasons and in d.leftAloneReason.
void LeaveAloneIfUnseen(const ChangeMeasure& change, Decisions& d);

} // namespace autocorrect
