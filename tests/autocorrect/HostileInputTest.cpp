// What the readers bound before acting on it: every case with the message it
// must give and the exit code.
#include "Harness.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace autocorrect::testing {
namespace {

// Builds one 8-bit frame: the FRAME line, the luma plane, then both chroma planes in one run of
// 0x80, the neutral level. A 16x8 4:2:0 frame has 128 luma and 2 * 32 chroma bytes, 192 after the
// line. Callers pass their own frameLine, newline included, to vary its length or ending.
std::string Y4mFrame(unsigned int width, unsigned int height, bool chroma420, const std::string& frameLine = "FRAME\n")
{
    const std::size_t luma = std::size_t {width} * height;
    // 4:2:0 halves round up: 15x7 gives 8 * 4 = 32 bytes a plane, where rounding down would give 7
    // * 3 = 21 and a frame the reader calls truncated. Without chroma420 each chroma plane is as
    // large as the luma.
    const std::size_t chroma = chroma420 ? std::size_t {(width + 1) / 2} * ((height + 1) / 2) : luma;
    std::string frame = frameLine + std::string(luma, '\x50') + std::string(2 * chroma, '\x80');
    return frame;
}

std::string Chunk(const char* type, const std::string& payload)
{
    std::string chunk;
    const auto be32 = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk += static_cast<char>((v >> shift) & 0xFF);
    };
    // The length counts the payload alone, while the CRC covers the type as well, so the two come
    // from different strings. An empty payload, as for IEND, has length 0 and a CRC over its four
    // type bytes.
    be32(static_cast<std::uint32_t>(payload.size()));
    const std::string body = std::string(type) + payload;
    chunk += body;
    be32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return chunk;
}

// A grey PNG claiming width x height whose image data inflate to far more
// than they occupy (or to inflated bytes, when given).
std::string PngBomb(std::uint32_t width, std::uint32_t height, char depth = 8, std::size_t inflated = 8 << 20)
{
    std::string ihdr;
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr += static_cast<char>((v >> shift) & 0xFF);
    // depth is a char, so this appends five bytes: the depth, then colour type, compression,
    // filter and interlace, all 0. With the two four-byte sizes before them they make the 13 bytes
    // of an IHDR. The explicit 4 is needed because a NUL would end a string built from the bare
    // literal.
    ihdr += depth + std::string("\x00\x00\x00\x00", 4); // grey, no interlace
    // The default 8 MiB is less than a 4000x4000 grey image needs (4000 rows of one filter byte
    // and 4000 samples, 16004000 bytes), so that case runs out of data after its size was
    // accepted.
    const std::string zeros(inflated, '\0');
    uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(zeros.data()),
        static_cast<uLong>(zeros.size()), 9);
    packed.resize(packedSize);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", packed) + Chunk("IEND", "");
}

// A palette image with a transparent entry and a gamma chunk.
void WritePalettePng(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 8, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {128, 120, 100}};
    png_set_PLTE(png, info, palette, 4);
    // One alpha for each palette entry. Entry 1 is fully transparent, and the pixel at x = 1, y =
    // 0 uses it, which is what PaletteWithTransparencyAndGamma looks for in samples[1].
    png_byte alpha[4] = {255, 0, 128, 255};
    png_set_tRNS(png, info, alpha, 4, nullptr);
    // PNG stores gamma times 100000, so 45455 stands for 0.45455, about 1/2.2. Like the palette
    // and the alphas it must be set before png_write_info, which writes these chunks ahead of the
    // image data.
    png_set_gAMA_fixed(png, info, 45455);
    png_write_info(png, info);
    png_byte row[8];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x)
            row[x] = static_cast<png_byte>((x + y) % 4);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A small JPEG (grey, 16x16) written by the tool's own writer, its frame
// header then claiming width x height: a picture that large in a few
// hundred bytes.
std::string JpegBomb(std::uint16_t width, std::uint16_t height)
{
    Frame frame;
    frame.model = ColorModel::Grey;
    frame.width = 16;
    frame.height = 16;
    frame.planes = {Plane(16, 16, 100)};
    MemorySink sink;
    StreamInfo info;
    info.model = ColorModel::Grey;
    OpenWriter(FileFormat::Jpeg, sink, info)->WriteFrame(frame);
    std::string bytes(sink.bytes.begin(), sink.bytes.end());
    // 0xFF 0xC0 marks a baseline frame header. Neither byte is NUL, so the literal can be searched
    // for as a C string. If the marker isn't found the bytes go back unpatched, and the cases that
    // count on a false size then fail.
    const std::size_t sof = bytes.find("\xff\xc0");
    if (sof == std::string::npos)
        return bytes;
    // After the two marker bytes come a two-byte length and one byte of precision, then the height
    // at 5 and the width at 7, both big-endian. 60000 is 0xEA60, so it's stored as EA 60. The
    // first pair names its type so that the braced second one can take it.
    for (const auto& [at, v] : {std::pair<std::size_t, std::uint16_t> {sof + 5, height}, {sof + 7, width}}) {
        bytes[at] = static_cast<char>(v >> 8);
        bytes[at + 1] = static_cast<char>(v & 0xFF);
    }
    return bytes;
}

