// What the tool keeps and how much memory it takes: a JPEG it leaves alone
// written as read, a corrected one at its own quality, PNG bytes whatever the
// thread count, files that claim far more than they hold refused with little
// memory, and a line on standard error for metadata an output cannot hold.
#include "Harness.h"

#include "scene/DemoScene.h"

#include "base/Md5.h"
#include "io/FormatIO.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace autocorrect::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Spill(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The tool run in a child of this process (no shell between), with its exit
// status, its standard error and its peak resident memory from wait4.
struct PeakRun {
    int status = -1;
    std::string errors;
    long peakKib = 0;
};

PeakRun RunMeasured(const std::vector<std::string>& arguments, const std::string& errorsFile)
{
    std::vector<char*> argv;
    std::string binary = AUTOCORRECT_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    PeakRun run;
    int status = 0;
    rusage usage {};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKib = usage.ru_maxrss;
    }
    const Bytes errors = Slurp(errorsFile);
    run.errors.assign(errors.begin(), errors.end());
    return run;
}

// A picture with detail everywhere (the deflater and the corrections have
// work to do), full range, at depth 8 or 16, with alpha when asked.
Frame Busy(unsigned int width, unsigned int height, ColorModel model, unsigned int depth, bool alpha)
{
    Frame frame;
    frame.model = model;
    frame.width = width;
    frame.height = height;
    frame.depth = depth;
    const std::size_t planes = model == ColorModel::Grey ? 1 : 3;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    // Ramps across and down, a little noise on them.
    const auto fill = [&](auto& plane, std::size_t p, std::uint32_t max) {
        plane.width = width;
        plane.height = height;
        plane.samples.resize(std::size_t {width} * height);
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x) {
                const std::uint32_t level = (x * static_cast<std::uint32_t>(p + 1) + 2 * y + next() % 5) & 255;
                plane.samples[std::size_t {y} * width + x]
                    = static_cast<std::uint16_t>(max == 255 ? level : level * 257 + next() % 64);
            }
    };
    if (depth == 8) {
        frame.planes.resize(planes);
        for (std::size_t p = 0; p < planes; ++p)
            fill(frame.planes[p], p, 255);
        if (alpha) {
            frame.extra.resize(1);
            fill(frame.extra[0], 5, 255);
        }
    } else {
        frame.wide.resize(planes);
        for (std::size_t p = 0; p < planes; ++p)
            fill(frame.wide[p], p, 65535);
        if (alpha) {
            frame.wideExtra.resize(1);
            fill(frame.wideExtra[0], 5, 65535);
        }
        SetTopBits(frame);
    }
    return frame;
}

StreamInfo PngInfoOf(const Frame& frame)
{
    StreamInfo info;
    info.format = FileFormat::Png;
    info.width = frame.width;
    info.height = frame.height;
    info.model = frame.model;
    info.depth = frame.depth;
    info.hasAlpha = !frame.extra.empty();
    return info;
}

Bytes WritePng(const Frame& frame, const StreamInfo& info, unsigned int threads)
{
    MemorySink sink;
    WriterOptions options;
    options.threads = threads;
    OpenPngWriter(sink, info, options)->WriteFrame(frame);
    return sink.bytes;
}

// --- JPEG ----------------------------------------------------------------

// A JPEG whose picture no correction changes (ffmpeg's test picture spans
// the range and has no cast) comes out as it went in, byte for byte; asked
// for a quality, it is coded again.
TEST(JpegFidelity, LeftAloneIsWrittenAsRead)
{
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("convert");
    const struct {
        const char* label;
        const char* make; // in.jpg from source.png
    } inputs[] = {
        {"baseline q76 4:2:0", "convert source.png -quality 76 -sampling-factor 2x2 in.jpg"},
        {"progressive q80", "convert source.png -quality 80 -interlace JPEG in.jpg"},
        {"baseline q95 4:4:4 with a comment",
            "convert source.png -quality 95 -sampling-factor 1x1 "
            "-set comment kept in.jpg"},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.label);
        TempDir dir;
        ASSERT_EQ(
            Shell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 " + Quote(dir / "source.png")).status,
            0);
        ASSERT_EQ(Shell("cd " + Quote(dir / "") + " && " + input.make).status, 0);
        const CommandResult run = Autocorrect(Quote(dir / "in.jpg") + " " + Quote(dir / "out.jpg"));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_TRUE(Slurp(dir / "in.jpg") == Slurp(dir / "out.jpg")) << "coded again";
        const CommandResult again
            = Autocorrect("--quality=60 " + Quote(dir / "in.jpg") + " " + Quote(dir / "again.jpg"));
        ASSERT_EQ(again.status, 0) << again.errors;
        EXPECT_FALSE(Slurp(dir / "in.jpg") == Slurp(dir / "again.jpg")) << "--quality ignored";
        EXPECT_EQ(ReadFile(dir / "again.jpg").info.jpeg.quality, 60);
    }
}

