/*
 * Converts frames between R'G'B' and Y'CbCr and from one bit depth to another. RgbToYCbCr builds
 * the matrix for a coding and YCbCrToRgb inverts it, so both directions rest on the same numbers.
 * Conversions from 8 to 8 bits use that matrix as tables or through the kernels; at other depths
 * samples are read by LevelsIn and written by LevelsOut as real numbers in 8-bit levels, so the
 * same matrices serve every depth. On that second path the output's depth and model must be set
 * before its planes are made, and Finish comes last.
 */
#include "base/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace autocorrect {

namespace {

// The transposed cofactors divided by the determinant. The matrix must be invertible, as those
// from RgbToYCbCr, its only use, are.
std::array<std::array<double, 3>, 3> Invert(const std::array<std::array<double, 3>, 3>& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    std::array<std::array<double, 3>, 3> r {};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Each chroma sample of a cw x ch plane coded from the mean R'G'B' of the
// width x height pixels it covers (a 2 x 2, 2 x 1 or 1 x 1 block, cut at the
// edges): put(i, cb, cr) with i the sample's index in the plane. r, g and b
// read a pixel's level with At(x, y).
template <typename In, typename Put>
void AverageChroma(const In& r, const In& g, const In& b, unsigned int width, unsigned int height, unsigned int cw,
    unsigned int ch, const Affine3& forward, Put put)
{
    // The steps come from the plane sizes, not from a subsampling value: a chroma plane as wide as
    // the picture gives 1, a narrower one 2.
    const unsigned int xStep = cw < width ? 2 : 1;
    const unsigned int yStep = ch < height ? 2 : 1;
    for (unsigned int cy = 0; cy < ch; ++cy)
        for (unsigned int cx = 0; cx < cw; ++cx) {
            std::array<double, 3> sum {};
            int n = 0;
            for (unsigned int dy = 0; dy < yStep && cy * yStep + dy < height; ++dy)
                for (unsigned int dx = 0; dx < xStep && cx * xStep + dx < width; ++dx) {
                    const unsigned int px = cx * xStep + dx;
                    const unsigned int py = cy * yStep + dy;
                    sum[0] += r.At(px, py);
                    sum[1] += g.At(px, py);
                    sum[2] += b.At(px, py);
                    ++n;
                }
            // n is the number of pixels really covered. In a row 5 wide with 3 chroma samples, the
            // last sample covers pixel 4 alone across, and dividing by the full block would darken
            // the mean.
            const std::array<double, 3> coded = forward.Apply({sum[0] / n, sum[1] / n, sum[2] / n});
            put(static_cast<std::size_t>(cy) * cw + cx, coded[1], coded[2]);
        }
}

} // namespace

LumaWeights WeightsOf(YCbCrStandard standard)
{
    // ITU-R BT.601 and BT.709 luma coefficients.
    if (standard == YCbCrStandard::Bt601)
        return {0.299, 0.587, 0.114};
    // Any standard other than Bt601 gets these weights. Each set adds up to 1, so a grey pixel's
    // luma equals its level.
    return {0.2126, 0.7152, 0.0722};
}

Affine3 Affine3::Linear(const std::array<std::array<double, 3>, 3>& matrix)
{
    Affine3 a;
    a.matrix = matrix;
    return a;
}

std::array<double, 3> Affine3::Apply(const std::array<double, 3>& in) const
{
    std::array<double, 3> out {};
    for (int r = 0; r < 3; ++r)
        out[r] = matrix[r][0] * in[0] + matrix[r][1] * in[1] + matrix[r][2] * in[2] + offset[r];
    return out;
}

// The map that applies inner first and then outer: its matrix is outer's times inner's, and
// inner's offset goes through outer's matrix before outer's own is added. The order of the
// arguments matters, and the sums need a result matrix that starts at zero.
Affine3 Compose(const Affine3& outer, const Affine3& inner)
{
    Affine3 result;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                result.matrix[r][c] += outer.matrix[r][k] * inner.matrix[k][c];
        result.offset[r] = outer.offset[r];
        for (int k = 0; k < 3; ++k)
            result.offset[r] += outer.matrix[r][k] * inner.offset[k];
    }
    return result;
}