// 10-bit 4:2:0 frames of w x h, little-endian words.
std::string Y4mFrame10(unsigned int width, unsigned int height)
{
    const std::size_t luma = std::size_t {width} * height;
    const std::size_t chroma = std::size_t {(width + 1) / 2} * ((height + 1) / 2);
    // The samples are those of the 8-bit frame at four times the level: 80 becomes 320 and 128
    // becomes 512. The low byte comes first, so 320 (0x0140) is 40 01. The length 2 is needed for
    // 512, whose first byte is NUL.
    std::string frame = "FRAME\n";
    for (std::size_t i = 0; i < luma; ++i)
        frame += std::string("\x40\x01", 2); // 320
    for (std::size_t i = 0; i < 2 * chroma; ++i)
        frame += std::string("\x00\x02", 2); // 512, neutral
    return frame;
}

TEST(HostileInput, ReadersBoundWhatTheyReadBeforeActing)
{
    TempDir dir;
    const std::string header420 = "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg\n";
    // Sizes in the table sit on chosen sides of the 100000000 pixel limit: 4000x4000 is 16 million
    // and goes on to its data, 20000x20000 is 400 million and is refused. 65536x65536 would wrap
    // to 0 as a 32-bit product, so a size computed that narrowly would slip under the limit.
    const struct {
        const char* label;
        // A std::string, not a C string, since the contents hold NUL bytes. The truncated cases
        // are exact: halves rounded down leave 147 bytes where 15x7 needs 169; a row of the
        // 64-wide 16-bit PNG is 129 bytes, one filter byte and 128 of samples; a 16x8 10-bit frame
        // takes 384 bytes, so one of 192 is cut short.
        std::string bytes;
        int status;
        // Frames count from 0 in the messages: with a whole first frame and only part of the
        // second, the error names frame 1.
        const char* message; // in standard error (with status 0: a warning); nullptr: nothing there
    } cases[] = {
        {"header of 300 bytes", "YUV4MPEG2 W16 H8 X" + std::string(290, 'a') + "\n" + Y4mFrame(16, 8, true), 0,
            nullptr},
        {"FRAME line of 300 bytes", header420 + Y4mFrame(16, 8, true, "FRAME X" + std::string(293, 'b') + "\n"), 0,
            nullptr},
        {"width beyond 32 bits", "YUV4MPEG2 W99999999999 H8\n", 1,
            "width '99999999999' is not a number that fits 32 bits"},
        {"negative height", "YUV4MPEG2 W16 H-8\n", 1, "height '-8' is not a number"},
        {"frame size beyond the limit", "YUV4MPEG2 W65536 H65536\n", 1, "exceeds the limit of 100000000 pixels"},
        {"odd 4:2:0 size", "YUV4MPEG2 W15 H7 C420\n" + Y4mFrame(15, 7, true) + Y4mFrame(15, 7, true), 0, nullptr},
        {"odd 4:2:0 with halves rounded down",
            "YUV4MPEG2 W15 H7 C420\n" + std::string("FRAME\n") + std::string(15 * 7 + 2 * 7 * 3, '\x60'), 1,
            "truncated frame 0"},
        {"F0:0, an unknown rate", "YUV4MPEG2 W16 H8 F0:0 C420\n" + Y4mFrame(16, 8, true), 0, nullptr},
        {"zero denominator", "YUV4MPEG2 W16 H8 F25:0\n", 1, "invalid frame rate '25:0' (zero denominator)"},
        {"rate that is no ratio", "YUV4MPEG2 W16 H8 F25\n", 1, "invalid frame rate '25'"},
        {"interlacing t", "YUV4MPEG2 W16 H8 It C420\n" + Y4mFrame(16, 8, true), 0, "interlaced (top field first)"},
        {"interlacing m", "YUV4MPEG2 W16 H8 Im C420\n" + Y4mFrame(16, 8, true), 0, "interlaced (mixed)"},
        {"unknown interlacing", "YUV4MPEG2 W16 H8 Ix\n", 1, "unknown interlacing 'x'"},
        {"CRLF line ends", "YUV4MPEG2 W16 H8 F25:1 C420jpeg\r\n" + Y4mFrame(16, 8, true, "FRAME\r\n"), 0, nullptr},
        {"NUL byte in the header", std::string("YUV4MPEG2 W16 H8\0 C420\n", 24), 1, "Y4M header holds a NUL byte"},
        {"garbage instead of FRAME", header420 + "FRAMX\n", 1, "frame 0: expected a FRAME line"},
        {"header without end of line", "YUV4MPEG2 W16 H8", 1, "truncated Y4M header (no end of line)"},
        {"PNG bomb of 20000x20000", PngBomb(20000, 20000), 1, "exceeds the limit of 100000000 pixels"},
        {"PNG bomb within the limit, truncated data", PngBomb(4000, 4000), 1, "truncated PNG data"},
        {"16-bit PNG whose IDAT holds 20 of its 64 rows", PngBomb(64, 64, 16, 20 * 129), 1, "truncated PNG data"},
        {"16-bit PNG bomb of 20000x20000", PngBomb(20000, 20000, 16), 1, "exceeds the limit of 100000000 pixels"},
        {"JPEG bomb of 60000x60000", JpegBomb(60000, 60000), 1, "exceeds the limit of 100000000 pixels"},
        {"JPEG bomb within the limit, truncated data", JpegBomb(4000, 4000), 1, "truncated JPEG data"},
        {"truncated JPEG", JpegBomb(16, 16).substr(0, JpegBomb(16, 16).size() - 40), 1, "truncated JPEG data"},
        {"JPEG without a frame header", std::string("\xff\xd8\xff\xd9", 4), 1, "corrupt JPEG header"},
        {"JPEG of zero width", JpegBomb(0, 16), 1, "corrupt JPEG header"},
        {"10-bit Y4M, odd 4:2:0 size", "YUV4MPEG2 W15 H7 C420p10\n" + Y4mFrame10(15, 7) + Y4mFrame10(15, 7), 0,
            nullptr},
        {"10-bit Y4M with a truncated frame",
            "YUV4MPEG2 W16 H8 C420p10\n" + Y4mFrame10(16, 8) + Y4mFrame10(16, 8).substr(0, 200), 1,
            "truncated frame 1"},
        {"10-bit Y4M counted in bytes", "YUV4MPEG2 W16 H8 C420p10\n" + Y4mFrame(16, 8, true), 1, "truncated frame 0"},
        {"16-bit Y4M beyond the limit", "YUV4MPEG2 W20000 H20000 C444p16\n", 1,
            "exceeds the limit of 100000000 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string input = dir / "input";
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the program runs. The name has no extension, as the same path holds Y4M, PNG and
        // JPEG in turn.
        std::ofstream(input, std::ios::binary) << c.bytes;
        const std::string output = dir / "output.y4m";
        const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(output));
        EXPECT_EQ(run.status, c.status) << run.errors;
        if (c.message) {
            // A warning when the run succeeds, else the error.
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
            EXPECT_EQ(std::filesystem::exists(output), c.status == 0);
        } else {
            EXPECT_EQ(run.errors, "");
            EXPECT_TRUE(std::filesystem::exists(output));
        }
        // Without this the output of one case would still exist for the next, and a case that
        // expects none would fail. Removing a file that isn't there is no error.
        std::filesystem::remove(output);
    }
}

