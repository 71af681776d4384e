// The ways the tool runs: the output format from the output's name, batches
// of files, analysis without an output, and slices of a stream that joined
// give the output of one run.
#include "Harness.h"

#include "report/Pictures.h"
#include "run/MemoryBudget.h"
#include "run/Pipeline.h"
#include "scene/DemoScene.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace autocorrect::testing {
namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

Frame Scene(unsigned int width = 48, unsigned int height = 32)
{
    return DamageDemoScene(RenderDemoScene(width, height));
}

TEST(RunModes, TheOutputFormatComesFromTheName)
{
    TempDir dir;
    WritePngFile(dir / "in.png", Scene());
    const std::string in = Quote(dir / "in.png");
    struct Case {
        const char* label;
        std::string arguments;
        int status;
        std::string output; // the file that must hold the format
        FileFormat format;
    };
    const Case cases[] = {
        {".y4m", in + " " + Quote(dir / "a.y4m"), 0, dir / "a.y4m", FileFormat::Y4m},
        {"no extension: the input's", in + " " + Quote(dir / "b"), 0, dir / "b", FileFormat::Png},
        {"--format over the name", "--format=y4m " + in + " " + Quote(dir / "c.png"), 0, dir / "c.png",
            FileFormat::Y4m},
        {"an unknown extension", in + " " + Quote(dir / "d.bmp"), 2, "", FileFormat::Png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult run = Autocorrect("-q " + c.arguments);
        EXPECT_EQ(run.status, c.status) << run.errors;
        if (c.status == 0)
            EXPECT_EQ(ReadFile(c.output).info.format, c.format);
        else
            EXPECT_NE(run.errors.find(".png, "), std::string::npos) << "names what it writes: " << run.errors;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "d.bmp"));
}

TEST(RunModes, ABatchGoesOnPastABadFile)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back(dir / ("in/p" + std::to_string(i) + ".png"));
        WritePngFile(names.back(), Scene(40 + 8 * i, 30));
    }
    std::ofstream(dir / "in/broken.png") << "\x89PNG\r\n\x1a\n broken";
    names.insert(names.begin() + 2, dir / "in/broken.png");
    std::string files;
    for (const std::string& name : names)
        files += " " + Quote(name);
    const CommandResult run
        = Autocorrect("--jobs=3 --stats " + Quote(dir / "stats.jsonl") + " -o " + Quote(dir / "out") + files);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("broken.png"), std::string::npos) << run.errors;
    std::set<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        written.insert(entry.path().filename().string());
    EXPECT_EQ(written, (std::set<std::string> {"p0.png", "p1.png", "p2.png", "p3.png", "p4.png"}));
    // One line per good file on standard output, one JSON line per file.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 5);
    std::ifstream stats(dir / "stats.jsonl");
    std::set<std::string> described;
    for (std::string line; std::getline(stats, line);)
        described.insert(nlohmann::json::parse(line)["file"].get<std::string>());
    EXPECT_EQ(described.size(), 5u);
    EXPECT_EQ(described.count(dir / "in/p3.png"), 1u);
    // The same pictures with one job; an existing output is left alone.
    const std::string before = Slurp(dir / "out/p1.png");
    const CommandResult again = Autocorrect("-q --jobs=1 -o " + Quote(dir / "out") + " " + Quote(names[1]));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.errors.find("--overwrite"), std::string::npos);
    const CommandResult one = Autocorrect("-q --jobs=1 --overwrite -o " + Quote(dir / "out") + " " + Quote(names[1]));
    EXPECT_EQ(one.status, 0) << one.errors;
    EXPECT_EQ(Slurp(dir / "out/p1.png"), before);
}