// A corrected JPEG is coded at the quality its input was (as estimated from
// the quantisation tables, here checked by ImageMagick's estimate too), not
// at one quality for all; --quality overrides it.
TEST(JpegFidelity, CorrectedAtItsOwnQuality)
{
    REQUIRE_PROGRAM("ffmpeg");
    REQUIRE_PROGRAM("convert");
    TempDir dir;
    // Low contrast in every channel (eq's contrast leaves the saturated
    // colours spanning R'G'B'): the levels stretch it.
    ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 " + Quote(dir / "source.png")
                  + " && convert " + Quote(dir / "source.png") + " +level 20%,75% " + Quote(dir / "dull.png"))
                  .status,
        0);
    for (const int quality : {30, 60, 75, 90, 97}) {
        SCOPED_TRACE(quality);
        const std::string in = dir / ("q" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(Shell("convert " + Quote(dir / "dull.png") + " -quality " + std::to_string(quality) + " " + Quote(in))
                      .status,
            0);
        const CommandResult run = Autocorrect("-q " + Quote(in) + " " + Quote(dir / "out.jpg"));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_FALSE(Slurp(in) == Slurp(dir / "out.jpg")) << "not corrected";
        EXPECT_NEAR(ReadFile(dir / "out.jpg").info.jpeg.quality, quality, 5);
        EXPECT_NEAR(std::stoi(Shell("identify -format %Q " + Quote(dir / "out.jpg")).output), quality, 5);
        const CommandResult given = Autocorrect("-q --quality=50 " + Quote(in) + " " + Quote(dir / "given.jpg"));
        ASSERT_EQ(given.status, 0) << given.errors;
        EXPECT_EQ(ReadFile(dir / "given.jpg").info.jpeg.quality, 50);
    }
}

// The estimate finds every quality of the standard tables as libjpeg scales
// them, and one close by for tables scaled a little differently.
TEST(JpegFidelity, QualityEstimatedFromTheTables)
{
    Frame frame = Busy(24, 16, ColorModel::Rgb, 8, false);
    StreamInfo info;
    info.width = frame.width;
    info.height = frame.height;
    for (int quality = 1; quality <= 100; ++quality) {
        MemorySink sink;
        WriterOptions options;
        options.quality = quality;
        OpenJpegWriter(sink, info, options)->WriteFrame(frame);
        MemorySource source(sink.bytes.data(), sink.bytes.size());
        Reader reader(source);
        EXPECT_EQ(OpenJpegReader(reader, ReaderLimits {})->Info().jpeg.quality, quality);
    }
    // Quality 75's tables (scale 50 %), each entry one step off.
    const std::uint16_t base[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40,
        57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    std::uint16_t near[64];
    for (std::size_t i = 0; i < 64; ++i)
        near[i] = static_cast<std::uint16_t>((base[i] * 50 + 50) / 100 + (i % 2 == 0 ? 1 : 0));
    EXPECT_NEAR(EstimateJpegQuality({near, nullptr}), 75, 3);
    EXPECT_EQ(EstimateJpegQuality({nullptr, nullptr}), 0);
}

// The quantisation tables of a JPEG file, read from its DQT segments (in the
// file's zigzag order), by table number.
std::map<int, std::array<unsigned int, 64>> QuantisationTables(const Bytes& file)
{
    std::map<int, std::array<unsigned int, 64>> tables;
    std::size_t at = 2; // after SOI
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const unsigned int marker = file[at + 1];
        const std::size_t length = std::size_t {file[at + 2]} << 8 | file[at + 3];
        if (marker == 0xDA) // the scan
            break;
        if (marker == 0xDB) {
            for (std::size_t p = at + 4; p < at + 2 + length;) {
                const bool wide = file[p] >> 4;
                std::array<unsigned int, 64>& table = tables[file[p] & 15];
                ++p;
                for (unsigned int& entry : table) {
                    entry = wide ? (unsigned {file[p]} << 8 | file[p + 1]) : file[p];
                    p += wide ? 2 : 1;
                }
            }
        }
        at += 2 + length;
    }
    return tables;
}