TEST(HostileInput, CrlfAndPassedThroughTagsComeOutClean)
{
    TempDir dir;
    std::ofstream(dir / "in.y4m", std::ios::binary)
        << "YUV4MPEG2 W16 H8 F30000:1001 It A10:11 C420mpeg2 XYSCSS=420MPEG2 XFOO=bar\r\n"
        << Y4mFrame(16, 8, true, "FRAME\r\n");
    ASSERT_EQ(Autocorrect("-q " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m")).status, 0);
    std::ifstream out(dir / "out.y4m", std::ios::binary);
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "YUV4MPEG2 W16 H8 F30000:1001 It A10:11 C420mpeg2 XYSCSS=420MPEG2 XFOO=bar");
    std::getline(out, line);
    EXPECT_EQ(line.substr(0, 5), "FRAME");
    EXPECT_EQ(line.size(), 5u);
}

// Reads a whole file in binary, so the bytes are compared as written. A file that can't be opened
// reads as an empty string, so a missing file can't pass for one with the expected text.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stream header of any length the format allows, and each frame's own
// parameters, pass to a Y4M output as they were (with one space between
// parameters, as the header's tags), through every way of reading: a file
// on one thread and on several (whose frames are read later), and a pipe.
// Lines beyond 1 MiB are refused.
TEST(HostileInput, Y4mHeadersOfAnyLengthAndFrameParametersPassThrough)
{
    TempDir dir;
    const std::string header = "YUV4MPEG2 W16 H8 F25:1 Ip A1:1 C420jpeg X" + std::string(5000, 'h');
    const std::string lines[] = {"FRAME Ip XFOO=bar", "FRAME", "FRAME Ib  XA=1\r", "FRAME X" + std::string(70000, 'f')};
    // What must come out for each line sent: the same, but for the third, whose double space
    // becomes one and whose carriage return is dropped.
    const std::string kept[] = {"FRAME Ip XFOO=bar", "FRAME", "FRAME Ib XA=1", "FRAME X" + std::string(70000, 'f')};
    std::string clip = header + "\n";
    for (const std::string& line : lines)
        clip += Y4mFrame(16, 8, true, line + "\n");
    std::ofstream(dir / "in.y4m", std::ios::binary) << clip;
    const struct {
        const char* label;
        std::string command;
    } runs[] = {
        {"a file", "-q " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m")},
        {"a file on four threads", "-q --threads=4 " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m")},
        {"a pipe", "-q - - < " + Quote(dir / "in.y4m") + " > " + Quote(dir / "out.y4m")},
    };
    // 128 luma and 2 * 32 chroma bytes. Frames are skipped by this count and not by looking for
    // the next newline, since a corrected sample may itself have the value 10.
    const std::size_t frameBytes = 16 * 8 + 2 * 8 * 4;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.label);
        const CommandResult result = Autocorrect(run.command);
        ASSERT_EQ(result.status, 0) << result.errors;
        const std::string out = Contents(dir / "out.y4m");
        // at stands on the last byte before the next line: first the newline of the header, then
        // the last sample of each frame. So a FRAME line starts at at + 1, and after the last
        // frame at + 1 must equal the file's size, which rules out missing or extra bytes.
        std::size_t at = out.find('\n');
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.substr(0, at), header);
        for (const std::string& line : kept) {
            const std::size_t end = out.find('\n', at + 1);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(out.substr(at + 1, end - at - 1), line);
            at = end + frameBytes;
        }
        EXPECT_EQ(at + 1, out.size());
    }
    // The filler alone is 1048576 bytes, so the text before it puts each line just over the limit:
    // by 18 bytes for the header and by 7 for the FRAME line.
    const struct {
        const char* label;
        std::string bytes;
        const char* message;
    } refused[] = {
        {"a header beyond 1 MiB", "YUV4MPEG2 W16 H8 X" + std::string(1 << 20, 'a') + "\n" + Y4mFrame(16, 8, true),
            "Y4M header longer than 1048576 bytes"},
        {"a FRAME line beyond 1 MiB",
            header + "\n" + Y4mFrame(16, 8, true, "FRAME X" + std::string(1 << 20, 'b') + "\n"),
            "FRAME line longer than 1048576 bytes"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        std::ofstream(dir / "long.y4m", std::ios::binary) << c.bytes;
        const CommandResult run = Autocorrect("-q " + Quote(dir / "long.y4m") + " " + Quote(dir / "long-out.y4m"));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "long-out.y4m"));
    }
}

