// Limited-range video whose content reaches past the legal range: up to
// 0.5 % of the samples beyond it at one end (a sharpening's overshoot, a
// camera's super-white) leaves the frame on the legal range; more is
// full-range content, stretched onto the full range. The boundary itself is
// the allowance.
#include "Harness.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace autocorrect::testing {
namespace {

// One limited-range 4:2:0 frame, 2000 x 40: a ramp of luma from 40 to 200
// across, with a band of band columns at value in every row (wide enough
// that it is content, not a spot the levels ignore). Every row alike, so
// that the share beyond the legal range is band / 2000 whichever rows are
// sampled.
std::string BandFrame(unsigned int band, std::uint8_t value)
{
    constexpr unsigned int kWidth = 2000;
    constexpr unsigned int kHeight = 40;
    std::string y;
    for (unsigned int row = 0; row < kHeight; ++row)
        for (unsigned int x = 0; x < kWidth; ++x)
            y += static_cast<char>(x >= 1000 && x < 1000 + band ? value : 40 + x * 160 / (kWidth - 1));
    const std::string chroma(std::size_t {kWidth / 2} * (kHeight / 2), '\x80');
    return "YUV4MPEG2 W2000 H40 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + y + chroma + chroma;
}

TEST(LegalRange, UpToTheAllowanceBeyondItStaysOnTheLegalRange)
{
    TempDir dir;
    const struct {
        const char* label;
        unsigned int band;
        std::uint8_t value;
        std::vector<unsigned int> target;
    } cases[] = {
        {"0.5 % above legal white: exactly the allowance", 10, 245, {16, 236}},
        {"0.55 % above legal white", 11, 245, {0, 256}},
        {"0.5 % below legal black: exactly the allowance", 10, 4, {16, 236}},
        {"0.55 % below legal black", 11, 4, {0, 256}},
        {"none beyond", 0, 245, {16, 236}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(dir / "in.y4m", std::ios::binary) << BandFrame(c.band, c.value);
        const CommandResult run = Autocorrect("-q --white-balance=off --saturation=off --stats - "
            + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"));
        ASSERT_EQ(run.status, 0) << run.errors;
        const nlohmann::json levels = nlohmann::json::parse(run.errors)["levels"];
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0]["target"].get<std::vector<unsigned int>>(), c.target);
        // Kept on the legal range, the stretched ramp ends within it.
        const Picture out = ReadFile(dir / "out.y4m");
        ASSERT_EQ(out.frames.size(), 1u);
        const std::vector<std::uint8_t>& luma = out.frames[0].planes[0].samples;
        unsigned int brightest = 0;
        unsigned int darkest = 255;
        for (std::size_t i = 0; i < luma.size(); ++i) {
            if (i % 2000 >= 1000 && i % 2000 < 1000 + c.band)
                continue; // the band itself
            brightest = std::max<unsigned int>(brightest, luma[i]);
            darkest = std::min<unsigned int>(darkest, luma[i]);
        }
        if (c.target[0] == 16) {
            EXPECT_LE(brightest, 235u);
            EXPECT_GE(darkest, 16u);
        }
    }
}

} // namespace
} // namespace autocorrect::testing
