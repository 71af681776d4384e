// The tool between ffmpeg as producer and consumer.
#include "Harness.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "ColorMath.h"

#include <nlohmann/json.hpp>

namespace autocorrect::testing {
namespace {

// A low-contrast, warm clip with a grey patch at (16, 16) and a saturated
// square, as ffmpeg makes it.
const char* const kDamagedSource =
    "testsrc2=size=320x240:rate=25,drawbox=x=16:y=16:w=48:h=48:color=0x808080:t=fill,"
    "drawbox=x=240:y=160:w=48:h=48:color=0xff00ff:t=fill,"
    "lutrgb=r='(50+val*0.6)*1.06':g='50+val*0.6':b='(50+val*0.6)*0.86'";

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

// Mean R'G'B' of a square of the frame.
std::array<double, 3> PatchColour(const Frame& frame, unsigned int x0, unsigned int y0, unsigned int size)
{
    std::array<double, 3> sum{};
    for (unsigned int y = y0; y < y0 + size; ++y)
        for (unsigned int x = x0; x < x0 + size; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += frame.planes[c].At(x, y);
    for (double& v : sum)
        v /= size * size;
    return sum;
}

double Cast(const std::array<double, 3>& c)
{
    return std::abs(c[0] - c[1]) + std::abs(c[2] - c[1]);
}

std::pair<int, int> LumaRange(const Frame& frame)
{
    const auto [low, high] = std::minmax_element(frame.planes[0].samples.begin(), frame.planes[0].samples.end());
    return {*low, *high};
}

Frame AsRgb(const Picture& picture, std::size_t index)
{
    const Frame& frame = picture.frames.at(index);
    if (frame.model != ColorModel::YCbCr)
        return frame;
    return ConvertToRgb(frame);
}

TEST(EndToEnd, Y4mClipsComeBackReadableAndCorrected)
{
    REQUIRE_PROGRAM("ffmpeg");
    for (const char* pixelFormat : {"yuv420p", "yuv422p", "yuv444p"}) {
        SCOPED_TRACE(pixelFormat);
        TempDir dir;
        const std::string input = dir / "in.y4m";
        const std::string output = dir / "out.y4m";
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 5 -pix_fmt " +
                        pixelFormat + " " + Quote(input))
                      .status,
                  0);
        const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
        ASSERT_EQ(run.status, 0) << run.errors;

        // The header's fields pass through unchanged.
        EXPECT_EQ(FirstLine(output), FirstLine(input));
        const CommandResult probe =
            Shell("ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 " +
                  Quote(output));
        ASSERT_EQ(probe.status, 0) << probe.errors;
        EXPECT_EQ(probe.output, "320,240," + std::string(pixelFormat) + ",5\n");

        const Picture before = ReadFile(input);
        const Picture after = ReadFile(output);
        ASSERT_EQ(after.frames.size(), 5u);
        for (std::size_t f = 0; f < after.frames.size(); ++f) {
            const auto [lowBefore, highBefore] = LumaRange(before.frames[f]);
            const auto [lowAfter, highAfter] = LumaRange(after.frames[f]);
            EXPECT_GT(highAfter - lowAfter, highBefore - lowBefore);
            EXPECT_LT(Cast(PatchColour(AsRgb(after, f), 24, 24, 32)), Cast(PatchColour(AsRgb(before, f), 24, 24, 32)));
            // Every chroma pair stays inside the legal range.
            for (std::size_t p = 1; p < 3; ++p)
                for (const std::uint8_t v : after.frames[f].planes[p].samples)
                    ASSERT_TRUE(v >= 16 && v <= 240) << int(v);
        }
    }
}

TEST(EndToEnd, PngComesBackReadableAndCorrected)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string input = dir / "in.png";
    const std::string output = dir / "out.png";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 1 -pix_fmt rgb24 " +
                    Quote(input))
                  .status,
              0);
    const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
    ASSERT_EQ(run.status, 0) << run.errors;
    const CommandResult probe =
        Shell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + Quote(output));
    EXPECT_EQ(probe.output, "320,240,rgb24\n");
    const Frame before = ReadFile(input).frames.at(0);
    const Frame after = ReadFile(output).frames.at(0);
    EXPECT_LT(Cast(PatchColour(after, 24, 24, 32)), Cast(PatchColour(before, 24, 24, 32)));
    const Plane lumaBefore = LumaOf(before, YCbCrStandard::Bt601);
    const Plane lumaAfter = LumaOf(after, YCbCrStandard::Bt601);
    const auto [lb, hb] = std::minmax_element(lumaBefore.samples.begin(), lumaBefore.samples.end());
    const auto [la, ha] = std::minmax_element(lumaAfter.samples.begin(), lumaAfter.samples.end());
    EXPECT_GT(*ha - *la, *hb - *lb);
}

