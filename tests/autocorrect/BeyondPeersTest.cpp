// Smoothing across frames, the legal-range gate, strength and gain limits,
// portable corrections and pictures of them.
#include "Harness.h"

#include "base/ColorMath.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace autocorrect::testing {
namespace {

// The first value under key (depth first, in the line's order) of a stats
// line, as numbers: one, or the members of an array.
std::vector<double> Values(const std::string& line, const std::string& key, const std::string& within = "")
{
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(line);
    std::vector<double> values;
    const std::function<bool(const nlohmann::ordered_json&)> find = [&](const nlohmann::ordered_json& node) {
        if (node.is_object()) {
            for (const auto& [name, value] : node.items()) {
                if (name == key && (value.is_number() || value.is_array())) {
                    if (value.is_number())
                        values.push_back(value.get<double>());
                    else
                        for (const auto& member : value)
                            values.push_back(member.get<double>());
                    return true;
                }
                if (find(value))
                    return true;
            }
        } else if (node.is_array()) {
            for (const auto& member : node)
                if (find(member))
                    return true;
        }
        return false;
    };
    find(within.empty() ? json : json.at(within));
    return values;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Smoothing, FlickerIsRemovedButTheSceneCutIsKept)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    // 50 frames whose brightness jumps every frame, then a cut to another scene.
    const std::string clip = dir / "clip.y4m";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i \"testsrc2=size=320x240:rate=25:duration=2,"
                    "eq=brightness='0.12*mod(n\\,2)-0.06':contrast=0.7:eval=frame\" -f lavfi -i "
                    "\"mandelbrot=size=320x240:rate=25,trim=duration=2\" -filter_complex "
                    "\"[0:v]format=yuv420p,setsar=1[a];[1:v]format=yuv420p,setsar=1[b];[a][b]concat=n=2:v=1\" "
                    "-pix_fmt yuv420p "
                  + Quote(clip))
                  .status,
        0);
    ASSERT_EQ(
        Autocorrect("-q --smooth=5 --stats " + Quote(dir / "stats") + " " + Quote(clip) + " " + Quote(dir / "out.y4m"))
            .status,
        0);
    const auto lines = Lines(dir / "stats");
    ASSERT_EQ(lines.size(), 100u);
    double ownJump = 0;
    double smoothedJump = 0;
    int cuts = 0;
    for (std::size_t f = 1; f < lines.size(); ++f) {
        const double own = Values(lines[f], "own")[0];
        const double ownBefore = Values(lines[f - 1], "own")[0];
        const double smoothed = Values(lines[f], "measured")[0];
        const double smoothedBefore = Values(lines[f - 1], "measured")[0];
        const bool cut = nlohmann::json::parse(lines[f])["scene_cut"].get<bool>();
        cuts += cut;
        if (f == 50) {
            EXPECT_TRUE(cut);
            EXPECT_GT(std::abs(smoothed - smoothedBefore), 5.0) << "the cut is kept";
            continue;
        }
        ownJump = std::max(ownJump, std::abs(own - ownBefore));
        smoothedJump = std::max(smoothedJump, std::abs(smoothed - smoothedBefore));
    }
    std::printf("black point, largest change between frames of one scene: per frame %.0f, smoothed %.0f\n", ownJump,
        smoothedJump);
    EXPECT_EQ(cuts, 1);
    EXPECT_GE(ownJump, 20.0);
    EXPECT_LE(smoothedJump, 2.0);
}

TEST(LegalRange, ReportAndGate)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    // Samples from 0 to 255 in limited-range video: the library falls back
    // to the full range, and the output stays outside the legal range.
    const std::string wide = dir / "wide.y4m";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 2 -vf "
                    "lutyuv=y='val*255/235-16' -pix_fmt yuv420p "
                  + Quote(wide))
                  .status,
        0);
    const CommandResult gated
        = Autocorrect("-q --check-legal --stats " + Quote(dir / "s") + " " + Quote(wide) + " " + Quote(dir / "o.y4m"));
    EXPECT_EQ(gated.status, 3) << gated.errors;
    EXPECT_NE(gated.errors.find("outside the legal range"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "o.y4m")) << "the output is written first";
    const auto lines = Lines(dir / "s");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GT(Values(lines[0], "before", "outside_legal")[0], 0.0);
    EXPECT_TRUE(nlohmann::json::parse(lines[0])["levels"][0]["fell_back_to_full"].get<bool>());

    // A clip inside the legal range stays inside it.
    const std::string legal = dir / "legal.y4m";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 2 -vf "
                    "eq=contrast=0.6 -pix_fmt yuv420p "
                  + Quote(legal))
                  .status,
        0);
    const CommandResult clean = Autocorrect("-q --check-legal " + Quote(legal) + " " + Quote(dir / "o2.y4m"));
    EXPECT_EQ(clean.status, 0) << clean.errors;
}

