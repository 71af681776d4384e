// The tool between ffmpeg as producer and consumer.
#include "Harness.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/ColorMath.h"
#include "scene/DemoScene.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace autocorrect::testing {
namespace {

// A low-contrast, warm clip with a grey patch at (16, 16) and a saturated
// square, as ffmpeg makes it.
const char* const kDamagedSource = "testsrc2=size=320x240:rate=25,drawbox=x=16:y=16:w=48:h=48:color=0x808080:t=fill,"
                                   "drawbox=x=240:y=160:w=48:h=48:color=0xff00ff:t=fill,"
                                   "lutrgb=r='(50+val*0.6)*1.06':g='50+val*0.6':b='(50+val*0.6)*0.86'";

// Gives the first line without its '\n', which for a Y4M file is the whole stream header. The file
// is opened as binary so that no byte is translated before the comparison. A file that cannot be
// opened gives an empty string, and two such files would compare equal, so the callers check the
// tool's exit status first.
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
    // Needs a frame with three planes in R, G, B order, so a Y'CbCr frame goes through AsRgb first
    // and a grey one cannot be passed. The callers take 32 samples from (24, 24), columns and rows
    // 24 to 55. That is well inside the grey box drawn from 16 to 63, so chroma subsampling and
    // JPEG blocks at its edges do not mix in other colours.
    std::array<double, 3> sum {};
    for (unsigned int y = y0; y < y0 + size; ++y)
        for (unsigned int x = x0; x < x0 + size; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                sum[c] += frame.planes[c].At(x, y);
    for (double& v : sum)
        v /= size * size;
    return sum;
}

// How far a colour is from neutral: the distances of red and blue from green, added; an exact grey
// gives 0. The grey patch of the damaged source starts at 128, which the filter turns into about
// 134.4, 126.8 and 109.0. Its cast is then 7.6 + 17.8 = 25.4 before any rounding, and a correction
// has to bring that down.
double Cast(const std::array<double, 3>& c)
{
    return std::abs(c[0] - c[1]) + std::abs(c[2] - c[1]);
}

std::pair<int, int> LumaRange(const Frame& frame)
{
    const auto [low, high] = std::minmax_element(frame.planes[0].samples.begin(), frame.planes[0].samples.end());
    return {*low, *high};
}

// Brings a frame to where PatchColour can read it. Only Y'CbCr is converted; a grey frame comes
// back as it is, still with one plane. The index is checked by at(), so a clip that is too short
// throws and fails the test instead of reading past the end.
Frame AsRgb(const Picture& picture, std::size_t index)
{
    const Frame& frame = picture.frames.at(index);
    if (frame.model != ColorModel::YCbCr)
        return frame;
    return ConvertToRgb(frame);
}

// One damaged clip in three chroma layouts, corrected into the same layout. The correction is
// judged by direction and not by exact values: in each frame the luma must spread wider and the
// grey patch must lose cast. The test therefore holds when the corrections are tuned, and fails
// when a frame is passed through untouched.
TEST(EndToEnd, Y4mClipsComeBackReadableAndCorrected)
{
    REQUIRE_PROGRAM("ffmpeg");
    for (const char* pixelFormat : {"yuv420p", "yuv422p", "yuv444p"}) {
        SCOPED_TRACE(pixelFormat);
        TempDir dir;
        const std::string input = dir / "in.y4m";
        const std::string output = dir / "out.y4m";
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 5 -pix_fmt " + pixelFormat
                      + " " + Quote(input))
                      .status,
            0);
        const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
        ASSERT_EQ(run.status, 0) << run.errors;

        // The header's fields pass through unchanged.
        EXPECT_EQ(FirstLine(output), FirstLine(input));
        // With -count_frames ffprobe decodes the stream and counts what it really read, so a frame
        // with a wrong size or a broken marker shows up here and not only in the tool's own
        // reader. The option csv=p=0 leaves out the section name, so the output is the bare values
        // on one line.
        const CommandResult probe = Shell(
            "ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "
            + Quote(output));
        ASSERT_EQ(probe.status, 0) << probe.errors;
        EXPECT_EQ(probe.output, "320,240," + std::string(pixelFormat) + ",5\n");

        const Picture before = ReadFile(input);
        const Picture after = ReadFile(output);
        // An assertion and not an expectation, because the loop below uses the same index in both
        // clips.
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

// The same check of direction for a single R'G'B' picture. Its first plane is red, so the spread
// is measured on a luma plane computed by LumaOf. Before and after use the same BT.601 weights;
// with different weights the two ranges could not be compared.
TEST(EndToEnd, PngComesBackReadableAndCorrected)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string input = dir / "in.png";
    const std::string output = dir / "out.png";
    ASSERT_EQ(
        Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 1 -pix_fmt rgb24 " + Quote(input))
            .status,
        0);
    const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
    ASSERT_EQ(run.status, 0) << run.errors;
    const CommandResult probe
        = Shell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + Quote(output));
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

// Alpha is filled with a ramp over the columns, so an output with constant, shifted or corrected
// alpha would differ from its input. The palette kind is the exception in format: it comes back as
// plain rgb24, while the other three keep their own pixel format.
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
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i "
                      + Quote(std::string(kDamagedSource) + ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X'")
                      + " -frames:v 1 -pix_fmt " + kind.pixelFormat + " " + Quote(input))
                      .status,
            0);
        const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        const CommandResult probe = Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(output));
        EXPECT_EQ(probe.output, std::string(kind.expected) + "\n");
        const Picture in = ReadFile(input);
        const Picture out = ReadFile(output);
        // The number of extra planes is compared first, so that alpha lost on the way fails here.
        // For kinds without alpha both lists are empty and there is nothing more to compare.
        ASSERT_EQ(in.frames[0].extra.size(), out.frames[0].extra.size());
        if (!in.frames[0].extra.empty()) {
            EXPECT_EQ(in.frames[0].extra[0].samples, out.frames[0].extra[0].samples);
        }
    }
}

// The tool reads one pipe and writes to standard output, with "-" for both names. A pipeline's
// exit status is that of its last command, so the status checked here is the tool's and not
// ffmpeg's.
TEST(EndToEnd, PipesAndTheMd5OfEachFrame)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string output = dir / "out.y4m";
    const CommandResult run = Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource)
        + " -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe - | " + Quote(AUTOCORRECT_BINARY) + " --md5 - - > "
        + Quote(output));
    ASSERT_EQ(run.status, 0) << run.errors;
    // With the output on standard output, the digests go to standard error,
    // and they are ffmpeg's own frame digests of the output.
    const CommandResult frames = Shell("ffmpeg -v error -i " + Quote(output) + " -f framemd5 - | grep -v '^#'");
    ASSERT_EQ(frames.status, 0);
    std::istringstream lines(frames.output);
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        // A framemd5 line is a row of fields separated by commas and padded with spaces, with the
        // digest last. What follows the last space is therefore the digest alone. The comment
        // lines that start with '#' have been removed by grep before this.
        const std::string digest = line.substr(line.rfind(' ') + 1);
        EXPECT_NE(run.errors.find("frame " + std::to_string(index) + " md5 " + digest), std::string::npos) << line;
        ++index;
    }
    // Without this count an empty listing from ffmpeg would skip the loop and the test would pass
    // with no digest compared.
    EXPECT_EQ(index, 3);
}

// The stats file holds one JSON object a line, so each line is parsed by itself and a broken line
// throws and fails the test. Frames are numbered from 0 in the order of the lines, and the file
// field repeats the input path exactly as it was given on the command line.
TEST(EndToEnd, StatsDescribeEveryFrame)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string input = dir / "in.y4m";
    ASSERT_EQ(
        Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 2 -pix_fmt yuv420p " + Quote(input))
            .status,
        0);
    const CommandResult run
        = Autocorrect("-q --stats " + Quote(dir / "stats.jsonl") + " " + Quote(input) + " " + Quote(dir / "out.y4m"));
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
    // An empty or missing stats file would never enter the loop, so the number of lines is checked
    // at the end.
    EXPECT_EQ(frames, 2);
}

