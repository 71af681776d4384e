// Digests of the tool's whole output on the built-in scene, in every format
// it reads, at odd sizes, for the defaults and the options that change the
// corrections. The inputs are made by the tool's own code (the scene, its
// Y'CbCr conversion and its writers; a palette PNG through libpng), so that
// no other program is needed. The digests are the same on every build.
//
// After a deliberate change of the output, regenerate the digests with
//   AUTOCORRECT_UPDATE_GOLDEN=1 ctest -R Golden
// and review the change of the pictures before committing them. In that mode
// nothing is checked, and every golden test fails after writing its digests,
// so that the mode cannot be left on by accident.
#include "Harness.h"

#include "DemoScene.h"
#include "base/ColorMath.h"
#include "io/FormatIO.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace autocorrect::testing {
namespace {

struct Size {
    unsigned int width;
    unsigned int height;
};
constexpr Size kSizes[] = {{1, 1}, {3, 5}, {33, 17}, {960, 540}};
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

void WritePng(const std::string& path, Frame frame, bool grey, bool alpha)
{
    if (grey) {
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
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(216);
    for (int i = 0; i < 216; ++i)
        palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(51 * (i % 6)),
            static_cast<png_byte>(51 * (i / 6 % 6)), static_cast<png_byte>(51 * (i / 36))};
    png_set_PLTE(png, info, palette.data(), 216);
    png_write_info(png, info);
    std::vector<png_byte> row(frame.width);
    for (unsigned int y = 0; y < frame.height; ++y) {
        for (unsigned int x = 0; x < frame.width; ++x) {
            const auto level = [&](std::size_t c) { return (frame.planes[c].At(x, y) + 25) / 51; };
            row[x] = static_cast<png_byte>(level(0) + 6 * level(1) + 36 * level(2));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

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

// The digests of one group, from tests/autocorrect/golden/GROUP.txt:
// "case digest" lines.
class Digests {
public:
    explicit Digests(const std::string& group)
        : path_(std::string(GOLDEN_DIR) + "/" + group + ".txt")
    {
        update_ = std::getenv("AUTOCORRECT_UPDATE_GOLDEN") != nullptr;
        std::ifstream in(path_);
        std::string name;
        std::string digest;
        while (in >> name >> digest)
            expected_[name] = digest;
    }
    ~Digests()
    {
        if (!update_)
            return;
        std::ofstream out(path_);
        for (const auto& [name, digest] : actual_)
            out << name << ' ' << digest << '\n';
        out.close();
        ADD_FAILURE() << "AUTOCORRECT_UPDATE_GOLDEN is set: wrote the digests to " << path_
                      << " and checked nothing; unset it to compare them";
    }

    void Check(const std::string& name, const std::string& digest)
    {
        actual_[name] = digest;
        if (!update_) {
            EXPECT_EQ(expected_[name], digest) << name;
        }
    }

private:
    std::string path_;
    bool update_ = false;
    std::map<std::string, std::string> expected_;
    std::map<std::string, std::string> actual_;
};

// The frames' digests as the tool prints them, joined.
std::string RunDigest(const std::string& arguments)
{
    const CommandResult run = Autocorrect("-q --md5 " + arguments);
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.errors;
    std::istringstream lines(run.output);
    std::string digest;
    for (std::string line; std::getline(lines, line);)
        digest += (digest.empty() ? "" : ",") + line.substr(line.rfind(' ') + 1);
    return digest.empty() ? "none" : digest;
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
        const std::string input = dir / (SizeName(size) + "." + format.extension);
        format.write(input, Damaged(size));
        const std::string output = Quote(dir / (std::string("out.") + format.extension));
        digests.Check(SizeName(size), RunDigest(Quote(input) + " " + output));
        for (const Size& optionSize : kOptionSizes) {
            if (optionSize.width != size.width)
                continue;
            for (const char* variant : kVariants) {
                std::string name = SizeName(size) + std::string(variant);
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
            std::vector<std::string> runs;
            for (const char* variant : {"--smooth=2 --threads=1", "--smooth=2 --threads=5", "--smooth=5"}) {
                std::string name = SizeName(size) + (subsampling == Subsampling::Mono ? "mono" : "420") + variant;
                for (char& c : name)
                    c = c == ' ' ? '_' : c;
                runs.push_back(RunDigest(std::string(variant) + " " + Quote(input) + " " + Quote(dir / "o.y4m")));
                digests.Check(name, runs.back());
            }
            EXPECT_EQ(runs[0], runs[1]) << "the thread count changed the output";
        }
    }
}

} // namespace
} // namespace autocorrect::testing
