// The .cube: its layout on a correction known in advance, and a video
// frame's through the ffmpeg chain that Cube.h gives: decoded to R'G'B' in
// the video's matrix and range, through lut3d, coded back. On a natural
// picture it comes within a level of the tool's own Y4M on average; without
// the chain's matrix, not.
#include "Harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace autocorrect::testing {
namespace {

// Mean absolute difference of two frames' samples, plane by plane alike.
double MeanDifference(const Frame& a, const Frame& b)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t p = 0; p < a.planes.size(); ++p)
        for (std::size_t i = 0; i < a.planes[p].samples.size(); ++i) {
            sum += std::abs(int(a.planes[p].samples[i]) - int(b.planes[p].samples[i]));
            ++count;
        }
    return count ? sum / double(count) : 0.0;
}

// The .cube's layout on a correction known in advance, without ffmpeg: a
// grey given as R,G,B corrected by channel gains alone (no levels, no
// saturation) scales each channel by its own gain and mixes none, so that
// the node of a colour on one axis holds that channel alone; red varies
// fastest along the entries (the format's order), and the gains bring the
// given grey to neutral.
TEST(CubeVideo, ACubesEntriesRunRedFastestAndHoldEachChannelsGain)
{
    TempDir dir;
    ASSERT_EQ(Autocorrect("--demo " + Quote(dir / "demo")).status, 0);
    const CommandResult run = Autocorrect("-q --levels=off --saturation=off --white-balance=gains --grey=200,160,120"
                                          " --export="
        + Quote(dir / "fix.cube") + " " + Quote(dir / "demo/before.png") + " " + Quote(dir / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    std::ifstream in(dir / "fix.cube");
    unsigned int size = 0;
    std::vector<std::array<double, 3>> entries;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::array<double, 3> entry {};
        if (line.rfind("LUT_3D_SIZE ", 0) == 0)
            size = static_cast<unsigned int>(std::stoul(line.substr(12)));
        else if (words >> entry[0] >> entry[1] >> entry[2])
            entries.push_back(entry);
    }
    ASSERT_GT(size, 2u);
    ASSERT_EQ(entries.size(), std::size_t {size} * size * size);
    // The node at step k of axis c: red's k, green's k * size, blue's k * size^2.
    const auto node = [&](std::size_t axis, unsigned int k) {
        std::size_t at = k;
        for (std::size_t a = 0; a < axis; ++a)
            at *= size;
        return entries[at];
    };
    std::array<double, 3> gains {};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(std::string("along ") + "RGB"[axis]);
        for (unsigned int k = 1; k < size; ++k) {
            const std::array<double, 3> out = node(axis, k);
            for (std::size_t c = 0; c < 3; ++c)
                if (c != axis) {
                    EXPECT_EQ(out[c], 0.0) << "node " << k << " channel " << c;
                }
        }
        // The gain read where the channel is not clipped: half way.
        const unsigned int half = (size - 1) / 2;
        gains[axis] = node(axis, half)[axis] / (double(half) / double(size - 1));
    }
    // Red under its share of the grey, blue over it; the grey neutral after.
    EXPECT_LT(gains[0], gains[1]);
    EXPECT_LT(gains[1], gains[2]);
    const double red = 200 * gains[0], green = 160 * gains[1], blue = 120 * gains[2];
    EXPECT_NEAR(red / green, 1.0, 0.02);
    EXPECT_NEAR(blue / green, 1.0, 0.02);
}

TEST(CubeVideo, TheChainWithTheVideosMatrixAndRangeComesWithinALevel)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    ASSERT_EQ(Autocorrect("--demo " + Quote(dir / "demo")).status, 0);
    struct Case {
        const char* pixelFormat;
        const char* filters; // {} for the chain's end
        double most; // mean difference, levels
        double least;
    };
    const std::string chain = "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=gbrp,lut3d=file={},"
                              "scale=out_color_matrix=bt709:out_range=tv,format=";
    const Case cases[] = {
        {"yuv420p", "chain", 1.0, 0.0},
        {"yuv444p", "chain", 1.0, 0.0},
        // lut3d alone: ffmpeg decodes with BT.601, the video is BT.709.
        {"yuv420p", "lut3d", 100.0, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pixelFormat) + " " + c.filters);
        const std::string input = dir / "in.y4m";
        const std::string cube = dir / "fix.cube";
        ASSERT_EQ(Shell("ffmpeg -v error -y -i " + Quote(dir / "demo/before.png") + " -pix_fmt " + c.pixelFormat
                      + " -vf scale=out_color_matrix=bt709:out_range=tv " + Quote(input))
                      .status,
            0);
        const CommandResult run = Autocorrect(
            "-q --matrix=709 --export=" + Quote(cube) + " " + Quote(input) + " " + Quote(dir / "out.y4m"));
        ASSERT_EQ(run.status, 0) << run.errors;
        std::string filters = std::string(c.filters) == "chain" ? chain + c.pixelFormat : "lut3d=file={}";
        filters.replace(filters.find("{}"), 2, cube);
        ASSERT_EQ(Shell("ffmpeg -v error -y -i " + Quote(input) + " -vf " + Quote(filters) + " -pix_fmt "
                      + c.pixelFormat + " -strict -1 " + Quote(dir / "lut.y4m"))
                      .status,
            0);
        const Frame ours = ReadFile(dir / "out.y4m").frames.at(0);
        const Frame theirs = ReadFile(dir / "lut.y4m").frames.at(0);
        ASSERT_EQ(ours.planes.size(), theirs.planes.size());
        const double mean = MeanDifference(ours, theirs);
        std::printf("%s through %s: mean difference %.2f levels\n", c.pixelFormat, c.filters, mean);
        EXPECT_LE(mean, c.most);
        EXPECT_GE(mean, c.least);
    }
}

} // namespace
} // namespace autocorrect::testing