// Exit status 2 stands for a wrong command line and 1 for an input that cannot be processed. The
// names a and b are not created by the test: a missing input would give 1, so the 2 expected here
// also shows that options are judged before files are opened. The grey of 300 is refused because
// an 8-bit channel ends at 255.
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
    // The good files are made once and then damaged in memory, one property at a time, so that
    // each case has a single reason to be refused. A 64x48 frame in 4:2:0 has 64 * 48 * 3 / 2 =
    // 4608 bytes of samples, which keeps the cases quick.
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string good = dir / "good.y4m";
    ASSERT_EQ(
        Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv420p " + Quote(good))
            .status,
        0);
    ASSERT_EQ(
        Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt rgb24 " + Quote(dir / "ok.png"))
            .status,
        0);
    // Writes a fixture and returns its path, so that it can be used in place within the table
    // below. The stream is a temporary, destroyed at the end of its statement; the bytes are
    // therefore flushed and the file closed before the tool is started on it.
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
    // Finds the marker of a baseline frame header. Behind the two marker bytes come two bytes of
    // length and then the sample precision, which puts the precision at offset 4. The marker is
    // changed along with it, because baseline JPEG allows 8 bits only while extended sequential
    // (0xC1) allows 12.
    const std::size_t frameHeader = deepJpeg.find("\xff\xc0");
    ASSERT_NE(frameHeader, std::string::npos);
    deepJpeg[frameHeader + 1] = '\xc1';
    deepJpeg[frameHeader + 4] = 12;
    std::string corruptPng = png;
    corruptPng[40] = static_cast<char>(corruptPng[40] ^ 0x5a); // inside the first IDAT: its CRC fails

    // Each case gives a piece of the message to look for. Frames are numbered from 0, so the clip
    // of two frames that lacks its last 100 bytes fails in frame 1. The huge size asks for 100000
    // * 100000 = 10,000,000,000 pixels, more than 32 bits can hold: a product computed in 32 bits
    // would wrap to 1,410,065,408.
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
    // Standard error must hold one line only, and it must start with the program's name. Counting
    // the '\n' catches a second message or a stray warning, which a search for the text alone
    // would let pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult run = Autocorrect("-q " + Quote(c.input) + " " + Quote(c.output));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(run.errors.rfind("autocorrect: ", 0), 0u) << run.errors;
        // The case where output and input are the same file is left out, since that file exists in
        // any case. The other cases share a few output names, so a file left by one case would
        // also be noticed in those that follow.
        if (c.output != good) {
            EXPECT_FALSE(std::filesystem::exists(c.output));
        }
    }
    // Nothing but the inputs is left in the folder: no temporary files.
    for (const auto& entry : std::filesystem::directory_iterator(dir / ""))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    // A failed run leaves an existing output file as it was.
    const std::string existing = write("existing.y4m", "keep me");
    // The truncated clip is chosen because its first frame is whole. The run fails only at the
    // second one, when there is already a good frame to write, and the old output must still be
    // untouched.
    EXPECT_EQ(Autocorrect("-q " + Quote(dir / "t.y4m") + " " + Quote(existing)).status, 1);
    std::ifstream kept(existing);
    std::string text;
    // The old content has no '\n', so one getline reads all of it, and anything added to it on the
    // same line would show.
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

// --- JPEG, deep PNG and deep Y4M between the tool and its peers ------------

// One line of what identify (ImageMagick) says of a file.
std::string Identify(const std::string& format, const std::string& path)
{
    // The output is compared whole by the callers, so the format decides every character of it. A
    // failed identify gives text that does not match, or a std::stoi that throws, and the test
    // fails in both cases.
    return Shell("identify -format " + Quote(format) + " " + Quote(path)).output;
}

// JPEG files as ffmpeg and ImageMagick write them, corrected into JPEG (the
// input's subsampling, progression and quality) that both read back, and
// the tool reading what ImageMagick makes of its output.
TEST(EndToEnd, JpegRoundTripsThroughFfmpegAndImageMagick)
{
    // The expected sampling is written as ImageMagick prints it: horizontal by vertical factor for
    // each component. "2x2,1x1,1x1" has luma at twice the chroma's density in both directions,
    // which is 4:2:0, and a single "1x1" is a grey file with one component. An interlace of "JPEG"
    // means progressive.
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("convert");
    const struct {
        const char* label;
        std::string make; // command line making in.jpg from source.png
        const char* sampling;
        const char* interlace;
    } producers[] = {
        {"ffmpeg 4:2:0", "ffmpeg -v error -i source.png -pix_fmt yuvj420p -q:v 3 in.jpg", "2x2,1x1,1x1", "None"},
        {"ffmpeg 4:4:4", "ffmpeg -v error -i source.png -pix_fmt yuvj444p -q:v 3 in.jpg", "1x1,1x1,1x1", "None"},
        {"ImageMagick baseline 4:2:0", "convert source.png -sampling-factor 2x2 -quality 85 in.jpg", "2x2,1x1,1x1",
            "None"},
        {"ImageMagick baseline 4:4:4", "convert source.png -sampling-factor 1x1 -quality 95 in.jpg", "1x1,1x1,1x1",
            "None"},
        {"ImageMagick progressive 4:2:0", "convert source.png -interlace Plane -sampling-factor 2x2 in.jpg",
            "2x2,1x1,1x1", "JPEG"},
        {"ImageMagick grey", "convert source.png -colorspace Gray in.jpg", "1x1", "None"},
        {"ImageMagick progressive grey", "convert source.png -colorspace Gray -interlace Plane in.jpg", "1x1", "JPEG"},
    };
    for (const auto& producer : producers) {
        SCOPED_TRACE(producer.label);
        TempDir dir;
        // The producers' command lines use bare file names, so the shell must enter the temporary
        // folder first. The change of folder lasts for that one shell command and does not move
        // the test program.
        const std::string cd = "cd " + Quote(dir / "") + " && ";
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 1 -pix_fmt rgb24 "
                      + Quote(dir / "source.png"))
                      .status,
            0);
        ASSERT_EQ(Shell(cd + producer.make).status, 0);
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.jpg") + " " + Quote(dir / "out.jpg"));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(Identify("%m %wx%h %[jpeg:sampling-factor] %[interlace]", dir / "out.jpg"),
            std::string("JPEG 320x240 ") + producer.sampling + " " + producer.interlace);
        // At the input's quality, as ImageMagick estimates both.
        const int quality = std::stoi(Identify("%Q", dir / "in.jpg"));
        // The quality is not stored in a JPEG; ImageMagick estimates it from the quantisation
        // tables. Two steps of tolerance leave room for that estimate, while a writer that fell
        // back to a fixed quality would miss at least one of the inputs made at 85 and 95.
        EXPECT_NEAR(std::stoi(Identify("%Q", dir / "out.jpg")), quality, 2) << "input at " << quality;
        const CommandResult probe
            = Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + Quote(dir / "out.jpg"));
        EXPECT_EQ(probe.output, "320,240\n");
        // The output is decoded by ffmpeg and the comparison below uses that PNG. An error made
        // alike in the tool's JPEG writer and in the reader used by the tests would cancel out if
        // the output were read directly.
        ASSERT_EQ(Shell("ffmpeg -v error -i " + Quote(dir / "out.jpg") + " " + Quote(dir / "ffmpeg.png")).status, 0);

        // Corrected: wider, and for colour the grey patch less cast.
        const Frame before = ReadFile(dir / "in.jpg").frames.at(0);
        const Frame after = ReadFile(dir / "ffmpeg.png").frames.at(0);
        // Grey files have one plane and no cast, and PatchColour would read two planes that are
        // not there. For them only the wider range below is checked.
        if (before.model == ColorModel::Rgb) {
            EXPECT_LT(Cast(PatchColour(after, 24, 24, 32)), Cast(PatchColour(before, 24, 24, 32)));
        }
        const auto [lowBefore, highBefore] = LumaRange(before);
        const auto [lowAfter, highAfter] = LumaRange(after);
        EXPECT_GT(highAfter - lowAfter, highBefore - lowBefore);

        // ImageMagick's re-encoding of the output is read, and to the other
        // formats.
        ASSERT_EQ(Shell(cd + "convert out.jpg -quality 80 again.jpg").status, 0);
        // The file that ImageMagick coded again is written to each of the three output formats.
        // Decoding to ffmpeg's null output reads the file fully and stores nothing; the exit
        // status then tells whether it could be read.
        for (const char* output : {"again.png", "again.y4m", "again2.jpg"}) {
            const CommandResult again = Autocorrect("-q " + Quote(dir / "again.jpg") + " " + Quote(dir / output));
            EXPECT_EQ(again.status, 0) << output << ": " << again.errors;
            EXPECT_EQ(Shell("ffmpeg -v error -i " + Quote(dir / output) + " -f null -").status, 0) << output;
        }
    }
}

