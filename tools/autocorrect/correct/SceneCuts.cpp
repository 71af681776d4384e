#include "correct/SceneCuts.h"

#include "base/ColorMath.h"
#include "correct/Correction.h"

#include <algorithm>
#include <cmath>

namespace autocorrect {

namespace {

// Below this standard deviation of the block means (in 8-bit levels) a frame
// has no structure worth comparing: black, white or one flat colour.
constexpr double kFlatDeviation = 1.0;

std::array<float, 256> Normalised(const Vornak::Proc::Histogram& histogram, unsigned int count)
{
    std::array<float, 256> shares {};
    if (count > 0)
        for (std::size_t v = 0; v < 256; ++v)
            shares[v] = static_cast<float>(double(histogram[v]) / double(count));
    return shares;
}

} // namespace

SceneSignature SignatureOf(const Frame& frame)
{
    SceneSignature signature;
    Plane rgbLuma;
    if (frame.model == ColorModel::Rgb)
        rgbLuma = LumaOf(frame, YCbCrStandard::Bt709);
    const Plane& luma = frame.model == ColorModel::Rgb ? rgbLuma : frame.planes[0];
    constexpr int kSide = SceneSignature::kSide;
    std::array<double, kSide * kSide> sums {};
    std::array<double, kSide * kSide> counts {};
    // The columns of each block: x from starts[b] to starts[b + 1].
    std::array<unsigned int, kSide + 1> starts {};
    for (int b = 0; b <= kSide; ++b)
        starts[static_cast<std::size_t>(b)] = static_cast<unsigned int>(
            (std::uint64_t {luma.width} * static_cast<unsigned int>(b) + kSide - 1) / kSide);
    // Four rows or more for each row of blocks are plenty for their means:
    // every n-th of the rows the histograms sample.
    const std::vector<unsigned int> sampled = HistogramRows(luma.height);
    const std::size_t every = std::max<std::size_t>(1, sampled.size() / (4 * kSide));
    for (std::size_t i = 0; i < sampled.size(); i += every) {
        const unsigned int y = sampled[i];
        const std::uint8_t* row = luma.Row(y);
        const std::size_t by = std::size_t {y} * kSide / luma.height;
        for (std::size_t b = 0; b < kSide; ++b) {
            std::uint32_t sum = 0;
            for (unsigned int x = starts[b]; x < starts[b + 1]; ++x)
                sum += row[x];
            sums[by * kSide + b] += sum;
            counts[by * kSide + b] += double(starts[b + 1] - starts[b]);
        }
    }
    // Blocks that no sample fell in (pictures smaller than the grid) take the
    // mean of the picture, so that they carry no structure.
    double total = 0.0;
    double samples = 0.0;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        total += sums[i];
        samples += counts[i];
    }
    const double mean = samples > 0.0 ? total / samples : 0.0;
    double variance = 0.0;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const double block = counts[i] > 0.0 ? sums[i] / counts[i] : mean;
        signature.thumbnail[i] = static_cast<float>(block);
        variance += (block - mean) * (block - mean);
    }
    signature.flat = std::sqrt(variance / double(sums.size())) < kFlatDeviation;
    if (frame.model == ColorModel::YCbCr && frame.HasChroma()) {
        signature.chroma = true;
        // The histogram first, then its count: as arguments of one call their
        // order would be the compiler's choice.
        unsigned int count = 0;
        const auto cb = PlaneHistogram(frame.planes[1], count);
        signature.cb = Normalised(cb, count);
        const auto cr = PlaneHistogram(frame.planes[2], count);
        signature.cr = Normalised(cr, count);
    }
    return signature;
}