TEST(EndToEnd, PngKindsKeepTheirAlpha)
{
    REQUIRE_PROGRAM("ffmpeg");
    const struct {
        const char* pixelFormat;
        const char* expected; // as ffprobe names the output's format
    } kinds[] = {{"gray", "gray"}, {"ya8", "ya8"}, {"rgba", "rgba"}, {"pal8", "rgb24"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.pixelFormat);
        TempDir dir;
        const std::string input = dir / "in.png";
        const std::string output = dir / "out.png";
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " +
                        Quote(std::string(kDamagedSource) + ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X'") +
                        " -frames:v 1 -pix_fmt " + kind.pixelFormat + " " + Quote(input))
                      .status,
                  0);
        const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        const CommandResult probe = Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(output));
        EXPECT_EQ(probe.output, std::string(kind.expected) + "\n");
        const Picture in = ReadFile(input);
        const Picture out = ReadFile(output);
        ASSERT_EQ(in.frames[0].extra.size(), out.frames[0].extra.size());
        if (!in.frames[0].extra.empty()) {
            EXPECT_EQ(in.frames[0].extra[0].samples, out.frames[0].extra[0].samples);
        }
    }
}

TEST(EndToEnd, PipesAndTheMd5OfEachFrame)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string output = dir / "out.y4m";
    const CommandResult run =
        Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) +
              " -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe - | " + Quote(AUTOCORRECT_BINARY) + " --md5 - - > " +
              Quote(output));
    ASSERT_EQ(run.status, 0) << run.errors;
    // With the output on standard output, the digests go to standard error,
    // and they are ffmpeg's own frame digests of the output.
    const CommandResult frames = Shell("ffmpeg -v error -i " + Quote(output) + " -f framemd5 - | grep -v '^#'");
    ASSERT_EQ(frames.status, 0);
    std::istringstream lines(frames.output);
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        const std::string digest = line.substr(line.rfind(' ') + 1);
        EXPECT_NE(run.errors.find("frame " + std::to_string(index) + " md5 " + digest), std::string::npos) << line;
        ++index;
    }
    EXPECT_EQ(index, 3);
}

TEST(EndToEnd, StatsDescribeEveryFrame)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string input = dir / "in.y4m";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 2 -pix_fmt yuv420p " +
                    Quote(input))
                  .status,
              0);
    const CommandResult run =
        Autocorrect("-q --stats " + Quote(dir / "stats.jsonl") + " " + Quote(input) + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(run.status, 0) << run.errors;
    std::ifstream stats(dir / "stats.jsonl");
    std::string line;
    int frames = 0;
    while (std::getline(stats, line)) {
        const nlohmann::json json = nlohmann::json::parse(line);
        EXPECT_EQ(json["frame"], frames);
        EXPECT_EQ(json["file"], input);
        EXPECT_EQ(json["range"], "limited");
        EXPECT_EQ(json["levels"][0]["plane"], "Y");
        EXPECT_EQ(json["levels"][0]["legal"], nlohmann::json::array({16, 236}));
        EXPECT_TRUE(json["levels"][0]["stretched"].get<bool>());
        EXPECT_GT(json["saturation"]["d"].get<int>(), 0);
        EXPECT_EQ(json["white_balance"]["matrix"].size(), 3u);
        ++frames;
    }
    EXPECT_EQ(frames, 2);
}