// A CMYK JPEG has four components, which must not be taken for Y'CbCr or for R'G'B' with alpha.
// Besides the status and the message, the test checks that no output file has been created.
TEST(EndToEnd, CmykJpegIsRefused)
{
    REQUIRE_PROGRAM("convert");
    TempDir dir;
    ASSERT_EQ(Shell("convert -size 32x16 gradient:red-blue -colorspace CMYK " + Quote(dir / "cmyk.jpg")).status, 0);
    const CommandResult run = Autocorrect("-q " + Quote(dir / "cmyk.jpg") + " " + Quote(dir / "out.jpg"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("CMYK JPEG is not supported"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
}

// An RGB display profile of size bytes (ICC.1: a 128-byte header, then a
// tag table with a description and one private tag holding the rest).
std::string TestProfile(std::uint32_t size)
{
    // The zero fill matters: fields that are not set below, such as reserved words and the end of
    // the description's text, stay 0. The size must be above 188, where the private tag begins, or
    // the size of that tag would wrap around.
    std::string icc(size, '\0');
    const auto put = [&icc](std::size_t at, const char* text, std::size_t length = 4) {
        std::memcpy(icc.data() + at, text, length);
    };
    // ICC numbers are big-endian, so the highest byte goes first: for k = 0 the shift is 24, for k
    // = 3 it is 0. The size 100000 is 0x000186A0 and is stored as 00 01 86 A0.
    const auto put32 = [&icc](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            icc[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (24 - 8 * k));
    };
    put32(0, size);
    put32(8, 0x02100000);
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put32(68, 0x0000F6D6); // D50
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    // The tag table follows the 128-byte header: a count of 2, then 12 bytes for each tag with
    // signature, offset and size. It ends at 128 + 4 + 2 * 12 = 156, where the description starts.
    // Its 32 bytes end at 188, and the private tag takes the rest. An added tag would move these
    // offsets.
    put32(128, 2);
    put(132, "desc");
    put32(136, 156);
    put32(140, 32);
    put(144, "zzzz");
    put32(148, 188);
    put32(152, size - 188);
    put(156, "desc");
    // The length of the description counts its closing zero: 12 characters and 1 make 13. The zero
    // itself is already there from the fill.
    put32(164, 13);
    put(168, "test profile", 12);
    // The bytes vary, and the term i / 977 shifts the pattern as it goes on, so it does not simply
    // repeat after 256 bytes. Parts of the profile that are swapped, lost or doubled therefore
    // change the result, which a constant fill would hide.
    for (std::size_t i = 188; i < icc.size(); ++i)
        icc[i] = static_cast<char>(i * 31 + i / 977);
    return icc;
}

// EXIF (its orientation too: the pixels are not rotated), an ICC profile in
// two APP2 segments, XMP and IPTC survive a correction, as exiftool reads
// them; to a PNG output the EXIF, ICC and XMP go along.
TEST(EndToEnd, JpegMetadataSurvivesACorrection)
{
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("exiftool");
    TempDir dir;
    // A JPEG segment holds at most 65535 bytes with its length field, so 100000 bytes cannot fit
    // in one. The profile has to be cut in two for the input and joined again by the tool.
    const std::string profile = TestProfile(100000);
    std::ofstream(dir / "profile.icc", std::ios::binary) << profile;
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 1 -pix_fmt yuvj420p "
                  + Quote(dir / "in.jpg"))
                  .status,
        0);
    // The tag is set from a file with "<=", which must stand in quotes or the shell would take the
    // '<' as a redirection. The '#' after Orientation writes the number itself, 6, instead of its
    // description.
    ASSERT_EQ(Shell("exiftool -q -overwrite_original '-ICC_Profile<=" + dir / "profile.icc"
                  + "' -Orientation#=6 -Artist='A. Tester' -XMP:Title='the title' -IPTC:Keywords=kept "
                  + Quote(dir / "in.jpg"))
                  .status,
        0);
    const std::string tags = " -s -s -s -Orientation# -Artist -XMP:Title -ProfileDescription -ImageSize ";
    const std::string expected = "6\nA. Tester\nthe title\ntest profile\n320x240\n";
    // The fixture is checked before the tool runs. A tag that exiftool did not write would
    // otherwise look like one that the correction lost.
    ASSERT_EQ(Shell("exiftool" + tags + Quote(dir / "in.jpg")).output, expected);
    for (const char* output : {"out.jpg", "out.png"}) {
        SCOPED_TRACE(output);
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.jpg") + " " + Quote(dir / output));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(Shell("exiftool" + tags + Quote(dir / output)).output, expected);
        // The profile is compared byte for byte. The description read above sits in its first 188
        // bytes and would look right even if the later part were damaged.
        EXPECT_EQ(Shell("exiftool -b -ICC_Profile " + Quote(dir / output)).output, profile);
    }
    EXPECT_EQ(Shell("exiftool -s -s -s -IPTC:Keywords " + Quote(dir / "out.jpg")).output, "kept\n");
    // An empty list of warnings shows that exiftool finds nothing to object to in the PNG with the
    // carried metadata.
    EXPECT_EQ(Shell("exiftool -s -s -s -Warning " + Quote(dir / "out.png")).output, "");
}

// PNG text, EXIF, XMP and time as exiftool writes and reads them, the same
// after a correction (the image's own fields aside; chunks in another order).
TEST(EndToEnd, PngChunksSurviveACorrection)
{
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("exiftool");
    TempDir dir;
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 1 -pix_fmt rgb24 "
                  + Quote(dir / "in.png"))
                  .status,
        0);
    ASSERT_EQ(Shell("exiftool -q -overwrite_original -PNG:Comment='a comment' -PNG:Author=Someone "
                    "-PNG:Copyright='Ünïcödé text' -PNG:ModifyDate='2021:06:15 12:30:45' -XMP:Title='xmp title' "
                    "-EXIF:Orientation#=3 -EXIF:Artist='A. Tester' "
                  + Quote(dir / "in.png"))
                  .status,
        0);
    // One run with the default corrections, so the picture is coded again and the chunks have to
    // be carried over by the tool.
    const CommandResult run = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(dir / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    // Asks for the PNG, XMP and EXIF tags with their group, so that a tag moved to another group
    // counts as a difference. The fields left out describe the image itself and how it was coded,
    // such as size, filter and compression; they belong to the writer and not to the metadata.
    const std::string tags = "exiftool -s -G1 -PNG:all -XMP:all -EXIF:all -x PNG:ImageWidth -x PNG:ImageHeight "
                             "-x PNG:Filter -x PNG:Compression -x PNG:SRGBRendering -x PNG:Gamma ";
    // Chunks may stand in another order in the output, so the lines are compared as a sorted
    // collection. A multiset and not a set, so that a tag written twice is still a difference.
    const auto sortedLines = [](const std::string& text) {
        std::multiset<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
        return lines;
    };
    // The values are looked for in the input's listing first. If exiftool had written nothing, two
    // empty listings would compare equal. The orientation 3 set above is listed in words, as
    // "Rotate 180".
    const std::string before = Shell(tags + Quote(dir / "in.png")).output;
    for (const char* tag :
        {"a comment", "Someone", "Ünïcödé text", "2021:06:15 12:30:45", "xmp title", "Rotate 180", "A. Tester"})
        EXPECT_NE(before.find(tag), std::string::npos) << tag << " in\n" << before;
    EXPECT_EQ(sortedLines(Shell(tags + Quote(dir / "out.png")).output), sortedLines(before));
}