// The chroma rows each add up to 0, so grey comes out at 128 in both. The factors scale B' - Y and
// R' - Y to a half at most: pure blue at 255 gives (1 - kb) * cb * 255 = 127.5 above 128, that is
// 255.5, so a result can lie just outside a byte.
Affine3 RgbToYCbCr(const YCbCrCoding& coding)
{
    const LumaWeights w = WeightsOf(coding.standard);
    // Full-range Y in 0..255 and chroma in -127.5..127.5, then the coding's range.
    const double cb = 0.5 / (1.0 - w.kb);
    const double cr = 0.5 / (1.0 - w.kr);
    Affine3 a;
    a.matrix[0] = {w.kr, w.kg, w.kb};
    a.matrix[1] = {-w.kr * cb, -w.kg * cb, (1.0 - w.kb) * cb};
    a.matrix[2] = {(1.0 - w.kr) * cr, -w.kg * cr, -w.kb * cr};
    a.offset = {0.0, 128.0, 128.0};
    // Limited range puts luma in 16 to 235 and chroma in 16 to 240. White gives 255 * 219 / 255 +
    // 16 = 235, and the largest chroma excursion, 127.5, becomes 112 on either side of 128, whose
    // offset therefore stays.
    if (!coding.fullRange) {
        const double ys = 219.0 / 255.0;
        const double cs = 224.0 / 255.0;
        for (int c = 0; c < 3; ++c) {
            a.matrix[0][c] *= ys;
            a.matrix[1][c] *= cs;
            a.matrix[2][c] *= cs;
        }
        a.offset[0] = 16.0;
    }
    return a;
}

Affine3 YCbCrToRgb(const YCbCrCoding& coding)
{
    const Affine3 forward = RgbToYCbCr(coding);
    Affine3 inverse;
    inverse.matrix = Invert(forward.matrix);
    // Undoing y = M x + o gives x = M' y - M' o, with M' the inverse, so the new offset is the old
    // one taken through the inverse and negated.
    for (int r = 0; r < 3; ++r) {
        inverse.offset[r] = 0.0;
        for (int k = 0; k < 3; ++k)
            inverse.offset[r] -= inverse.matrix[r][k] * forward.offset[k];
    }
    return inverse;
}

// Works out each product of a coefficient and a byte beforehand, in units of 1/65536, with one
// table for each pair of output and input channel. An output is then the sum of three entries,
// without multiplying.
FixedAffine::FixedAffine(const Affine3& map)
{
    constexpr double kOne = 65536.0;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            for (int v = 0; v < 256; ++v) {
                double value = map.matrix[c][k] * v * kOne;
                // In one of the three tables only, or the sum would hold the offset three times.
                // The extra 0.5 turns the later cut to whole levels into rounding: for a
                // coefficient of 1 and no offset, entry 100 is 100.5 * 65536 = 6586368.
                if (k == 0)
                    value += (map.offset[c] + 0.5) * kOne; // offset and rounding once
                tables_[c][k][v] = static_cast<std::int32_t>(std::lround(value));
            }
        }
    }
}

// What a change of Cb or Cr adds to each of R', G' and B' while luma stays. Only the matrix
// columns matter, since the offsets cancel in a difference. The coding is limited range, so the
// tables do not fit full-range frames.
kernels::ChromaDeltaTables ChromaDeltasOf(YCbCrStandard standard)
{
    const Affine3 toRgb = YCbCrToRgb({standard, false});
    kernels::ChromaDeltaTables delta {};
    for (std::size_t c = 0; c < 3; ++c)
        for (int change = -255; change <= 255; ++change) {
            // Changes run from -255 to 255 and an index cannot be negative: -255 is entry 0, no
            // change entry 255, and 255 entry 510.
            const auto i = static_cast<std::size_t>(change + 255);
            delta.fromCb[c][i] = static_cast<std::int32_t>(std::lround(toRgb.matrix[c][1] * change * 65536.0));
            // The half for rounding, 32768, is in the Cr entries only, so that the sum of one
            // entry from each table holds it once. No change gives 0 + 32768, which is still 0
            // once cut to whole levels.
            delta.fromCr[c][i]
                = static_cast<std::int32_t>(std::lround(toRgb.matrix[c][2] * change * 65536.0 + 32768.0));
        }
    return delta;
}

