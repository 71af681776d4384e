// Digests of the tool's whole output on the built-in scene, in every format
// it reads, at odd sizes, for the defaults and the options that change the
// corrections. The inputs are made by the tool's own code (the scene, its
// Y'CbCr conversion and its writers; a palette PNG through libpng), so that
// no other program is needed. The digests are the same on every build.
//
// Beside each group's digests (GROUP.txt) lie the decisions of every frame
// of every case in a few words (GROUP.decisions.txt: the white balance's
// gains and strength, each plane's stretch, the channels' ends, the colour's
// gain, whether the change was too small to make), as --stats gives them. A
// digest that changes says which decisions changed with it, frame by frame,
// from what to what, in the failure and in the diff of the regenerated files;
// a digest that changes with no decision says so too (the applying changed).
//
// After a deliberate change of the output, regenerate the digests and the
// decisions with
//   AUTOCORRECT_UPDATE_GOLDEN=1 ctest -R Golden
// and review the change of the decisions and the pictures before committing
// them. In that mode nothing is checked, and every golden test fails after
// writing its files, so that the mode cannot be left on by accident.
#include "Harness.h"

#include "base/ColorMath.h"
#include "io/FormatIO.h"
#include "scene/DemoScene.h"

#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace autocorrect::testing {
namespace {

struct Size {
    unsigned int width;
    unsigned int height;
};
// Odd sizes leave a partial chroma sample at the right and bottom edges when subsampled: 33x17
// halves to 17x9, and 1x1 keeps a single chroma sample.
constexpr Size kSizes[] = {{1, 1}, {3, 5}, {33, 17}, {960, 540}};
// The format test runs the variants from inside its loop over kSizes, so a size has to be listed
// there too for the variants to run on it. The smoothing test uses this list directly.
constexpr Size kOptionSizes[] = {{33, 17}, {960, 540}};

// The option sets beyond the defaults, each run on kOptionSizes.
const char* const kVariants[] = {
    "--strength=0.5",
    "--max-gain=1.5",
    "--levels-planes=all",
    "--white-balance=von-kries",
    "--white-balance=bradford",
    "--white-balance=sharp",
    "--white-balance=cmccat2000",
    "--levels=range --saturation=1.3",
};

Frame Damaged(const Size& size)
{
    return DamageDemoScene(RenderDemoScene(size.width, size.height));
}

// The frame is taken by value because both options change it before writing; the caller's frame
// stays as it was and serves every format.
void WritePng(const std::string& path, Frame frame, bool grey, bool alpha)
{
    if (grey) {
        // The luma is computed from the three colour planes before the assignment replaces them
        // with it, so the model may change only afterwards.
        frame.planes = {LumaOf(frame, YCbCrStandard::Bt709)};
        frame.model = ColorModel::Grey;
    }
    if (alpha)
        frame.extra = {AlphaRamp(frame.width, frame.height)};
    WritePngFile(path, frame);
}

// A palette PNG of the frame's colours reduced to 6 levels a channel.
void WritePalettePng(const std::string& path, const Frame& frame)
{
    // A failed assertion leaves this function only, not the test that called it.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(216);
    // Red varies fastest, then green, then blue, each in steps of 51 from 0 to 255. The index
    // built for each pixel below has to use the same order.
    for (int i = 0; i < 216; ++i)
        palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(51 * (i % 6)),
            static_cast<png_byte>(51 * (i / 6 % 6)), static_cast<png_byte>(51 * (i / 36))};
    png_set_PLTE(png, info, palette.data(), 216);
    png_write_info(png, info);
    std::vector<png_byte> row(frame.width);
    for (unsigned int y = 0; y < frame.height; ++y) {
        for (unsigned int x = 0; x < frame.width; ++x) {
            // Adding 25 before dividing rounds to the nearest of the levels 0 to 5: 127 gives 2
            // (shown as 102), 128 gives 3 (shown as 153). The pixel (255, 128, 0) gets index 5 + 6
            // * 3 + 36 * 0 = 23, which the palette holds as (255, 153, 0).
            const auto level = [&](std::size_t c) { return (frame.planes[c].At(x, y) + 25) / 51; };
            row[x] = static_cast<png_byte>(level(0) + 6 * level(1) + 36 * level(2));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The name serves as the test's name and as the name of its digest file, so it must be unique,
// made of letters, digits or underscores, and different from "smooth", the group of the clip test.
// Renaming a format means renaming its digest file.
struct Format {
    const char* name;
    const char* extension;
    std::function<void(const std::string&, const Frame&)> write;
};

const Format kFormats[] = {
    {"y4m420", "y4m", [](const std::string& p, const Frame& f) { WriteY4mFile(p, {f}, Subsampling::S420, false); }},
    {"y4m422", "y4m", [](const std::string& p, const Frame& f) { WriteY4mFile(p, {f}, Subsampling::S422, false); }},
    {"y4m444", "y4m", [](const std::string& p, const Frame& f) { WriteY4mFile(p, {f}, Subsampling::S444, false); }},
    {"y4mmono", "y4m", [](const std::string& p, const Frame& f) { WriteY4mFile(p, {f}, Subsampling::Mono, false); }},
    {"y4m444alpha", "y4m", [](const std::string& p, const Frame& f) { WriteY4mFile(p, {f}, Subsampling::S444, true); }},
    {"pnggrey", "png", [](const std::string& p, const Frame& f) { WritePng(p, f, true, false); }},
    {"pnggreyalpha", "png", [](const std::string& p, const Frame& f) { WritePng(p, f, true, true); }},
    {"pngrgb", "png", [](const std::string& p, const Frame& f) { WritePng(p, f, false, false); }},
    {"pngrgba", "png", [](const std::string& p, const Frame& f) { WritePng(p, f, false, true); }},
    {"pngpalette", "png", [](const std::string& p, const Frame& f) { WritePalettePng(p, f); }},
};

// The name in test listings.
void PrintTo(const Format& format, std::ostream* out)
{
    *out << format.name;
}

// What one run gave: the digests of its frames, joined, and each frame's
// decisions in words ("key=value ..."), in order.
struct GoldenRun {
    std::string digest;
    std::vector<std::string> decisions;
};

// "a,b,c" of numbers, each with digits after the point.
std::string Numbers(const nlohmann::json& values, int digits)
{
    std::string text;
    for (const auto& value : values) {
        char number[32];
        std::snprintf(number, sizeof number, "%.*f", digits, value.get<double>());
        text += (text.empty() ? "" : ",") + std::string(number);
    }
    return text;
}

// A --stats line's decisions in words, "key=value" each, keys in a fixed
// order: what the frame's output depends on, without the reasons' prose.
std::string DecisionsInWords(const nlohmann::json& line)
{
    std::string words;
    const auto add = [&words](const std::string& key, const std::string& value) {
        words += (words.empty() ? "" : " ") + key + "=" + value;
    };
    const nlohmann::json& balance = line.at("white_balance");
    if (!balance.at("applied").get<bool>()) {
        add("balance", "off");
    } else if (balance.contains("matrix")) {
        const nlohmann::json& m = balance.at("matrix");
        bool gains = true;
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c)
                gains = gains && (r == c || m[r][c].get<double>() == 0.0);
        add("balance",
            gains ? "gains(" + Numbers({m[0][0], m[1][1], m[2][2]}, 4) + ")"
                  : "matrix(" + Numbers(m[0], 4) + ";" + Numbers(m[1], 4) + ";" + Numbers(m[2], 4) + ")");
    }
    if (balance.contains("strength")) {
        add("grey", Numbers(balance.at("grey"), 0));
        add("strength", Numbers({balance.at("strength")}, 3));
    }
    for (const nlohmann::json& plane : line.at("levels")) {
        std::string value = "kept";
        if (plane.at("stretched").get<bool>()) {
            const nlohmann::json& from
                = plane.contains("measured_exact") ? plane.at("measured_exact") : plane.at("measured");
            value = "[" + Numbers(from, plane.contains("measured_exact") ? 3 : 0) + ")->["
                + Numbers(plane.at("target"), 0) + ")";
        }
        add("levels." + plane.at("plane").get<std::string>(), value);
    }
    if (line.contains("channel_ends")) {
        std::string mode = line.at("channel_ends").at("mode").get<std::string>();
        std::replace(mode.begin(), mode.end(), ' ', '-');
        add("ends", mode);
    }
    const nlohmann::json& saturation = line.at("saturation");
    add("saturation", saturation.at("applied").get<bool>() ? Numbers({saturation.at("gain")}, 4) : "off");
    if (line.contains("change"))
        add("change", line.at("change").at("left_alone").get<bool>() ? "left-alone" : "made");
    return words;
}

// The keys and values of a frame's decisions in words.
std::map<std::string, std::string> Fields(const std::string& words)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(words);
    for (std::string word; in >> word;) {
        const std::size_t equals = word.find('=');
        fields[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    return fields;
}

// How the decisions of a case changed, frame by frame, key by key: empty
// when they did not.
std::string DecisionChanges(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::string changes;
    if (before.empty())
        return "  no decisions recorded (regenerate the golden files)\n";
    for (std::size_t frame = 0; frame < std::max(before.size(), after.size()); ++frame) {
        const auto was = Fields(frame < before.size() ? before[frame] : "");
        const auto is = Fields(frame < after.size() ? after[frame] : "");
        std::set<std::string> keys;
        for (const auto& [key, value] : was)
            keys.insert(key);
        for (const auto& [key, value] : is)
            keys.insert(key);
        for (const std::string& key : keys) {
            const auto a = was.find(key);
            const auto b = is.find(key);
            const std::string from = a == was.end() ? "(none)" : a->second;
            const std::string to = b == is.end() ? "(none)" : b->second;
            if (from != to)
                changes += "  frame " + std::to_string(frame) + " " + key + ": " + from + " became " + to + "\n";
        }
    }
    return changes;
}

// The digests of one group, from tests/autocorrect/golden/GROUP.txt ("case
// digest" lines), and its decisions, from GROUP.decisions.txt ("case frame
// N key=value ..." lines).
class Digests {
public:
    explicit Digests(const std::string& group)
        : path_(std::string(GOLDEN_DIR) + "/" + group + ".txt")
        , decisionsPath_(std::string(GOLDEN_DIR) + "/" + group + ".decisions.txt")
    {
        update_ = std::getenv("AUTOCORRECT_UPDATE_GOLDEN") != nullptr;
        std::ifstream in(path_);
        std::string name;
        std::string digest;
        while (in >> name >> digest)
            expected_[name] = digest;
        std::ifstream decisions(decisionsPath_);
        for (std::string line; std::getline(decisions, line);) {
            std::istringstream words(line);
            std::string frame;
            std::size_t index = 0;
            if (!(words >> name >> frame >> index) || frame != "frame")
                continue;
            std::string rest;
            std::getline(words >> std::ws, rest);
            std::vector<std::string>& frames = expectedDecisions_[name];
            frames.resize(std::max(frames.size(), index + 1));
            frames[index] = rest;
        }
    }
    ~Digests()
    {
        if (!update_)
            return;
        std::ofstream out(path_);
        for (const auto& [name, digest] : actual_)
            out << name << ' ' << digest << '\n';
        out.close();
        std::ofstream decisions(decisionsPath_);
        for (const auto& [name, frames] : actualDecisions_)
            for (std::size_t frame = 0; frame < frames.size(); ++frame)
                decisions << name << " frame " << frame << ' ' << frames[frame] << '\n';
        decisions.close();
        ADD_FAILURE() << "AUTOCORRECT_UPDATE_GOLDEN is set: wrote the digests to " << path_ << " and the decisions to "
                      << decisionsPath_ << " and checked nothing; unset it to compare them";
    }

    void Check(const std::string& name, const GoldenRun& run)
    {
        actual_[name] = run.digest;
        actualDecisions_[name] = run.decisions;
        if (update_)
            return;
        const std::string changes = DecisionChanges(expectedDecisions_[name], run.decisions);
        if (expected_[name] != run.digest) {
            ADD_FAILURE() << name << ": the digest changed from " << expected_[name] << " to " << run.digest << "\n"
                          << (changes.empty() ? "  with the same decisions: the way they are applied changed\n"
                                              : "  the decisions that changed:\n" + changes);
        } else if (!changes.empty()) {
            ADD_FAILURE() << name << ": the same digest, but the decisions changed:\n" << changes;
        }
    }

private:
    std::string path_;
    std::string decisionsPath_;
    bool update_ = false;
    std::map<std::string, std::string> expected_;
    std::map<std::string, std::string> actual_;
    std::map<std::string, std::vector<std::string>> expectedDecisions_;
    std::map<std::string, std::vector<std::string>> actualDecisions_;
};

// The frames' digests as the tool prints them, joined, and their decisions
// from --stats in words.
GoldenRun RunDigest(const std::string& arguments)
{
    TempDir dir;
    const std::string stats = dir / "stats.json";
    const CommandResult run = Autocorrect("-q --md5 --stats=" + Quote(stats) + " " + arguments);
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.errors;
    GoldenRun result;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        result.digest += (result.digest.empty() ? "" : ",") + line.substr(line.rfind(' ') + 1);
    if (result.digest.empty())
        result.digest = "none";
    std::ifstream in(stats);
    for (std::string line; std::getline(in, line);)
        result.decisions.push_back(DecisionsInWords(nlohmann::json::parse(line)));
    return result;
}

std::string SizeName(const Size& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

class GoldenFormat : public ::testing::TestWithParam<Format> { };

TEST_P(GoldenFormat, OutputsMatchTheirDigests)
{
    const Format& format = GetParam();
    Digests digests(format.name);
    TempDir dir;
    for (const Size& size : kSizes) {
        // The input path stays unquoted here because the writer opens it directly; it is quoted
        // only for the command line.
        const std::string input = dir / (SizeName(size) + "." + format.extension);
        format.write(input, Damaged(size));
        const std::string output = Quote(dir / (std::string("out.") + format.extension));
        digests.Check(SizeName(size), RunDigest(Quote(input) + " " + output));
        for (const Size& optionSize : kOptionSizes) {
            // Comparing widths is enough while no two sizes share one.
            if (optionSize.width != size.width)
                continue;
            for (const char* variant : kVariants) {
                std::string name = SizeName(size) + std::string(variant);
                // Variants with two options contain a space, which would split the name when the
                // file is read back: the last one becomes "33x17--levels=range_--saturation=1.3".
                for (char& c : name)
                    c = c == ' ' ? '_' : c;
                digests.Check(name, RunDigest(std::string(variant) + " " + Quote(input) + " " + output));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenFormat, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<Format>& param) { return std::string(param.param.name); });

// A clip whose brightness flickers from frame to frame, with a cut to a
// mirrored scene at frame 4: smoothing on each side.
TEST(Golden, SmoothedClipsMatchTheirDigests)
{
    Digests digests("smooth");
    TempDir dir;
    for (const Size& size : kOptionSizes) {
        const Frame scene = Damaged(size);
        Frame mirrored = scene;
        for (Plane& plane : mirrored.planes)
            for (unsigned int y = 0; y < plane.height; ++y)
                std::reverse(plane.Row(y), plane.Row(y) + plane.width);
        std::vector<Frame> frames;
        for (int k = 0; k < 8; ++k) {
            Frame frame = k < 4 ? scene : mirrored;
            const double gain = k % 2 ? 1.08 : 0.92;
            for (Plane& plane : frame.planes)
                for (std::uint8_t& v : plane.samples)
                    v = RoundToByte(v * gain);
            frames.push_back(frame);
        }
        for (const Subsampling subsampling : {Subsampling::S420, Subsampling::Mono}) {
            const std::string input
                = dir / (SizeName(size) + (subsampling == Subsampling::Mono ? "mono" : "420") + ".y4m");
            WriteY4mFile(input, frames, subsampling, false);
            std::vector<GoldenRun> runs;
            for (const char* variant : {"--smooth=2 --threads=1", "--smooth=2 --threads=5", "--smooth=5"}) {
                std::string name = SizeName(size) + (subsampling == Subsampling::Mono ? "mono" : "420") + variant;
                for (char& c : name)
                    c = c == ' ' ? '_' : c;
                runs.push_back(RunDigest(std::string(variant) + " " + Quote(input) + " " + Quote(dir / "o.y4m")));
                digests.Check(name, runs.back());
            }
            EXPECT_EQ(runs[0].digest, runs[1].digest) << "the thread count changed the output";
            EXPECT_EQ(runs[0].decisions, runs[1].decisions) << "the thread count changed the decisions";
        }
    }
}

} // namespace
} // namespace autocorrect::testing