// 16-bit PNG (grey, grey and alpha, RGB, RGBA) as ffmpeg and ImageMagick
// write them: the output keeps their depth and alpha; to Y4M at 16 bits.
TEST(EndToEnd, SixteenBitPngRoundTrips)
{
    // The pixel formats end in "be" for PNG and in "le" for Y4M, so the way to Y4M needs the two
    // bytes of each sample swapped. Colour goes to 4:4:4, which keeps a chroma sample for each
    // pixel.
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("convert");
    const struct {
        const char* pixelFormat;
        const char* y4m; // as ffprobe names the Y4M output; none: refused for its alpha
    } kinds[] = {{"gray16be", "gray16le"}, {"ya16be", nullptr}, {"rgb48be", "yuv444p16le"}, {"rgba64be", nullptr}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.pixelFormat);
        TempDir dir;
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i "
                      + Quote(std::string(kDamagedSource) + ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X'")
                      + " -frames:v 1 -pix_fmt " + kind.pixelFormat + " " + Quote(dir / "in.png"))
                      .status,
            0);
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(dir / "out.png"));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(dir / "out.png")).output,
            std::string(kind.pixelFormat) + "\n");
        const Picture in = ReadFile(dir / "in.png");
        const Picture out = ReadFile(dir / "out.png");
        ASSERT_EQ(out.info.depth, 16u);
        // Deep alpha is kept in wideExtra, with all 16 bits. Comparing only its top eight bits
        // would let a loss of the lower ones pass.
        ASSERT_EQ(in.frames[0].wideExtra.size(), out.frames[0].wideExtra.size());
        if (!in.frames[0].wideExtra.empty()) {
            EXPECT_EQ(in.frames[0].wideExtra[0].samples, out.frames[0].wideExtra[0].samples);
        }
        // The range is taken on the 8-bit planes, which is enough to see that the picture was
        // stretched. For the colour kinds this is the red plane, since AsRgb leaves R'G'B' frames
        // as they are.
        const auto [lowBefore, highBefore] = LumaRange(AsRgb(in, 0));
        const auto [lowAfter, highAfter] = LumaRange(AsRgb(out, 0));
        EXPECT_GT(highAfter - lowAfter, highBefore - lowBefore);

        // ImageMagick's 16-bit copy of the output is read at 16 bits.
        ASSERT_EQ(Shell("convert " + Quote(dir / "out.png") + " -depth 16 " + Quote(dir / "magick.png")).status, 0);
        // The copy goes through the tool once more, and its depth is read from the result. A file
        // from another writer may use other chunks and filters than those ffmpeg and the tool
        // produce.
        const CommandResult again = Autocorrect("-q " + Quote(dir / "magick.png") + " " + Quote(dir / "again.png"));
        ASSERT_EQ(again.status, 0) << again.errors;
        EXPECT_EQ(ReadFile(dir / "again.png").info.depth, 16u);

        const CommandResult video = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(dir / "out.y4m"));
        // The two kinds with alpha end here, as the run into Y4M is refused and there is no file
        // to probe. The message has to name the option that allows the conversion.
        if (!kind.y4m) {
            EXPECT_EQ(video.status, 1);
            EXPECT_NE(video.errors.find("--drop-alpha"), std::string::npos) << video.errors;
            continue;
        }
        ASSERT_EQ(video.status, 0) << video.errors;
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(dir / "out.y4m")).output,
            std::string(kind.y4m) + "\n");
    }
}

// Deep Y4M as ffmpeg writes it (with -strict -1): the header passes
// through, ffmpeg reads every frame back, its frame digests are the tool's,
// and a 16-bit PNG and a JPEG made from it are read by ffmpeg too.
TEST(EndToEnd, DeepY4mRoundTrips)
{
    // The list covers depths of 9, 10, 12, 14 and 16 bits, with and without chroma. Samples of 9
    // to 14 bits are stored in two bytes each, so a scaling that assumes 16 full bits would give
    // wrong values in most of these formats.
    REQUIRE_PROGRAM("ffmpeg");
    for (const char* pixelFormat :
        {"yuv420p10le", "yuv422p10le", "yuv444p10le", "yuv420p12le", "yuv422p12le", "yuv444p12le", "yuv420p16le",
            "yuv422p16le", "yuv444p16le", "gray16le", "yuv420p9le", "yuv444p14le", "gray10le", "gray12le"}) {
        SCOPED_TRACE(pixelFormat);
        TempDir dir;
        const std::string input = dir / "in.y4m";
        const std::string output = dir / "out.y4m";
        ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i " + Quote(kDamagedSource) + " -frames:v 3 -pix_fmt " + pixelFormat
                      + " -strict -1 " + Quote(input))
                      .status,
            0);
        // The output is a named file here, so the digests are looked for on standard output; when
        // the video itself goes there they are on standard error.
        const CommandResult run = Autocorrect("-q --md5 " + Quote(input) + " " + Quote(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(FirstLine(output), FirstLine(input));
        const CommandResult probe = Shell(
            "ffprobe -v error -count_frames -show_entries stream=pix_fmt,nb_read_frames -of csv=p=0 " + Quote(output));
        EXPECT_EQ(probe.output, std::string(pixelFormat) + ",3\n");
        const CommandResult frames = Shell("ffmpeg -v error -i " + Quote(output) + " -f framemd5 - | grep -v '^#'");
        std::istringstream lines(frames.output);
        int index = 0;
        for (std::string line; std::getline(lines, line); ++index)
            EXPECT_NE(run.output.find("frame " + std::to_string(index) + " md5 " + line.substr(line.rfind(' ') + 1)),
                std::string::npos)
                << line;
        // The number of digest lines is checked after the loop, because a failed ffmpeg would give
        // no lines and nothing to compare.
        EXPECT_EQ(index, 3);

        const Picture before = ReadFile(input);
        const Picture after = ReadFile(output);
        const auto [lowBefore, highBefore] = LumaRange(before.frames[0]);
        const auto [lowAfter, highAfter] = LumaRange(after.frames[0]);
        EXPECT_GT(highAfter - lowAfter, highBefore - lowBefore);

        // Both still formats hold one picture, while the clip has three frames. The run must
        // succeed all the same, and ffmpeg must be able to decode what was written.
        for (const char* other : {"out.png", "out.jpg"}) {
            const CommandResult to = Autocorrect("-q " + Quote(input) + " " + Quote(dir / other));
            ASSERT_EQ(to.status, 0) << to.errors;
            EXPECT_EQ(Shell("ffmpeg -v error -i " + Quote(dir / other) + " -f null -").status, 0) << other;
        }
        // The result is rgb48be for the whole list of formats: a grey clip becomes a colour PNG,
        // and a depth between 8 and 16 bits becomes 16.
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(dir / "out.png")).output,
            "rgb48be\n");
    }
}