// A stream of a header and no frame (a producer that died): an error, and
// nothing written, to a file (an old one kept) or a pipe.
TEST(HostileInput, AY4mHeaderWithoutAFrameWritesNothing)
{
    TempDir dir;
    std::ofstream(dir / "empty.y4m", std::ios::binary) << "YUV4MPEG2 W16 H8 F25:1 C420jpeg\n";
    const struct {
        const char* label;
        std::string command;
    } runs[] = {
        {"to a file", Quote(dir / "empty.y4m") + " " + Quote(dir / "old.y4m")},
        {"to a PNG", Quote(dir / "empty.y4m") + " " + Quote(dir / "old.png")},
        {"from a pipe to a pipe", "- - < " + Quote(dir / "empty.y4m") + " > " + Quote(dir / "piped")},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.label);
        std::ofstream(dir / "old.y4m", std::ios::binary) << "the old file";
        std::ofstream(dir / "old.png", std::ios::binary) << "the old file";
        const CommandResult result = Autocorrect("-q " + run.command);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find(": the input holds no frame\n"), std::string::npos) << result.errors;
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_EQ(Contents(dir / "old.y4m"), "the old file");
        EXPECT_EQ(Contents(dir / "old.png"), "the old file");
        // The shell creates the redirect's target before the program starts, so the file exists
        // after the piped run even though it must hold nothing. The earlier runs don't name it.
        if (std::filesystem::exists(dir / "piped")) {
            EXPECT_EQ(Contents(dir / "piped"), "");
        }
    }
}

