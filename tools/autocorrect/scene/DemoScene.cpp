#include "scene/DemoScene.h"

#include "base/ColorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace autocorrect {

namespace {

using Rgb = std::array<double, 3>;

Rgb Mix(const Rgb& a, const Rgb& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Deterministic per-pixel noise in -1..1.
double Noise(unsigned int x, unsigned int y)
{
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 32767.5 - 1.0;
}

Rgb ScenePixel(double u, double v, double aspect)
{
    // Sky with a sun.
    Rgb color = Mix({60, 120, 205}, {185, 212, 238}, std::pow(std::clamp(v / 0.55, 0.0, 1.0), 1.5));
    const double sunDistance = std::hypot((u - 0.78) * aspect, v - 0.17);
    if (sunDistance < 0.055)
        color = {255, 247, 222};
    else if (sunDistance < 0.16)
        color = Mix(color, {250, 230, 190}, 0.6 * (1.0 - (sunDistance - 0.055) / 0.105));
    // Two hills.
    const double back = 0.50 + 0.06 * std::sin(u * 7.0 + 1.0) + 0.03 * std::sin(u * 17.0);
    const double front = 0.64 + 0.05 * std::sin(u * 5.0 + 2.5) + 0.02 * std::sin(u * 23.0 + 0.4);
    if (v > back)
        color = Mix({70, 105, 80}, {40, 75, 50}, std::clamp((v - back) / 0.2, 0.0, 1.0));
    if (v > front)
        color = Mix({110, 160, 60}, {45, 95, 30}, std::clamp((v - front) / 0.36, 0.0, 1.0));
    // A house with a red wall, a dark roof and a lit window.
    if (u > 0.52 && u < 0.68 && v > 0.50 && v < 0.66) {
        color = {176, 52, 40};
        if (u > 0.57 && u < 0.61 && v > 0.54 && v < 0.60)
            color = {242, 214, 140};
    }
    if (v > 0.42 && v <= 0.50 && std::fabs(u - 0.60) < (v - 0.42) * 1.3)
        color = {84, 58, 50};
    // A grey card from near-black to near-white, and six colour patches.
    if (v > 0.80 && v < 0.93 && u > 0.04 && u < 0.46) {
        const int patch = static_cast<int>((u - 0.04) / 0.07);
        const double level = 24.0 + patch * 41.0;
        color = {level, level, level};
    }
    if (v > 0.80 && v < 0.93 && u > 0.52 && u < 0.96) {
        static const Rgb kPatches[6]
            = {{190, 40, 45}, {60, 160, 70}, {45, 70, 180}, {225, 200, 50}, {60, 175, 195}, {175, 65, 160}};
        color = kPatches[std::min(5, static_cast<int>((u - 0.52) / 0.0734))];
    }
    return color;
}

} // namespace

Frame RenderDemoScene(unsigned int width, unsigned int height)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = width;
    frame.height = height;
    frame.planes.assign(3, Plane(width, height));
    const double aspect = double(width) / height;
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            // 2x2 supersampling for smooth edges.
            Rgb sum {};
            for (int s = 0; s < 4; ++s) {
                const Rgb c
                    = ScenePixel((x + 0.25 + 0.5 * (s & 1)) / width, (y + 0.25 + 0.5 * (s >> 1)) / height, aspect);
                for (int k = 0; k < 3; ++k)
                    sum[k] += c[k] / 4.0;
            }
            const double grain = 3.0 * Noise(x, y);
            for (int k = 0; k < 3; ++k)
                frame.planes[k].At(x, y) = RoundToByte(sum[k] + grain);
        }
    }
    return frame;
}

Frame DamageDemoScene(const Frame& scene)
{
    Frame damaged = scene;
    const LumaWeights weights = WeightsOf(YCbCrStandard::Bt709);
    for (std::size_t i = 0; i < scene.planes[0].samples.size(); ++i) {
        Rgb c = {
            double(scene.planes[0].samples[i]), double(scene.planes[1].samples[i]), double(scene.planes[2].samples[i])};
        // Dull: colours pulled a third of the way to their grey.
        const double luma = weights.kr * c[0] + weights.kg * c[1] + weights.kb * c[2];
        c = Mix(c, {luma, luma, luma}, 0.35);
        // Faded: the contrast halved around a raised black.
        for (double& v : c)
            v = 62.0 + v * 0.55;
        // A warm cast.
        c[0] = c[0] * 1.07 + 4.0;
        c[2] = c[2] * 0.84;
        for (int k = 0; k < 3; ++k)
            damaged.planes[k].samples[i] = RoundToByte(c[k]);
    }
    return damaged;
}

double MeanAbsoluteDifference(const Frame& a, const Frame& b)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t p = 0; p < a.planes.size() && p < b.planes.size(); ++p)
        for (std::size_t i = 0; i < a.planes[p].samples.size(); ++i) {
            sum += std::abs(int(a.planes[p].samples[i]) - int(b.planes[p].samples[i]));
            ++count;
        }
    return count ? sum / double(count) : 0.0;
}

Frame OtherShotOf(const Frame& scene)
{
    Frame mirrored = scene;
    for (Plane& plane : mirrored.planes)
        for (unsigned int y = 0; y < plane.height; ++y)
            std::reverse(plane.Row(y), plane.Row(y) + plane.width);
    for (std::uint8_t& v : mirrored.planes[0].samples)
        v = ClampToByte(v + 25);
    for (std::uint8_t& v : mirrored.planes[2].samples)
        v = ClampToByte(v - 25);
    return mirrored;
}

Plane AlphaRamp(unsigned int width, unsigned int height)
{
    Plane ramp(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            ramp.At(x, y) = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
    return ramp;
}

} // namespace autocorrect
