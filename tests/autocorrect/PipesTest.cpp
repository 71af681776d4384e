// The tool's pipes: a frame of 1080p 4:2:0 is 3 MiB, which through the
// default 64 KiB pipe takes 48 wake-ups of each side, so the tool asks 1 MiB
// of the pipes it reads and writes, and never narrows one that is wider.
#include "Harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace autocorrect::testing {
namespace {

// A few frames of a colour ramp, as a Y4M stream.
std::string Clip(const TempDir& dir)
{
    Frame frame;
    frame.model = ColorModel::Rgb;
    frame.subsampling = Subsampling::S444;
    frame.coding = {YCbCrStandard::Bt709, true};
    frame.width = 320;
    frame.height = 180;
    frame.planes.assign(3, Plane(frame.width, frame.height));
    for (unsigned int y = 0; y < frame.height; ++y)
        for (unsigned int x = 0; x < frame.width; ++x) {
            frame.planes[0].At(x, y) = static_cast<std::uint8_t>(60 + x / 3);
            frame.planes[1].At(x, y) = static_cast<std::uint8_t>(50 + y / 2);
            frame.planes[2].At(x, y) = static_cast<std::uint8_t>(40 + (x + y) / 5);
        }
    const std::string path = dir / "clip.y4m";
    WriteY4mFile(path, std::vector<Frame>(4, frame), Subsampling::S420);
    return path;
}

// The size of the pipe on python's standard input (the tool's output),
// read once the input has ended.
const char* const kOutputPipeSize
    = "python3 -c 'import fcntl, sys; sys.stdin.buffer.read(); print(fcntl.fcntl(0, 1032))'";

// Writes path to python's standard output (the tool's input), that pipe set
// first to `first` bytes (0: left as it is); prints its size to standard
// error once everything is written.
std::string Writer(const std::string& path, int first)
{
    return "python3 -c 'import fcntl, sys\n"
           "if "
        + std::to_string(first) + ": fcntl.fcntl(1, 1031, " + std::to_string(first)
        + ")\n"
          "sys.stdout.buffer.write(open(sys.argv[1], \"rb\").read()); sys.stdout.flush()\n"
          "print(fcntl.fcntl(1, 1032), file=sys.stderr)' "
        + Quote(path);
}

std::string Tool()
{
    return Quote(AUTOCORRECT_BINARY) + " -q";
}

TEST(Pipes, TheToolsPipesAreWidened)
{
#if !defined(__linux__)
    GTEST_SKIP() << "pipe sizes are Linux's";
#endif
    REQUIRE_PROGRAM("python3");
    const TempDir dir;
    const std::string clip = Clip(dir);
    // What the system gives this process for 1 MiB (an unprivileged one is
    // held to pipe-max-size), the next smaller where refused.
    const int widest = std::stoi(Shell("python3 -c 'import fcntl, os\n"
                                       "r, w = os.pipe()\n"
                                       "size = 1 << 20\n"
                                       "while size > 65536:\n"
                                       "    try: fcntl.fcntl(w, 1031, size); break\n"
                                       "    except OSError: size //= 2\n"
                                       "print(fcntl.fcntl(w, 1032))'")
                                     .output);
    EXPECT_GT(widest, 65536);
    {
        SCOPED_TRACE("the tool's output");
        const CommandResult run = Shell(Tool() + " " + Quote(clip) + " - | " + kOutputPipeSize);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(std::stoi(run.output), widest);
    }
    {
        SCOPED_TRACE("the tool's input");
        const CommandResult run = Shell(Writer(clip, 0) + " | " + Tool() + " - " + Quote(dir / "out.y4m"));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(std::stoi(run.errors), widest);
    }
}

TEST(Pipes, AWiderPipeIsKept)
{
#if !defined(__linux__)
    GTEST_SKIP() << "pipe sizes are Linux's";
#endif
    REQUIRE_PROGRAM("python3");
    // A pipe wider than pipe-max-size takes CAP_SYS_RESOURCE to make.
    if (Shell("python3 -c 'import fcntl, os\nr, w = os.pipe()\nfcntl.fcntl(w, 1031, 4 << 20)'").status != 0)
        GTEST_SKIP() << "skipped: this process cannot make a pipe of 4 MiB to see that the tool keeps it";
    const TempDir dir;
    const CommandResult run = Shell(Writer(Clip(dir), 4 << 20) + " | " + Tool() + " - " + Quote(dir / "out.y4m"));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(std::stoi(run.errors), 4 << 20);
}

} // namespace
} // namespace autocorrect::testing