// Interlaced frames are corrected as pictures, with one line saying so;
// progressive and unknown say nothing.
TEST(HostileInput, InterlacedStreamsAreCorrectedWithAWarning)
{
    TempDir dir;
    const struct {
        const char* tag;
        const char* warning; // none: nothing on standard error
    } cases[] = {
        {"It", "interlaced (top field first)"},
        {"Ib", "interlaced (bottom field first)"},
        {"Im", "interlaced (mixed)"},
        {"Ip", nullptr},
        {"I?", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Two frames, so that a warning given for each frame would show as two lines and fail the
        // count below. The empty tag leaves two spaces in a row in the header, which must be read
        // as well.
        std::ofstream(dir / "in.y4m", std::ios::binary)
            << "YUV4MPEG2 W16 H8 F25:1 " << c.tag << " C420jpeg\n"
            << Y4mFrame(16, 8, true, "FRAME\n") << Y4mFrame(16, 8, true, "FRAME\n");
        const CommandResult run = Autocorrect("-q " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"));
        EXPECT_EQ(run.status, 0) << run.errors;
        if (c.warning) {
            EXPECT_EQ(run.errors.rfind("autocorrect: " + (dir / "in.y4m") + ": " + c.warning, 0), 0u) << run.errors;
            EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        } else {
            EXPECT_EQ(run.errors, "");
        }
    }
}

TEST(HostileInput, ASlowPipeDeliveringOneByteAtATime)
{
    REQUIRE_PROGRAM("ffmpeg");
    TempDir dir;
    const std::string input = dir / "in.y4m";
    ASSERT_EQ(
        Shell("ffmpeg -v error -f lavfi -i testsrc2=size=32x16:rate=25 -frames:v 3 -pix_fmt yuv420p " + Quote(input))
            .status,
        0);
    const CommandResult direct = Autocorrect("-q --md5 " + Quote(input) + " " + Quote(dir / "direct.y4m"));
    ASSERT_EQ(direct.status, 0);

    std::string bytes;
    {
        std::ifstream in(input, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string command
        = Quote(AUTOCORRECT_BINARY) + " -q --md5 - " + Quote(dir / "slow.y4m") + " > " + Quote(dir / "slow.md5");
    std::FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    for (const char byte : bytes) {
        std::fputc(byte, pipe);
        std::fflush(pipe);
        // byte is a reference into the string, so the difference of addresses is its index. The
        // first 200 bytes are each followed by a pause of at least 200 microseconds, 40 ms in all,
        // which lets the reader meet partial input. The rest are flushed one at a time without a
        // pause, or the test would lengthen with the clip.
        if (&byte - bytes.data() < 200)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // pclose ends the input and waits for the program, so the digests are complete before they're
    // read.
    EXPECT_EQ(pclose(pipe), 0);
    std::ifstream slow(dir / "slow.md5");
    const std::string digests((std::istreambuf_iterator<char>(slow)), {});
    EXPECT_EQ(digests, direct.output);
}

TEST(HostileInput, PaletteWithTransparencyAndGamma)
{
    TempDir dir;
    const std::string input = dir / "palette.png";
    WritePalettePng(input);
    const CommandResult run = Autocorrect("-q " + Quote(input) + " " + Quote(dir / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    const Picture in = ReadFile(input);
    const Picture out = ReadFile(dir / "out.png");
    EXPECT_EQ(in.info.model, ColorModel::Rgb);
    ASSERT_TRUE(out.info.hasAlpha);
    EXPECT_EQ(out.frames[0].extra[0].samples, in.frames[0].extra[0].samples);
    EXPECT_EQ(in.frames[0].extra[0].samples[1], 0); // the transparent entry
    EXPECT_TRUE(out.info.png.hasGamma);
    EXPECT_EQ(out.info.png.gamma, 45455u);
}

} // namespace
} // namespace autocorrect::testing