// The quality whose standard tables (ITU-T T.81 annex K, scaled as the IJG
// library's jpeg_set_quality scales them: 5000 / q percent below 50, 200 - 2q
// from 50, rounded, limited to 1..255) lie nearest the file's tables,
// summed over their entries; among equals the highest.
int NearestStandardQuality(const std::map<int, std::array<unsigned int, 64>>& tables)
{
    // Annex K's tables in zigzag order, as a DQT segment holds them.
    static const unsigned int kStandard[2][64] = {
        {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51,
            61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87, 95, 98, 103, 104, 103, 62,
            77, 113, 121, 112, 100, 120, 92, 101, 103, 99},
        {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
            99, 99, 99, 99, 99, 99, 99, 99, 99},
    };
    int best = 0;
    unsigned long bestDistance = ~0ul;
    for (int quality = 100; quality >= 1; --quality) {
        const unsigned int percent = quality < 50 ? 5000u / unsigned(quality) : 200u - 2u * unsigned(quality);
        unsigned long distance = 0;
        for (const auto& [id, table] : tables) {
            if (id > 1)
                continue;
            for (std::size_t i = 0; i < 64; ++i) {
                const unsigned int scaled = std::clamp((kStandard[id][i] * percent + 50) / 100, 1u, 255u);
                distance += table[i] > scaled ? table[i] - scaled : scaled - table[i];
            }
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

// JPEGs of other encoders: ImageMagick's (the IJG library's tables, scaled
// for the quality asked) are estimated at the quality they were written at;
// ffmpeg's (its own tables, one for all planes, scaled by -q:v) at the
// quality whose standard tables lie nearest theirs. A corrected JPEG is
// written at that quality.
TEST(JpegFidelity, QualityOfOtherEncodersJpegs)
{
    TempDir dir;
    WritePngFile(dir / "source.png", DamageDemoScene(RenderDemoScene(96, 64)));
    struct Case {
        const char* program;
        std::string command; // source.png to in.jpg
        int quality; // as written; 0: the nearest of the standard tables'
    };
    std::vector<Case> cases;
    for (const int quality : {5, 10, 20, 25, 30, 40, 49, 50, 51, 60, 70, 75, 76, 80, 85, 90, 92, 95, 98, 100})
        cases.push_back({"convert", "convert source.png -quality " + std::to_string(quality) + " in.jpg", quality});
    for (const int scale : {2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 31})
        cases.push_back({"ffmpeg", "ffmpeg -v error -y -i source.png -q:v " + std::to_string(scale) + " in.jpg", 0});
    std::vector<std::string> missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        if (!HaveProgram(c.program)) {
            if (std::find(missing.begin(), missing.end(), c.program) == missing.end())
                missing.push_back(c.program);
            continue;
        }
        ASSERT_EQ(Shell("cd " + Quote(dir / "") + " && " + c.command).status, 0);
        const std::map<int, std::array<unsigned int, 64>> tables = QuantisationTables(Slurp(dir / "in.jpg"));
        ASSERT_FALSE(tables.empty());
        const int expected = c.quality > 0 ? c.quality : NearestStandardQuality(tables);
        if (c.quality > 0) {
            EXPECT_EQ(NearestStandardQuality(tables), c.quality) << "the tables are not the IJG library's";
        }
        EXPECT_EQ(ReadFile(dir / "in.jpg").info.jpeg.quality, expected);
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.jpg") + " " + Quote(dir / "out.jpg"));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(NearestStandardQuality(QuantisationTables(Slurp(dir / "out.jpg"))), expected);
    }
    if (!missing.empty())
        GTEST_SKIP() << "skipped in part: " << missing.front() << (missing.size() > 1 ? " and " + missing.back() : "")
                     << " not installed";
}

// --- PNG -----------------------------------------------------------------

// The same picture gives the same file whatever the thread count (users
// checksum outputs), large pictures through the banded deflate included,
// and the file reads back as the picture.
TEST(PngFidelity, SameBytesWhateverTheThreads)
{
    const struct {
        const char* label;
        Frame frame;
    } pictures[] = {
        {"8-bit RGB, 4.5 MB", Busy(1500, 1000, ColorModel::Rgb, 8, false)},
        {"16-bit RGBA, 4.5 MB", Busy(700, 800, ColorModel::Rgb, 16, true)},
        {"8-bit grey and alpha, 4.6 MB", Busy(1600, 1440, ColorModel::Grey, 8, true)},
        {"8-bit RGB, small", Busy(300, 200, ColorModel::Rgb, 8, false)},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.label);
        const StreamInfo info = PngInfoOf(picture.frame);
        const Bytes one = WritePng(picture.frame, info, 1);
        for (const unsigned int threads : {2u, 4u, 15u}) {
            SCOPED_TRACE(threads);
            EXPECT_TRUE(WritePng(picture.frame, info, threads) == one);
        }
        MemorySource source(one.data(), one.size());
        Reader reader(source);
        Frame back;
        ASSERT_TRUE(OpenReader(reader, ReaderLimits {})->ReadFrame(back));
        EXPECT_TRUE(back.planes[0].samples == picture.frame.planes[0].samples);
        if (picture.frame.depth > 8) {
            EXPECT_TRUE(back.wide.back().samples == picture.frame.wide.back().samples);
        }
        if (!picture.frame.extra.empty()) {
            EXPECT_TRUE(back.extra[0].samples == picture.frame.extra[0].samples);
        }
    }
}

// The digest of a banded PNG is the one of its rows as the file holds them,
// whatever the thread count.
TEST(PngFidelity, DigestOfTheRowsWritten)
{
    const Frame frame = Busy(1500, 1000, ColorModel::Rgb, 8, false);
    const StreamInfo info = PngInfoOf(frame);
    Md5 expected;
    for (std::size_t i = 0; i < std::size_t {frame.width} * frame.height; ++i)
        for (const Plane& plane : frame.planes)
            expected.Update(&plane.samples[i], 1);
    const std::string wanted = expected.HexDigest();
    for (const unsigned int threads : {1u, 4u}) {
        MemorySink sink;
        WriterOptions options;
        options.threads = threads;
        Md5 digest;
        OpenPngWriter(sink, info, options)->WriteFrame(frame, &digest);
        EXPECT_EQ(digest.HexDigest(), wanted) << threads << " threads";
    }
}

// --- Files that claim more than they hold ----------------------------------

Bytes Chunk(const char* type, const Bytes& data, std::uint32_t claimed)
{
    Bytes chunk;
    const auto put = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put(claimed);
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    put(static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
    return chunk;
}

Bytes Header(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type, std::uint8_t interlace)
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, interlace});
    const Bytes chunk = Chunk("IHDR", ihdr, 13);
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// Image data for the first rows of a picture of stride bytes a row, cut
// short (no end of the stream, no IEND).
Bytes Truncated(const Bytes& header, std::size_t stride, std::size_t rows)
{
    Bytes raw((stride + 1) * rows, 0);
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size - 4); // without the checksum: the stream goes on
    Bytes file = header;
    const Bytes idat = Chunk("IDAT", packed, static_cast<std::uint32_t>(packed.size()));
    file.insert(file.end(), idat.begin(), idat.end());
    return file;
}

