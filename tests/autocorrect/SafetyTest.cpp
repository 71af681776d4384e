// The tool pointed at real files: outputs replaced or written the safe way,
// refused before any work when they are the input or cannot be written,
// nothing left behind when interrupted, streams that end badly, every write
// checked, bad option values refused.
#include "Harness.h"

#include "base/ColorMath.h"
#include "scene/DemoScene.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace autocorrect::testing {
namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The names in a directory, hidden ones included.
std::vector<std::string> Listing(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Frame SmallScene()
{
    return DamageDemoScene(RenderDemoScene(48, 32));
}

TEST(Safety, OutputTargets)
{
    struct Case {
        const char* label;
        std::function<void(TempDir&)> setup;
        const char* output;
        int status;
        const char* message;
        std::function<void(TempDir&)> check;
    };
    const Case cases[] = {
        {"a mode-600 file keeps its mode",
            [](TempDir& d) {
                std::ofstream(d / "o.png") << "old";
                chmod((d / "o.png").c_str(), 0600);
            },
            "o.png", 0, "",
            [](TempDir& d) {
                struct stat s { };
                stat((d / "o.png").c_str(), &s);
                EXPECT_EQ(s.st_mode & 0777, 0600u);
                EXPECT_NE(Slurp(d / "o.png"), "old");
            }},
        {"a read-only file is refused",
            [](TempDir& d) {
                std::ofstream(d / "o.png") << "old";
                chmod((d / "o.png").c_str(), 0444);
            },
            "o.png", 1, "read-only", [](TempDir& d) { EXPECT_EQ(Slurp(d / "o.png"), "old"); }},
        {"a symlink is followed and stays a link",
            [](TempDir& d) {
                std::ofstream(d / "target.png") << "old";
                symlink("target.png", (d / "o.png").c_str());
            },
            "o.png", 0, "",
            [](TempDir& d) {
                EXPECT_TRUE(std::filesystem::is_symlink(d / "o.png"));
                EXPECT_EQ(ReadFile(d / "target.png").frames.size(), 1u);
            }},
        {"a hard link to the input is refused", [](TempDir& d) { link((d / "in.png").c_str(), (d / "o.png").c_str()); },
            "o.png", 2, "would overwrite the input",
            [](TempDir& d) { EXPECT_EQ(Slurp(d / "o.png"), Slurp(d / "in.png")); }},
        {"/dev/null is written, not replaced", [](TempDir&) {}, "/dev/null", 0, "",
            [](TempDir&) { EXPECT_TRUE(std::filesystem::is_character_file("/dev/null")); }},
        {"/dev/full reports the write", [](TempDir&) {}, "/dev/full", 1, "/dev/full: cannot write",
            [](TempDir&) { EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")); }},
        {"a directory is refused", [](TempDir& d) { std::filesystem::create_directory(d / "o.png"); }, "o.png", 1,
            "is a directory", [](TempDir& d) { EXPECT_TRUE(std::filesystem::is_empty(d / "o.png")); }},
        {"a missing directory is refused", [](TempDir&) {}, "missing/o.png", 1, "does not exist", [](TempDir&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WritePngFile(dir / "in.png", SmallScene());
        c.setup(dir);
        const std::string output = c.output[0] == '/' ? std::string(c.output) : dir / c.output;
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(output));
        EXPECT_EQ(run.status, c.status) << run.errors;
        if (*c.message) {
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        }
        c.check(dir);
        for (const std::string& name : Listing(dir / ""))
            EXPECT_NE(name[0], '.') << "left behind: " << name;
    }
}

TEST(Safety, AFifoOutputIsWrittenDirectly)
{
    TempDir dir;
    WritePngFile(dir / "in.png", SmallScene());
    ASSERT_EQ(mkfifo((dir / "o.png").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = Slurp(dir / "o.png"); });
    const CommandResult run = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(dir / "o.png"));
    reader.join();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(received.compare(1, 3, "PNG"), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "o.png"));
}

TEST(Safety, SideOutputsAimedAtTheInputAreRefusedBeforeAnyWork)
{
    for (const char* option : {"--stats", "--report", "--preview", "--export"}) {
        SCOPED_TRACE(option);
        TempDir dir;
        WritePngFile(dir / "in.png", SmallScene());
        const std::string before = Slurp(dir / "in.png");
        const std::string target = std::string(option) == "--export" ? "in.json" : "in.png";
        if (target != "in.png")
            symlink("in.png", (dir / target).c_str());
        const CommandResult run = Autocorrect("-q " + std::string(option) + " " + Quote(dir / target) + " "
            + Quote(dir / "in.png") + " " + Quote(dir / "out.png"));
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find("would overwrite the input"), std::string::npos) << run.errors;
        EXPECT_EQ(Slurp(dir / "in.png"), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}

// Runs the tool on a FIFO it reads from, writing out.y4m, and interrupts it
// with signal once its temporary output exists.
void InterruptMidStream(int signal)
{
    TempDir dir;
    const Frame scene = SmallScene();
    WriteY4mFile(dir / "clip.y4m", {scene, scene, scene}, Subsampling::S420);
    const std::string clip = Slurp(dir / "clip.y4m");
    ASSERT_EQ(mkfifo((dir / "in.y4m").c_str(), 0600), 0);
    const std::string input = dir / "in.y4m";
    const std::string output = dir / "out.y4m";
    const char* argv[] = {AUTOCORRECT_BINARY, "-q", "--threads=2", input.c_str(), output.c_str(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, AUTOCORRECT_BINARY, nullptr, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attributes);
    // The header and two frames; the third never comes.
    const int fifo = open(input.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    const std::size_t part = clip.size() - (clip.size() - clip.find('\n') - 1) / 3;
    ASSERT_EQ(write(fifo, clip.data(), part), static_cast<ssize_t>(part));
    bool temporary = false;
    for (int wait = 0; wait < 1000 && !temporary; ++wait) {
        for (const std::string& name : Listing(dir / ""))
            temporary |= name.rfind(".out.y4m.", 0) == 0;
        if (!temporary)
            usleep(10000);
    }
    EXPECT_TRUE(temporary) << "the output was never started";
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(Listing(dir / ""), (std::vector<std::string> {"clip.y4m", "in.y4m"}));
}

TEST(Safety, InterruptedRunsLeaveNothingBehind)
{
    // SIGQUIT would dump a core of the tool.
    const rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
             SIGXCPU, SIGRTMIN + 1, SIGRTMAX}) {
        SCOPED_TRACE(strsignal(signal));
        InterruptMidStream(signal);
    }
}

// A file size limit (ulimit -f, in blocks of 1024 bytes) met during a write:
// an error with a message, no temporary left, an old file untouched.
TEST(Safety, AFileSizeLimitIsAnError)
{
    TempDir dir;
    const Frame scene = SmallScene();
    WriteY4mFile(dir / "clip.y4m", std::vector<Frame>(40, scene), Subsampling::S420); // 92 KB
    std::ofstream(dir / "old.y4m", std::ios::binary) << "the old file";
    for (const char* output : {"new.y4m", "old.y4m"}) {
        SCOPED_TRACE(output);
        const CommandResult run = Shell("ulimit -f 16; exec " + Quote(AUTOCORRECT_BINARY) + " -q --threads=3 "
            + Quote(dir / "clip.y4m") + " " + Quote(dir / output));
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find(std::string(output) + ": cannot write: File too large"), std::string::npos)
            << run.errors;
        EXPECT_EQ(Listing(dir / ""), (std::vector<std::string> {"clip.y4m", "old.y4m"}));
        EXPECT_EQ(Slurp(dir / "old.y4m"), "the old file");
    }
}

// Runs command (a shell command line) as a user of its own, so that a limit
// on processes (which root is exempt from) counts only its threads. Empty
// when that cannot be done here.
std::optional<std::string> AsOtherUser(const std::string& command)
{
    if (geteuid() != 0 || !HaveProgram("setpriv"))
        return std::nullopt;
    const std::string user = std::to_string(OtherUser());
    return "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups sh -c " + Quote(command);
}

// The tool as another user can run it, wherever the build tree lies: the
// binary and the libraries of the build tree that it loads, copied into
// dir/bin, and run with those first (LD_LIBRARY_PATH is searched before the
// binary's own RUNPATH, which names the build tree). Shell words.
std::string ReachableTool(const SharedDir& dir)
{
    namespace fs = std::filesystem;
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    fs::permissions(bin,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    fs::copy_file(AUTOCORRECT_BINARY, bin / "autocorrect");
    // "name => /path (address)" for each library the loader finds.
    std::istringstream lines(Shell("ldd " + Quote(AUTOCORRECT_BINARY)).output);
    const std::string tree = fs::path(TEST_BUILD_DIR).string() + "/";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find("=> ");
        if (arrow == std::string::npos)
            continue;
        const std::string path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
        if (path.rfind(tree, 0) == 0)
            fs::copy_file(path, bin / fs::path(path).filename());
    }
    return "LD_LIBRARY_PATH=" + Quote(bin.string()) + " " + Quote((bin / "autocorrect").string());
}

// A process limit that grants fewer threads than asked for: the work done on
// the threads there are, or one clear line and exit 1 when there are too few
// even for reading and writing; never an abort.
TEST(Safety, AProcessLimitGivesFewerThreadsOrAClearError)
{
    if (!AsOtherUser("true"))
        GTEST_SKIP() << "skipped: needs root and setpriv to run under a process limit of its own";
    // The other user writes here, and runs a copy of the tool from here.
    const SharedDir dir(std::filesystem::perms::all);
    const Frame scene = SmallScene();
    WriteY4mFile(dir / "clip.y4m", std::vector<Frame>(12, scene), Subsampling::S420);
    std::filesystem::create_directory(dir / "batch");
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        WritePngFile(dir / name, scene);
    const std::string tool = ReachableTool(dir);
    const CommandResult runs = Shell(*AsOtherUser("exec env " + tool + " --version"));
    ASSERT_EQ(runs.status, 0) << "the copy of the tool does not run as user " << OtherUser() << ": " << runs.errors;
    const std::string clip = Quote(dir / "clip.y4m");
    const CommandResult reference = Autocorrect("-q --md5 " + clip + " /dev/null");
    ASSERT_EQ(reference.status, 0);
    struct Case {
        const char* label;
        std::string arguments;
        const char* output; // emptied before each run
        // From how many processes on the work must get done: main, reader
        // and writer; a batch's job that gives its file back still counts
        // until it has ended, and the batch's own thread waits for the jobs.
        int enough;
    };
    const std::string batch = "-o " + Quote(dir / "batch") + " --jobs=4 --threads=8 " + Quote(dir / "a.png") + " "
        + Quote(dir / "b.png") + " " + Quote(dir / "c.png") + " " + Quote(dir / "d.png") + " " + Quote(dir / "e.png");
    const Case cases[] = {
        {"a clip on 8 threads", "--md5 --threads=8 " + clip + " " + Quote(dir / "out.y4m"), "out.y4m", 3},
        {"a smoothed clip on 8 threads", "--threads=8 --smooth=2 " + clip + " " + Quote(dir / "out.y4m"), "out.y4m", 3},
        {"a batch of 4 jobs", batch, "batch", 4},
    };
    for (const Case& c : cases) {
        for (const int processes : {1, 2, 3, 4, 6, 8}) {
            SCOPED_TRACE(std::string(c.label) + ", ulimit -u " + std::to_string(processes));
            std::filesystem::remove_all(dir / c.output);
            if (std::string(c.output) == "batch") {
                std::filesystem::create_directory(dir / "batch");
                std::filesystem::permissions(dir / "batch", std::filesystem::perms::all);
            }
            // The leak checker of a sanitized build needs a thread of its own
            // at exit, which the limit does not grant.
            const CommandResult run = Shell(*AsOtherUser("ulimit -p " + std::to_string(processes)
                + "; exec env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + tool + " -q "
                + c.arguments));
            ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << " " << run.errors;
            if (run.status == 1) {
                EXPECT_EQ(run.errors.rfind("autocorrect: ", 0), 0u) << run.errors;
                EXPECT_NE(run.errors.find("cannot start a thread"), std::string::npos) << run.errors;
            }
            if (run.status == 0 && std::string(c.label) == "a clip on 8 threads") {
                EXPECT_EQ(run.output, reference.output);
            }
            if (run.status == 0 && std::string(c.output) == "batch") {
                EXPECT_EQ(Listing(dir / "batch").size(), 5u);
            }
            // The thread sanitizer's own thread counts against the limit too.
            if (processes >= c.enough + (kThreadSanitizer ? 1 : 0)) {
                EXPECT_EQ(run.status, 0) << run.errors;
            }
        }
    }
}

// --smooth=300 on a clip of 300 frames of 640x360 (100 MB of samples) under
// an address space limit of 200 MB (ulimit -v, in KiB): a file is smoothed
// over the whole window, each frame read again to be applied; a pipe over
// the window that fits, said in a line; neither runs out of memory (holding
// the window's frames, both did).
TEST(Safety, ASmoothingWindowFitsAnAddressSpaceLimit)
{
    if (kAddressSanitizer || kThreadSanitizer)
        GTEST_SKIP() << "skipped: a sanitizer's shadow memory takes the address space";
    TempDir dir;
    constexpr int kFrames = 300;
    {
        const Frame rgb = DamageDemoScene(RenderDemoScene(640, 360));
        const Frame frame = ConvertToYCbCr(rgb, {DefaultStandard(rgb.height), false}, Subsampling::S420);
        std::ofstream out(dir / "clip.y4m", std::ios::binary);
        out << "YUV4MPEG2 W640 H360 F25:1 Ip A1:1 C420jpeg\n";
        for (int k = 0; k < kFrames; ++k) {
            out << "FRAME\n";
            for (std::size_t p = 0; p < frame.planes.size(); ++p) {
                std::vector<std::uint8_t> samples = frame.planes[p].samples;
                if (p == 0) // a slow fade
                    for (std::uint8_t& v : samples)
                        v = static_cast<std::uint8_t>(v * (1.0 - k / 1000.0));
                out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
            }
        }
    }
    const std::string limit
        = "ulimit -v 200000; exec " + Quote(AUTOCORRECT_BINARY) + " -q --md5 --threads=2 --smooth=300 ";
    const std::string clip = Quote(dir / "clip.y4m");
    const CommandResult file = Shell(limit + clip + " /dev/null");
    EXPECT_EQ(file.status, 0) << file.errors;
    EXPECT_EQ(file.errors, "");
    EXPECT_EQ(std::count(file.output.begin(), file.output.end(), '\n'), kFrames);
    const CommandResult piped = Shell("cat " + clip + " | { " + limit + "- /dev/null; }");
    EXPECT_EQ(piped.status, 0) << piped.errors;
    EXPECT_NE(piped.errors.find("standard input: --smooth=300 holds"), std::string::npos) << piped.errors;
    EXPECT_NE(piped.errors.find("smoothed over "), std::string::npos) << piped.errors;
    EXPECT_EQ(std::count(piped.errors.begin(), piped.errors.end(), '\n'), 1) << piped.errors;
    EXPECT_EQ(std::count(piped.output.begin(), piped.output.end(), '\n'), kFrames);
}

TEST(Safety, StreamsThatEndInABadFrame)
{
    TempDir dir;
    const Frame scene = SmallScene();
    std::vector<Frame> frames(12, scene);
    WriteY4mFile(dir / "clip.y4m", frames, Subsampling::S420);
    const std::string clip = Slurp(dir / "clip.y4m");
    const std::size_t frameBytes = 6 + 48 * 32 * 3 / 2;
    std::ofstream(dir / "cut.y4m", std::ios::binary) << clip.substr(0, clip.size() - frameBytes / 2);
    for (const char* options : {"--threads=1", "--threads=8", "--threads=3 --smooth=4"}) {
        SCOPED_TRACE(options);
        // To a pipe: every good frame, in order, then the error.
        const CommandResult piped = Autocorrect(std::string("-q --md5 ") + options + " " + Quote(dir / "cut.y4m")
            + " - 2>" + Quote(dir / "err") + " | cat > " + Quote(dir / "piped.y4m"));
        const std::string errors = Slurp(dir / "err");
        EXPECT_NE(errors.find("truncated frame 11"), std::string::npos) << errors;
        const std::string out = Slurp(dir / "piped.y4m");
        EXPECT_EQ(out.size(), out.find('\n') + 1 + 11 * frameBytes);
        // To a file: nothing, unless the good frames are asked for.
        EXPECT_EQ(Autocorrect(std::string("-q ") + options + " " + Quote(dir / "cut.y4m") + " " + Quote(dir / "f.y4m"))
                      .status,
            1);
        EXPECT_FALSE(std::filesystem::exists(dir / "f.y4m"));
        EXPECT_EQ(Autocorrect(std::string("-q --keep-partial ") + options + " " + Quote(dir / "cut.y4m") + " "
                      + Quote(dir / "k.y4m"))
                      .status,
            1);
        EXPECT_EQ(Slurp(dir / "k.y4m"), out);
    }
}

TEST(Safety, FailedWritesAreNoSuccess)
{
    TempDir dir;
    WritePngFile(dir / "in.png", SmallScene());
    const std::string in = Quote(dir / "in.png");
    const std::string out = Quote(dir / "out.png");
    struct Case {
        const char* label;
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        {"--stats to a full disk", "--stats /dev/full " + in + " " + out, "/dev/full: cannot write"},
        {"--md5 to a full standard output", "--md5 " + in + " " + out + " >/dev/full", "standard output"},
        {"--compare-methods to a full standard output", "--compare-methods " + in + " " + out + " >/dev/full",
            "standard output"},
        {"--export-frame past the last frame",
            "--export-frame=5 --export " + Quote(dir / "x.json") + " " + in + " " + out, "has no frame 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult run = Autocorrect("-q " + c.arguments);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
}

TEST(Safety, BadOptionValuesAreRefusedBeforeReading)
{
    const char* const values[] = {
        "--strength=nan",
        "--strength=inf",
        "--strength=1.5",
        "--max-gain=nan",
        "--max-gain=1e-320",
        "--max-gain=0.5",
        "--scene-threshold=-0.1",
        "--grey=255,0,0",
        "--grey=1,2",
        "--grey=@-1,2",
        "--levels=quantiles:60,60",
        "--levels=",
        "--saturation=nan",
        "--saturation=10",
        "--grey=256,200,150",
        "--max-gain=0x10",
        "'--strength= 0.5'",
        "'--strength=0.5 '",
        "--scene-threshold=0x0.1",
        "--strength=+inf",
        "--export-frame=99999999999999999999",
        "--max-pixels=99999999999999999999",
        "--frames=99999999999999999999:1",
        "--frames=0:99999999999999999999",
        "--frames=18446744073709551615:1",
        "--frames=18446744073709551614:2",
        "--frames=3:0",
        "-out.jpg", // -o ut.jpg to CLI11
        "-qo.", // -q -o . to CLI11
        "--export-frame=-1",
        "--max-pixels=-1",
        "--threads=0",
        "--smooth=-2",
        "--lut-size=1",
        "--white-balance=grey",
        "--matrix=2020",
        "--range=2", // an enumerator's number, not a name
        "--preview-layout=1",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // The input does not exist: a refusal must come before reading it.
        const CommandResult run = Autocorrect(std::string(value) + " /nonexistent/in.png /nonexistent/out.png");
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_EQ(run.errors.find("nonexistent"), std::string::npos) << run.errors;
    }
    const CommandResult contradiction = Autocorrect("--grey=10,20,30 --white-balance=off in.png out.png");
    EXPECT_EQ(contradiction.status, 2);
    EXPECT_EQ(Autocorrect("--demo /tmp in.png out.png").status, 2);
}

// A short option glued to a value is no output name: -out.jpg is not
// "-o ut.jpg", even where a folder ut.jpg exists.
TEST(Safety, AGluedShortOptionIsNoOutputName)
{
    TempDir dir;
    WritePngFile(dir / "in.png", SmallScene());
    std::filesystem::create_directory(dir / "ut.jpg");
    const CommandResult run
        = Shell("cd " + Quote(dir / "") + " && exec " + Quote(AUTOCORRECT_BINARY) + " -q in.png -out.jpg");
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find("./-out.jpg"), std::string::npos) << run.errors;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "ut.jpg"));
    // Named so, the file is written.
    const CommandResult named
        = Shell("cd " + Quote(dir / "") + " && exec " + Quote(AUTOCORRECT_BINARY) + " -qv in.png ./-out.jpg");
    EXPECT_EQ(named.status, 0) << named.errors;
    EXPECT_TRUE(std::filesystem::exists(dir / "-out.jpg"));
}

// --frames that selects no frame is an error before anything is written (no
// file, no Y4M header on a pipe, an old file kept); one that reaches past
// the end writes what there is and says so; frame numbers near 2^64 end at
// once.
TEST(Safety, FrameRangesThatSelectNothing)
{
    TempDir dir;
    const Frame scene = SmallScene();
    WriteY4mFile(dir / "clip.y4m", std::vector<Frame>(5, scene), Subsampling::S420);
    WritePngFile(dir / "photo.png", scene);
    {
        const std::string clip = Slurp(dir / "clip.y4m");
        std::ofstream(dir / "empty.y4m", std::ios::binary) << clip.substr(0, clip.find('\n') + 1);
    }
    const std::string old = "the old file";
    struct Case {
        const char* label;
        const char* options;
        const char* input;
        const char* output;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"past the end of a clip", "--frames=9:1", "clip.y4m", "old.png", 1,
            "--frames=9:1 selects no frame: the input holds 5 frames"},
        {"just past the end", "--frames=5:3 --smooth=2", "clip.y4m", "old.y4m", 1, "holds 5 frames"},
        {"to a pipe", "--frames=9:1", "clip.y4m", "-", 1, "selects no frame"},
        {"a clip of no frames", "--frames=9:1", "empty.y4m", "old.y4m", 1, "the input holds no frame"},
        {"the second frame of a photo", "--frames=1:1", "photo.png", "old.png", 1, "the input holds 1 frame"},
        {"without an output", "--frames=7:2", "clip.y4m", "", 1, "selects no frame"},
        {"the last frame number there is", "--frames=18446744073709551614:1 --smooth=2", "clip.y4m", "old.y4m", 1,
            "selects no frame"},
        {"one past it", "--frames=18446744073709551615:1", "clip.y4m", "old.y4m", 2, "below 2^64"},
        {"a range that ends past it", "--frames=18446744073709551614:2 --smooth=2", "clip.y4m", "old.y4m", 2,
            "below 2^64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(dir / "old.png", std::ios::binary) << old;
        std::ofstream(dir / "old.y4m", std::ios::binary) << old;
        const std::string output = std::string(c.output) == "-" ? "- >" + Quote(dir / "piped")
            : *c.output                                         ? Quote(dir / c.output)
                                                                : "";
        // A hang ends in timeout's status, 124.
        const CommandResult run = Shell(
            "timeout 60 " + Quote(AUTOCORRECT_BINARY) + " -q " + c.options + " " + Quote(dir / c.input) + " " + output);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(Slurp(dir / "old.png"), old);
        EXPECT_EQ(Slurp(dir / "old.y4m"), old);
        if (std::string(c.output) == "-") {
            EXPECT_EQ(Slurp(dir / "piped"), "");
            std::filesystem::remove(dir / "piped");
        }
        EXPECT_EQ(
            Listing(dir / ""), (std::vector<std::string> {"clip.y4m", "empty.y4m", "old.png", "old.y4m", "photo.png"}));
    }
    // Past the end: the frames there are, and a warning.
    const CommandResult past = Autocorrect("-q --md5 --frames=3:10 " + Quote(dir / "clip.y4m") + " /dev/null");
    EXPECT_EQ(past.status, 0) << past.errors;
    EXPECT_NE(past.errors.find("--frames=3:10 reaches past the end: the input holds 5 frames, frames 3 to 4 corrected"),
        std::string::npos)
        << past.errors;
    EXPECT_EQ(std::count(past.output.begin(), past.output.end(), '\n'), 2) << past.output;
    const CommandResult within = Autocorrect("-q --frames=3:2 " + Quote(dir / "clip.y4m") + " /dev/null");
    EXPECT_EQ(within.status, 0);
    EXPECT_EQ(within.errors, "");
}

TEST(Safety, MessagesQuoteWhatCameFromTheInput)
{
    TempDir dir;
    // A header tag that would turn the terminal red.
    std::ofstream(dir / "red.y4m", std::ios::binary) << "YUV4MPEG2 W4 H4 I\x1b[31m\nFRAME\n";
    const CommandResult run = Autocorrect("-q " + Quote(dir / "red.y4m") + " " + Quote(dir / "o.y4m"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors.find('\x1b'), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("\\x1B[31m"), std::string::npos) << run.errors;
}

} // namespace
} // namespace autocorrect::testing
