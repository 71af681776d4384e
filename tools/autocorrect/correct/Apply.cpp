#include "base/ColorMath.h"
#include "correct/Correction.h"

#include <algorithm>
#include <cmath>

namespace autocorrect {

namespace {

kernels::Table IdentityTable()
{
    kernels::Table table {};
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(v);
    return table;
}

// Y'CbCr one chroma row at a time: the matrix as one affine map of the code
// values (the chroma first, from the luma rows it covers, then those rows),
// the levels' tables, then the chroma pairs through the UV tables.
void ApplyYCbCr(Frame& frame, const Decisions& d, unsigned int first, unsigned int last)
{
    Plane& y = frame.planes[0];
    const std::optional<kernels::Table>& lumaTable = d.planeTables[0];
    if (!frame.HasChroma()) {
        if (lumaTable && last > first) {
            const kernels::TableApplier apply(*lumaTable);
            apply(y.Row(first), std::size_t {last - first} * y.width);
        }
        return;
    }
    std::optional<kernels::TableApplier> luma;
    if (lumaTable)
        luma.emplace(*lumaTable);
    Plane& cb = frame.planes[1];
    Plane& cr = frame.planes[2];
    const unsigned int xStep = cb.width < frame.width ? 2 : 1;
    const unsigned int yStep = cb.height < frame.height ? 2 : 1;
    kernels::FixedYCbCrMap map {};
    if (d.matrix)
        map = ToFixedYCbCrMap(
            Compose(RgbToYCbCr(d.kind.coding), Compose(Affine3::Linear(*d.matrix), YCbCrToRgb(d.kind.coding))));
    const kernels::Table identity = IdentityTable();
    const kernels::Table& uTable = d.planeTables[1] ? *d.planeTables[1] : identity;
    const kernels::Table& vTable = d.planeTables[2] ? *d.planeTables[2] : identity;
    std::vector<std::int32_t> share(frame.width);
    for (unsigned int cy = first; cy < last; ++cy) {
        std::uint8_t* u = cb.Row(cy);
        std::uint8_t* v = cr.Row(cy);
        const unsigned int top = cy * yStep;
        const unsigned int end = std::min(top + yStep, frame.height);
        if (d.matrix)
            kernels::AffineChromaRow(
                map, y.Row(top), y.Row(end - 1), frame.width, xStep, u, v, u, v, share.data(), cb.width);
        for (unsigned int row = top; row < end; ++row) {
            if (d.matrix)
                kernels::AffineLumaRow(y.Row(row), share.data(), map.m[0][0], y.Row(row), frame.width);
            if (luma)
                (*luma)(y.Row(row), frame.width);
        }
        if (d.uv) {
            kernels::ApplyUV(u, v, cb.width, uTable, vTable, d.uv->u, d.uv->v);
        } else {
            if (d.planeTables[1])
                kernels::ApplyTable(u, cb.width, uTable);
            if (d.planeTables[2])
                kernels::ApplyTable(v, cr.width, vTable);
        }
    }
}

// R'G'B' row by row: the matrix, the levels' tables, then the saturation
// through the limited-range Y'CbCr coding of the pixels.
void ApplyRgb(Frame& frame, const Decisions& d, unsigned int first, unsigned int last)
{
    kernels::FixedTables matrix {};
    if (d.matrix)
        matrix = FixedAffine(Affine3::Linear(*d.matrix)).Tables();
    kernels::FixedTables toChroma {};
    kernels::ChromaDeltaTables delta {};
    if (d.uv) {
        const YCbCrCoding limited {d.kind.coding.standard, false};
        toChroma = FixedAffine(RgbToYCbCr(limited)).Tables();
        const Affine3 toRgb = YCbCrToRgb(limited);
        for (std::size_t c = 0; c < 3; ++c)
            for (int change = -255; change <= 255; ++change) {
                const auto i = static_cast<std::size_t>(change + 255);
                delta.fromCb[c][i] = static_cast<std::int32_t>(std::lround(toRgb.matrix[c][1] * change * 65536.0));
                delta.fromCr[c][i]
                    = static_cast<std::int32_t>(std::lround(toRgb.matrix[c][2] * change * 65536.0 + 32768.0));
            }
    }
    std::array<std::optional<kernels::TableApplier>, 3> tables;
    for (std::size_t c = 0; c < 3; ++c)
        if (d.planeTables[c])
            tables[c].emplace(*d.planeTables[c]);
    for (unsigned int row = first; row < last; ++row) {
        std::uint8_t* rgb[3] = {frame.planes[0].Row(row), frame.planes[1].Row(row), frame.planes[2].Row(row)};
        if (d.matrix)
            kernels::AffineRgbRow(matrix, rgb[0], rgb[1], rgb[2], frame.width);
        for (std::size_t c = 0; c < 3; ++c)
            if (tables[c])
                (*tables[c])(rgb[c], frame.width);
        if (d.uv)
            kernels::SaturateRgbRow(toChroma, delta, d.uv->u, d.uv->v, rgb[0], rgb[1], rgb[2], frame.width);
    }
}

// Deeper samples: the same steps at full precision. Each table as the
// straight line it was made from, evaluated at the samples' depth; the matrix
// and the saturation gain in real numbers, rounded once.

// Plane p's table at a depth: its line, or the 8-bit table interpolated.
std::optional<kernels::WideTable> WideTableOf(const Decisions& d, std::size_t p, double steps, std::uint32_t max)
{
    if (d.planeLines[p])
        return kernels::LineTable(*d.planeLines[p], steps, max);
    if (d.planeTables[p])
        return kernels::InterpolatedTable(*d.planeTables[p], steps, max);
    return std::nullopt;
}

void ApplyYCbCrWide(Frame& frame, const Decisions& d, unsigned int first, unsigned int last)
{
    const double steps = StepsPerLevel(frame.model, frame.depth);
    const std::uint32_t max = MaxSample(frame.depth);
    WidePlane& y = frame.wide[0];
    const std::optional<kernels::WideTable> lumaTable = WideTableOf(d, 0, steps, max);
    if (!frame.HasChroma()) {
        if (lumaTable && last > first)
            kernels::ApplyWideTable(y.Row(first), std::size_t {last - first} * y.width, *lumaTable);
        return;
    }
    WidePlane& cb = frame.wide[1];
    WidePlane& cr = frame.wide[2];
    const unsigned int xStep = cb.width < frame.width ? 2 : 1;
    const unsigned int yStep = cb.height < frame.height ? 2 : 1;
    kernels::WideYCbCrMap map {};
    if (d.matrix) {
        const Affine3 affine
            = Compose(RgbToYCbCr(d.kind.coding), Compose(Affine3::Linear(*d.matrix), YCbCrToRgb(d.kind.coding)));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                map.m[r][c] = affine.matrix[r][c];
            map.offset[r] = affine.offset[r] * steps;
        }
    }
    const std::optional<kernels::WideTable> uTable = WideTableOf(d, 1, steps, max);
    const std::optional<kernels::WideTable> vTable = WideTableOf(d, 2, steps, max);
    std::vector<double> share(frame.width);
    for (unsigned int cy = first; cy < last; ++cy) {
        std::uint16_t* u = cb.Row(cy);
        std::uint16_t* v = cr.Row(cy);
        const unsigned int top = cy * yStep;
        const unsigned int end = std::min(top + yStep, frame.height);
        if (d.matrix)
            kernels::AffineChromaRowWide(
                map, y.Row(top), y.Row(end - 1), frame.width, xStep, u, v, u, v, share.data(), cb.width, max);
        for (unsigned int row = top; row < end; ++row) {
            if (d.matrix)
                kernels::AffineLumaRowWide(y.Row(row), share.data(), map.m[0][0], y.Row(row), frame.width, max);
            if (lumaTable)
                kernels::ApplyWideTable(y.Row(row), frame.width, *lumaTable);
        }
        if (d.uv) {
            kernels::ApplyGainWide(
                u, v, cb.width, uTable ? &*uTable : nullptr, vTable ? &*vTable : nullptr, d.gain, steps, max);
        } else {
            if (uTable)
                kernels::ApplyWideTable(u, cb.width, *uTable);
            if (vTable)
                kernels::ApplyWideTable(v, cr.width, *vTable);
        }
    }
}

void ApplyRgbWide(Frame& frame, const Decisions& d, unsigned int first, unsigned int last)
{
    const double steps = StepsPerLevel(frame.model, frame.depth);
    const std::uint32_t max = MaxSample(frame.depth);
    double matrix[3][3] = {};
    if (d.matrix)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                matrix[r][c] = (*d.matrix)[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    std::array<std::optional<kernels::WideTable>, 3> tables;
    for (std::size_t c = 0; c < 3; ++c)
        tables[c] = WideTableOf(d, c, steps, max);
    double toChroma[3][4] = {};
    double toRgb[3][3] = {};
    if (d.uv) {
        const YCbCrCoding limited {d.kind.coding.standard, false};
        const Affine3 forward = RgbToYCbCr(limited);
        const Affine3 inverse = YCbCrToRgb(limited);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                toChroma[r][c] = forward.matrix[r][c];
                toRgb[r][c] = inverse.matrix[r][c];
            }
            toChroma[r][3] = forward.offset[r];
        }
    }
    for (unsigned int row = first; row < last; ++row) {
        std::uint16_t* rgb[3] = {frame.wide[0].Row(row), frame.wide[1].Row(row), frame.wide[2].Row(row)};
        if (d.matrix)
            kernels::AffineRgbRowWide(matrix, rgb[0], rgb[1], rgb[2], frame.width, max);
        for (std::size_t c = 0; c < 3; ++c)
            if (tables[c])
                kernels::ApplyWideTable(rgb[c], frame.width, *tables[c]);
        if (d.uv)
            kernels::SaturateRgbRowWide(toChroma, toRgb, d.gain, steps, max, rgb[0], rgb[1], rgb[2], frame.width);
    }
}

} // namespace

unsigned int ApplyUnits(const Frame& frame)
{
    return frame.model != ColorModel::Rgb && frame.HasChroma() ? frame.planes[1].height : frame.height;
}

void ApplyPart(Frame& frame, const Decisions& decisions, unsigned int first, unsigned int last)
{
    last = std::min(last, ApplyUnits(frame));
    if (frame.IsWide()) {
        if (frame.model == ColorModel::Rgb)
            ApplyRgbWide(frame, decisions, first, last);
        else
            ApplyYCbCrWide(frame, decisions, first, last);
    } else if (frame.model == ColorModel::Rgb) {
        ApplyRgb(frame, decisions, first, last);
    } else {
        ApplyYCbCr(frame, decisions, first, last);
    }
}

void FinishApply(Frame& frame, const Decisions& decisions)
{
    frame.coding = decisions.kind.coding;
    if (frame.IsWide())
        SetTopBits(frame);
}

void Apply(Frame& frame, const Decisions& decisions)
{
    ApplyPart(frame, decisions, 0, ApplyUnits(frame));
    FinishApply(frame, decisions);
}

} // namespace autocorrect