kernels::ChromaCoding ChromaCodingOf(const Affine3& map)
{
    kernels::ChromaCoding coding {};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c)
            coding.matrix[r][c] = map.matrix[r][c];
        coding.offset[r] = map.offset[r];
    }
    return coding;
}

// Coefficients and offsets in units of 1/65536, with the half for rounding already in the offset:
// 16 becomes 16.5 * 65536 = 1081344. Code using the map must not add another half.
kernels::FixedYCbCrMap ToFixedYCbCrMap(const Affine3& map)
{
    kernels::FixedYCbCrMap fixed {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            fixed.m[r][c] = static_cast<std::int32_t>(std::lround(map.matrix[r][c] * 65536.0));
        fixed.offset[r] = static_cast<std::int32_t>(std::lround((map.offset[r] + 0.5) * 65536.0));
    }
    return fixed;
}

// Reads the 8-bit planes only; ConvertToRgbAt handles the other depths. The result is full range
// with three planes, even for a frame without chroma, whose one grey plane is repeated.
Frame ConvertToRgb(const Frame& ycbcr)
{
    const YCbCrCoding& coding = ycbcr.coding;
    Frame rgb;
    rgb.model = ColorModel::Rgb;
    rgb.subsampling = Subsampling::S444;
    rgb.coding = {coding.standard, true};
    rgb.width = ycbcr.width;
    rgb.height = ycbcr.height;
    rgb.extra = ycbcr.extra;
    const Plane& y = ycbcr.planes[0];
    if (!ycbcr.HasChroma()) {
        // Grey: only the luma range to undo.
        Plane grey(ycbcr.width, ycbcr.height);
        // In limited range, 16 goes to 0 and 235 to (235 - 16) * 255 / 219 = 255.
        const double scale = coding.fullRange ? 1.0 : 255.0 / 219.0;
        const double offset = coding.fullRange ? 0.0 : 16.0;
        for (std::size_t i = 0; i < grey.samples.size(); ++i)
            grey.samples[i] = RoundToByte((y.samples[i] - offset) * scale);
        rgb.planes = {grey, grey, grey};
        return rgb;
    }
    const FixedAffine toRgb(YCbCrToRgb(coding));
    rgb.planes.assign(3, Plane(ycbcr.width, ycbcr.height));
    const Plane& cb = ycbcr.planes[1];
    const Plane& cr = ycbcr.planes[2];
    // Each chroma sample is repeated over its block, without interpolation: with both axes halved,
    // pixel (5, 3) reads sample (2, 1). An odd size therefore needs a chroma plane rounded up, as
    // row 4 of 5 reads chroma row 2.
    const unsigned int xShift = cb.width < ycbcr.width ? 1 : 0;
    const unsigned int yShift = cb.height < ycbcr.height ? 1 : 0;
    for (unsigned int row = 0; row < ycbcr.height; ++row) {
        const std::uint8_t* ys = y.Row(row);
        const std::uint8_t* cbs = cb.Row(row >> yShift);
        const std::uint8_t* crs = cr.Row(row >> yShift);
        std::uint8_t* out[3] = {rgb.planes[0].Row(row), rgb.planes[1].Row(row), rgb.planes[2].Row(row)};
        for (unsigned int x = 0; x < ycbcr.width; ++x) {
            const std::uint8_t u = cbs[x >> xShift];
            const std::uint8_t v = crs[x >> xShift];
            for (int c = 0; c < 3; ++c)
                out[c][x] = toRgb.Channel(c, ys[x], u, v);
        }
    }
    return rgb;
}

