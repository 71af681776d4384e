// What a newcomer meets first: a video in a container gets the way to give
// it, -q prints only what was asked for, a video's last line counts its
// frames and cuts, and the decisions are said in plain words.
#include "Harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace autocorrect {
namespace {

using testing::Autocorrect;
using testing::CommandResult;
using testing::Quote;
using testing::Shell;
using testing::TempDir;

TEST(FirstContact, AVideoInAContainerIsToldHowToGiveIt)
{
    TempDir dir;
    // The first bytes of each container, as its specification lays them out.
    const struct {
        const char* label;
        std::string head;
        const char* says;
        const char* command;
    } cases[] = {
        {"MP4",
            std::string("\0\0\0\x20"
                        "ftypisom\0\0\x02\0",
                16),
            "an MP4 or MOV video", "ffmpeg -i in.mp4 -f yuv4mpegpipe - | autocorrect - out.y4m"},
        {"QuickTime without ftyp",
            std::string("\0\0\0\x6c"
                        "moov\0\0\0\x6c",
                12),
            "an MP4 or MOV video", "ffmpeg -i in.mp4 -f yuv4mpegpipe - | autocorrect - out.y4m"},
        {"Matroska", std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81", 8), "a Matroska (MKV, WebM) video",
            "ffmpeg -i in.mkv -f yuv4mpegpipe - | autocorrect - out.y4m"},
        {"AVI",
            std::string("RIFF\x10\0\0\0"
                        "AVI LIST",
                16),
            "an AVI video", "ffmpeg -i in.avi -f yuv4mpegpipe - | autocorrect - out.y4m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string input = dir / "in.video";
        std::ofstream(input, std::ios::binary) << c.head << std::string(64, '\0');
        const CommandResult run = Autocorrect(Quote(input) + " " + Quote(dir / "out.y4m"));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(c.command), std::string::npos) << run.errors;
    }
}

// Two shots of 25 frames, joined.
std::string TwoShots(const TempDir& dir)
{
    const std::string video = dir / "shots.y4m";
    const CommandResult made = Shell("ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25:duration=1 -f lavfi -i "
                                     "smptebars=size=96x64:rate=25:duration=1 -filter_complex '[0][1]concat=n=2' "
                                     "-pix_fmt yuv420p "
        + Quote(video));
    EXPECT_EQ(made.status, 0) << made.errors;
    return video;
}

TEST(FirstContact, AVideosLastLineCountsItsFramesAndCuts)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string video = TwoShots(dir);
    const CommandResult run = Autocorrect(Quote(video) + " " + Quote(dir / "out.y4m"));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find(": 50 frames, 1 scene cut: white balance corrected on "), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("frame 0"), std::string::npos) << run.errors;
}

// -q: no progress, no line per file; what was asked for (the decisions of an
// INPUT alone, --md5) and the errors still.
TEST(FirstContact, QuietPrintsOnlyWhatWasAskedFor)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string picture = dir / "a.png";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 " + Quote(picture)).status, 0);
    const std::string other = dir / "b.png";
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i smptebars=size=64x48 -frames:v 1 " + Quote(other)).status, 0);
    struct Case {
        const char* label;
        std::string arguments;
        bool output; // something on standard output
    };
    const Case cases[] = {
        {"one file", Quote(picture) + " " + Quote(dir / "one.png"), false},
        {"a batch", "-o " + Quote(dir / "batch") + " " + Quote(picture) + " " + Quote(other), false},
        {"the decisions of an input alone", Quote(picture), true},
        {"--md5", "--md5 " + Quote(picture) + " " + Quote(dir / "md5.png"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult loud = Autocorrect("--overwrite " + c.arguments);
        ASSERT_EQ(loud.status, 0) << loud.errors;
        EXPECT_FALSE(loud.output.empty() && loud.errors.empty());
        const CommandResult quiet = Autocorrect("-q --overwrite " + c.arguments);
        ASSERT_EQ(quiet.status, 0) << quiet.errors;
        EXPECT_EQ(quiet.errors, "");
        EXPECT_EQ(quiet.output.empty(), !c.output) << quiet.output;
    }
    const CommandResult missing = Autocorrect("-q " + Quote(dir / "missing.png"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("No such file"), std::string::npos);
}

// The decisions in words a photographer reads: what was done to the grey,
// the black point, the levels and the colour, no codes or fields.
TEST(FirstContact, TheDecisionsAreSaidInPlainWords)
{
    TempDir dir;
    const CommandResult demo = Autocorrect("--demo " + Quote(dir / "demo"));
    ASSERT_EQ(demo.status, 0) << demo.errors;
    for (const char* said :
        {"white balance: corrected in full, the grey estimated as R' ", "black point: one curve for R', G' and B': ",
            "levels (R'G'B'): ", " stretched to 0..255: ", "colour: raised by "})
        EXPECT_NE(demo.output.find(said), std::string::npos) << said << "\n" << demo.output;
    for (const char* jargon : {"trust", "(d ", "[", "levels' ends", "strength 1.00"})
        EXPECT_EQ(demo.output.find(jargon), std::string::npos) << jargon << "\n" << demo.output;
}

} // namespace
} // namespace autocorrect
