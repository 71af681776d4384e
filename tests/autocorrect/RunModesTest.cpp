// The ways the tool runs: the output format from the output's name, batches
// of files, analysis without an output, and slices of a stream that joined
// give the output of one run.
#include "Harness.h"

#include "DemoScene.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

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
        = Autocorrect("-q --jobs=3 --stats " + Quote(dir / "stats.jsonl") + " -o " + Quote(dir / "out") + files);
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
    const std::string tool = Quote(AUTOCORRECT_BINARY) + " -q --jobs=4 --threads=4 -o " + Quote(dir / "out");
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

} // namespace
} // namespace autocorrect::testing