Frame ConvertToYCbCr(const Frame& rgb, const YCbCrCoding& coding, Subsampling subsampling)
{
    Frame out;
    out.model = ColorModel::YCbCr;
    out.subsampling = subsampling;
    out.coding = coding;
    out.width = rgb.width;
    out.height = rgb.height;
    out.extra = rgb.extra;
    const Affine3 forward = RgbToYCbCr(coding);
    const bool grey = rgb.model == ColorModel::Grey;
    const Plane& r = rgb.planes[0];
    // A grey frame has one plane, which stands in for all three channels; the weights then give
    // its own level as luma, before the range is applied, and neutral chroma.
    const Plane& g = grey ? rgb.planes[0] : rgb.planes[1];
    const Plane& b = grey ? rgb.planes[0] : rgb.planes[2];
    Plane y(rgb.width, rgb.height);
    const kernels::RgbToLuma toLuma(FixedAffine(forward).Tables());
    toLuma(r.samples.data(), g.samples.data(), b.samples.data(), y.samples.data(), y.samples.size());
    out.planes.push_back(std::move(y));
    // A Mono result ends with the luma plane alone, whatever colour the input has.
    if (subsampling == Subsampling::Mono)
        return out;
    // Each chroma sample from the mean of the pixels it covers (a 2 x 2,
    // 2 x 1 or 1 x 1 block, cut at the edges).
    const unsigned int cw = ChromaWidth(subsampling, rgb.width);
    const unsigned int ch = ChromaHeight(subsampling, rgb.height);
    const unsigned int xStep = cw < rgb.width ? 2 : 1;
    const unsigned int yStep = ch < rgb.height ? 2 : 1;
    const kernels::ChromaCoding chromaCoding = ChromaCodingOf(forward);
    Plane cb(cw, ch);
    Plane cr(cw, ch);
    for (unsigned int cy = 0; cy < ch; ++cy) {
        const unsigned int first = cy * yStep;
        // The last block of an odd height has one row. For 5 rows and 3 chroma rows, cy = 2 gives
        // first = 4, rows = 1 and last = 4, so top and bottom point to the same row and nothing is
        // read past the plane.
        const unsigned int rows = std::min(yStep, rgb.height - first);
        const unsigned int last = first + rows - 1;
        const std::uint8_t* const top[3] = {r.Row(first), g.Row(first), b.Row(first)};
        const std::uint8_t* const bottom[3] = {r.Row(last), g.Row(last), b.Row(last)};
        kernels::ChromaOfMeans(chromaCoding, top, bottom, rows, rgb.width, xStep, cb.Row(cy), cr.Row(cy), cw);
    }
    out.planes.push_back(std::move(cb));
    out.planes.push_back(std::move(cr));
    return out;
}

namespace {

// One plane of a frame read in 8-bit levels (reals), at full precision where
// the frame holds it.
struct LevelsIn {
    const Plane* narrow = nullptr;
    const WidePlane* wide = nullptr;
    double steps = 1.0;

