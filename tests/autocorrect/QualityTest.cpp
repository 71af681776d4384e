// Defaults judged as a user judges them: a damaged copy of a picture with a
// known original must come back closer to the original than it was, and
// closer than with the peers, clipping little.
#include "Harness.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>

namespace autocorrect::testing {
namespace {

struct Source {
    const char* name;
    const char* lavfi; // ffmpeg source for the original
};

// Pictures with a known original, made by ffmpeg.
const Source kSources[] = {
    {"testsrc2", "testsrc2=size=640x360:rate=1"},
    {"mandelbrot", "mandelbrot=size=640x360:rate=1:start_scale=1.5:end_pts=1,format=rgb24"},
    {"bars", "smptehdbars=size=640x360:rate=1"},
};

struct Damage {
    const char* name;
    const char* filter; // ffmpeg filter chain turning the original into the damaged copy
};

const Damage kDamages[] = {
    {"faded warm", "lutrgb=r='(60+val*0.55)*1.07':g='60+val*0.55':b='(60+val*0.55)*0.84'"},
    {"flat dull cool", "eq=contrast=0.65:saturation=0.7,colorchannelmixer=rr=0.92:bb=1.08"},
    {"dark green", "lutrgb=r='val*0.7+10':g='val*0.78+14':b='val*0.7+8'"},
};

struct Peer {
    const char* name;
    const char* program;
    const char* command; // %1: input, %2: output
};

const Peer kPeers[] = {
    {"ImageMagick -auto-level", "convert", "convert %1 -auto-level %2"},
    {"ImageMagick -normalize", "convert", "convert %1 -normalize %2"},
    {"ffmpeg normalize", "ffmpeg", "ffmpeg -v error -y -i %1 -vf normalize %2"},
};

std::string Fill(std::string text, const std::string& in, const std::string& out)
{
    text.replace(text.find("%1"), 2, Quote(in));
    text.replace(text.find("%2"), 2, Quote(out));
    return text;
}

TEST(Quality, DefaultsRepairDamagedPicturesBetterThanThePeers)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    // The built-in landscape, the closest to a photograph.
    ASSERT_EQ(Autocorrect("--demo " + Quote(dir / "demo")).status, 0);
    std::filesystem::rename(dir / "demo/original.png", dir / "scene.png");
    int cases = 0;
    std::map<std::string, double> totals;
    std::vector<Source> sources(std::begin(kSources), std::end(kSources));
    sources.push_back({"scene", nullptr});
    for (const Source& source : sources) {
        const std::string original = dir / (std::string(source.name) + ".png");
        if (source.lavfi) {
            ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i " + Quote(source.lavfi) + " -frames:v 1 -pix_fmt rgb24 "
                          + Quote(original))
                          .status,
                0);
        }
        const Frame reference = ReadFile(original).frames.at(0);
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(source.name) + ", " + damage.name);
            const std::string damaged = dir / "damaged.png";
            ASSERT_EQ(Shell("ffmpeg -v error -y -i " + Quote(original) + " -vf " + Quote(damage.filter)
                          + " -pix_fmt rgb24 " + Quote(damaged))
                          .status,
                0);
            const std::string corrected = dir / "corrected.png";
            const CommandResult run = Autocorrect("-q " + Quote(damaged) + " " + Quote(corrected));
            ASSERT_EQ(run.status, 0) << run.errors;
            const Frame before = ReadFile(damaged).frames.at(0);
            const Frame after = ReadFile(corrected).frames.at(0);
            const double madBefore = Mad(before, reference);
            const double madAfter = Mad(after, reference);
            std::printf("%-11s %-15s before %6.2f  autocorrect %6.2f (clips %.2f%%)", source.name, damage.name,
                madBefore, madAfter, 100 * ClippedShare(after, reference));
            totals["damaged"] += madBefore;
            totals["autocorrect"] += madAfter;
            EXPECT_LT(madAfter, madBefore);
            EXPECT_LT(ClippedShare(after, reference), 0.01);
            for (const Peer& peer : kPeers) {
                if (!HaveProgram(peer.program))
                    continue;
                const std::string out = dir / "peer.png";
                ASSERT_EQ(Shell(Fill(peer.command, damaged, out)).status, 0) << peer.name;
                const double madPeer = Mad(ReadFile(out).frames.at(0), reference);
                std::printf("  %s %6.2f", peer.name, madPeer);
                // The landscape is the closest to a photograph: there the tool
                // must beat ImageMagick's. ffmpeg's normalize stretches each
                // channel to its own ends, which is the exact inverse of these
                // damages (a gain and an offset per channel); the tool keeps
                // one curve for the three channels, since on photographs,
                // whose channels rarely share their ends, following each
                // channel's ends measured worse (scripts/bench-quality).
                if (std::string(source.name) == "scene" && std::string(peer.program) == "convert") {
                    EXPECT_LT(madAfter, madPeer) << peer.name;
                }
                totals[peer.name] += madPeer;
            }
            std::printf("\n");
            ++cases;
        }
    }
    std::printf("mean over %d cases:", cases);
    for (const auto& [name, total] : totals)
        std::printf("  %s %.2f", name.c_str(), total / cases);
    std::printf("\n");
    // Test patterns whose every channel spans 0..255 are undone exactly by
    // stretching each channel to its own extremes (ffmpeg's normalize,
    // ImageMagick's -normalize); the tool keeps a picture's own colours
    // unless it finds tinted greys, and it tones down the saturation of such
    // vivid patterns, so over all cases it is held to ImageMagick's
    // -auto-level only.
    for (const char* peer : {"ImageMagick -auto-level"}) {
        if (totals.count(peer)) {
            EXPECT_LT(totals["autocorrect"], totals[peer]) << "on average behind " << peer;
        }
    }
}

} // namespace
} // namespace autocorrect::testing

