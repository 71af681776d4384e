// The .cube of a video frame through the ffmpeg chain that Cube.h gives:
// decoded to R'G'B' in the video's matrix and range, through lut3d, coded
// back. On a natural picture it comes within a level of the tool's own Y4M
// on average; without the chain's matrix, not.
#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