// A text chunk that claims 2 GiB, and pictures of 10000x10000 whose image
// data ends after a few rows: refused, with the memory of what they hold
// (before: 2.1 GB for the text, 303 and 792 MB for the pictures).
TEST(MemoryBombs, RefusedWithLittleMemory)
{
    const Bytes rgb = Header(10000, 10000, 8, 2, 0);
    const auto claiming = [&](const char* type) {
        Bytes file = rgb;
        const Bytes chunk = Chunk(type, {'k', 0, 'x'}, 0x7fffffff);
        file.insert(file.end(), chunk.begin(), chunk.end() - 4);
        return file;
    };
    const struct {
        const char* label;
        Bytes file;
        const char* message;
    } bombs[] = {
        {"tEXt of 2 GiB", claiming("tEXt"), "PNG chunk beyond 16 MB: refused"},
        {"zTXt of 2 GiB", claiming("zTXt"), "PNG chunk beyond 16 MB: refused"},
        {"iTXt of 2 GiB", claiming("iTXt"), "PNG chunk beyond 16 MB: refused"},
        {"8-bit RGB, 20 rows of 10000", Truncated(rgb, 30000, 20), "truncated PNG data"},
        {"16-bit RGBA, 20 rows of 10000", Truncated(Header(10000, 10000, 16, 6, 0), 80000, 20), "truncated PNG data"},
        {"16-bit RGBA interlaced, a few rows of the first pass",
            Truncated(Header(10000, 10000, 16, 6, 1), 8 * 1250, 20), "truncated PNG data"},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.label);
        TempDir dir;
        Spill(dir / "bomb.png", bomb.file);
        const PeakRun run = RunMeasured({"-q", dir / "bomb.png", dir / "out.png"}, dir / "errors");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(bomb.message), std::string::npos) << run.errors;
        EXPECT_LT(run.peakKib, (kAddressSanitizer ? 192 : 64) * 1024) << "peak " << run.peakKib << " KiB";
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}

