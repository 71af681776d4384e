#include "correct/grey/Clipping.h"

#include "correct/ContentLevels.h"
#include "correct/WhiteBalance.h"

namespace autocorrect::grey {

namespace {

// Steps of each bisection: the mixing and the strength to a thousandth.
constexpr int kBisections = 10;

} // namespace

bool ClipsTooMuch(const Matrix3& matrix, const std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    constexpr double kBeyond = double(kUnseenLevels);
    std::size_t touched = 0;
    std::size_t lost = 0;
    for (const std::array<std::uint8_t, 3>& p : pixels)
        for (std::size_t r = 0; r < 3; ++r) {
            const double out = matrix[r][0] * p[0] + matrix[r][1] * p[1] + matrix[r][2] * p[2];
            touched += (out < 0.5 && p[r] > 0) || (out >= 254.5 && p[r] < 255);
            lost += (out < 0.5 - kBeyond && p[r] > 0) || (out >= 254.5 + kBeyond && p[r] < 255);
        }
    const double samples = 3.0 * double(pixels.size());
    return double(lost) > kClipShare * samples || double(touched) > kTouchShare * samples;
}

void LimitClipping(GreyEstimate& grey, Method method, const std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    const auto clipsAt
        = [&](double strength) { return ClipsTooMuch(BalanceMatrix(grey, strength, method, nullptr), pixels); };
    if (!(grey.strength > 0.0) || pixels.empty() || !clipsAt(grey.strength))
        return;
    const auto clipsMixing = [&](double mixing) {
        grey.mixing = mixing;
        return clipsAt(grey.strength);
    };
    if (grey.mixing > 0.0 && !clipsMixing(0.0)) {
        double kept = 0.0;
        double clipping = 1.0;
        for (int step = 0; step < kBisections; ++step) {
            const double middle = (kept + clipping) / 2.0;
            (clipsMixing(middle) ? clipping : kept) = middle;
        }
        grey.mixing = kept;
        return;
    }
    double low = 0.0;
    double high = grey.strength;
    for (int step = 0; step < kBisections; ++step) {
        const double middle = (low + high) / 2.0;
        (clipsAt(middle) ? high : low) = middle;
    }
    grey.clipLimited = true;
    grey.strength = low;
}

} // namespace autocorrect::grey