// Files of one batch run at the same time: two of them written to one name,
// or one written over another's input, would lose a picture.
TEST(RunModes, BatchOutputsThatCollideAreRefusedBeforeAnyRuns)
{
    TempDir dir;
    for (const char* folder : {"a", "b", "out"})
        std::filesystem::create_directory(dir / folder);
    for (const char* name : {"a/x.png", "b/x.png", "a/y.png", "out/y.png"})
        WritePngFile(dir / name, Scene(40, 30));
    std::filesystem::copy_file(dir / "a/x.png", dir / "a/y.jpg");
    const struct {
        const char* name;
        std::string arguments;
        const char* message;
    } cases[] = {
        {"one name in two folders", Quote(dir / "a/x.png") + " " + Quote(dir / "b/x.png"), "written from both"},
        {"one file given twice", Quote(dir / "a/x.png") + " " + Quote(dir / "b/../a/x.png"), "written from both"},
        {"two extensions made one by --format", "--format=png " + Quote(dir / "a/y.png") + " " + Quote(dir / "a/y.jpg"),
            "written from both"},
        {"an output that is another input", Quote(dir / "a/y.png") + " " + Quote(dir / "out/y.png"),
            "would replace the batch's input"},
        {"an output that is its own input", Quote(dir / "out/y.png"), "out/y.png would overwrite its input"},
        {"--stats and --contact-sheet to one file",
            "--stats " + Quote(dir / "side") + " --contact-sheet " + Quote(dir / "side") + " " + Quote(dir / "a/x.png"),
            "is the same file as the --stats output"},
        {"its own input, named otherwise", Quote(dir / "a/x.png") + " " + Quote(dir / "a/../out/y.png"),
            "would overwrite its input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Slurp(dir / "out/y.png");
        const CommandResult run = Autocorrect("-q --overwrite -o " + Quote(dir / "out") + " " + c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        std::size_t written = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
            written += entry.path().filename() != "y.png";
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(Slurp(dir / "out/y.png"), before);
    }
    // A folder that cannot be made or no folder: one message, not one per
    // file.
    for (const char* folder : {"missing/deeper", "a/x.png"}) {
        SCOPED_TRACE(folder);
        const CommandResult run = Autocorrect("-q -o " + Quote(dir / folder) + " " + Quote(dir / "b/x.png"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

// Two batches at once into one folder without --overwrite, the same names in
// both: every file is written by one of them and refused by the other, even
// when it appears after the other's check, and every line of their logs is
// true.
TEST(RunModes, ConcurrentBatchesNeverReplaceAFile)
{
    TempDir dir;
    constexpr int kFiles = 60;
    std::string names[2];
    for (const int batch : {0, 1}) {
        const std::string folder = batch == 0 ? "a" : "b";
        std::filesystem::create_directory(dir / folder);
        Frame scene = Scene(40, 30);
        if (batch == 1)
            for (Plane& plane : scene.planes)
                std::reverse(plane.samples.begin(), plane.samples.end());
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = folder + "/" + std::to_string(i) + ".png";
            WritePngFile(dir / name, scene);
            names[batch] += " " + Quote(dir / name);
        }
    }
    // What each batch writes for a file (all of its files are alike).
    std::string written[2];
    for (const int batch : {0, 1}) {
        const std::string input = dir / (batch == 0 ? "a/0.png" : "b/0.png");
        ASSERT_EQ(Autocorrect("-q " + Quote(input) + " " + Quote(dir / "ref.png")).status, 0);
        written[batch] = Slurp(dir / "ref.png");
    }
    ASSERT_NE(written[0], written[1]);
    std::filesystem::create_directory(dir / "out");
    const std::string tool = Quote(AUTOCORRECT_BINARY) + " --jobs=4 --threads=4 -o " + Quote(dir / "out");
    const CommandResult run = Shell(tool + names[0] + " >" + Quote(dir / "a.log") + " 2>&1 & " + tool + names[1] + " >"
        + Quote(dir / "b.log") + " 2>&1 & wait");
    ASSERT_EQ(run.status, 0);
    std::map<std::string, std::string> written_by; // name -> the batch whose log says it wrote it
    std::map<std::string, std::string> refused_by;
    for (const char* batch : {"a", "b"}) {
        std::istringstream log(Slurp(dir / (std::string(batch) + ".log")));
        for (std::string line; std::getline(log, line);) {
            const std::size_t arrow = line.find(" -> ");
            const std::size_t slash = line.rfind("/out/");
            if (arrow != std::string::npos) {
                const std::string name = line.substr(slash + 5, line.find(':', slash) - slash - 5);
                EXPECT_TRUE(written_by.emplace(name, batch).second) << name << " written by both";
            } else if (line.find("exists (--overwrite replaces it)") != std::string::npos) {
                const std::string name = line.substr(slash + 5, line.find(':', slash) - slash - 5);
                refused_by.emplace(name, batch);
            } else {
                EXPECT_NE(line.find("files failed"), std::string::npos) << line;
            }
        }
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        ASSERT_EQ(written_by.count(name), 1u) << "in out/ but in no log as written";
        EXPECT_EQ(Slurp(entry.path()), written[written_by[name] == "a" ? 0 : 1]);
        ASSERT_EQ(refused_by.count(name), 1u);
        EXPECT_NE(refused_by[name], written_by[name]);
    }
    EXPECT_EQ(files, std::size_t {kFiles});
}

TEST(RunModes, PicturesOfABatchAndOfOneFile)
{
    TempDir dir;
    WritePngFile(dir / "a.png", Scene(120, 80));
    WritePngFile(dir / "b.png", Scene(90, 60));
    std::filesystem::create_directory(dir / "out");
    const CommandResult batch = Autocorrect("-q --contact-sheet " + Quote(dir / "sheet.png") + " -o "
        + Quote(dir / "out") + " " + Quote(dir / "a.png") + " " + Quote(dir / "b.png"));
    ASSERT_EQ(batch.status, 0) << batch.errors;
    // Two pairs of 240-wide thumbnails side by side.
    EXPECT_GT(ReadFile(dir / "sheet.png").frames[0].width, 4u * 240u);
    const CommandResult side = Autocorrect("-q --preview-layout=side --preview " + Quote(dir / "side.png") + " "
        + Quote(dir / "a.png") + " " + Quote(dir / "o.png"));
    ASSERT_EQ(side.status, 0) << side.errors;
    EXPECT_GE(ReadFile(dir / "side.png").frames[0].width, 2u * 120u);
    EXPECT_EQ(Autocorrect("--contact-sheet x.png " + Quote(dir / "a.png") + " " + Quote(dir / "o.png")).status, 2);
}

TEST(RunModes, ALargeStillSplitAcrossThreadsGivesTheSamePicture)
{
    TempDir dir;
    // Above a megapixel: applied in bands; above 4 MB of PNG rows: its image
    // data filtered and deflated in bands too.
    const Frame scene = Scene(1400, 1000);
    WritePngFile(dir / "still.png", scene);
    WriteY4mFile(dir / "still.y4m", {scene}, Subsampling::S420);
    for (const char* extension : {"png", "y4m"}) {
        SCOPED_TRACE(extension);
        std::string digests[2];
        std::vector<Frame> pictures;
        for (int i = 0; i < 2; ++i) {
            const std::string output = dir / (std::string("out") + std::to_string(i) + "." + extension);
            const CommandResult run = Autocorrect(std::string("-q --md5 --threads=") + (i ? "7" : "1") + " "
                + Quote(dir / (std::string("still.") + extension)) + " " + Quote(output));
            ASSERT_EQ(run.status, 0) << run.errors;
            digests[i] = run.output;
            pictures.push_back(ReadFile(output).frames.at(0));
        }
        EXPECT_EQ(digests[0], digests[1]);
        for (std::size_t p = 0; p < pictures[0].planes.size(); ++p)
            EXPECT_EQ(pictures[0].planes[p].samples, pictures[1].planes[p].samples) << "plane " << p;
    }
}

TEST(RunModes, AnAnalysisWritesNothing)
{
    TempDir dir;
    WritePngFile(dir / "in.png", Scene());
    const CommandResult run = Autocorrect("-q --stats - " + Quote(dir / "in.png"));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("levels"), std::string::npos) << run.output;
    EXPECT_EQ(nlohmann::json::parse(run.errors)["frame"], 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ""), {}), 1);
}

// Frames of one scene whose brightness flickers, then cuts to a mirrored
// scene at frames cutAt.
std::vector<Frame> ClipWithCuts(const std::vector<int>& cutAt, int frames)
{
    const Frame scene = Scene(64, 40);
    Frame mirrored = scene;
    for (Plane& plane : mirrored.planes)
        for (unsigned int y = 0; y < plane.height; ++y)
            std::reverse(plane.Row(y), plane.Row(y) + plane.width);
    std::vector<Frame> clip;
    bool other = false;
    for (int k = 0; k < frames; ++k) {
        if (std::find(cutAt.begin(), cutAt.end(), k) != cutAt.end())
            other = !other;
        Frame frame = other ? mirrored : scene;
        for (Plane& plane : frame.planes)
            for (std::uint8_t& v : plane.samples)
                v = RoundToByte(v * (k % 2 ? 1.06 : 0.94));
        clip.push_back(frame);
    }
    return clip;
}

// Without smoothing the scene changes are found only for the statistics:
// they are there, the same as with smoothing.
TEST(RunModes, StatsGiveTheCutsWithOrWithoutSmoothing)
{
    TempDir dir;
    WriteY4mFile(dir / "clip.y4m", ClipWithCuts({8, 15}, 20), Subsampling::S420);
    for (const char* smooth : {"--smooth=0", "--smooth=2"}) {
        SCOPED_TRACE(smooth);
        const std::string stats = dir / (std::string(smooth) + ".jsonl");
        const CommandResult run = Autocorrect(
            std::string("-q ") + smooth + " --stats " + Quote(stats) + " " + Quote(dir / "clip.y4m") + " /dev/null");
        ASSERT_EQ(run.status, 0) << run.errors;
        std::ifstream lines(stats);
        std::vector<int> cuts;
        // The change from the frame before: above the threshold (0.15) at
        // each cut, below it elsewhere.
        std::vector<int> changed;
        int frame = 0;
        for (std::string line; std::getline(lines, line); ++frame) {
            const nlohmann::json json = nlohmann::json::parse(line);
            if (frame > 0 && json["scene_cut"].get<bool>())
                cuts.push_back(frame);
            const double change = json["scene_change"]["value"].get<double>();
            if (change > 0.15)
                changed.push_back(frame);
        }
        EXPECT_EQ(frame, 20);
        EXPECT_EQ(cuts, (std::vector<int> {8, 15}));
        EXPECT_EQ(changed, (std::vector<int> {8, 15}));
    }
}

TEST(RunModes, SlicesJoinedGiveTheOutputOfOneRun)
{
    TempDir dir;
    // A cut inside the third slice and one on the boundary of the last.
    WriteY4mFile(dir / "clip.y4m", ClipWithCuts({25, 30}, 40), Subsampling::S420);
    const std::string clip = Quote(dir / "clip.y4m");
    for (const char* smooth : {"--smooth=0", "--smooth=3"}) {
        SCOPED_TRACE(smooth);
        const CommandResult whole
            = Autocorrect(std::string("-q --md5 ") + smooth + " " + clip + " " + Quote(dir / "whole.y4m"));
        ASSERT_EQ(whole.status, 0) << whole.errors;
        std::string digests;
        std::string joined;
        for (const int first : {0, 10, 20, 30}) {
            const std::string part = dir / ("part" + std::to_string(first) + ".y4m");
            const CommandResult slice = Autocorrect(std::string("-q --md5 ") + smooth
                + " --frames=" + std::to_string(first) + ":10 " + clip + " " + Quote(part));
            ASSERT_EQ(slice.status, 0) << slice.errors;
            digests += slice.output;
            const std::string bytes = Slurp(part);
            joined += first == 0 ? bytes : bytes.substr(bytes.find('\n') + 1); // one header
        }
        EXPECT_EQ(digests, whole.output);
        EXPECT_EQ(joined, Slurp(dir / "whole.y4m"));
    }
}

// One-frame flashes (another picture, brighter, for a single frame) where a
// slice's context decides: the last frame of a slice (9, whose cut needs the
// frame after it), smooth frames after a slice's end (12 = 9 + 3: its cut,
// which decides frame 9's window, needs frame 13), and just before a slice
// (19: the return at 20 is told from a cut only by frame 18). Joined, the
// slices give the frames and the --stats lines of one run.
TEST(RunModes, SlicesJoinedAroundFlashesGiveTheOutputAndStatsOfOneRun)
{
    TempDir dir;
    std::vector<Frame> clip = ClipWithCuts({25, 30}, 40);
    for (const int flash : {9, 12, 19}) {
        Frame& frame = clip[static_cast<std::size_t>(flash)];
        for (Plane& plane : frame.planes) {
            for (unsigned int y = 0; y < plane.height; ++y)
                std::reverse(plane.Row(y), plane.Row(y) + plane.width);
            for (std::uint8_t& v : plane.samples)
                v = RoundToByte(v * 1.35);
        }
    }
    WriteY4mFile(dir / "clip.y4m", clip, Subsampling::S420);
    const std::string input = Quote(dir / "clip.y4m");
    for (const char* smooth : {"--smooth=0", "--smooth=3"}) {
        SCOPED_TRACE(smooth);
        const std::string common = std::string("-q --md5 ") + smooth + " " + input + " ";
        const CommandResult whole
            = Autocorrect("--stats " + Quote(dir / "whole.jsonl") + " " + common + Quote(dir / "whole.y4m"));
        ASSERT_EQ(whole.status, 0) << whole.errors;
        std::string digests;
        std::string stats;
        for (const int first : {0, 10, 20, 30}) {
            const std::string part = dir / ("part" + std::to_string(first));
            const CommandResult slice = Autocorrect("--frames=" + std::to_string(first) + ":10 --stats "
                + Quote(part + ".jsonl") + " " + common + Quote(part + ".y4m"));
            ASSERT_EQ(slice.status, 0) << slice.errors;
            digests += slice.output;
            stats += Slurp(part + ".jsonl");
        }
        EXPECT_EQ(digests, whole.output);
        // Line by line, for a readable difference.
        std::istringstream joined(stats);
        std::istringstream one(Slurp(dir / "whole.jsonl"));
        int frame = 0;
        for (std::string a, b; std::getline(one, b); ++frame) {
            std::getline(joined, a);
            EXPECT_EQ(a, b) << "frame " << frame;
        }
        EXPECT_EQ(frame, 40);
    }
}

// Only looking: a report, a preview or an export without an OUTPUT, the same
// as with one.
TEST(RunModes, PicturesOfOneFrameNeedNoOutput)
{
    TempDir dir;
    WriteY4mFile(dir / "clip.y4m", ClipWithCuts({3}, 6), Subsampling::S420);
    const std::string clip = Quote(dir / "clip.y4m");
    for (const char* output : {"out.y4m", ""}) {
        SCOPED_TRACE(*output ? "with an output" : "without");
        const std::string name = *output ? "with" : "without";
        const CommandResult run = Autocorrect("-q --smooth=2 --export-frame=4 --report "
            + Quote(dir / (name + ".report.png")) + " --preview " + Quote(dir / (name + ".preview.png")) + " --export "
            + Quote(dir / (name + ".json")) + " " + clip + (*output ? " " + Quote(dir / output) : ""));
        EXPECT_EQ(run.status, 0) << run.errors;
    }
    for (const char* side : {".report.png", ".preview.png", ".json"}) {
        SCOPED_TRACE(side);
        const std::string with = Slurp(dir / (std::string("with") + side));
        EXPECT_FALSE(with.empty());
        EXPECT_EQ(Slurp(dir / (std::string("without") + side)), with);
    }
    const CommandResult past = Autocorrect("-q --export-frame=6 --preview " + Quote(dir / "p.png") + " " + clip);
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.errors.find("has no frame 6"), std::string::npos) << past.errors;
    EXPECT_FALSE(std::filesystem::exists(dir / "p.png"));
}

// One file tells what it did in a line, as a batch does for each, on
// standard error (standard output may be the picture); --quiet keeps it
// quiet. A batch's folder that is missing is made.
TEST(RunModes, EveryCorrectedFileGetsItsLine)
{
    TempDir dir;
    WritePngFile(dir / "in.png", Scene());
    const std::string in = Quote(dir / "in.png");
    const CommandResult one = Autocorrect(in + " " + Quote(dir / "out.png"));
    EXPECT_EQ(one.status, 0) << one.errors;
    EXPECT_EQ(one.output, "");
    const CommandResult batch = Autocorrect("-o " + Quote(dir / "made") + " " + in);
    EXPECT_EQ(batch.status, 0) << batch.errors;
    EXPECT_TRUE(std::filesystem::exists(dir / "made/in.png"));
    // The same line but for the output's name.
    const std::string line = one.errors.substr(one.errors.find(": ") + 2);
    EXPECT_EQ(one.errors, dir / "in.png" + " -> " + dir / "out.png" + ": " + line) << one.errors;
    EXPECT_EQ(batch.output, dir / "in.png" + " -> " + dir / "made/in.png" + ": " + line) << batch.output;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const CommandResult piped = Autocorrect(in + " - >" + Quote(dir / "piped.png"));
    EXPECT_EQ(piped.errors, dir / "in.png" + " -> standard output: " + line);
    EXPECT_EQ(Slurp(dir / "piped.png"), Slurp(dir / "out.png"));
    EXPECT_EQ(Autocorrect("-q " + in + " " + Quote(dir / "out.png")).errors, "");
}

// A batch's own outputs are written at its end: one that is a file's output
// (still to be made, or there already, or reached through a symlink) would
// replace a corrected picture, one that is an input (by a hard link, by
// another name) would replace it. Refused before any file runs, as one
// file's run refuses its side outputs on its output or its input.
TEST(RunModes, ABatchsOwnOutputsAreNoneOfItsFiles)
{
    TempDir dir;
    for (const char* folder : {"x", "out"})
        std::filesystem::create_directory(dir / folder);
    WritePngFile(dir / "x/b.png", Scene(40, 30));
    WritePngFile(dir / "x/c.png", Scene(44, 30));
    WritePngFile(dir / "out/c.png", Scene(20, 20));
    std::filesystem::create_hard_link(dir / "x/c.png", dir / "hard.png");
    std::filesystem::create_symlink(dir / "out/b.png", dir / "link.png");
    const std::string files = Quote(dir / "x/b.png") + " " + Quote(dir / "x/c.png");
    const struct {
        const char* label;
        std::string option;
        const char* message;
    } cases[] = {
        {"a file's output still to be made", "--contact-sheet " + Quote(dir / "out/b.png"),
            "the --contact-sheet picture is the same file as the output of"},
        {"a file's output there already", "--stats " + Quote(dir / "out/c.png"),
            "the --stats output is the same file as the output of"},
        {"a file's output, named otherwise", "--stats " + Quote(dir / "x/../out/b.png"),
            "the --stats output is the same file as the output of"},
        {"a symlink to a file's output", "--contact-sheet " + Quote(dir / "link.png"),
            "the --contact-sheet picture is the same file as the output of"},
        {"a hard link of the second input", "--contact-sheet " + Quote(dir / "hard.png"),
            "the --contact-sheet picture would overwrite the batch's input"},
        {"the second input, named otherwise", "--stats " + Quote(dir / "x/../x/c.png"),
            "the --stats output would overwrite the batch's input"},
    };
    const std::string inputs[] = {Slurp(dir / "x/b.png"), Slurp(dir / "x/c.png")};
    const std::string existing = Slurp(dir / "out/c.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CommandResult run = Autocorrect("-q --overwrite " + c.option + " -o " + Quote(dir / "out") + " " + files);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << "no file ran";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 1);
        EXPECT_EQ(Slurp(dir / "out/c.png"), existing);
        EXPECT_EQ(Slurp(dir / "x/b.png"), inputs[0]);
        EXPECT_EQ(Slurp(dir / "x/c.png"), inputs[1]);
    }
}

// A side output that cannot be written (/dev/full takes nothing: ENOSPC)
// never costs the main output: that is written as without it, every other
// side output too, the failure is told, and the exit status is 1. A preview
// of a picture wider than cairo draws is shrunk to fit.
TEST(RunModes, ASideOutputThatFailsNeverCostsTheMainOne)
{
    if (!std::filesystem::is_character_file("/dev/full"))
        GTEST_SKIP() << "skipped: no /dev/full";
    TempDir dir;
    WriteY4mFile(dir / "clip.y4m", ClipWithCuts({3}, 6), Subsampling::S420);
    // A ramp 40000 pixels wide, dim, so that it is corrected.
    Frame wide;
    wide.model = ColorModel::Rgb;
    wide.width = 40000;
    wide.height = 4;
    for (int c = 0; c < 3; ++c) {
        Plane plane(wide.width, wide.height);
        for (unsigned int x = 0; x < wide.width; ++x)
            for (unsigned int y = 0; y < wide.height; ++y)
                plane.At(x, y) = static_cast<std::uint8_t>(60 + c * 10 + x * 100 / wide.width);
        wide.planes.push_back(std::move(plane));
    }
    WritePngFile(dir / "wide.png", wide);
    for (const char* name : {"full.png", "full.json", "full.jsonl"})
        std::filesystem::create_symlink("/dev/full", dir / name);
    const std::string clip = Quote(dir / "clip.y4m");
    ASSERT_EQ(Autocorrect("-q " + clip + " " + Quote(dir / "alone.y4m")).status, 0);
    const std::string alone = Slurp(dir / "alone.y4m");
    const struct {
        const char* label;
        std::string options;
        int status;
        const char* message; // "": none
    } cases[] = {
        {"--preview", "--preview " + Quote(dir / "full.png"), 1, "full.png: cannot write"},
        {"--report", "--report " + Quote(dir / "full.png"), 1, "full.png: cannot write"},
        {"--export", "--export " + Quote(dir / "full.json") + " --preview " + Quote(dir / "p.png"), 1,
            "full.json: cannot write"},
        {"--stats", "--stats " + Quote(dir / "full.jsonl"), 1, "full.jsonl: cannot write"},
        {"--export-frame past the end", "--export-frame=9 --preview " + Quote(dir / "never.png"), 1, "has no frame 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(dir / "out.y4m");
        const CommandResult run = Autocorrect("-q " + c.options + " " + clip + " " + Quote(dir / "out.y4m"));
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(Slurp(dir / "out.y4m"), alone);
    }
    // The other side output of the --export case was written.
    EXPECT_FALSE(Slurp(dir / "p.png").empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "never.png"));
    // --stats on standard error, which is unbuffered: the first line fails,
    // and so does its message.
    std::filesystem::remove(dir / "out.y4m");
    EXPECT_EQ(Autocorrect("-q --stats - " + clip + " " + Quote(dir / "out.y4m") + " 2>/dev/full").status, 1);
    EXPECT_EQ(Slurp(dir / "out.y4m"), alone);

    // A batch: its files, then its side outputs, each on its own.
    std::filesystem::create_directory(dir / "out");
    const CommandResult batch = Autocorrect("--stats " + Quote(dir / "full.jsonl") + " --contact-sheet "
        + Quote(dir / "full.png") + " -o " + Quote(dir / "out") + " " + Quote(dir / "wide.png") + " " + clip);
    EXPECT_EQ(batch.status, 1) << batch.errors;
    EXPECT_EQ(std::count(batch.errors.begin(), batch.errors.end(), '\n'), 2) << batch.errors;
    EXPECT_EQ(Slurp(dir / "out/clip.y4m"), alone);
    EXPECT_EQ(std::count(batch.output.begin(), batch.output.end(), '\n'), 2) << "a line a file";

    // 40000 pixels across: the preview shrunk to cairo's 32767.
    const CommandResult preview = Autocorrect("-q --preview " + Quote(dir / "wide.preview.png") + " "
        + Quote(dir / "wide.png") + " " + Quote(dir / "wide.out.png"));
    ASSERT_EQ(preview.status, 0) << preview.errors;
    EXPECT_EQ(ReadFile(dir / "wide.preview.png").frames.at(0).width, 32767u);
    EXPECT_EQ(ReadFile(dir / "wide.out.png").frames.at(0).width, 40000u);
}

// A contact sheet holds ContactSheetLimit pictures: a batch of more is
// refused before any file runs (not after all of them).
TEST(RunModes, ABatchTooLargeForItsContactSheetIsRefusedBeforeItRuns)
{
    TempDir dir;
    WritePngFile(dir / "p.png", Scene(16, 12));
    // Short names, in the folder: one argument of sh -c holds 128 kB.
    std::string files;
    const std::size_t count = ContactSheetLimit() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        std::filesystem::create_hard_link(dir / "p.png", dir / name);
        files += " " + name;
    }
    const CommandResult run = Shell(
        "cd " + Quote(dir / "") + " && " + Quote(AUTOCORRECT_BINARY) + " -q --contact-sheet sheet.png -o out" + files);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(
        run.errors.find("--contact-sheet holds up to 2826 pictures, and the batch has 2827 files"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sheet.png"));
}

// A smoothing window whose frames the memory budget cannot hold: a stream
// that can be read again (a file) is smoothed over the whole window, each
// frame let go once it is measured and read again to be applied, so that
// only as many frames are held as without a window; one that cannot (a
// pipe, as an input in memory) is smoothed over the window that fits, said
// in a line, and holds no more frames than that window needs. Counted, not
// timed: the most frames whose samples were held at once.
TEST(RunModes, ASmoothingWindowFitsTheMemoryBudget)
{
    TempDir dir;
    WriteY4mFile(dir / "clip.y4m", ClipWithCuts({30}, 80), Subsampling::S420);
    const std::string bytes = Slurp(dir / "clip.y4m");
    constexpr unsigned int kThreads = 2;
    struct Result {
        std::string output;
        std::vector<std::string> warnings;
        PipelineResult ran;
    };
    const auto correct = [&](bool fromFile, unsigned int smooth, std::optional<std::uint64_t> budget) {
        PipelineOptions options;
        options.smooth = smooth;
        options.threads = kThreads;
        if (budget)
            options.memoryBudget = [budget] { return budget; };
        Result result;
        options.onWarning = [&result](const std::string& line) { result.warnings.push_back(line); };
        MemorySink sink;
        if (fromFile) {
            FileSource source(open((dir / "clip.y4m").c_str(), O_RDONLY | O_CLOEXEC), true);
            Reader reader(source);
            result.ran = RunPipeline(reader, sink, options);
        } else {
            MemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            Reader reader(source);
            result.ran = RunPipeline(reader, sink, options);
        }
        result.output.assign(sink.bytes.begin(), sink.bytes.end());
        return result;
    };
    // Without a budget the window's frames are held: 20 + 1 ahead of the
    // frame decided, and those being worked on.
    const Result whole = correct(true, 20, std::nullopt);
    EXPECT_GE(whole.ran.heldFrames, 22u);
    // Without a window (the frames between reading and writing).
    const std::uint64_t unsmoothed = correct(true, 0, std::nullopt).ran.heldFrames;
    EXPECT_LE(unsmoothed, 4u + 2 * kThreads);

    // A budget of some ten frames (a 64x40 frame of 3840 samples).
    constexpr std::uint64_t kBudget = 250'000;
    const Result file = correct(true, 20, kBudget);
    EXPECT_TRUE(file.warnings.empty()) << file.warnings.front();
    EXPECT_EQ(file.output, whole.output);
    // Frames being measured (one a worker), and those applied and written.
    EXPECT_LE(file.ran.heldFrames, kThreads + 4u + 2 * kThreads);

    const Result piped = correct(false, 20, kBudget);
    ASSERT_EQ(piped.warnings.size(), 1u);
    const std::string& line = piped.warnings[0];
    EXPECT_NE(line.find("--smooth=20"), std::string::npos) << line;
    const std::size_t at = line.find("smoothed over ");
    ASSERT_NE(at, std::string::npos) << line;
    const unsigned int radius = static_cast<unsigned int>(std::stoul(line.substr(at + 14)));
    EXPECT_GT(radius, 0u);
    EXPECT_LT(radius, 20u);
    EXPECT_EQ(piped.output, correct(false, radius, std::nullopt).output);
    EXPECT_NE(piped.output, whole.output);
    EXPECT_LE(piped.ran.heldFrames, radius + 4u + 2 * kThreads);
}

// The memory a run may take: the least of the cgroup's room, MemAvailable,
// and the room the process's limits leave over what it takes (its address
// space less a heap's 64 MiB reserve, its data).
TEST(RunModes, TheMemoryBudgetHonoursTheProcesssLimits)
{
    constexpr std::uint64_t MiB = 1 << 20;
    const std::string meminfo = "MemTotal: 8000000 kB\nMemAvailable: 4000000 kB\n";
    const std::string status = "Name: autocorrect\nVmSize:\t  204800 kB\nVmData:\t  102400 kB\n";
    const struct {
        const char* label;
        std::string max, current;
        std::optional<std::uint64_t> address, data;
        std::optional<std::uint64_t> room;
    } cases[] = {
        {"MemAvailable alone", "", "", std::nullopt, std::nullopt, 4'096'000'000},
        {"a cgroup's room", "3000000000\n", "1000000000\n", std::nullopt, std::nullopt, 2'000'000'000},
        {"ulimit -v: 1024 - 200 - 64 MiB", "max\n", "5\n", 1024 * MiB, std::nullopt, 760 * MiB},
        {"ulimit -d: 500 - 100 MiB", "", "", 1024 * MiB, 500 * MiB, 400 * MiB},
        {"a limit below the use", "", "", 100 * MiB, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AvailableMemoryFrom(c.max, c.current, "", "", meminfo, status, c.address, c.data), c.room);
    }
    EXPECT_EQ(AvailableMemoryFrom("", "", "", "", "", "", std::nullopt, std::nullopt), std::nullopt);
}

} // namespace
} // namespace autocorrect::testing
