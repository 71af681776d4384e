// The built-in test scene: a landscape with a grey card and colour patches,
// rendered procedurally, and a damaged copy of it (faded, colour-cast, dull).
#pragma once

#include "base/Frame.h"

namespace autocorrect {

Frame RenderDemoScene(unsigned int width, unsigned int height);
Frame DamageDemoScene(const Frame& scene);

// Mean absolute difference per sample between two R'G'B' frames of one size.
double MeanAbsoluteDifference(const Frame& a, const Frame& b);

} // namespace autocorrect