// A grey picture with alpha becomes 4:4:4 video with alpha; a JPEG holds no
// alpha, and says so, unless told to drop it.
TEST(EndToEnd, AlphaIsNeverDroppedSilently)
{
    // Three outcomes are checked for the same pictures: alpha kept where the output can hold it, a
    // refusal where it cannot, and success without it once --drop-alpha is given.
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    for (const char* pixelFormat : {"ya8", "rgba"}) {
        SCOPED_TRACE(pixelFormat);
        const std::string input = dir / (std::string(pixelFormat) + ".png");
        ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i "
                      + Quote(std::string(kDamagedSource) + ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X'")
                      + " -frames:v 1 -pix_fmt " + pixelFormat + " " + Quote(input))
                      .status,
            0);
        const CommandResult video = Autocorrect("-q " + Quote(input) + " " + Quote(dir / "out.y4m"));
        ASSERT_EQ(video.status, 0) << video.errors;
        EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(dir / "out.y4m")).output,
            "yuva444p\n");
        // The samples must be identical. Luma and chroma are converted on the way to video, but
        // alpha must not be corrected or scaled with them.
        EXPECT_EQ(ReadFile(dir / "out.y4m").frames.at(0).extra.at(0).samples,
            ReadFile(input).frames.at(0).extra.at(0).samples);
        const CommandResult jpeg = Autocorrect("-q " + Quote(input) + " " + Quote(dir / "out.jpg"));
        EXPECT_EQ(jpeg.status, 1);
        EXPECT_NE(jpeg.errors.find("JPEG holds no alpha: --drop-alpha"), std::string::npos) << jpeg.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
        const CommandResult dropped = Autocorrect("-q --drop-alpha " + Quote(input) + " " + Quote(dir / "out.jpg"));
        EXPECT_EQ(dropped.status, 0) << dropped.errors;
        EXPECT_EQ(Shell("ffmpeg -v error -i " + Quote(dir / "out.jpg") + " -f null -").status, 0);
        // Both pixel formats use the same output name. Without the removal, the file of the first
        // would still be there when the second checks that a refused run leaves none.
        std::filesystem::remove(dir / "out.jpg");
    }
    // At 16 bits Y4M holds no alpha either; dropped when asked.
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i " + Quote(std::string(kDamagedSource) + ",format=rgba64be")
                  + " -frames:v 1 -pix_fmt rgba64be " + Quote(dir / "deep.png"))
                  .status,
        0);
    // The same picture as rgba at 16 bits is refused for Y4M, while it was accepted at 8 bits
    // above. With the alpha dropped, the depth is kept and the output is 4:4:4 at 16 bits.
    const CommandResult refused = Autocorrect("-q " + Quote(dir / "deep.png") + " " + Quote(dir / "deep.y4m"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("Y4M holds alpha only at 8 bits"), std::string::npos) << refused.errors;
    const CommandResult dropped
        = Autocorrect("-q --drop-alpha " + Quote(dir / "deep.png") + " " + Quote(dir / "deep.y4m"));
    ASSERT_EQ(dropped.status, 0) << dropped.errors;
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + Quote(dir / "deep.y4m")).output,
        "yuv444p16le\n");
}

// A smooth 16-bit ramp, stretched by the tool: at least four times as many
// levels as the same ramp at 8 bits gives.
TEST(EndToEnd, ASixteenBitRampKeepsItsLevels)
{
    // The ramp is built in memory so that its levels are known: 20000 + x * 5 runs from 20000 to
    // 40475 and has 4096 different values. At 8 bits that is 78 to 158, only 81 values. Stretching
    // spreads these but cannot create new ones, so the two outputs show whether the correction
    // works on the deep samples.
    TempDir dir;
    Frame ramp;
    ramp.model = ColorModel::Grey;
    ramp.width = 4096;
    ramp.height = 8;
    ramp.depth = 16;
    ramp.wide = {WidePlane(ramp.width, ramp.height)};
    for (unsigned int y = 0; y < ramp.height; ++y)
        for (unsigned int x = 0; x < ramp.width; ++x)
            ramp.wide[0].Row(y)[x] = static_cast<std::uint16_t>(20000 + x * 5);
    // Must come before the copy below, because the narrow frame has only the 8-bit planes to live
    // on once its wide plane is cleared.
    SetTopBits(ramp);
    Frame narrow = ramp;
    narrow.depth = 8;
    // With the wide plane gone and the depth set to 8, the copy is an ordinary 8-bit frame of the
    // same picture.
    narrow.wide.clear();
    StreamInfo deep;
    deep.model = ColorModel::Grey;
    deep.depth = 16;
    for (const auto& [name, frame, info] :
        {std::tuple {"deep.png", &ramp, deep}, std::tuple {"narrow.png", &narrow, StreamInfo {}}}) {
        MemorySink sink;
        // The writer is a temporary and is gone at the end of this statement, before the bytes in
        // the sink are read. The sink is declared first and outlives it.
        OpenPngWriter(sink, info)->WriteFrame(*frame);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(sink.bytes.data()), static_cast<std::streamsize>(sink.bytes.size()));
        ASSERT_EQ(Autocorrect(std::string("-q ") + Quote(dir / name) + " " + Quote(dir / ("out-" + std::string(name))))
                      .status,
            0);
    }
    const Frame deepOut = ReadFile(dir / "out-deep.png").frames.at(0);
    const Frame narrowOut = ReadFile(dir / "out-narrow.png").frames.at(0);
    // Asserted first, since the wide plane is indexed on the next line.
    ASSERT_TRUE(deepOut.IsWide());
    const std::set<std::uint16_t> deepLevels(deepOut.wide[0].samples.begin(), deepOut.wide[0].samples.end());
    const std::set<std::uint8_t> narrowLevels(narrowOut.planes[0].samples.begin(), narrowOut.planes[0].samples.end());
    // A tool that worked on 8 bits and only widened the result would give about as many levels in
    // both files and fail here. With 81 levels in the narrow output, the deep one would need at
    // least 324.
    EXPECT_GE(deepLevels.size(), 4 * narrowLevels.size()) << deepLevels.size() << " against " << narrowLevels.size();
    // Stretched as the 8-bit ramp is.
    EXPECT_LE(std::abs(int(deepOut.planes[0].samples.front()) - int(narrowOut.planes[0].samples.front())), 1);
    // Sample 4095 is the last of the first row and the brightest of the ramp. Together with the
    // first sample it fixes both ends of the stretch, which may differ by one level of rounding
    // between the depths. The last check asks for more than 1.5 * 80 = 120 levels between the
    // ends, where the input has 80.
    EXPECT_LE(std::abs(int(deepOut.planes[0].samples[4095]) - int(narrowOut.planes[0].samples[4095])), 1);
    EXPECT_GT(narrowOut.planes[0].samples[4095] - narrowOut.planes[0].samples.front(), 1.5 * (158 - 78));
}

// --- Multi-picture JPEG files and animated PNG ------------------------------

using Bytes = std::vector<std::uint8_t>;

