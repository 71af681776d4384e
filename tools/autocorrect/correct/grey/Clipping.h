// What the grey estimate's correction may clip, and the correction limited
// to it.
#pragma once

#include "correct/Decisions.h"

#include <array>
#include <cstdint>
#include <vector>

namespace autocorrect::grey {

// At most this share of the samples (one in a thousand) is pushed by the
// white balance past 0 or 255 by more than kUnseenLevels, where their detail
// is lost, and at most kTouchShare reaches the ends at all, which keeps the
// samples the tool clips well under a percent. (Nearly all that a full
// correction of a warm cast sends below black lands within 2 levels of 0.)
constexpr double kClipShare = 1e-3;
constexpr double kTouchShare = 5e-3;

// Whether matrix clips too much of pixels.
bool ClipsTooMuch(const Matrix3& matrix, const std::vector<std::array<std::uint8_t, 3>>& pixels);

// The estimate's correction (BalanceMatrix at grey.strength) limited so as
// not to clip too much of pixels: the channels' mixing given way first, as
// far as it has to (gains alone send no sample below black, and bring the
// grey to the same neutral), and only where the gains too clip too much
// the strength lowered (grey.clipLimited), each by bisection.
void LimitClipping(GreyEstimate& grey, Method method, const std::vector<std::array<std::uint8_t, 3>>& pixels);

} // namespace autocorrect::grey
