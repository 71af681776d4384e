#include "base/ColorMath.h"
#include "correct/Correction.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace autocorrect {

namespace {

kernels::Table IdentityTable()
{
    kernels::Table table {};
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(v);
    return table;
}

// The planes of a frame that hold samples of type Sample: the 8-bit planes,
// or the full-precision ones of a deeper frame.
template <typename Sample> std::vector<BasicPlane<Sample>>& PlanesOf(Frame& frame)
{
    if constexpr (std::is_same_v<Sample, std::uint8_t>)
        return frame.planes;
    else
        return frame.wide;
}

// The white balance's matrix as one affine map of the Y'CbCr code values.
Affine3 YCbCrMatrix(const Decisions& d)
{
    return Compose(RgbToYCbCr(d.kind.coding), Compose(Affine3::Linear(*d.matrix), YCbCrToRgb(d.kind.coding)));
}

// The steps of the decisions on Y'CbCr rows of one depth, made once per call:
// the matrix on a chroma row and on the luma rows it covers, the luma table,
// the chroma pairs. 8 bits: fixed point and the library's tables.
template <typename Sample> class YCbCrSteps;

template <> class YCbCrSteps<std::uint8_t> {
public:
    using Share = std::int32_t;

    YCbCrSteps(const Frame&, const Decisions& d, bool chroma)
        : d_(d)
        , identity_(IdentityTable())
    {
        if (d.planeTables[0])
            luma_.emplace(*d.planeTables[0]);
        // The chroma's own tables, where no UV tables take the pairs after
        // them, each as its line where it has one.
        for (std::size_t p = 1; p < 3; ++p)
            if (chroma && !d.uv && d.planeTables[p])
                chromaTables_[p - 1].emplace(*d.planeTables[p]);
        if (chroma && d.matrix)
            map_ = ToFixedYCbCrMap(YCbCrMatrix(d));
    }
    bool HasLuma() const { return luma_.has_value(); }
    void Luma(std::uint8_t* samples, std::size_t count) const { (*luma_)(samples, count); }
    void MatrixChroma(const std::uint8_t* top, const std::uint8_t* bottom, unsigned int width, unsigned int xStep,
        std::uint8_t* u, std::uint8_t* v, Share* share, unsigned int chromaWidth) const
    {
        kernels::AffineChromaRow(map_, top, bottom, width, xStep, u, v, u, v, share, chromaWidth);
    }
    void MatrixLuma(std::uint8_t* row, const Share* share, unsigned int width) const
    {
        kernels::AffineLumaRow(row, share, map_.m[0][0], row, width);
    }
    void Chroma(std::uint8_t* u, std::uint8_t* v, unsigned int count) const
    {
        const kernels::Table& uTable = d_.planeTables[1] ? *d_.planeTables[1] : identity_;
        const kernels::Table& vTable = d_.planeTables[2] ? *d_.planeTables[2] : identity_;
        if (d_.uv) {
            kernels::ApplyUV(u, v, count, uTable, vTable, d_.uv->u, d_.uv->v);
            return;
        }
        if (chromaTables_[0])
            (*chromaTables_[0])(u, count);
        if (chromaTables_[1])
            (*chromaTables_[1])(v, count);
    }

private:
    const Decisions& d_;
    const kernels::Table identity_;
    std::optional<kernels::TableApplier> luma_;
    std::array<std::optional<kernels::TableApplier>, 2> chromaTables_;
    kernels::FixedYCbCrMap map_ {};
};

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

template <> class YCbCrSteps<std::uint16_t> {
public:
    using Share = double;

    YCbCrSteps(const Frame& frame, const Decisions& d, bool chroma)
        : d_(d)
        , steps_(StepsPerLevel(frame.model, frame.depth))
        , max_(MaxSample(frame.depth))
        , luma_(WideTableOf(d, 0, steps_, max_))
    {
        if (!chroma)
            return;
        if (d.matrix) {
            const Affine3 affine = YCbCrMatrix(d);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    map_.m[r][c] = affine.matrix[r][c];
                map_.offset[r] = affine.offset[r] * steps_;
            }
        }
        uTable_ = WideTableOf(d, 1, steps_, max_);
        vTable_ = WideTableOf(d, 2, steps_, max_);
    }
    bool HasLuma() const { return luma_.has_value(); }
    void Luma(std::uint16_t* samples, std::size_t count) const { kernels::ApplyWideTable(samples, count, *luma_); }
    void MatrixChroma(const std::uint16_t* top, const std::uint16_t* bottom, unsigned int width, unsigned int xStep,
        std::uint16_t* u, std::uint16_t* v, Share* share, unsigned int chromaWidth) const
    {
        kernels::AffineChromaRowWide(map_, top, bottom, width, xStep, u, v, u, v, share, chromaWidth, max_);
    }
    void MatrixLuma(std::uint16_t* row, const Share* share, unsigned int width) const
    {
        kernels::AffineLumaRowWide(row, share, map_.m[0][0], row, width, max_);
    }
    void Chroma(std::uint16_t* u, std::uint16_t* v, unsigned int count) const
    {
        if (d_.uv) {
            kernels::ApplyGainWide(
                u, v, count, uTable_ ? &*uTable_ : nullptr, vTable_ ? &*vTable_ : nullptr, d_.gain, steps_, max_);
            return;
        }
        if (uTable_)
            kernels::ApplyWideTable(u, count, *uTable_);
        if (vTable_)
            kernels::ApplyWideTable(v, count, *vTable_);
    }

private:
    const Decisions& d_;
    const double steps_;
    const std::uint32_t max_;
    const std::optional<kernels::WideTable> luma_;
    std::optional<kernels::WideTable> uTable_;
    std::optional<kernels::WideTable> vTable_;
    kernels::WideYCbCrMap map_ {};
};

