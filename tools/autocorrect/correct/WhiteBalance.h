// Automatic white balance: the colour that should be neutral (estimated,
// given, or read at a pixel), how sure the estimate is, and the library's
// chromatic adaptation matrix for it.
#pragma once

#include "correct/Decisions.h"

#include <string>

namespace autocorrect {

// The R'G'B' of a pixel of any frame, Y'CbCr decoded with coding.
class PixelReader {
public:
    PixelReader(const Frame& frame, const YCbCrCoding& coding);
    std::array<std::uint8_t, 3> At(unsigned int x, unsigned int y) const { return RowOf(y).At(x); }

    // One row's samples, for many pixels of it.
    struct Row {
        const kernels::FixedTables* toRgb;
        const std::uint8_t* first; // Y or R
        const std::uint8_t* second; // Cb or G (null for grey)
        const std::uint8_t* third; // Cr or B
        unsigned int xShift;
        bool rgb;
        const kernels::PairTables* pairs; // of toRgb, where it has them

        std::array<std::uint8_t, 3> At(unsigned int x) const
        {
            if (rgb)
                return {first[x], second[x], third[x]};
            const std::uint8_t luma = first[x];
            if (!second)
                return {luma, luma, luma};
            const std::uint8_t u = second[x >> xShift];
            const std::uint8_t v = third[x >> xShift];
            const kernels::FixedTables& t = *toRgb;
            return {ClampToByte((t[0][0][luma] + t[0][1][u] + t[0][2][v]) >> 16),
                ClampToByte((t[1][0][luma] + t[1][1][u] + t[1][2][v]) >> 16),
                ClampToByte((t[2][0][luma] + t[2][1][u] + t[2][2][v]) >> 16)};
        }

        // At(xs[i]) for i < count into r[i], g[i], b[i], the loop chosen
        // once for the row's layout.
        void Gather(
            const std::uint32_t* xs, std::size_t count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) const;
    };
    Row RowOf(unsigned int y) const
    {
        if (frame_.model == ColorModel::Rgb)
            return {
                &toRgb_, frame_.planes[0].Row(y), frame_.planes[1].Row(y), frame_.planes[2].Row(y), 0, true, nullptr};
        if (!frame_.HasChroma())
            return {&toRgb_, frame_.planes[0].Row(y), nullptr, nullptr, 0, false, nullptr};
        return {&toRgb_, frame_.planes[0].Row(y), frame_.planes[1].Row(y >> yShift_),
            frame_.planes[2].Row(y >> yShift_), xShift_, false, pairs_.get()};
    }

private:
    const Frame& frame_;
    kernels::FixedTables toRgb_;
    std::shared_ptr<const kernels::PairTables> pairs_;
    unsigned int xShift_ = 0;
    unsigned int yShift_ = 0;
};

// The automatic estimate of the colour that should be neutral (white patch,
// grey surfaces, shades of grey, grey edge, a faded picture's veil), with
// the strength at which to correct it with the method's matrix (or, with
// channelGains, the gains of the channels that take the grey where that
// matrix does): 0 for a scene whose colour looks like its own, limited so
// that the correction clips next to nothing.
GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding, Method method, bool channelGains);

// The white balance matrix of a grey at a strength (mixed with the
// identity), scaled so as not to push the grey's highlights past white;
// headroom (if given) receives that scale.
Matrix3 BalanceMatrix(const GreyEstimate& grey, double strength, Method method, double* headroom);

// The grey the options ask for: estimated, given, or the colour at a pixel.
GreyEstimate GreyFor(const Frame& frame, const YCbCrCoding& coding, const CorrectionOptions& options);

// The white balance of a grey: d.grey, d.matrix (mixed with the identity by
// the grey's and the options' strength) and the reason.
void DecideWhiteBalance(const GreyEstimate& grey, const CorrectionOptions& options, Decisions& d);

// For the grey of the frame, the gains' and each method's matrix and the
// share of pixels that each would clip.
std::string CompareMethods(const Frame& before, const Decisions& decisions);

// The method's name on the command line.
const char* MethodName(Method method);

} // namespace autocorrect