    double At(std::size_t i) const { return wide ? wide->samples[i] / steps : double(narrow->samples[i]); }
    double At(unsigned int x, unsigned int y) const
    {
        return At(static_cast<std::size_t>(y) * (wide ? wide->width : narrow->width) + x);
    }
};

// The result points into frame, which must stay alive and keep its planes while it is used. A
// frame that is not wide is read from its 8-bit planes, even if its depth says more.
LevelsIn LevelsOf(const Frame& frame, std::size_t p, bool alpha = false)
{
    LevelsIn in;
    const bool wide = frame.IsWide();
    // Alpha runs from transparent to opaque whatever the colour model.
    in.steps = StepsPerLevel(alpha ? ColorModel::Rgb : frame.model, frame.depth);
    if (alpha) {
        in.narrow = &frame.extra[p];
        in.wide = wide ? &frame.wideExtra[p] : nullptr;
    } else {
        in.narrow = &frame.planes[p];
        in.wide = wide ? &frame.wide[p] : nullptr;
    }
    return in;
}

// The planes of a frame being made at a depth, written in 8-bit levels.
class LevelsOut {
public:
    // Adds planes behind those the frame already has, and Set counts from the first one added:
    // after a luma plane, Set(0, ...) of a second LevelsOut writes plane 1. Depth and model must
    // be set before, as the scale and the largest sample are fixed here.
    LevelsOut(Frame& frame, std::size_t planes, unsigned int width, unsigned int height)
        : frame_(frame)
        , steps_(StepsPerLevel(frame.model, frame.depth))
        , max_(MaxSample(frame.depth))
    {
        if (frame.depth > 8)
            frame.wide.resize(frame.wide.size() + planes);
        else
            frame.planes.resize(frame.planes.size() + planes);
        first_ = (frame.depth > 8 ? frame.wide.size() : frame.planes.size()) - planes;
        for (std::size_t p = first_; p < first_ + planes; ++p) {
            if (frame.depth > 8)
                frame.wide[p] = WidePlane(width, height);
            else
                frame.planes[p] = Plane(width, height);
        }
    }
    // The level is scaled to the frame's depth before it is rounded, so fractions of an 8-bit
    // level survive in a deeper frame.
    void Set(std::size_t p, std::size_t i, double level)
    {
        if (frame_.depth > 8)
            frame_.wide[first_ + p].samples[i] = RoundToWide(level * steps_, max_);
        else
            frame_.planes[first_ + p].samples[i] = RoundToByte(level);
    }

private:
    Frame& frame_;
    double steps_;
    std::uint32_t max_;
    std::size_t first_ = 0;
};

// The alpha of from at to's depth.
void CarryAlpha(const Frame& from, Frame& to)
{
    // to.depth must be set before the call. The lists are emptied because the loop below appends
    // to them.
    to.extra.clear();
    to.wideExtra.clear();
    // Samples are copied unchanged only if the depths agree and, above 8 bits, the source really
    // holds wide samples; otherwise they are rebuilt through levels.
    if (to.depth == from.depth && (from.depth == 8 || from.IsWide())) {
        to.extra = from.extra;
        to.wideExtra = from.wideExtra;
        return;
    }
    const double steps = StepsPerLevel(ColorModel::Rgb, to.depth);
    const std::uint32_t max = MaxSample(to.depth);
    for (std::size_t p = 0; p < from.extra.size(); ++p) {
        const LevelsIn in = LevelsOf(from, p, true);
        // Sizes come from the 8-bit planes, which a wide frame must therefore have too.
        const unsigned int width = from.extra[p].width;
        const unsigned int height = from.extra[p].height;
        if (to.depth > 8) {
            WidePlane& out = to.wideExtra.emplace_back(width, height);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = RoundToWide(in.At(i) * steps, max);
        } else {
            Plane& out = to.extra.emplace_back(width, height);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = RoundToByte(in.At(i));
        }
    }
}

// Above 8 bits LevelsOut fills only the wide planes, while code here takes plane counts and sizes
// from the 8-bit list. So this runs after the last Set, once the wide samples are final.
void Finish(Frame& frame)
{
    if (frame.depth > 8)
        SetTopBits(frame);
}

} // namespace

