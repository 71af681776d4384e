// Float-to-integer conversions with defined results for every input.
#pragma once

#include <cstdint>
#include <limits>

namespace Vornak::Proc::Internal {

// Truncation toward zero to a signed 32-bit integer. A NaN or a value outside
// the signed 32-bit range gives INT32_MIN, as the x86 truncating conversions
// (CVTTSD2SI, CVTTPD2DQ) do.
inline std::int32_t TruncateToInt32(double x) noexcept
{
    // Both bounds are exact doubles; every value strictly between them
    // truncates into the range. The negated test also catches NaN.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// Truncation toward zero to an unsigned 32-bit integer, saturating: NaN and
// values below 0 give 0, values at or above 2^32 give 2^32 - 1.
inline std::uint32_t SaturateToUInt32(double x) noexcept
{
    if (!(x > 0.0))
        return 0;
    if (x >= 4294967296.0)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

} // namespace Vornak::Proc::Internal