// Y'CbCr one chroma row at a time: the matrix as one affine map of the code
// values (the chroma first, from the luma rows it covers, then those rows),
// the levels' tables, then the chroma pairs (through the UV tables, or the
// gain at a depth).
template <typename Sample> void ApplyYCbCr(Frame& frame, const Decisions& d, unsigned int first, unsigned int last)
{
    std::vector<BasicPlane<Sample>>& planes = PlanesOf<Sample>(frame);
    const YCbCrSteps<Sample> steps(frame, d, frame.HasChroma());
    BasicPlane<Sample>& y = planes[0];
    if (!frame.HasChroma()) {
        if (steps.HasLuma() && last > first)
            steps.Luma(y.Row(first), std::size_t {last - first} * y.width);
        return;
    }
    BasicPlane<Sample>& cb = planes[1];
    BasicPlane<Sample>& cr = planes[2];
    const unsigned int xStep = cb.width < frame.width ? 2 : 1;
    const unsigned int yStep = cb.height < frame.height ? 2 : 1;
    std::vector<typename YCbCrSteps<Sample>::Share> share(frame.width);
    for (unsigned int cy = first; cy < last; ++cy) {
        Sample* u = cb.Row(cy);
        Sample* v = cr.Row(cy);
        const unsigned int top = cy * yStep;
        const unsigned int end = std::min(top + yStep, frame.height);
        if (d.matrix)
            steps.MatrixChroma(y.Row(top), y.Row(end - 1), frame.width, xStep, u, v, share.data(), cb.width);
        for (unsigned int row = top; row < end; ++row) {
            if (d.matrix)
                steps.MatrixLuma(y.Row(row), share.data(), frame.width);
            if (steps.HasLuma())
                steps.Luma(y.Row(row), frame.width);
        }
        steps.Chroma(u, v, cb.width);
    }
}

// The steps of the decisions on R'G'B' rows of one depth: the matrix, the
// levels' tables, the saturation through the limited-range Y'CbCr coding of
// the pixels.
template <typename Sample> class RgbSteps;

// The saturation's changes of R', G' and B' for the chroma pairs of a
// coding: made once for each set of UV tables on each thread (the unseen
// change applies a frame's decisions band by band before the frame is
// applied), the last few kept.
std::shared_ptr<const kernels::SaturationChanges> ChangesFor(const Decisions& d)
{
    struct Kept {
        std::shared_ptr<const UVTables> uv; // held, so that no other tables come at its address
        YCbCrStandard standard;
        std::shared_ptr<const kernels::SaturationChanges> changes;
    };
    thread_local std::vector<Kept> kept;
    const YCbCrStandard standard = d.kind.coding.standard;
    for (const Kept& k : kept)
        if (k.uv == d.uv && k.standard == standard)
            return k.changes;
    auto changes = std::make_shared<const kernels::SaturationChanges>(
        kernels::ChangesOf(ChromaDeltasOf(standard), d.uv->u, d.uv->v));
    if (kept.size() == 4)
        kept.erase(kept.begin());
    kept.push_back({d.uv, standard, changes});
    return changes;
}