// Two 8-bit ends take the table path. Everything else is computed in real numbers and rounded
// once, on writing, so a deep source also keeps its precision up to the final rounding when the
// target is 8 bits.
Frame ConvertToRgbAt(const Frame& ycbcr, unsigned int depth)
{
    if (depth == 8 && ycbcr.depth == 8)
        return ConvertToRgb(ycbcr);
    const YCbCrCoding& coding = ycbcr.coding;
    Frame rgb;
    rgb.model = ColorModel::Rgb;
    rgb.subsampling = Subsampling::S444;
    rgb.coding = {coding.standard, true};
    rgb.width = ycbcr.width;
    rgb.height = ycbcr.height;
    rgb.depth = depth;
    CarryAlpha(ycbcr, rgb);
    LevelsOut out(rgb, 3, ycbcr.width, ycbcr.height);
    const LevelsIn y = LevelsOf(ycbcr, 0);
    if (!ycbcr.HasChroma()) {
        // The same grey scale as in ConvertToRgb; its constants are 8-bit levels and hold at any
        // depth because LevelsIn has already divided by the steps.
        const double scale = coding.fullRange ? 1.0 : 255.0 / 219.0;
        const double offset = coding.fullRange ? 0.0 : 16.0;
        const std::size_t count = static_cast<std::size_t>(ycbcr.width) * ycbcr.height;
        for (std::size_t i = 0; i < count; ++i) {
            const double grey = (y.At(i) - offset) * scale;
            for (std::size_t c = 0; c < 3; ++c)
                out.Set(c, i, grey);
        }
        Finish(rgb);
        return rgb;
    }
    const Affine3 toRgb = YCbCrToRgb(coding);
    const LevelsIn cb = LevelsOf(ycbcr, 1);
    const LevelsIn cr = LevelsOf(ycbcr, 2);
    const unsigned int xShift = ycbcr.planes[1].width < ycbcr.width ? 1 : 0;
    const unsigned int yShift = ycbcr.planes[1].height < ycbcr.height ? 1 : 0;
    for (unsigned int row = 0; row < ycbcr.height; ++row)
        for (unsigned int x = 0; x < ycbcr.width; ++x) {
            const std::array<double, 3> value
                = toRgb.Apply({y.At(x, row), cb.At(x >> xShift, row >> yShift), cr.At(x >> xShift, row >> yShift)});
            const std::size_t i = static_cast<std::size_t>(row) * ycbcr.width + x;
            for (std::size_t c = 0; c < 3; ++c)
                out.Set(c, i, value[c]);
        }
    Finish(rgb);
    return rgb;
}

Frame ConvertToYCbCrAt(const Frame& rgb, const YCbCrCoding& coding, Subsampling subsampling, unsigned int depth)
{
    if (depth == 8 && rgb.depth == 8)
        return ConvertToYCbCr(rgb, coding, subsampling);
    Frame out;
    out.model = ColorModel::YCbCr;
    out.subsampling = subsampling;
    out.coding = coding;
    out.width = rgb.width;
    out.height = rgb.height;
    out.depth = depth;
    CarryAlpha(rgb, out);
    const Affine3 forward = RgbToYCbCr(coding);
    const bool grey = rgb.model == ColorModel::Grey;
    const LevelsIn r = LevelsOf(rgb, 0);
    const LevelsIn g = LevelsOf(rgb, grey ? 0 : 1);
    const LevelsIn b = LevelsOf(rgb, grey ? 0 : 2);
    {
        // Luma is made before chroma because planes are numbered in the order they are added, and
        // the rest of the code expects Y, Cb, Cr. The two need separate objects since their sizes
        // can differ.
        LevelsOut luma(out, 1, rgb.width, rgb.height);
        const std::size_t count = static_cast<std::size_t>(rgb.width) * rgb.height;
        for (std::size_t i = 0; i < count; ++i)
            luma.Set(0, i, forward.Apply({r.At(i), g.At(i), b.At(i)})[0]);
    }
    if (subsampling != Subsampling::Mono) {
        const unsigned int cw = ChromaWidth(subsampling, rgb.width);
        const unsigned int ch = ChromaHeight(subsampling, rgb.height);
        LevelsOut chroma(out, 2, cw, ch);
        // Each mean is taken over the R'G'B' levels before any rounding, and coded once.
        AverageChroma(r, g, b, rgb.width, rgb.height, cw, ch, forward, [&](std::size_t i, double u, double v) {
            chroma.Set(0, i, u);
            chroma.Set(1, i, v);
        });
    }
    Finish(out);
    return out;
}

// Changes the depth alone: model, subsampling and coding stay, and no colour matrix is applied. A
// frame that states the wanted depth but has no wide samples is not returned as it is; its 8-bit
// planes are scaled up instead.
Frame AtDepth(const Frame& frame, unsigned int depth)
{
    if (frame.depth == depth && (depth == 8 || frame.IsWide()))
        return frame;
    Frame out;
    out.model = frame.model;
    out.subsampling = frame.subsampling;
    out.coding = frame.coding;
    out.width = frame.width;
    out.height = frame.height;
    out.depth = depth;
    CarryAlpha(frame, out);
    for (std::size_t p = 0; p < frame.planes.size(); ++p) {
        const LevelsIn in = LevelsOf(frame, p);
        // One object per plane, as chroma sizes can differ from luma; each adds a single plane,
        // hence Set(0, ...).
        LevelsOut plane(out, 1, frame.planes[p].width, frame.planes[p].height);
        for (std::size_t i = 0; i < frame.planes[p].samples.size(); ++i)
            plane.Set(0, i, in.At(i));
    }
    Finish(out);
    return out;
}