// Under a limit on the address space, a large picture is either corrected
// or refused as "out of memory" (exit 1, nothing left behind), never
// aborted, whatever the limit.
TEST(MemoryBombs, OutOfMemoryIsAnError)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "skipped: the address sanitizer maps its shadow memory at start, which an address-space "
                        "limit does not leave room for";
    TempDir dir;
    const Frame frame = Busy(2000, 1500, ColorModel::Rgb, 16, true); // 24 MB
    MemorySink sink;
    OpenPngWriter(sink, PngInfoOf(frame))->WriteFrame(frame);
    Spill(dir / "in.png", sink.bytes);
    int refused = 0;
    // Limits a little above the picture's needs too, where jemalloc once
    // crashed making a worker's arena (at 160 to 200 MiB, one run in three).
    const int limits[] = {48, 96, 160, 176, 192, 208, 240, 1024};
    for (const int mib : limits) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        const std::string limit = "ulimit -v " + std::to_string(mib * 1024) + " && ";
        // Below what loading the program and its libraries takes (more in a
        // sanitized debug build) it dies in the loader, before any of its
        // code runs: no limit the tool can answer.
        if (Shell(limit + Quote(AUTOCORRECT_BINARY) + " --version").status != 0)
            continue;
        const CommandResult run = Shell(limit + Quote(AUTOCORRECT_BINARY) + " -q --threads=4 " + Quote(dir / "in.png")
            + " " + Quote(dir / "out/out.png"));
        if (run.status == 0) {
            EXPECT_TRUE(std::filesystem::exists(dir / "out/out.png"));
            continue;
        }
        ++refused;
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find("out of memory"), std::string::npos) << run.errors;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << "left behind";
    }
    EXPECT_GT(refused, 0) << "no limit was low enough";
    EXPECT_LT(refused, static_cast<int>(std::size(limits))) << "no limit was high enough";
}

// --- Metadata an output cannot hold ----------------------------------------

// An EXIF block (big-endian TIFF) with its orientation, padded to size.
Bytes Exif(int orientation, std::size_t size)
{
    Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
        static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0, 0};
    exif.resize(std::max(size, exif.size()), 0);
    return exif;
}

// Kept, or one line on standard error saying what was dropped and why.
TEST(MetadataFidelity, KeptOrReported)
{
    const Frame frame = Busy(64, 48, ColorModel::Rgb, 8, false);
    const auto texts = [](std::size_t count) {
        std::vector<PngText> list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back({PNG_TEXT_COMPRESSION_NONE, "Comment", "note " + std::to_string(i), "", ""});
        return list;
    };
    const struct {
        const char* label;
        std::vector<PngText> texts;
        Bytes exif;
        const char* output;
        std::size_t textsKept; // in a PNG output
        const char* warning; // none: nothing said
    } cases[] = {
        {"1,500 text chunks", texts(1500), {}, "out.png", 1500, nullptr},
        {"10,000 text chunks", texts(10000), {}, "out.png", 10000, nullptr},
        {"10,001 text chunks", texts(10001), {}, "out.png", 10000,
            "PNG text and other ancillary chunks beyond the first 10000 dropped"},
        {"an EXIF of 70,000 bytes into JPEG", {}, Exif(1, 70000), "out.jpg", 0,
            "the EXIF (70000 bytes) is not kept: a JPEG holds at most 65527 bytes of it"},
        {"an EXIF of 1,000 bytes into JPEG", {}, Exif(1, 1000), "out.jpg", 0, nullptr},
        {"an EXIF orientation into Y4M", {}, Exif(6, 0), "out.y4m", 0, "the EXIF orientation (6"},
        {"no orientation into Y4M", {}, Exif(1, 0), "out.y4m", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        StreamInfo info = PngInfoOf(frame);
        info.png.texts = c.texts;
        info.png.exif = c.exif;
        MemorySink sink;
        OpenPngWriter(sink, info)->WriteFrame(frame);
        Spill(dir / "in.png", sink.bytes);
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.png") + " " + Quote(dir / c.output));
        ASSERT_EQ(run.status, 0) << run.errors;
        if (c.warning) {
            EXPECT_NE(run.errors.find(std::string("autocorrect: warning: ") + c.warning), std::string::npos)
                << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        } else {
            EXPECT_EQ(run.errors, "");
        }
        if (std::string(c.output) == "out.png") {
            EXPECT_EQ(ReadFile(dir / c.output).info.png.texts.size(), c.textsKept);
        }
    }
}

} // namespace
} // namespace autocorrect::testing
