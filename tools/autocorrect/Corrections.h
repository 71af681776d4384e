// The three corrections, measured and applied frame by frame the way the
// editor's effects drive the library: white balance, then levels, then
// saturation.
#pragma once

#include "ColorMath.h"
#include "Frame.h"

#include <proc/effects/shared/AutoCorrections.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace autocorrect {

using SampleRange = std::pair<unsigned int, unsigned int>;
using Method = Vornak::Proc::SettingsEffectAutoWhiteBalance::ScalingMethod;

enum class LevelsMode { Off, Range, Quantiles };
enum class LevelsPlanes { Luma, All };
enum class RangeChoice { Auto, Limited, Full };
enum class SaturationMode { Off, Auto, Fixed };
enum class GreyMode { Auto, Given, Pixel };
enum class MatrixChoice { Auto, Bt601, Bt709 };

struct CorrectionOptions {
    LevelsMode levels = LevelsMode::Quantiles;
    std::pair<float, float> quantiles{0.5f, 0.5f};
    LevelsPlanes levelsPlanes = LevelsPlanes::Luma;
    RangeChoice range = RangeChoice::Auto;

    SaturationMode saturation = SaturationMode::Auto;
    double gain = 1.0;

    bool whiteBalance = true;
    Method method = Vornak::Proc::SettingsEffectAutoWhiteBalance::Cat02;
    GreyMode grey = GreyMode::Auto;
    std::array<std::uint8_t, 3> greyColor{128, 128, 128};
    unsigned int greyX = 0;
    unsigned int greyY = 0;

    MatrixChoice matrix = MatrixChoice::Auto;

    // 0..1: how much of each correction is applied (tables mixed entry-wise
    // with the identity, the matrix with the identity, the gain with 1).
    double strength = 1.0;
    // Largest levels stretch (target width over measured width); 0: no cap.
    double maxGain = 0.0;
};

// What was measured and decided for one plane's levels.
struct PlaneLevels {
    std::string plane;
    SampleRange measured{256, 0}; // the pair the table stretches (after smoothing and the gain cap)
    SampleRange own{256, 0};      // the pair measured on this frame
    SampleRange uncapped{256, 0}; // the pair used, before the gain cap
    SampleRange legal{0, 256};
    SampleRange target{0, 256};
    bool stretched = false;
    std::string reason;
    std::optional<Vornak::Proc::NormalizationTable> table;
};

struct GreyEstimate {
    std::array<double, 3> mean{};          // mean R'G'B' of the pixels used
    std::array<std::uint8_t, 3> color{};   // the colour handed to the library
    std::uint64_t pixels = 0;              // pixels that went into the mean
    double castOffset = 0.0;               // chromaticity distance of the mean from neutral
    double spread = 0.0;                   // RMS distance of the pixels' chromaticities from their mean
    double strength = 1.0;                 // 1: correct fully; 0: leave alone
    std::string source;                    // "grey-world", "given", "pixel"
};

struct Decisions {
    YCbCrCoding coding;
    std::vector<PlaneLevels> levels;

    bool saturationApplied = false;
    double gain = 1.0;         // the gain applied
    double ownGain = 1.0;      // the gain estimated on this frame
    double selectedGain = 1.0; // the gain chosen, before --strength
    std::optional<unsigned int> reach; // the d of the estimate
    std::string saturationReason;

    bool whiteBalanceApplied = false;
    std::optional<GreyEstimate> grey;    // the grey used
    std::optional<GreyEstimate> ownGrey; // the grey estimated on this frame
    std::vector<std::vector<double>> matrix;
    std::string whiteBalanceReason;
};

// Values to use instead of measuring them (temporal smoothing).
struct FrameOverrides {
    std::optional<GreyEstimate> grey;                  // mean colour and strength
    std::vector<std::pair<std::string, SampleRange>> levels; // measured pair by plane name
    std::optional<double> gain;

    const SampleRange* Levels(const std::string& plane) const
    {
        for (const auto& [name, range] : levels)
            if (name == plane)
                return &range;
        return nullptr;
    }
};

// Measures and corrects frame in place. Throws what the library throws.
Decisions CorrectFrame(Frame& frame, const CorrectionOptions& options, const FrameOverrides* overrides = nullptr);

// The d of the saturation estimate: how far the chroma reaches from neutral
// once tails of count >> 14 samples are ignored; nullopt for histograms that
// hold no more than the tails.
std::optional<unsigned int> ChromaReach(const Vornak::Proc::Histogram& u, const Vornak::Proc::Histogram& v,
                                        unsigned int count);

// Grey-world estimate of the colour that should be neutral, leaving out
// clipped and near-black pixels, with the strength at which to correct it.
GreyEstimate EstimateGrey(const Frame& frame, const YCbCrCoding& coding);

// The histogram of a whole plane as the library samples it.
Vornak::Proc::Histogram PlaneHistogram(const Plane& plane, unsigned int& count);

} // namespace autocorrect