TEST(Strength, ZeroLeavesThePictureAndTheGainIsCapped)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string input = dir / "in.png";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=160x120 -frames:v 1 -vf "
                    "\"lutrgb=r='val*0.45+60':g='val*0.5+64':b='val*0.5+64'\" -pix_fmt rgb24 "
                  + Quote(input))
                  .status,
        0);
    ASSERT_EQ(Autocorrect("-q --strength=0 " + Quote(input) + " " + Quote(dir / "zero.png")).status, 0);
    EXPECT_EQ(Mad(ReadFile(dir / "zero.png").frames[0], ReadFile(input).frames[0]), 0.0);

    // Half strength lands between the picture and its full correction.
    ASSERT_EQ(Autocorrect("-q " + Quote(input) + " " + Quote(dir / "full.png")).status, 0);
    ASSERT_EQ(Autocorrect("-q --strength=0.5 " + Quote(input) + " " + Quote(dir / "half.png")).status, 0);
    const Frame in = ReadFile(input).frames[0];
    const Frame full = ReadFile(dir / "full.png").frames[0];
    const Frame half = ReadFile(dir / "half.png").frames[0];
    EXPECT_NEAR(Mad(half, in) + Mad(half, full), Mad(full, in), 0.2 * Mad(full, in));

    // The stretch gains at most 1.3.
    ASSERT_EQ(Autocorrect("-q --max-gain=1.3 --white-balance=off --saturation=off --stats " + Quote(dir / "s") + " "
                  + Quote(input) + " " + Quote(dir / "capped.png"))
                  .status,
        0);
    const auto line = Lines(dir / "s").at(0);
    const auto measured = Values(line, "measured");
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_LE(256.0 / (measured[1] - measured[0]), 1.31);
    const auto own = Values(line, "own");
    EXPECT_GT(256.0 / (own[1] - own[0]), 1.5) << "the uncapped stretch would be larger";
}

TEST(Portable, CubeLutThroughFfmpegMatchesTheToolsOutput)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    ASSERT_EQ(Autocorrect("--demo " + Quote(dir / "demo")).status, 0);
    const std::string input = dir / "demo/before.png";
    const CommandResult run = Autocorrect("-q --export=" + Quote(dir / "fix.cube")
        + " --export=" + Quote(dir / "fix.json") + " " + Quote(input) + " " + Quote(dir / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(Shell("ffmpeg -v error -i " + Quote(input) + " -vf lut3d=file=" + Quote(dir / "fix.cube")
                  + " -pix_fmt rgb24 " + Quote(dir / "lut.png"))
                  .status,
        0);
    const Frame ours = ReadFile(dir / "out.png").frames[0];
    const Frame theirs = ReadFile(dir / "lut.png").frames[0];
    // Tolerance: the LUT samples 33 levels per channel and ffmpeg
    // interpolates between them; mean 2 and no sample further than 8.
    EXPECT_LE(Mad(ours, theirs), 2.0);
    int largest = 0;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < ours.planes[c].samples.size(); ++i)
            largest = std::max(largest, std::abs(int(ours.planes[c].samples[i]) - int(theirs.planes[c].samples[i])));
    EXPECT_LE(largest, 8);
    std::printf(".cube through ffmpeg lut3d: mean difference %.2f, largest %d\n", Mad(ours, theirs), largest);

    std::ifstream json(dir / "fix.json");
    const nlohmann::json fix = nlohmann::json::parse(json);
    EXPECT_EQ(fix["tables"].size(), 3u);
    EXPECT_EQ(fix["matrix"].size(), 3u);
    EXPECT_GT(fix["uv_gain"].get<double>(), 0.8);
}

TEST(Pictures, ReportPreviewAndMethodComparison)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string clip = dir / "clip.y4m";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i mandelbrot=size=320x180:rate=25 -frames:v 3 -vf eq=contrast=0.6 "
                    "-pix_fmt yuv420p "
                  + Quote(clip))
                  .status,
        0);
    const CommandResult run = Autocorrect("-q --export-frame=2 --report=" + Quote(dir / "report.png") + " --preview="
        + Quote(dir / "preview.png") + " --compare-methods " + Quote(clip) + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const char* method : {"cat02", "von-kries", "bradford", "sharp", "cmccat2000"})
        EXPECT_NE(run.output.find(method), std::string::npos) << method;
    EXPECT_NE(run.output.find("clips"), std::string::npos);

    const Frame preview = ReadFile(dir / "preview.png").frames.at(0);
    EXPECT_EQ(preview.width, 320u);
    EXPECT_EQ(preview.height, 180u);
    const Frame report = ReadFile(dir / "report.png").frames.at(0);
    EXPECT_GE(report.width, 400u);
    // Pictures, not blanks: the preview holds the picture's many colours,
    // the report its drawn histograms, curves and cells.
    for (const auto& [picture, least] : {std::pair {&preview, 100u}, std::pair {&report, 6u}}) {
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < picture->planes[0].samples.size(); ++i)
            colours.insert(std::uint32_t(picture->planes[0].samples[i]) << 16
                | std::uint32_t(picture->planes[1].samples[i]) << 8 | picture->planes[2].samples[i]);
        EXPECT_GT(colours.size(), least);
    }
}

TEST(WhiteBalance, AOneHueSceneSaysItKeptItsColour)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string lawn = dir / "lawn.png";
    ASSERT_EQ(
        Shell("ffmpeg -v error -f lavfi -i "
              "\"gradients=size=320x180:rate=1:seed=9:c0=0x3f7a2a:c1=0x6fa83c:c2=0x24451a:c3=0x9cc25a:nb_colors=4,"
              "format=gbrp,noise=alls=8\" -frames:v 1 -pix_fmt rgb24 "
            + Quote(lawn))
            .status,
        0);
    ASSERT_EQ(Autocorrect("-q --stats " + Quote(dir / "s") + " " + Quote(lawn) + " " + Quote(dir / "o.png")).status, 0);
    const auto line = Lines(dir / "s").at(0);
    EXPECT_LT(Values(line, "strength")[0], 0.5);
    EXPECT_NE(line.find("left alone"), std::string::npos);
}

} // namespace
} // namespace autocorrect::testing