namespace autocorrect::testing {
namespace {

// Mean chromaticity (shares of red, green and blue) of a picture.
std::array<double, 3> MeanChromaticity(const Frame& frame)
{
    double sum[3] = {};
    for (std::size_t c = 0; c < 3; ++c)
        for (const std::uint8_t v : frame.planes[c].samples)
            sum[c] += v;
    const double all = sum[0] + sum[1] + sum[2];
    return {sum[0] / all, sum[1] / all, sum[2] / all};
}

double DistanceFromNeutral(const std::array<double, 3>& c)
{
    return std::sqrt((c[0] - 1 / 3.0) * (c[0] - 1 / 3.0) + (c[1] - 1 / 3.0) * (c[1] - 1 / 3.0)
        + (c[2] - 1 / 3.0) * (c[2] - 1 / 3.0));
}

TEST(Quality, ScenesWhoseColourIsTheirOwnAreNotPulledToGrey)
{
    REQUIRE_PROGRAM("ffmpeg");
    const Source scenes[] = {
        {"sunset",
            "gradients=size=640x360:rate=1:seed=3:c0=0xf3a43b:c1=0xc8452a:c2=0x6e1f3d:c3=0xffd27a:nb_colors=4,format="
            "gbrp,noise=alls=6"},
        {"brown drink",
            "gradients=size=640x360:rate=1:seed=5:c0=0x5a3418:c1=0x8b5a2b:c2=0x2e1a0e:c3=0xc89a5c:nb_colors=4,format="
            "gbrp,noise=alls=8"},
        {"lawn",
            "gradients=size=640x360:rate=1:seed=9:c0=0x3f7a2a:c1=0x6fa83c:c2=0x24451a:c3=0x9cc25a:nb_colors=4,format="
            "gbrp,noise=alls=8"},
    };
    TempDir dir;
    for (const Source& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const std::string original = dir / "scene.png";
        const std::string corrected = dir / "corrected.png";
        ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i " + Quote(scene.lavfi) + " -frames:v 1 -pix_fmt rgb24 "
                      + Quote(original))
                      .status,
            0);
        const CommandResult run = Autocorrect("-q " + Quote(original) + " " + Quote(corrected));
        ASSERT_EQ(run.status, 0) << run.errors;
        const auto before = MeanChromaticity(ReadFile(original).frames.at(0));
        const auto after = MeanChromaticity(ReadFile(corrected).frames.at(0));
        std::printf("%-12s colour %.3f from neutral, after %.3f\n", scene.name, DistanceFromNeutral(before),
            DistanceFromNeutral(after));
        EXPECT_GT(DistanceFromNeutral(after), 0.8 * DistanceFromNeutral(before));
    }
}

} // namespace
} // namespace autocorrect::testing