namespace {

// Correlation of the thumbnails where b, shifted by (dx, dy) blocks, covers a.
double Correlation(const SceneSignature& a, const SceneSignature& b, int dx, int dy)
{
    constexpr int kSide = SceneSignature::kSide;
    double sumA = 0, sumB = 0, n = 0;
    for (int y = std::max(0, -dy); y < std::min(kSide, kSide - dy); ++y)
        for (int x = std::max(0, -dx); x < std::min(kSide, kSide - dx); ++x) {
            sumA += a.thumbnail[static_cast<std::size_t>(y * kSide + x)];
            sumB += b.thumbnail[static_cast<std::size_t>((y + dy) * kSide + x + dx)];
            n += 1;
        }
    const double meanA = sumA / n;
    const double meanB = sumB / n;
    double ab = 0, aa = 0, bb = 0;
    for (int y = std::max(0, -dy); y < std::min(kSide, kSide - dy); ++y)
        for (int x = std::max(0, -dx); x < std::min(kSide, kSide - dx); ++x) {
            const double p = a.thumbnail[static_cast<std::size_t>(y * kSide + x)] - meanA;
            const double q = b.thumbnail[static_cast<std::size_t>((y + dy) * kSide + x + dx)] - meanB;
            ab += p * q;
            aa += p * p;
            bb += q * q;
        }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

} // namespace

SceneChange ChangeBetween(const SceneSignature& a, const SceneSignature& b)
{
    // Shifts of up to two blocks (6 % of the picture) a frame: a fast pan
    // stays below a structure change of 0.08 where another shot of the same
    // set measures 0.2 and more (the built-in scene mirrored or cropped).
    constexpr int kReach = 2;
    SceneChange change;
    if (a.flat != b.flat) {
        change.structure = 1.0;
    } else if (!a.flat) {
        double best = -1.0;
        for (int dy = -kReach; dy <= kReach; ++dy)
            for (int dx = -kReach; dx <= kReach; ++dx)
                best = std::max(best, Correlation(a, b, dx, dy));
        change.structure = std::clamp((1.0 - best) / 2.0, 0.0, 1.0);
    }
    if (a.chroma && b.chroma) {
        double distance = 0.0;
        for (std::size_t v = 0; v < 256; ++v)
            distance += std::fabs(double(a.cb[v]) - double(b.cb[v])) + std::fabs(double(a.cr[v]) - double(b.cr[v]));
        change.colour = std::clamp(distance / 4.0, 0.0, 1.0); // half of each distance, mean of the two planes
    }
    return change;
}

void SceneCutFinder::Add(SceneSignature signature)
{
    signatures_.push_back(std::move(signature));
    ++added_;
}

const SceneSignature* SceneCutFinder::At(std::size_t k) const
{
    if (k < first_ || k >= added_)
        return nullptr;
    return &signatures_[k - first_];
}

SceneChange SceneCutFinder::Between(std::size_t a, std::size_t b) const
{
    for (const Pair& pair : pairs_)
        if (pair.a == a && pair.b == b)
            return pair.change;
    const SceneChange change = ChangeBetween(*At(a), *At(b));
    if (pairs_.size() == 4)
        pairs_.pop_front();
    pairs_.push_back({a, b, change});
    return change;
}

bool SceneCutFinder::Differ(std::size_t a, std::size_t b) const
{
    return Between(a, b).Value() > threshold_;
}

SceneChange SceneCutFinder::ChangeAt(std::size_t k) const
{
    if (k == 0 || !At(k - 1) || !At(k))
        return {};
    return Between(k - 1, k);
}

bool SceneCutFinder::IsCut(std::size_t k, bool ended) const
{
    if (k == 0 || !Known(k, ended) || !At(k - 1) || !At(k))
        return false;
    if (!Differ(k - 1, k))
        return false;
    if (k + 1 < added_ && !Differ(k - 1, k + 1))
        return false; // a flash: the frame after is the old scene again
    if (k >= 2 && At(k - 2) && !Differ(k - 2, k))
        return false; // the return after a flash
    return true;
}

void SceneCutFinder::Forget(std::size_t k)
{
    while (first_ + 2 < k && !signatures_.empty()) {
        signatures_.pop_front();
        ++first_;
    }
}

} // namespace autocorrect
