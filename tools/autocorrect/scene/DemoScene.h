// The built-in test scene: a landscape with a grey card and colour patches,
// rendered procedurally, and a damaged copy of it (faded, colour-cast, dull).
#pragma once

#include "base/Frame.h"

namespace autocorrect {

Frame RenderDemoScene(unsigned int width, unsigned int height);
Frame DamageDemoScene(const Frame& scene);

// Another shot of an R'G'B' scene, for the tests of scene cuts: mirrored,
// and warmer (R' raised and B' lowered by 25 levels).
Frame OtherShotOf(const Frame& scene);
// An alpha plane rising from 0 at the left edge to 255 at the right.
Plane AlphaRamp(unsigned int width, unsigned int height);

// Mean absolute difference per sample between two R'G'B' frames of one size.
double MeanAbsoluteDifference(const Frame& a, const Frame& b);

} // namespace autocorrect