// Reads a file whole, as binary. A missing file gives an empty vector, which does not match any of
// the pictures the tests compare it with.
Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file, which lets the cases of a test share one input name. The stream is
// closed at the end of the statement, before a command can read the file.
void SaveBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG of a warm, dull gradient (one the corrections change), or a flat
// grey one, by the tool's own writer.
Bytes PictureJpeg(unsigned int width, unsigned int height, bool flat)
{
    // The gradient has red 30 and green 10 above blue. At a width of 96, blue runs from 70 to 70 +
    // 9500 / 96 = 168, so red ends at 198: no channel clips, and there is room to stretch. The
    // product is formed before the division, or the integer quotient would be 0 in all columns.
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.width = width;
    frame.height = height;
    for (int c = 0; c < 3; ++c)
        frame.planes.emplace_back(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            const unsigned int v = flat ? 128 : 70 + (100 * x) / width;
            frame.planes[0].At(x, y) = static_cast<std::uint8_t>(flat ? v : v + 30);
            frame.planes[1].At(x, y) = static_cast<std::uint8_t>(flat ? v : v + 10);
            frame.planes[2].At(x, y) = static_cast<std::uint8_t>(v);
        }
    MemorySink sink;
    OpenJpegWriter(sink, StreamInfo {})->WriteFrame(frame);
    return sink.bytes;
}

// A multi-picture file as CIPA DC-007 lays it out: the first picture with
// an APP2 "MPF" segment right after its start of image (a TIFF header in
// the byte order asked for, an MP Index IFD of MPFVersion, NumberOfImages
// and MPEntry, then the 16-byte entries: attribute, size, offset from the
// TIFF header, two dependent entries), the other pictures after it.
Bytes MultiPictureFile(const std::vector<Bytes>& pictures, bool little)
{
    // The number of pictures fixes the size of the index, and with it where everything behind it
    // lies. The list must not be empty, because the first picture is the one that carries the
    // index.
    const auto n = static_cast<std::uint32_t>(pictures.size());
    // Writes the high byte first for big-endian and the low byte first for little-endian. The
    // 32-bit version builds on it and swaps the halves in the same way, so 8 becomes 08 00 00 00
    // in one order and 00 00 00 08 in the other.
    const auto put16 = [little](Bytes& out, std::uint32_t v) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        out.push_back(little ? b[1] : b[0]);
        out.push_back(little ? b[0] : b[1]);
    };
    const auto put32 = [&](Bytes& out, std::uint32_t v) {
        put16(out, little ? v & 0xFFFF : v >> 16);
        put16(out, little ? v >> 16 : v & 0xFFFF);
    };
    // The entries follow the TIFF header (8), the field count (2), three fields of 12 bytes and
    // the link to the next directory (4), so they begin at 50. With two pictures the segment has 4
    // + 4 + 50 + 32 = 90 bytes.
    const std::uint32_t entriesAt = 8 + 2 + 3 * 12 + 4;
    const std::size_t segmentSize = 4 + 4 + entriesAt + 16 * n; // marker and length, "MPF\0", the rest
    const std::uint32_t header = 2 + 4 + 4; // SOI, marker and length, "MPF\0"
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> offsets;
    // Here end is where the pictures placed so far stop in the finished file. It starts with the
    // first picture including the inserted segment, since the size in the index has to count that
    // segment too.
    std::uint32_t end = static_cast<std::uint32_t>(pictures[0].size() + segmentSize);
    for (const Bytes& picture : pictures) {
        // Offsets count from the TIFF header, 10 bytes into the file, except that the first
        // picture has 0 by definition. If the first picture has 1000 bytes and there are two, end
        // is 1090 and the second gets 1080. Whether sizes is empty marks the first round, so the
        // offset must be pushed before the size.
        offsets.push_back(sizes.empty() ? 0 : end - header);
        sizes.push_back(static_cast<std::uint32_t>(sizes.empty() ? end : picture.size()));
        if (offsets.size() > 1)
            end += static_cast<std::uint32_t>(picture.size());
    }
    Bytes payload = {'M', 'P', 'F', 0};
    payload.insert(payload.end(),
        little ? std::initializer_list<std::uint8_t> {'I', 'I'} : std::initializer_list<std::uint8_t> {'M', 'M'});
    // The TIFF header is the byte order mark, the number 42 and the offset 8 of the directory,
    // which follows directly. The directory then announces three fields.
    put16(payload, 42);
    put32(payload, 8);
    put16(payload, 3);
    // A field is tag, type, count and four bytes of value. Type 7 is raw bytes and type 4 a 32-bit
    // number. The version and the number of pictures fit in the four bytes; the entries, 16 for
    // each picture, do not, so their field holds the offset where they start.
    put16(payload, 0xB000), put16(payload, 7), put32(payload, 4);
    payload.insert(payload.end(), {'0', '1', '0', '0'});
    put16(payload, 0xB001), put16(payload, 4), put32(payload, 1), put32(payload, n);
    put16(payload, 0xB002), put16(payload, 7), put32(payload, 16 * n), put32(payload, entriesAt);
    put32(payload, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        put32(payload, i == 0 ? 0x20030000 : 0); // the representative baseline primary, then undefined
        put32(payload, sizes[i]);
        put32(payload, offsets[i]);
        put16(payload, 0);
        put16(payload, 0);
    }
    // Only the start-of-image marker is taken from the first picture here, so that the segment
    // comes right after it. The rest of the picture follows behind the segment.
    Bytes file(pictures[0].begin(), pictures[0].begin() + 2);
    // The segment length counts its own two bytes but not the marker: for two pictures the payload
    // is 86 and the length 88. It is big-endian whatever order the index inside uses, because it
    // belongs to JPEG and not to the TIFF part.
    file.insert(file.end(),
        {0xFF, 0xE2, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
            static_cast<std::uint8_t>(payload.size() + 2)});
    file.insert(file.end(), payload.begin(), payload.end());
    file.insert(file.end(), pictures[0].begin() + 2, pictures[0].end());
    for (std::size_t i = 1; i < pictures.size(); ++i)
        file.insert(file.end(), pictures[i].begin(), pictures[i].end());
    return file;
}

// exiftool's reading of a file's MPF tags: "[GROUP] Tag" to value.
std::map<std::string, std::string> MpfTags(const std::string& path)
{
    // A line looks like "[MPF0] NumberOfImages : 2", with padding in between. The group is kept in
    // the key because each picture repeats the same tag names under its own group. Reading the
    // name through a stream drops the padding.
    std::map<std::string, std::string> tags;
    std::istringstream lines(Shell("exiftool -a -G1 -s -MPF:all " + Quote(path)).output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t close = line.find(']');
        const std::size_t colon = line.find(" : ");
        // Lines without a group or a value are passed over. A tag that is missing reads as an
        // empty string through the map's [] and fails the comparison in the caller.
        if (close == std::string::npos || colon == std::string::npos)
            continue;
        std::istringstream tag(line.substr(close + 1, colon - close - 1));
        std::string name;
        tag >> name;
        tags[line.substr(0, close + 1) + " " + name] = line.substr(colon + 3);
    }
    return tags;
}

