#include "correct/Unseen.h"

#include "correct/Alpha.h"
#include "correct/ContentLevels.h"
#include "correct/Correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace autocorrect {

bool TriesUnseen(const PictureKind& kind, const CorrectionOptions& options)
{
    if (kind.model == ColorModel::YCbCr)
        return false;
    const bool levels = options.levels == LevelsMode::Off || options.ContentLevels();
    const bool saturation = options.saturation != SaturationMode::Fixed;
    const bool grey = !options.whiteBalance || options.grey == GreyMode::Auto;
    return levels && saturation && grey;
}

std::optional<ChangeMeasure> MeasureChange(const Frame& frame, const Decisions& d)
{
    if (frame.width == 0 || frame.height == 0 || frame.planes.empty() || LeavesAlone(d))
        return std::nullopt;
    ChangeMeasure change;
    constexpr double kSampledPixels = 65536.0;
    // A grid of about kSampledPixels pixels, one in the middle of each
    // step x step block: the mean is read to far better than the threshold,
    // and a region that a block covers is seen.
    const double blocks = double(frame.width) * double(frame.height) / kSampledPixels;
    const auto step = static_cast<unsigned int>(std::max(1.0, std::ceil(std::sqrt(blocks))));
    // The middle of a block, or its start where the picture is narrower.
    const unsigned int ox = step / 2 < frame.width ? step / 2 : 0;
    const unsigned int oy = step / 2 < frame.height ? step / 2 : 0;
    const unsigned int rows = (frame.height - oy + step - 1) / step;
    const unsigned int columns = (frame.width - ox + step - 1) / step;
    const Plane* alpha = AlphaOf(frame);
    double moved = 0.0;
    double weight = 0.0;
    std::uint64_t opaqueMoved = 0;
    std::uint64_t opaqueSamples = 0;
    // A band of sampled rows at a time: a few hundred KiB, whatever the
    // picture's size.
    constexpr unsigned int kBandRows = 32;
    Frame sample;
    sample.model = frame.model;
    sample.subsampling = frame.subsampling;
    sample.coding = frame.coding;
    sample.width = columns;
    for (unsigned int first = 0; first < rows; first += kBandRows) {
        const unsigned int band = std::min(kBandRows, rows - first);
        sample.height = band;
        sample.planes.assign(frame.planes.size(), Plane(columns, band));
        for (std::size_t p = 0; p < frame.planes.size(); ++p)
            for (unsigned int y = 0; y < band; ++y) {
                const std::uint8_t* in = frame.planes[p].Row(oy + (first + y) * step) + ox;
                std::uint8_t* out = sample.planes[p].Row(y);
                for (unsigned int x = 0; x < columns; ++x)
                    out[x] = in[std::size_t {x} * step];
            }
        Frame after = sample;
        Apply(after, d);
        if (!alpha) {
            // Every weight 1: the sums are of whole numbers, which doubles
            // hold exactly in any order, so they are summed in integers (a
            // sum of absolute differences the compiler vectorises).
            std::uint64_t sum = 0;
            int largest = 0;
            for (std::size_t p = 0; p < sample.planes.size(); ++p) {
                const std::uint8_t* before = sample.planes[p].samples.data();
                const std::uint8_t* applied = after.planes[p].samples.data();
                for (std::size_t i = 0; i < sample.planes[p].samples.size(); ++i) {
                    const int delta = std::abs(int(applied[i]) - int(before[i]));
                    sum += static_cast<unsigned int>(delta);
                    largest = std::max(largest, delta);
                }
                opaqueSamples += sample.planes[p].samples.size();
            }
            opaqueMoved += sum;
            change.largest = std::max(change.largest, double(largest));
            continue;
        }
        for (unsigned int y = 0; y < band; ++y)
            for (unsigned int x = 0; x < columns; ++x) {
                const double w = alpha ? alpha->At(ox + x * step, oy + (first + y) * step) / 255.0 : 1.0;
                if (w == 0.0)
                    continue;
                for (std::size_t p = 0; p < sample.planes.size(); ++p) {
                    const int delta = std::abs(int(after.planes[p].At(x, y)) - int(sample.planes[p].At(x, y)));
                    moved += w * delta;
                    weight += w;
                    change.largest = std::max(change.largest, double(delta));
                }
            }
    }
    if (!alpha) {
        moved = double(opaqueMoved);
        weight = double(opaqueSamples);
    }
    change.mean = weight > 0.0 ? moved / weight : 0.0;
    return change;
}

void LeaveAloneIfUnseen(const ChangeMeasure& change, Decisions& d)
{
    if (LeavesAlone(d) || change.mean >= kRoundingChange || change.largest > double(kUnseenLevels))
        return;
    char why[200];
    std::snprintf(why, sizeof why,
        "the corrections together would move the picture by %.2f of a level on average and %.0f at most, less than"
        " rounding does",
        change.mean, change.largest);
    d.leftAloneReason = std::string("left alone: ") + why;
    const std::string also = std::string("; not made: ") + why;
    if (d.matrix) {
        d.matrix.reset();
        d.whiteBalanceReason += also;
    }
    for (PlaneLevels& l : d.levels)
        if (l.stretched) {
            l.stretched = false;
            l.table.reset();
            l.line.reset();
            l.reason += also;
        }
    d.planeTables = {};
    d.planeLines = {};
    if (d.uv) {
        d.uv.reset();
        d.gain = 1.0;
        d.saturationReason += also;
    }
}

} // namespace autocorrect