template <> class RgbSteps<std::uint8_t> {
public:
    RgbSteps(const Frame&, const Decisions& d)
    {
        if (d.matrix)
            matrix_.emplace(FixedAffine(Affine3::Linear(*d.matrix)).Tables());
        if (d.uv)
            saturation_.emplace(FixedAffine(RgbToYCbCr({d.kind.coding.standard, false})).Tables(), ChangesFor(d));
        // Channel gains and the levels' tables after them, one table a
        // channel: one pass over each plane.
        const bool gains = matrix_ && matrix_->PerChannel();
        for (std::size_t c = 0; c < 3; ++c) {
            if (gains) {
                for (std::size_t v = 0; v < 256; ++v) {
                    const std::uint8_t gained = matrix_->Channel(c)[v];
                    combined_[c][v] = d.planeTables[c] ? (*d.planeTables[c])[gained] : gained;
                }
                tables_[c].emplace(combined_[c]);
            } else if (d.planeTables[c]) {
                tables_[c].emplace(*d.planeTables[c]);
            }
        }
        if (gains)
            matrix_.reset();
    }
    bool HasMatrix() const { return matrix_.has_value(); }
    void Matrix(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count) const
    {
        (*matrix_)(r, g, b, count);
    }
    bool HasTable(std::size_t c) const { return tables_[c].has_value(); }
    void Table(std::size_t c, std::uint8_t* samples, std::size_t count) const { (*tables_[c])(samples, count); }
    void Saturate(std::uint8_t* r, std::uint8_t* g, std::uint8_t* b, std::size_t count) const
    {
        (*saturation_)(r, g, b, count);
    }

private:
    std::optional<kernels::RgbAffine> matrix_;
    std::optional<kernels::RgbSaturation> saturation_;
    std::array<kernels::Table, 3> combined_ {};
    std::array<std::optional<kernels::TableApplier>, 3> tables_;
};

template <> class RgbSteps<std::uint16_t> {
public:
    RgbSteps(const Frame& frame, const Decisions& d)
        : gain_(d.gain)
        , steps_(StepsPerLevel(frame.model, frame.depth))
        , max_(MaxSample(frame.depth))
        , hasMatrix_(d.matrix.has_value())
    {
        if (d.matrix)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    matrix_[r][c] = (*d.matrix)[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        for (std::size_t c = 0; c < 3; ++c)
            tables_[c] = WideTableOf(d, c, steps_, max_);
        if (d.uv) {
            const YCbCrCoding limited {d.kind.coding.standard, false};
            const Affine3 forward = RgbToYCbCr(limited);
            const Affine3 inverse = YCbCrToRgb(limited);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    toChroma_[r][c] = forward.matrix[r][c];
                    toRgb_[r][c] = inverse.matrix[r][c];
                }
                toChroma_[r][3] = forward.offset[r];
            }
        }
    }
    bool HasMatrix() const { return hasMatrix_; }
    void Matrix(std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count) const
    {
        kernels::AffineRgbRowWide(matrix_, r, g, b, count, max_);
    }
    bool HasTable(std::size_t c) const { return tables_[c].has_value(); }
    void Table(std::size_t c, std::uint16_t* samples, std::size_t count) const
    {
        kernels::ApplyWideTable(samples, count, *tables_[c]);
    }
    void Saturate(std::uint16_t* r, std::uint16_t* g, std::uint16_t* b, std::size_t count) const
    {
        kernels::SaturateRgbRowWide(toChroma_, toRgb_, gain_, steps_, max_, r, g, b, count);
    }

private:
    const double gain_;
    const double steps_;
    const std::uint32_t max_;
    const bool hasMatrix_;
    double matrix_[3][3] = {};
    std::array<std::optional<kernels::WideTable>, 3> tables_;
    double toChroma_[3][4] = {};
    double toRgb_[3][3] = {};
};

// R'G'B' row by row: the matrix, the levels' tables, then the saturation.
template <typename Sample> void ApplyRgb(Frame& frame, const Decisions& d, unsigned int first, unsigned int last)
{
    std::vector<BasicPlane<Sample>>& planes = PlanesOf<Sample>(frame);
    const RgbSteps<Sample> steps(frame, d);
    for (unsigned int row = first; row < last; ++row) {
        Sample* rgb[3] = {planes[0].Row(row), planes[1].Row(row), planes[2].Row(row)};
        if (steps.HasMatrix())
            steps.Matrix(rgb[0], rgb[1], rgb[2], frame.width);
        for (std::size_t c = 0; c < 3; ++c)
            if (steps.HasTable(c))
                steps.Table(c, rgb[c], frame.width);
        if (d.uv)
            steps.Saturate(rgb[0], rgb[1], rgb[2], frame.width);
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
    const bool rgb = frame.model == ColorModel::Rgb;
    if (frame.IsWide())
        (rgb ? ApplyRgb<std::uint16_t> : ApplyYCbCr<std::uint16_t>)(frame, decisions, first, last);
    else
        (rgb ? ApplyRgb<std::uint8_t> : ApplyYCbCr<std::uint8_t>)(frame, decisions, first, last);
}

void FinishApply(Frame& frame, const Decisions& decisions)
{
    frame.coding = decisions.kind.coding;
    if (frame.IsWide())
        SetTopBits(frame);
}

bool LeavesAlone(const Decisions& decisions)
{
    if (decisions.matrix || decisions.uv)
        return false;
    for (const std::optional<kernels::Table>& table : decisions.planeTables)
        if (table)
            for (std::size_t i = 0; i < table->size(); ++i)
                if ((*table)[i] != i)
                    return false;
    return true;
}

void Apply(Frame& frame, const Decisions& decisions)
{
    ApplyPart(frame, decisions, 0, ApplyUnits(frame));
    FinishApply(frame, decisions);
}

} // namespace autocorrect