// The pictures after the first of a multi-picture file come out as they
// were, its index made again for the first picture's new size, as exiftool
// reads it; where they cannot be kept, the index goes too, with one line.
TEST(EndToEnd, MultiPictureJpegKeepsItsFurtherPictures)
{
    REQUIRE_PROGRAM("exiftool");
    TempDir dir;
    // The three pictures have different sizes, so swapped or wrongly cut pictures cannot be equal
    // to the expected ones. The later two are flat grey, and they must come out byte for byte even
    // when the first is corrected and coded again.
    const Bytes first = PictureJpeg(96, 64, false);
    const Bytes gainMap = PictureJpeg(48, 32, true);
    const Bytes depth = PictureJpeg(24, 16, true);
    const struct {
        const char* label;
        Bytes input;
        const char* options;
        const char* output;
        std::vector<Bytes> kept; // the pictures after the first that exiftool finds in the output
        const char* warning; // none: nothing on standard error
    } cases[] = {
        {"corrected, a little-endian index", MultiPictureFile({first, gainMap}, true), "", "out.jpg", {gainMap},
            nullptr},
        {"coded again, a big-endian index", MultiPictureFile({first, gainMap}, false), "--quality=60", "out.jpg",
            {gainMap}, nullptr},
        {"three pictures", MultiPictureFile({first, gainMap, depth}, true), "--quality=70", "out.jpg", {gainMap, depth},
            nullptr},
        {"left alone: the file as it was", MultiPictureFile({first, gainMap}, true), "--strength=0", "out.jpg",
            {gainMap}, nullptr},
        {"the second picture cut short",
            [&] {
                // Half of the last picture is cut off while the index still gives its full size.
                // The entry then points past the end of the file. The first picture is whole, so
                // the run must succeed with a warning.
                Bytes cut = MultiPictureFile({first, gainMap}, true);
                cut.resize(cut.size() - gainMap.size() / 2);
                return cut;
            }(),
            "", "out.jpg", {},
            "the multi-picture (MPF) index is dropped, and with it the pictures after the first: picture 2 of 2 lies "
            "outside what follows the first"},
        {"into a PNG", MultiPictureFile({first, gainMap}, true), "", "out.png", {},
            "the picture after the first of the multi-picture (MPF) file is not kept: only a JPEG output holds them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SaveBytes(dir / "in.jpg", c.input);
        // The fixture itself is checked first: exiftool must find the index that MultiPictureFile
        // wrote and extract the second picture unchanged. Otherwise a wrong fixture would be
        // blamed on the tool.
        if (c.kept.size() > 0) {
            // The fixture as exiftool reads it.
            EXPECT_EQ(MpfTags(dir / "in.jpg")["[MPF0] NumberOfImages"], std::to_string(c.kept.size() + 1));
            Shell("exiftool -b -MPImage2 " + Quote(dir / "in.jpg") + " > " + Quote(dir / "in2.jpg"));
            EXPECT_EQ(FileBytes(dir / "in2.jpg"), c.kept[0]);
        }
        const std::string out = dir / c.output;
        const CommandResult run
            = Autocorrect(std::string("-q ") + c.options + " " + Quote(dir / "in.jpg") + " " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.errors;
        if (c.warning) {
            // The whole of standard error is compared, so a second line fails even though the run
            // succeeded. The warning is expected in spite of -q.
            EXPECT_EQ(run.errors, std::string("autocorrect: warning: ") + c.warning + "\n");
        } else {
            EXPECT_EQ(run.errors, "");
        }
        const Bytes written = FileBytes(out);
        std::map<std::string, std::string> tags = MpfTags(out);
        // With no further pictures, the index must be gone as well, as it would point at data that
        // is no longer there. Nothing remains to extract, so the case ends here.
        if (c.kept.empty()) {
            EXPECT_TRUE(tags.empty()) << tags.size();
            continue;
        }
        // Compares two truth values: the output equals the input exactly when the strength is 0.
        // It fails both when the untouched file was coded again and when a corrected one came out
        // unchanged.
        EXPECT_EQ(written == c.input, std::string(c.options) == "--strength=0");
        EXPECT_EQ(tags["[MPF0] NumberOfImages"], std::to_string(c.kept.size() + 1));
        std::size_t further = 0;
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            const std::string n = std::to_string(i + 2);
            Shell("exiftool -b -MPImage" + n + " " + Quote(out) + " > " + Quote(dir / "extracted.jpg"));
            EXPECT_EQ(FileBytes(dir / "extracted.jpg"), c.kept[i]) << "picture " << n;
            further += c.kept[i].size();
        }
        // The further pictures lie at the end of the file without gaps, so the first picture's
        // length is the file size less theirs. exiftool gives the start of the second as a
        // position in the file, not from the TIFF header, and it must be the same number.
        EXPECT_EQ(tags["[MPImage1] MPImageLength"], std::to_string(written.size() - further));
        EXPECT_EQ(tags["[MPImage2] MPImageStart"], std::to_string(written.size() - further));
    }
}

// An animated PNG is refused, nothing written, unless --first-frame asks for
// its first picture alone, written as a still; an APNG whose one frame is
// its image is a picture like any other.
TEST(EndToEnd, AnimatedPngIsRefusedUnlessItsFirstFrameIsAskedFor)
{
    // Two inputs are made: a real animation of five frames and a still. The still is then turned
    // into an APNG by hand, so that it carries the animation chunks with a single frame.
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 5 -f apng "
                  + Quote(dir / "anim.png") + " && ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48 -frames:v 1 "
                  + Quote(dir / "still.png"))
                  .status,
        0);
    // A still made an APNG of one frame, its image: an acTL of one frame
    // and the frame's fcTL before the image data.
    {
        // Builds a PNG chunk: the length of the data, the type, the data and the CRC, with numbers
        // big-endian. The CRC covers type and data but not the length, which is why these two are
        // joined in body first.
        const auto chunk = [](const char* type, const Bytes& data) {
            Bytes body(type, type + 4);
            body.insert(body.end(), data.begin(), data.end());
            Bytes out;
            const auto be32 = [&out](std::uint32_t v) {
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.push_back(static_cast<std::uint8_t>(v >> shift));
            };
            be32(static_cast<std::uint32_t>(data.size()));
            out.insert(out.end(), body.begin(), body.end());
            be32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
            return out;
        };
        Bytes png = FileBytes(dir / "still.png");
        // Says one frame and, with the 0 plays, an endless loop. The frame's control chunk then
        // gives sequence number 0, the full size of 64 by 48 at position (0, 0) and a delay of
        // 1/10 second. The frame must have the still's own size, because the still's image data
        // serves as that frame.
        const Bytes actl = chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0});
        const Bytes fctl
            = chunk("fcTL", {0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0});
        Bytes added = actl;
        added.insert(added.end(), fctl.begin(), fctl.end());
        // Position 33 is right behind the header chunk: 8 bytes of signature, then 4 + 4 + 13 + 4
        // for IHDR. This puts both chunks before the image data, and that order is what makes the
        // default image the first frame.
        png.insert(png.begin() + 33, added.begin(), added.end());
        SaveBytes(dir / "one.png", png);
    }
    const auto hasChunk = [](const Bytes& png, const char* type) {
        return std::search(png.begin(), png.end(), type, type + 4) != png.end();
    };
    // Shows that both inputs really carry the animation chunk, so that its absence from the
    // outputs later means something.
    ASSERT_TRUE(hasChunk(FileBytes(dir / "anim.png"), "acTL"));
    ASSERT_TRUE(hasChunk(FileBytes(dir / "one.png"), "acTL"));
    const struct {
        const char* label;
        const char* input;
        const char* options;
        int status;
        const char* message;
    } cases[] = {
        {"five frames", "anim.png", "", 1,
            "anim.png: animated PNG of 5 frames: only its first picture can be corrected (--first-frame corrects it "
            "alone, without the animation)\n"},
        {"five frames into Y4M", "anim.png", "", 1, "animated PNG of 5 frames"},
        {"its first frame asked for", "anim.png", "--first-frame", 0, nullptr},
        {"one frame", "one.png", "", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The output format follows from the file name, and the case that writes video is
        // recognised by its label. A new case for Y4M needs that word in its label.
        const std::string out = dir / (std::string(c.label).find("Y4M") != std::string::npos ? "old.y4m" : "old.png");
        // An old file stands at the output path before the run. A refused input must leave it as
        // it is, and an accepted one must replace it, which the PNG read at the end of the loop
        // shows.
        std::ofstream(out, std::ios::binary) << "the old file";
        const CommandResult run
            = Autocorrect(std::string("-q ") + c.options + " " + Quote(dir / c.input) + " " + Quote(out));
        EXPECT_EQ(run.status, c.status) << run.errors;
        if (c.message) {
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
            const std::string old = "the old file";
            EXPECT_EQ(FileBytes(out), Bytes(old.begin(), old.end()));
            continue;
        }
        EXPECT_EQ(run.errors, "");
        const Bytes written = FileBytes(out);
        // What is written is a plain still, also for the APNG of one frame that was accepted
        // without an option.
        EXPECT_FALSE(hasChunk(written, "acTL"));
        const Picture picture = ReadFile(out);
        EXPECT_EQ(picture.frames.size(), 1u);
        EXPECT_EQ(picture.info.width, 64u);
    }
}