// Takes each chroma sample to lie in the middle of the pixels it covers. Frames that are not
// Y'CbCr, have no chroma, are 4:4:4 already or are wide come back unchanged.
Frame UpsampleCentredChroma(const Frame& ycbcr)
{
    if (ycbcr.model != ColorModel::YCbCr || !ycbcr.HasChroma() || ycbcr.subsampling == Subsampling::S444
        || ycbcr.IsWide())
        return ycbcr;
    Frame out = ycbcr;
    out.subsampling = Subsampling::S444;
    const bool horizontal = ycbcr.planes[1].width < ycbcr.width;
    const bool vertical = ycbcr.planes[1].height < ycbcr.height;
    for (std::size_t p = 1; p < 3; ++p) {
        const Plane& in = ycbcr.planes[p];
        Plane& full = out.planes[p];
        // Replaces the copied small plane; in still refers to the input's own, so the samples read
        // below are not affected.
        full = Plane(ycbcr.width, ycbcr.height);
        // The nearest chroma sample and the next one towards each output
        // sample, per axis.
        const auto taps = [](unsigned int i, bool halved, unsigned int size, unsigned int& near, unsigned int& far) {
            if (!halved) {
                near = far = i;
                return;
            }
            near = i / 2;
            const bool before = i % 2 == 0;
            // An even sample leans towards the previous chroma sample, an odd one towards the
            // next, and at the edges the nearest is used twice. With 3 chroma samples, i = 3 gives
            // near 1 and far 2, i = 4 gives near 2 and far 1, and i = 0 gives 0 for both.
            far = before ? (near == 0 ? 0 : near - 1) : std::min(near + 1, size - 1);
        };
        for (unsigned int y = 0; y < ycbcr.height; ++y) {
            unsigned int y0 = 0;
            unsigned int y1 = 0;
            taps(y, vertical, in.height, y0, y1);
            // A pixel is half a pixel from its nearest chroma sample and one and a half from the
            // next, hence weights of 3/4 and 1/4. Halved on both axes, the four samples count
            // 9/16, 3/16, 3/16 and 1/16; an axis that is not halved uses its one sample in full.
            const double wy = vertical ? 0.75 : 1.0;
            for (unsigned int x = 0; x < ycbcr.width; ++x) {
                unsigned int x0 = 0;
                unsigned int x1 = 0;
                taps(x, horizontal, in.width, x0, x1);
                const double wx = horizontal ? 0.75 : 1.0;
                const double value = wy * (wx * in.At(x0, y0) + (1.0 - wx) * in.At(x1, y0))
                    + (1.0 - wy) * (wx * in.At(x0, y1) + (1.0 - wx) * in.At(x1, y1));
                full.At(x, y) = RoundToByte(value);
            }
        }
    }
    return out;
}

// Full-range luma on 8-bit levels, whatever the frame's own coding says, so grey pixels keep their
// level. A grey frame's plane is returned as it is; any other frame must hold R', G' and B'
// planes.
Plane LumaOf(const Frame& rgb, YCbCrStandard standard)
{
    if (rgb.model == ColorModel::Grey)
        return rgb.planes[0];
    const FixedAffine toY(RgbToYCbCr({standard, true}));
    Plane y(rgb.width, rgb.height);
    for (std::size_t i = 0; i < y.samples.size(); ++i)
        y.samples[i] = toY.Channel(0, rgb.planes[0].samples[i], rgb.planes[1].samples[i], rgb.planes[2].samples[i]);
    return y;
}

} // namespace autocorrect
