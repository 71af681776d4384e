// Colour-space and cone-response matrices of the white balance. Internal.
#pragma once

#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/Matrix.h>

#include <array>

namespace Vornak::Proc::Internal {

// Linear sRGB (BT.709 primaries, D65) to CIE 1931 XYZ, and its inverse.
extern const Matrix RGB2XYZ;
extern const Matrix XYZ2RGB;

// XYZ to the cone-response space of each method, row-major, indexed by
// ScalingMethod (0..4), and the stored inverses in the same order.
using MethodTable = std::array<std::array<double, 9>, 5>;
extern const MethodTable kXyzToLms;
extern const MethodTable kLmsToXyz;

// XYZ to the cone-response space of method, and back. Both throw
// EffectException ("Unknown chromatic adaptation type") for a method that,
// read as unsigned, exceeds 4.
Matrix XYZ2LMS(SettingsEffectAutoWhiteBalance::ScalingMethod method);
Matrix LMS2XYZ(SettingsEffectAutoWhiteBalance::ScalingMethod method);

// The XYZ white point that colour implies, scaled to Y = 100.
Matrix ColorToWhitePoint(Color color);

} // namespace Vornak::Proc::Internal