// The tool with both standard streams on pipes held by the test, as a live
// producer and its consumer hold them.
class LiveRun {
public:
    explicit LiveRun(const std::vector<std::string>& arguments)
    {
        // Both ends are made close-on-exec. The child's copies made by dup2 do not have that flag
        // and stay open, while the originals go away at exec. Otherwise the tool would hold the
        // write end of its own input and never see it end.
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        // Made before the fork: the child only calls what is safe there.
        std::vector<char*> argv {const_cast<char*>(AUTOCORRECT_BINARY)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execv(AUTOCORRECT_BINARY, argv.data());
            // Reached only when execv fails. _exit leaves at once, without running the test
            // program's exit handlers or writing its buffered output a second time. The status 127
            // is the one shells use for a command that cannot be run.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept the write end of the output, a read
        // would never report the end after the tool has exited, and the test would wait for its
        // time limit.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // A tool that ended early fails the test, not the test program (the
        // tool itself keeps the default).
        pipeSignal_ = std::signal(SIGPIPE, SIG_IGN);
    }
    ~LiveRun()
    {
        // Runs also when an assertion left the test early, with the tool perhaps still waiting for
        // input. It is killed and then waited for, so that no process remains. After Wait the id
        // is -1 and both steps are skipped. The old signal handling comes back last.
        CloseInput();
        close(output_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::signal(SIGPIPE, pipeSignal_);
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    void Send(const std::string& bytes)
    {
        // A pipe may take fewer bytes than offered, so the loop goes on from what was written.
        // With SIGPIPE ignored, a tool that has ended makes write return -1. The assertion then
        // leaves this method only; the test itself stops at its next failed read.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t wrote = write(input_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(wrote, 0);
            done += static_cast<std::size_t>(wrote);
        }
    }
    void CloseInput()
    {
        // May be called more than once: the descriptor is set to -1 after closing, so that a
        // number the system has since given to another file is not closed by mistake. The tool
        // sees the end of its input here.
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // The next size bytes of the output; false when the output ends first,
    // or nothing arrives for a minute (the frame is held back: the test
    // would otherwise wait for ever).
    bool Receive(std::size_t size, std::string& bytes)
    {
        // Asks for no more than is still missing, so what belongs to the next frame stays in the
        // pipe for the next call. The time limit of 60,000 ms holds for each wait and starts again
        // when bytes arrive. On a false return, bytes holds what had come until then.
        bytes.clear();
        while (bytes.size() < size) {
            pollfd ready {output_, POLLIN, 0};
            if (poll(&ready, 1, 60'000) != 1)
                return false;
            char buffer[65536];
            const ssize_t got = read(output_, buffer, std::min(sizeof buffer, size - bytes.size()));
            if (got <= 0)
                return false;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // The output's next line, its '\n' included.
    bool ReceiveLine(std::string& line)
    {
        // Reads byte by byte, because bytes taken past the '\n' could not be put back into the
        // pipe and the samples that follow would be short.
        line.clear();
        std::string byte;
        while (line.empty() || line.back() != '\n') {
            if (!Receive(1, byte))
                return false;
            line += byte;
        }
        return true;
    }
    int Wait()
    {
        // Blocks until the tool ends, so its input has to be closed first or it would go on
        // waiting for frames. Gives the exit status, or -1 when a signal ended it. The id is
        // cleared because the system may use it again, and the destructor must not kill another
        // process.
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    void (*pipeSignal_)(int) = SIG_DFL;
};

// A live producer sends a small frame, then waits: each frame goes on to
// the consumer once it is complete and its window is known, not when a
// megabyte of output has gathered. Frame k must arrive before the producer
// sends frame k + lag + 1: lag 0 alone, 1 when the scene cuts are found (a
// cut is known with the frame after it), the window and that one more with
// --smooth. Told by the order of the pipes' bytes, not by time.
TEST(EndToEnd, ALiveStreamGetsEachFrameWhenItIsComplete)
{
    // A frame has 32 * 24 * 3 / 2 = 1152 bytes of samples and 6 of marker. All eight come to 9264
    // bytes, far below a megabyte, so a tool that gathers its output would send nothing before the
    // input ends and would fail here.
    constexpr unsigned int kWidth = 32;
    constexpr unsigned int kHeight = 24;
    constexpr std::size_t kSamples = kWidth * kHeight * 3 / 2;
    constexpr int kFrames = 8;
    const Frame scene = DamageDemoScene(RenderDemoScene(kWidth, kHeight));
    const Frame video = ConvertToYCbCr(scene, {YCbCrStandard::Bt601, false}, Subsampling::S420);
    std::string frame = "FRAME\n";
    for (const Plane& plane : video.planes)
        frame.append(plane.samples.begin(), plane.samples.end());
    const struct {
        const char* label;
        std::vector<std::string> options;
        int lag;
    } cases[] = {
        {"each frame on its own", {}, 0},
        {"scene cuts for --stats", {"--stats=/dev/null"}, 1},
        {"--smooth=2", {"--smooth=2"}, 3},
    };
    // The two threads are part of the check: frames must leave in order and without delay also
    // when the work is shared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments {"-q", "--threads=2"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"-", "-"});
        LiveRun run(arguments);
        run.Send("YUV4MPEG2 W32 H24 F1:1 Ip A1:1 C420jpeg\n");
        std::string line;
        std::string samples;
        // Round k sends one frame and then expects frame k - lag. With a lag of 3, rounds 0 to 2
        // only send, round 3 receives frame 0 after four were sent, and rounds 8 to 10 send
        // nothing: the input is closed and the last three frames must follow. The lag is an upper
        // bound, so a frame that comes sooner also passes.
        for (int k = 0; k < kFrames + c.lag; ++k) {
            if (k < kFrames)
                run.Send(frame);
            else
                run.CloseInput();
            if (k < c.lag)
                continue;
            SCOPED_TRACE("frame " + std::to_string(k - c.lag) + ", " + std::to_string(k + 1) + " sent");
            // The stream header is read together with the first frame and not before, because the
            // tool is free to hold it until then. Only its start is compared.
            if (k == c.lag) {
                ASSERT_TRUE(run.ReceiveLine(line)) << "no header";
                EXPECT_EQ(line.rfind("YUV4MPEG2 W32 H24", 0), 0u) << line;
            }
            ASSERT_TRUE(run.ReceiveLine(line)) << "the frame did not arrive";
            EXPECT_EQ(line.rfind("FRAME", 0), 0u) << line;
            // Reads exactly the samples of one frame, which puts the next read at the next frame's
            // marker. A frame of a different size would break the check of that marker in the next
            // round.
            ASSERT_TRUE(run.Receive(kSamples, samples)) << "the frame did not arrive whole";
        }
        // For a lag of 0 the loop has not closed the input yet; for the others this does nothing.
        // The output must then end without another byte, and only after that is the exit status
        // asked for, so the tool cannot be stuck on a full pipe.
        run.CloseInput();
        EXPECT_FALSE(run.Receive(1, samples)) << "more than the frames sent";
        EXPECT_EQ(run.Wait(), 0);
    }
}

} // namespace
} // namespace autocorrect::testing