TEST(EndToEnd, UsageHelpVersionAndDemo)
{
    const CommandResult help = Autocorrect("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--levels", "--levels-planes", "--range", "--saturation", "--white-balance", "--grey",
                               "--matrix", "--max-pixels", "--stats", "--md5", "--quiet", "--demo", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    EXPECT_EQ(Autocorrect("--version").status, 0);
    EXPECT_EQ(Autocorrect("").status, 2);
    EXPECT_EQ(Autocorrect("--levels=sometimes a b").status, 2);
    EXPECT_EQ(Autocorrect("--grey=300,1,1 a b").status, 2);
    EXPECT_EQ(Autocorrect("--bogus a b").status, 2);

    TempDir dir;
    const CommandResult demo = Autocorrect("--demo " + Quote(dir / "demo"));
    ASSERT_EQ(demo.status, 0) << demo.errors;
    EXPECT_NE(demo.output.find("white balance"), std::string::npos);
    for (const char* name : {"before.png", "after.png"})
        EXPECT_EQ(ReadFile(dir / ("demo/" + std::string(name))).frames.size(), 1u) << name;
}

// Bad input: one clear line naming the input, the exit code, and no output.
TEST(EndToEnd, BadInputsAreRefusedWithoutLeavingOutput)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string good = dir / "good.y4m";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv420p " +
                    Quote(good))
                  .status,
              0);
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgb24 " +
                    Quote(dir / "ok.png"))
                  .status,
              0);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    std::string goodBytes;
    {
        std::ifstream in(good, std::ios::binary);
        goodBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string png;
    {
        std::ifstream in(dir / "ok.png", std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A JPEG whose frame header says 12 bits a sample (extended sequential).
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 " + Quote(dir / "ok.jpg")).status, 0);
    std::string deepJpeg;
    {
        std::ifstream in(dir / "ok.jpg", std::ios::binary);
        deepJpeg.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t frameHeader = deepJpeg.find("\xff\xc0");
    ASSERT_NE(frameHeader, std::string::npos);
    deepJpeg[frameHeader + 1] = '\xc1';
    deepJpeg[frameHeader + 4] = 12;
    std::string corruptPng = png;
    corruptPng[40] = static_cast<char>(corruptPng[40] ^ 0x5a); // inside the first IDAT: its CRC fails

    const struct {
        const char* label;
        std::string input;
        std::string output;
        int status;
        const char* message;
    } cases[] = {
        {"truncated header", write("h.y4m", "YUV4MPEG2 W64 H4"), dir / "o.y4m", 1, "truncated Y4M header"},
        {"truncated last frame", write("t.y4m", goodBytes.substr(0, goodBytes.size() - 100)), dir / "o.y4m", 1,
         "truncated frame 1"},
        {"wrong magic", write("m.y4m", "YUV4MPEG3 W64 H48\n"), dir / "o.y4m", 1, "bad signature"},
        {"zero width", write("w.y4m", "YUV4MPEG2 W0 H48 F25:1\n"), dir / "o.y4m", 1, "zero width"},
        {"huge", write("x.y4m", "YUV4MPEG2 W100000 H100000 F25:1\n"), dir / "o.y4m", 1, "exceeds the limit"},
        {"17-bit", write("p.y4m", "YUV4MPEG2 W64 H48 F25:1 C420p17\n"), dir / "o.y4m", 1,
         "unsupported chroma format C420p17"},
        {"unknown chroma", write("c.y4m", "YUV4MPEG2 W64 H48 F25:1 C411\n"), dir / "o.y4m", 1,
         "unsupported chroma format C411"},
        {"12-bit JPEG", write("d.jpg", deepJpeg), dir / "o.jpg", 1, "12-bit JPEG is not supported"},
        {"corrupt PNG chunk", write("bad.png", corruptPng), dir / "o.png", 1, "corrupt PNG data"},
        {"missing file", dir / "missing.y4m", dir / "o.y4m", 1, "No such file or directory"},
        {"output into a missing folder", good, dir / "nowhere/o.y4m", 1, "cannot create"},
        {"output is the input", good, good, 2, "overwrite the input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult run = Autocorrect("-q " + Quote(c.input) + " " + Quote(c.output));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(run.errors.rfind("autocorrect: ", 0), 0u) << run.errors;
        if (c.output != good) {
            EXPECT_FALSE(std::filesystem::exists(c.output));
        }
    }
    // Nothing but the inputs is left in the folder: no temporary files.
    for (const auto& entry : std::filesystem::directory_iterator(dir / ""))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    // A failed run leaves an existing output file as it was.
    const std::string existing = write("existing.y4m", "keep me");
    EXPECT_EQ(Autocorrect("-q " + Quote(dir / "t.y4m") + " " + Quote(existing)).status, 1);
    std::ifstream kept(existing);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

} // namespace
} // namespace autocorrect::testing
