// The readers and writers in memory: deep Y4M and PNG at their own depth,
// PNG chunks and JPEG segments kept, conversions between the formats, and
// the corrections of deep samples against the 8-bit ones.
#include "Harness.h"

#include "base/ColorMath.h"
#include "base/Kernels.h"
#include "base/Md5.h"
#include "correct/Correction.h"
#include "io/FormatIO.h"
#include "io/PngDeflate.h"
#include "scene/DemoScene.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

namespace autocorrect::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

struct Read {
    StreamInfo info;
    std::vector<Frame> frames;
};

Read ReadBytes(const Bytes& bytes, JpegDecoding decoding = JpegDecoding::Rgb)
{
    MemorySource source(bytes.data(), bytes.size());
    Reader reader(source);
    const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    const auto frames = jpeg ? OpenJpegReader(reader, ReaderLimits {}, decoding) : OpenReader(reader, ReaderLimits {});
    Read read;
    read.info = frames->Info();
    Frame frame;
    while (frames->ReadFrame(frame))
        read.frames.push_back(frame);
    return read;
}

Bytes WriteBytes(
    FileFormat format, const StreamInfo& info, const std::vector<Frame>& frames, const WriterOptions& options = {})
{
    MemorySink sink;
    const auto writer = OpenWriter(format, sink, info, options);
    for (const Frame& frame : frames)
        writer->WriteFrame(frame);
    return sink.bytes;
}

std::string ErrorOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const FormatError& e) {
        return e.message;
    }
    return "";
}

// --- Y4M from 9 to 16 bits -------------------------------------------------

struct DeepLayout {
    const char* tag;
    Subsampling subsampling;
    unsigned int depth;
};

const DeepLayout kDeepLayouts[] = {
    {"C420p10", Subsampling::S420, 10},
    {"C422p10", Subsampling::S422, 10},
    {"C444p10", Subsampling::S444, 10},
    {"C420p12", Subsampling::S420, 12},
    {"C444p12", Subsampling::S444, 12},
    {"C420p16", Subsampling::S420, 16},
    {"C444p16", Subsampling::S444, 16},
    {"Cmono16", Subsampling::Mono, 16},
    {"C420p9", Subsampling::S420, 9},
    {"C422p12", Subsampling::S422, 12},
    {"C422p14", Subsampling::S422, 14},
    {"Cmono10", Subsampling::Mono, 10},
    {"Cmono12", Subsampling::Mono, 12},
};

// Little-endian words of random samples (0 and the largest among them).
std::string DeepPlane(std::size_t count, unsigned int depth, std::mt19937& random)
{
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = i == 0 ? 0 : (i == 1 ? MaxSample(depth) : random() & MaxSample(depth));
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    }
    return bytes;
}

TEST(DeepY4m, EveryLayoutIsReadAndWrittenAtItsDepth)
{
    std::mt19937 random(7);
    constexpr unsigned int kWidth = 7;
    constexpr unsigned int kHeight = 5;
    for (const DeepLayout& layout : kDeepLayouts) {
        SCOPED_TRACE(layout.tag);
        const std::string header
            = std::string("YUV4MPEG2 W7 H5 F25:1 Ip A1:1 ") + layout.tag + " XCOLORRANGE=LIMITED\n";
        const std::size_t luma = kWidth * kHeight;
        const std::size_t chroma = layout.subsampling == Subsampling::Mono
            ? 0
            : std::size_t {ChromaWidth(layout.subsampling, kWidth)} * ChromaHeight(layout.subsampling, kHeight);
        std::string stream = header;
        std::vector<std::string> payloads;
        for (int f = 0; f < 2; ++f) {
            std::string payload = DeepPlane(luma, layout.depth, random);
            for (std::size_t c = 0; c < (chroma ? 2 : 0); ++c)
                payload += DeepPlane(chroma, layout.depth, random);
            payloads.push_back(payload);
            stream += "FRAME\n" + payload;
        }
        const Read read = ReadBytes(ToBytes(stream));
        EXPECT_EQ(read.info.depth, layout.depth);
        EXPECT_EQ(read.info.subsampling, layout.subsampling);
        ASSERT_EQ(read.frames.size(), 2u);
        const Frame& frame = read.frames[0];
        ASSERT_TRUE(frame.IsWide());
        ASSERT_EQ(frame.wide.size(), chroma ? 3u : 1u);
        EXPECT_EQ(frame.wide[0].samples[1], MaxSample(layout.depth));
        for (std::size_t p = 0; p < frame.wide.size(); ++p)
            for (std::size_t i = 0; i < frame.wide[p].samples.size(); ++i)
                ASSERT_EQ(frame.planes[p].samples[i], frame.wide[p].samples[i] >> (layout.depth - 8)) << p << " " << i;

        // Written back as read, word for word, and digested as written.
        MemorySink sink;
        const auto writer = OpenWriter(FileFormat::Y4m, sink, read.info);
        Md5 digest;
        writer->WriteFrame(read.frames[0], &digest);
        writer->WriteFrame(read.frames[1]);
        EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), stream);
        Md5 expected;
        expected.Update(payloads[0].data(), payloads[0].size());
        EXPECT_EQ(digest.HexDigest(), expected.HexDigest());
    }
}

TEST(DeepY4m, WordsBeyondTheDepthAreItsLargestSample)
{
    const std::string stream = "YUV4MPEG2 W2 H1 Cmono10\nFRAME\n" + std::string("\xff\xff\x00\x04", 4);
    const Read read = ReadBytes(ToBytes(stream));
    ASSERT_EQ(read.frames.size(), 1u);
    EXPECT_EQ(read.frames[0].wide[0].samples, (std::vector<std::uint16_t> {1023, 1023}));
    EXPECT_EQ(read.frames[0].planes[0].samples, (std::vector<std::uint8_t> {255, 255}));
}

TEST(DeepY4m, TagsOutsideTheDepthsAreRefused)
{
    for (const char* tag : {"C420p8", "C420p17", "C420p010", "C444alphap10", "Cmono8", "C420p"}) {
        SCOPED_TRACE(tag);
        const std::string stream = std::string("YUV4MPEG2 W2 H2 ") + tag + "\n";
        EXPECT_NE(ErrorOf([&] { ReadBytes(ToBytes(stream)); }).find(std::string("unsupported chroma format ") + tag),
            std::string::npos);
    }
}

// --- PNG at 16 bits, and its chunks -----------------------------------------

struct PngKind {
    const char* label;
    int colorType;
    std::size_t channels;
};

const PngKind kPngKinds[] = {
    {"grey", PNG_COLOR_TYPE_GRAY, 1},
    {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2},
    {"RGB", PNG_COLOR_TYPE_RGB, 3},
    {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 4},
};

void AppendToBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void NoFlush(png_structp) { }

// A PNG written by libpng: rows of big-endian words at 16 bits, bytes at 8,
// with what extra sets up before the image data and after adds after it.
Bytes LibpngImage(unsigned int width, unsigned int height, int depth, int colorType,
    const std::vector<std::uint16_t>& samples, const std::function<void(png_structp, png_infop)>& extra = {},
    const std::function<void(png_structp, png_infop)>& after = {})
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendToBytes, NoFlush);
    png_set_IHDR(png, info, width, height, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    if (extra)
        extra(png, info);
    png_write_info(png, info);
    const std::size_t perRow = samples.size() / height;
    std::vector<png_byte> row(perRow * (depth == 16 ? 2 : 1));
    for (unsigned int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t v = samples[y * perRow + i];
            if (depth == 16) {
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v & 0xFF);
            } else {
                row[i] = static_cast<png_byte>(v);
            }
        }
        png_write_row(png, row.data());
    }
    if (after)
        after(png, info);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct PngRead {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    std::vector<std::uint16_t> samples; // interleaved
    std::vector<std::string> chunks; // chunk types in file order
};

void ReadFromBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* in = static_cast<std::pair<const Bytes*, std::size_t>*>(png_get_io_ptr(png));
    std::memcpy(data, in->first->data() + in->second, size);
    in->second += size;
}

// The chunk types of a PNG file, in order.
std::vector<std::string> ChunkTypes(const Bytes& bytes)
{
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = std::uint32_t {bytes[at]} << 24 | std::uint32_t {bytes[at + 1]} << 16
            | std::uint32_t {bytes[at + 2]} << 8 | bytes[at + 3];
        types.emplace_back(
            bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += 12 + length;
    }
    return types;
}

// Reads a PNG with libpng, leaving the info for inspect.
PngRead LibpngRead(const Bytes& bytes, const std::function<void(png_structp, png_infop)>& inspect = {})
{
    PngRead read;
    std::pair<const Bytes*, std::size_t> in {&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &in, ReadFromBytes);
    png_read_info(png, info);
    read.width = png_get_image_width(png, info);
    read.height = png_get_image_height(png, info);
    read.depth = png_get_bit_depth(png, info);
    read.colorType = png_get_color_type(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> row(rowBytes);
    for (png_uint_32 y = 0; y < read.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (read.depth == 16)
            for (std::size_t i = 0; i < rowBytes; i += 2)
                read.samples.push_back(static_cast<std::uint16_t>(row[i] << 8 | row[i + 1]));
        else
            read.samples.insert(read.samples.end(), row.begin(), row.end());
    }
    png_read_end(png, info);
    if (inspect)
        inspect(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    read.chunks = ChunkTypes(bytes);
    return read;
}

TEST(DeepPng, SixteenBitKindsKeepTheirDepth)
{
    std::mt19937 random(3);
    for (const PngKind& kind : kPngKinds) {
        SCOPED_TRACE(kind.label);
        std::vector<std::uint16_t> samples(5 * 3 * kind.channels);
        for (std::uint16_t& v : samples)
            v = static_cast<std::uint16_t>(random());
        samples[0] = 65535;
        const Read read = ReadBytes(LibpngImage(5, 3, 16, kind.colorType, samples));
        EXPECT_EQ(read.info.depth, 16u);
        ASSERT_EQ(read.frames.size(), 1u);
        const Frame& frame = read.frames[0];
        ASSERT_TRUE(frame.IsWide());
        const std::size_t colour = frame.wide.size();
        EXPECT_EQ(colour + frame.wideExtra.size(), kind.channels);
        for (std::size_t i = 0; i < 15; ++i)
            for (std::size_t c = 0; c < kind.channels; ++c) {
                const std::uint16_t v = c < colour ? frame.wide[c].samples[i] : frame.wideExtra[0].samples[i];
                const std::uint8_t top = c < colour ? frame.planes[c].samples[i] : frame.extra[0].samples[i];
                ASSERT_EQ(v, samples[i * kind.channels + c]) << i << " " << c;
                ASSERT_EQ(top, v >> 8);
            }

        const PngRead written = LibpngRead(WriteBytes(FileFormat::Png, read.info, read.frames));
        EXPECT_EQ(written.depth, 16);
        EXPECT_EQ(written.colorType, kind.colorType);
        EXPECT_EQ(written.samples, samples);
    }
}

// The chunks a PNG may hold beside its pixels, before and after the image
// data, and a PNG output's copy of them.
TEST(PngMetadata, ChunksPassToAPngOutput)
{
    const png_uint_16 kBackground = 4660;
    const png_byte kExif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 18, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    const auto chunks = [&](png_structp png, png_infop info) {
        png_set_gAMA_fixed(png, info, 45455);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
        png_color_16 background {};
        background.gray = kBackground;
        png_set_bKGD(png, info, &background);
        png_time time {2021, 6, 15, 12, 30, 45};
        png_set_tIME(png, info, &time);
        png_text texts[3] = {};
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[0].key = const_cast<png_charp>("Title");
        texts[0].text = const_cast<png_charp>("a grey ramp");
        texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        texts[1].key = const_cast<png_charp>("Comment");
        texts[1].text = const_cast<png_charp>("compressed words, compressed words, compressed words");
        texts[2].compression = PNG_ITXT_COMPRESSION_NONE;
        texts[2].key = const_cast<png_charp>("Description");
        texts[2].text = const_cast<png_charp>("Graurampe");
        texts[2].lang = const_cast<png_charp>("de");
        texts[2].lang_key = const_cast<png_charp>("Beschreibung");
        png_set_text(png, info, texts, 3);
        png_set_eXIf_1(png, info, sizeof kExif, const_cast<png_bytep>(kExif));
    };
    const auto late = [](png_structp png, png_infop info) {
        png_text text {};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("Software");
        text.text = const_cast<png_charp>("written after the image data");
        png_set_text(png, info, &text, 1);
    };
    std::vector<std::uint16_t> samples(4 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(i * 9000);
    const Bytes input = LibpngImage(4, 2, 16, PNG_COLOR_TYPE_GRAY, samples, chunks, late);
    const Read read = ReadBytes(input);
    const Bytes output = WriteBytes(FileFormat::Png, read.info, read.frames);

    LibpngRead(output, [&](png_structp png, png_infop info) {
        png_fixed_point gamma = 0;
        EXPECT_TRUE(png_get_gAMA_fixed(png, info, &gamma));
        EXPECT_EQ(gamma, 45455);
        png_fixed_point c[8] = {};
        ASSERT_TRUE(png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]));
        EXPECT_EQ(std::vector<png_fixed_point>(c, c + 8),
            (std::vector<png_fixed_point> {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}));
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        EXPECT_TRUE(png_get_pHYs(png, info, &x, &y, &unit));
        EXPECT_EQ(x, 3780u);
        png_color_16p background = nullptr;
        ASSERT_TRUE(png_get_bKGD(png, info, &background));
        EXPECT_EQ(background->gray, kBackground);
        png_timep time = nullptr;
        ASSERT_TRUE(png_get_tIME(png, info, &time));
        EXPECT_EQ(time->year, 2021);
        EXPECT_EQ(time->second, 45);
        png_textp texts = nullptr;
        const int count = png_get_text(png, info, &texts, nullptr);
        ASSERT_EQ(count, 4);
        const struct {
            const char* key;
            const char* text;
            int compression;
        } expected[] = {{"Title", "a grey ramp", PNG_TEXT_COMPRESSION_NONE},
            {"Comment", "compressed words, compressed words, compressed words", PNG_TEXT_COMPRESSION_zTXt},
            {"Description", "Graurampe", PNG_ITXT_COMPRESSION_NONE},
            {"Software", "written after the image data", PNG_TEXT_COMPRESSION_NONE}};
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(expected[i].key);
            EXPECT_STREQ(texts[i].key, expected[i].key);
            EXPECT_STREQ(texts[i].text, expected[i].text);
            EXPECT_EQ(texts[i].compression, expected[i].compression);
        }
        EXPECT_STREQ(texts[2].lang, "de");
        EXPECT_STREQ(texts[2].lang_key, "Beschreibung");
        png_bytep exif = nullptr;
        png_uint_32 exifLength = 0;
        ASSERT_TRUE(png_get_eXIf_1(png, info, &exifLength, &exif));
        EXPECT_EQ(Bytes(exif, exif + exifLength), Bytes(std::begin(kExif), std::end(kExif)));
    });
    // Every chunk before the image data, each once.
    const std::vector<std::string> types = ChunkTypes(output);
    const auto idat = std::find(types.begin(), types.end(), "IDAT");
    EXPECT_EQ(std::count(types.begin(), types.end(), "eXIf"), 1);
    for (const char* type : {"gAMA", "cHRM", "pHYs", "bKGD", "tIME", "tEXt", "zTXt", "iTXt", "eXIf"})
        EXPECT_LT(std::find(types.begin(), types.end(), type), idat) << type;
}

// A palette's background index becomes the colour of that entry, as the
// output is R'G'B'.
TEST(PngMetadata, PaletteBackgroundBecomesItsColour)
{
    const auto palette = [](png_structp png, png_infop info) {
        png_color colours[2] = {{10, 20, 30}, {200, 100, 50}};
        png_set_PLTE(png, info, colours, 2);
        png_color_16 background {};
        background.index = 1;
        png_set_bKGD(png, info, &background);
    };
    const Read read = ReadBytes(LibpngImage(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, palette));
    LibpngRead(WriteBytes(FileFormat::Png, read.info, read.frames), [](png_structp png, png_infop info) {
        png_color_16p background = nullptr;
        ASSERT_TRUE(png_get_bKGD(png, info, &background));
        EXPECT_EQ(background->red, 200);
        EXPECT_EQ(background->green, 100);
        EXPECT_EQ(background->blue, 50);
    });
}

// --- Between the formats ----------------------------------------------------

Frame GreyAlphaPicture()
{
    Frame frame;
    frame.model = ColorModel::Grey;
    frame.width = 6;
    frame.height = 4;
    frame.coding = {YCbCrStandard::Bt601, true};
    frame.planes = {Plane(6, 4)};
    for (std::size_t i = 0; i < 24; ++i)
        frame.planes[0].samples[i] = static_cast<std::uint8_t>(i * 10);
    frame.extra = {AlphaRamp(6, 4)};
    return frame;
}

TEST(FormatConversions, AlphaIsKeptOrTheWriterRefusedNamingDropAlpha)
{
    // 8-bit grey and alpha: 4:4:4 with alpha, the grey as neutral Y'CbCr.
    const Read grey = ReadBytes(WriteBytes(FileFormat::Png, StreamInfo {}, {GreyAlphaPicture()}));
    const Bytes y4m = WriteBytes(FileFormat::Y4m, grey.info, grey.frames);
    EXPECT_NE(std::string(y4m.begin(), y4m.end()).find(" C444alpha "), std::string::npos);
    const Read back = ReadBytes(y4m);
    ASSERT_EQ(back.frames.size(), 1u);
    ASSERT_EQ(back.frames[0].extra.size(), 1u);
    EXPECT_EQ(back.frames[0].extra[0].samples, AlphaRamp(6, 4).samples);
    EXPECT_EQ(ConvertToRgb(back.frames[0]).planes[0].samples, GreyAlphaPicture().planes[0].samples);

    // Deeper with alpha: Y4M and JPEG refuse unless told to drop it.
    const Frame deep = AtDepth(GreyAlphaPicture(), 16);
    const Read deepRead = ReadBytes(WriteBytes(FileFormat::Png,
        [] {
            StreamInfo info;
            info.depth = 16;
            return info;
        }(),
        {deep}));
    ASSERT_EQ(deepRead.info.depth, 16u);
    ASSERT_TRUE(deepRead.info.hasAlpha);
    WriterOptions drop;
    drop.dropAlpha = true;
    for (const FileFormat format : {FileFormat::Y4m, FileFormat::Jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        EXPECT_NE(ErrorOf([&] { WriteBytes(format, deepRead.info, deepRead.frames); }).find("--drop-alpha"),
            std::string::npos);
        const Read dropped = ReadBytes(WriteBytes(format, deepRead.info, deepRead.frames, drop));
        ASSERT_EQ(dropped.frames.size(), 1u);
        EXPECT_TRUE(dropped.frames[0].extra.empty());
    }
    const Bytes mono16 = WriteBytes(FileFormat::Y4m, deepRead.info, deepRead.frames, drop);
    EXPECT_NE(std::string(mono16.begin(), mono16.end()).find(" Cmono16 XCOLORRANGE=FULL\n"), std::string::npos);
}

// Deep pictures change format at their depth: 16-bit PNG to 16-bit Y4M and
// back, 10-bit Y4M to 16-bit PNG; a JPEG takes them rounded to 8 bits.
TEST(FormatConversions, DeepSamplesKeepTheirPrecisionAcrossFormats)
{
    const Frame scene = DamageDemoScene(RenderDemoScene(33, 17));
    StreamInfo deepPng;
    deepPng.depth = 16;
    const Read png = ReadBytes(WriteBytes(FileFormat::Png, deepPng, {AtDepth(scene, 16)}));
    ASSERT_TRUE(png.frames.at(0).IsWide());

    const Bytes y4m = WriteBytes(FileFormat::Y4m, png.info, png.frames);
    EXPECT_NE(std::string(y4m.begin(), y4m.end()).find(" C444p16 XCOLORRANGE=FULL\n"), std::string::npos);
    const Read video = ReadBytes(y4m);
    ASSERT_EQ(video.info.depth, 16u);
    const Read again = ReadBytes(WriteBytes(FileFormat::Png, video.info, video.frames));
    ASSERT_EQ(again.info.depth, 16u);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < png.frames[0].wide[c].samples.size(); ++i)
            ASSERT_NEAR(again.frames[0].wide[c].samples[i], png.frames[0].wide[c].samples[i], 3) << c << " " << i;

    // 10-bit video to a 16-bit PNG, as 8-bit video would convert, finer.
    Frame ten = AtDepth(ConvertToYCbCr(scene, {YCbCrStandard::Bt601, false}, Subsampling::S420), 10);
    StreamInfo tenInfo;
    tenInfo.format = FileFormat::Y4m;
    tenInfo.width = ten.width;
    tenInfo.height = ten.height;
    tenInfo.model = ColorModel::YCbCr;
    tenInfo.subsampling = Subsampling::S420;
    tenInfo.fullRange = false;
    tenInfo.depth = 10;
    tenInfo.y4mTags = {"W33", "H17", "C420p10"};
    const Read tenPng = ReadBytes(WriteBytes(FileFormat::Png, tenInfo, {ten}));
    ASSERT_EQ(tenPng.info.depth, 16u);
    const Frame eight = ConvertToRgb(ConvertToYCbCr(scene, {YCbCrStandard::Bt601, false}, Subsampling::S420));
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < eight.planes[c].samples.size(); ++i)
            ASSERT_NEAR(tenPng.frames[0].wide[c].samples[i] / 257.0, eight.planes[c].samples[i], 0.51);

    // To JPEG: rounded, not cut to the top bits.
    Frame bright = AtDepth(scene, 16);
    for (WidePlane& plane : bright.wide)
        std::fill(plane.samples.begin(), plane.samples.end(), std::uint16_t {200 * 257 + 100});
    SetTopBits(bright);
    const Read jpeg = ReadBytes(WriteBytes(FileFormat::Jpeg, png.info, {bright}));
    EXPECT_EQ(jpeg.frames.at(0).planes[0].samples[0], 200); // the top bits would be 201
}

// --- JPEG ------------------------------------------------------------------

StreamInfo JpegStream(Subsampling subsampling, std::vector<JpegMarker> markers = {})
{
    StreamInfo info;
    info.format = FileFormat::Jpeg;
    info.model = ColorModel::Rgb;
    info.subsampling = subsampling;
    info.jpeg.markers = std::move(markers);
    info.jpeg.jfif = true;
    info.jpeg.densityUnit = 1;
    info.jpeg.xDensity = 300;
    info.jpeg.yDensity = 300;
    return info;
}

JpegMarker Marker(int code, const std::string& signature, std::size_t size, std::uint8_t seed)
{
    JpegMarker marker;
    marker.code = code;
    marker.data.assign(signature.begin(), signature.end());
    for (std::size_t i = 0; i < size; ++i)
        marker.data.push_back(static_cast<std::uint8_t>(seed + i * 13));
    return marker;
}

TEST(Jpeg, SubsamplingProgressionAndSegmentsPassThrough)
{
    const Frame scene = DamageDemoScene(RenderDemoScene(61, 37));
    const std::vector<JpegMarker> markers = {
        Marker(0xE1, std::string("Exif\0\0", 6), 500, 1),
        Marker(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), 300, 2),
        Marker(0xE2, std::string("ICC_PROFILE\0\x01\x02", 14), 65519, 3),
        Marker(0xE2, std::string("ICC_PROFILE\0\x02\x02", 14), 1000, 4),
        Marker(0xED, "Photoshop 3.0", 40, 5),
        Marker(0xFE, "a comment", 0, 6),
    };
    for (const Subsampling subsampling : {Subsampling::S420, Subsampling::S422, Subsampling::S444}) {
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(subsampling)) + (progressive ? " progressive" : ""));
            StreamInfo info = JpegStream(subsampling, markers);
            info.jpeg.progressive = progressive;
            const Read read = ReadBytes(WriteBytes(FileFormat::Jpeg, info, {scene}));
            EXPECT_EQ(read.info.subsampling, subsampling);
            EXPECT_EQ(read.info.jpeg.progressive, progressive);
            EXPECT_EQ(read.info.jpeg.densityUnit, 1);
            EXPECT_EQ(read.info.jpeg.xDensity, 300u);
            ASSERT_EQ(read.info.jpeg.markers.size(), markers.size());
            for (std::size_t m = 0; m < markers.size(); ++m) {
                EXPECT_EQ(read.info.jpeg.markers[m].code, markers[m].code) << m;
                EXPECT_EQ(read.info.jpeg.markers[m].data, markers[m].data) << m;
            }
            ASSERT_EQ(read.frames.size(), 1u);
            EXPECT_EQ(read.frames[0].model, ColorModel::Rgb);
            EXPECT_LT(Mad(read.frames[0], scene), subsampling == Subsampling::S444 ? 2.5 : 4.0);
            const PortableMetadata metadata = MetadataOf(read.info);
            EXPECT_EQ(metadata.icc.size(), 65519u + 1000);
            EXPECT_EQ(metadata.exif.size(), 500u);
            EXPECT_EQ(metadata.xmp.size(), 300u);
        }
    }
    // The writer's own choice for pictures without subsampling: 4:4:4 from
    // quality 90 up, 4:2:0 below; an explicit choice wins.
    const struct {
        int quality;
        std::optional<Subsampling> asked;
        Subsampling expected;
    } choices[] = {{92, std::nullopt, Subsampling::S444}, {89, std::nullopt, Subsampling::S420},
        {95, Subsampling::S422, Subsampling::S422}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.quality);
        WriterOptions options;
        options.quality = choice.quality;
        options.subsampling = choice.asked;
        EXPECT_EQ(
            ReadBytes(WriteBytes(FileFormat::Jpeg, StreamInfo {}, {scene}, options)).info.subsampling, choice.expected);
    }
}

// An RGB display profile of size bytes as libpng checks it (ICC.1: a
// 128-byte header, then a tag table): one private tag holding the rest.
std::vector<png_byte> TestProfile(std::uint32_t size)
{
    std::vector<png_byte> icc(size);
    const auto put = [&icc](std::size_t at, const char* text) { std::memcpy(icc.data() + at, text, 4); };
    const auto put32 = [&icc](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            icc[at + static_cast<std::size_t>(k)] = static_cast<png_byte>(v >> (24 - 8 * k));
    };
    put32(0, size);
    put32(8, 0x02100000); // version 2.1
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put32(68, 0x0000F6D6); // the D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);
    put(132, "zzzz");
    put32(136, 144);
    put32(140, size - 144);
    for (std::size_t i = 144; i < icc.size(); ++i)
        icc[i] = static_cast<png_byte>(i * 31 + i / 977);
    return icc;
}

// EXIF, ICC (in chunks of 65519 bytes) and XMP from a PNG to a JPEG and
// back.
TEST(Jpeg, MetadataCrossesFormats)
{
    const std::vector<png_byte> icc = TestProfile(150000);
    const auto size = static_cast<std::uint32_t>(icc.size());
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>a packet</x:xmpmeta>";
    const png_byte exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    const auto chunks = [&](png_structp png, png_infop info) {
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), size);
        png_set_eXIf_1(png, info, sizeof exif, const_cast<png_bytep>(exif));
        png_text text {};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("XML:com.adobe.xmp");
        text.text = const_cast<png_charp>(xmp.c_str());
        text.lang = const_cast<png_charp>("");
        text.lang_key = const_cast<png_charp>("");
        png_set_text(png, info, &text, 1);
    };
    const Read png = ReadBytes(LibpngImage(3, 2, 8, PNG_COLOR_TYPE_RGB, std::vector<std::uint16_t>(18, 90), chunks));
    const Read jpeg = ReadBytes(WriteBytes(FileFormat::Jpeg, png.info, png.frames));
    std::size_t iccSegments = 0;
    for (const JpegMarker& marker : jpeg.info.jpeg.markers)
        iccSegments += marker.code == 0xE2;
    EXPECT_EQ(iccSegments, 3u);
    const Read pngAgain = ReadBytes(WriteBytes(FileFormat::Png, jpeg.info, jpeg.frames));
    for (const Read* read : {&jpeg, &pngAgain}) {
        SCOPED_TRACE(read == &jpeg ? "JPEG" : "PNG again");
        const PortableMetadata metadata = MetadataOf(read->info);
        EXPECT_EQ(metadata.icc, Bytes(icc.begin(), icc.end()));
        EXPECT_EQ(metadata.exif, Bytes(std::begin(exif), std::end(exif)));
        EXPECT_EQ(metadata.xmp, xmp);
    }
}

// Both ways of reading a JPEG give the same picture: libjpeg's R'G'B', and
// the planes as coded, converted with chroma interpolated as libjpeg does.
TEST(Jpeg, PlanesAndRgbDecodingAgree)
{
    const Frame scene = DamageDemoScene(RenderDemoScene(64, 48));
    for (const Subsampling subsampling : {Subsampling::S420, Subsampling::S422, Subsampling::S444}) {
        SCOPED_TRACE(static_cast<int>(subsampling));
        const Bytes jpeg = WriteBytes(FileFormat::Jpeg, JpegStream(subsampling), {scene});
        const Frame rgb = ReadBytes(jpeg, JpegDecoding::Rgb).frames.at(0);
        const Frame planes = ReadBytes(jpeg, JpegDecoding::Planes).frames.at(0);
        ASSERT_EQ(planes.model, ColorModel::YCbCr);
        EXPECT_EQ(planes.subsampling, subsampling);
        const Frame converted = ConvertToRgb(UpsampleCentredChroma(planes));
        EXPECT_LT(Mad(converted, rgb), 0.2);
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < rgb.planes[c].samples.size(); ++i)
                ASSERT_LE(std::abs(converted.planes[c].samples[i] - rgb.planes[c].samples[i]), 3) << c << " " << i;
    }
}

// --- Corrections of deep samples -------------------------------------------

struct DeepCase {
    const char* label;
    std::function<Frame(const Frame&)> make; // an 8-bit frame of the kind from an R'G'B' scene
};

const DeepCase kDeepCases[] = {
    {"Y4M 4:2:0",
        [](const Frame& rgb) {
            return ConvertToYCbCr(rgb, {YCbCrStandard::Bt601, false}, Subsampling::S420);
        }},
    {"Y4M 4:2:2 full range",
        [](const Frame& rgb) {
            return ConvertToYCbCr(rgb, {YCbCrStandard::Bt709, true}, Subsampling::S422);
        }},
    {"Y4M mono",
        [](const Frame& rgb) {
            return ConvertToYCbCr(rgb, {YCbCrStandard::Bt601, false}, Subsampling::Mono);
        }},
    {"PNG RGB", [](const Frame& rgb) { return rgb; }},
    {"PNG grey",
        [](const Frame& rgb) {
            Frame grey = rgb;
            grey.model = ColorModel::Grey;
            grey.planes = {LumaOf(rgb, YCbCrStandard::Bt709)};
            return grey;
        }},
};

const char* const kDeepOptions[] = {"defaults", "--levels-planes=all", "--strength=0.5", "--saturation=1.3"};

CorrectionOptions OptionsFor(const std::string& name)
{
    CorrectionOptions options;
    if (name == "--levels-planes=all")
        options.levelsPlanes = LevelsPlanes::All;
    else if (name == "--strength=0.5")
        options.strength = 0.5;
    else if (name == "--saturation=1.3") {
        options.saturation = SaturationMode::Fixed;
        options.gain = 1.3;
    }
    return options;
}

// A deep frame corrected at full precision comes out as the 8-bit frame
// does, to within the 8-bit path's own rounding: the same decisions (the
// same top bits), the same lines. The 8-bit path rounds after each step, and
// later steps scale what earlier ones rounded: half a level after the
// matrix, times the stretch's slope (2 to 2.5 here); half after the table;
// for R'G'B' the chroma rounded to levels and the UV tables' rounding, times
// up to 2 on the way back (B' from Cb in the limited coding): 4 levels at
// most. On average each step alone differs by a quarter to half a level,
// all of them together by up to 0.9 (for R'G'B' with saturation): the
// rounding of the scene's flat areas does not average out (the 8-bit matrix
// alone is 0.3 levels off the exact map on the Y'CbCr scene).
TEST(DeepCorrections, FollowTheEightBitCorrection)
{
    const Frame scene = DamageDemoScene(RenderDemoScene(96, 64));
    for (const DeepCase& kind : kDeepCases) {
        for (const char* option : kDeepOptions) {
            for (const unsigned int depth : {10u, 16u}) {
                SCOPED_TRACE(std::string(kind.label) + " " + option + " " + std::to_string(depth));
                const CorrectionOptions options = OptionsFor(option);
                Frame narrow = kind.make(scene);
                if (narrow.model == ColorModel::Rgb && depth != 16)
                    continue; // PNG holds 16 bits only
                Frame deep = AtDepth(narrow, depth);
                ASSERT_EQ(deep.planes.front().samples, narrow.planes.front().samples);
                const Decisions narrowDecisions = Measure(narrow, options);
                const Decisions deepDecisions = Measure(deep, options);
                ASSERT_EQ(deepDecisions.planeTables, narrowDecisions.planeTables);
                Apply(narrow, narrowDecisions);
                Apply(deep, deepDecisions);
                const double steps = StepsPerLevel(deep.model, depth);
                double sum = 0.0;
                std::size_t count = 0;
                for (std::size_t p = 0; p < deep.wide.size(); ++p)
                    for (std::size_t i = 0; i < deep.wide[p].samples.size(); ++i, ++count) {
                        const double difference
                            = std::abs(deep.wide[p].samples[i] / steps - narrow.planes[p].samples[i]);
                        sum += difference;
                        ASSERT_LE(difference, 4.0) << p << " " << i;
                        ASSERT_EQ(deep.planes[p].samples[i], deep.wide[p].samples[i] >> (depth - 8));
                    }
                EXPECT_LT(sum / double(count), 1.0);
            }
        }
    }
}

// Every table the decisions hold has its line, and the line is the table's
// (to the table's rounding after --strength).
TEST(DeepCorrections, EveryTableHasItsLine)
{
    const Frame scene = DamageDemoScene(RenderDemoScene(96, 64));
    for (const DeepCase& kind : kDeepCases) {
        for (const char* option : kDeepOptions) {
            SCOPED_TRACE(std::string(kind.label) + " " + option);
            const Decisions d = Measure(kind.make(scene), OptionsFor(option));
            bool any = false;
            for (std::size_t p = 0; p < 3; ++p) {
                ASSERT_EQ(d.planeLines[p].has_value(), d.planeTables[p].has_value()) << p;
                if (!d.planeTables[p])
                    continue;
                any = true;
                const kernels::WideTable line = kernels::LineTable(*d.planeLines[p], 1.0, 255);
                for (std::size_t v = 0; v < 256; ++v)
                    ASSERT_LE(std::abs(int(line[v]) - int((*d.planeTables[p])[v])), 1) << p << " " << v;
            }
            EXPECT_TRUE(any);
        }
    }
}

// A smooth ramp stretched: the 8-bit path can give no more levels than the
// ramp had at 8 bits; the deep path keeps the ramp's own.
TEST(DeepCorrections, ARampStretchedKeepsItsLevels)
{
    constexpr unsigned int kWidth = 4096;
    constexpr unsigned int kHeight = 4;
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "Y4M 16-bit 4:4:4" : "PNG 16-bit grey");
        Frame deep;
        deep.model = video ? ColorModel::YCbCr : ColorModel::Grey;
        deep.subsampling = video ? Subsampling::S444 : Subsampling::S444;
        deep.coding = {YCbCrStandard::Bt601, !video};
        deep.width = kWidth;
        deep.height = kHeight;
        deep.depth = 16;
        // A faded ramp over a third of the range (limited video: its legal
        // range's middle), chroma neutral.
        const double low = video ? 80.0 * 256 : 85.0 * 257;
        const double high = video ? 150.0 * 256 : 170.0 * 257;
        deep.wide = {WidePlane(kWidth, kHeight)};
        for (unsigned int y = 0; y < kHeight; ++y)
            for (unsigned int x = 0; x < kWidth; ++x)
                deep.wide[0].Row(y)[x] = RoundToWide(low + (high - low) * x / (kWidth - 1), 65535);
        if (video)
            deep.wide.resize(3, WidePlane(kWidth, kHeight, 128 * 256));
        SetTopBits(deep);
        Frame narrow = deep;
        narrow.depth = 8;
        narrow.wide.clear();
        const Decisions d = Measure(deep, CorrectionOptions {});
        ASSERT_TRUE(d.planeTables[0].has_value());
        Apply(deep, d);
        Apply(narrow, Measure(narrow, CorrectionOptions {}));
        const std::set<std::uint16_t> deepLevels(deep.wide[0].samples.begin(), deep.wide[0].samples.end());
        const std::set<std::uint8_t> narrowLevels(narrow.planes[0].samples.begin(), narrow.planes[0].samples.end());
        EXPECT_GE(deepLevels.size(), 4 * narrowLevels.size()) << deepLevels.size() << " " << narrowLevels.size();
        // Still a ramp, stretched as the 8-bit one is.
        EXPECT_TRUE(std::is_sorted(deep.wide[0].samples.begin(), deep.wide[0].samples.begin() + kWidth));
        EXPECT_GT(*deepLevels.rbegin() - *deepLevels.begin(), 1.2 * (high - low));
    }
}

// --- Kernels of deep samples -----------------------------------------------

std::vector<std::uint16_t> AllSamples(std::uint32_t max)
{
    std::vector<std::uint16_t> samples(std::size_t {max} + 1);
    for (std::uint32_t v = 0; v <= max; ++v)
        samples[v] = static_cast<std::uint16_t>(v);
    return samples;
}

struct Depth {
    const char* label;
    double steps;
    std::uint32_t max;
};

const Depth kDepths[] = {{"Y'CbCr 10-bit", 4.0, 1023}, {"Y'CbCr 16-bit", 256.0, 65535}, {"R'G'B' 16-bit", 257.0, 65535},
    {"8-bit", 1.0, 255}};

TEST(DeepKernels, LineTableMatchesTheReference)
{
    const kernels::Line lines[]
        = {kernels::StretchLine(30, 200, 16, 236, 1.0), kernels::StretchLine(5, 250, 0, 256, 0.35),
            kernels::NeutralLine(1.7, 16, 241, 0.8), kernels::NeutralLine(0.6, 0, 256, 1.0)};
    for (const Depth& depth : kDepths)
        for (const kernels::Line& line : lines) {
            SCOPED_TRACE(std::string(depth.label) + " slope " + std::to_string(line.slope));
            std::vector<std::uint16_t> plain = AllSamples(depth.max);
            kernels::ApplyLineReference(plain.data(), plain.size(), line, depth.steps, depth.max);
            std::vector<std::uint16_t> fast = AllSamples(depth.max);
            kernels::ApplyWideTable(fast.data(), fast.size(), kernels::LineTable(line, depth.steps, depth.max));
            EXPECT_EQ(fast, plain);
            EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end()));
        }
}

TEST(DeepKernels, IdentitiesLeaveEverySampleAlone)
{
    kernels::Table identity {};
    for (std::size_t v = 0; v < 256; ++v)
        identity[v] = static_cast<std::uint8_t>(v);
    for (const Depth& depth : kDepths) {
        SCOPED_TRACE(depth.label);
        const std::vector<std::uint16_t> all = AllSamples(depth.max);
        const kernels::WideTable tables[] = {
            kernels::LineTable(kernels::StretchLine(0, 256, 0, 256, 1.0), depth.steps, depth.max),
            kernels::LineTable(kernels::NeutralLine(1.0, 0, 256, 1.0), depth.steps, depth.max),
            kernels::LineTable(kernels::StretchLine(40, 90, 16, 236, 0.0), depth.steps, depth.max),
            kernels::InterpolatedTable(identity, depth.steps, depth.max),
        };
        for (const kernels::WideTable& table : tables)
            EXPECT_EQ(table, all);

        // Gain 1 leaves the chroma pairs of the legal range; the identity
        // matrices leave every sample.
        std::vector<std::uint16_t> u;
        std::vector<std::uint16_t> v;
        for (std::uint32_t a = 16; a <= 240; a += 7)
            for (std::uint32_t b = 16; b <= 240; b += 5) {
                u.push_back(static_cast<std::uint16_t>(std::lround(a * depth.steps)));
                v.push_back(static_cast<std::uint16_t>(std::lround(b * depth.steps)));
            }
        std::vector<std::uint16_t> uOut = u;
        std::vector<std::uint16_t> vOut = v;
        kernels::ApplyGainWide(uOut.data(), vOut.data(), u.size(), nullptr, nullptr, 1.0, depth.steps, depth.max);
        EXPECT_EQ(uOut, u);
        EXPECT_EQ(vOut, v);

        const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        std::vector<std::uint16_t> r = all;
        std::vector<std::uint16_t> g(all.rbegin(), all.rend());
        std::vector<std::uint16_t> b = all;
        std::rotate(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 3), b.end());
        const std::vector<std::uint16_t> rIn = r, gIn = g, bIn = b;
        kernels::AffineRgbRowWide(unit, r.data(), g.data(), b.data(), r.size(), depth.max);
        const double toChroma[3][4] = {{0.2, 0.7, 0.1, 16}, {-0.1, -0.3, 0.4, 128}, {0.4, -0.35, -0.05, 128}};
        kernels::SaturateRgbRowWide(
            toChroma, unit, 1.0, depth.steps, depth.max, r.data(), g.data(), b.data(), r.size());
        EXPECT_EQ(r, rIn);
        EXPECT_EQ(g, gIn);
        EXPECT_EQ(b, bIn);

        const kernels::WideYCbCrMap map {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
        std::vector<std::uint16_t> luma = all;
        std::vector<std::uint16_t> cb(all.size() / 2);
        std::vector<std::uint16_t> cr(all.size() / 2);
        for (std::size_t i = 0; i < cb.size(); ++i) {
            cb[i] = all[2 * i];
            cr[i] = all[all.size() - 1 - 2 * i];
        }
        const std::vector<std::uint16_t> cbIn = cb, crIn = cr;
        std::vector<double> share(luma.size());
        kernels::AffineChromaRowWide(map, luma.data(), luma.data(), static_cast<unsigned int>(luma.size()), 2,
            cb.data(), cr.data(), cb.data(), cr.data(), share.data(), static_cast<unsigned int>(cb.size()), depth.max);
        kernels::AffineLumaRowWide(
            luma.data(), share.data(), 1.0, luma.data(), static_cast<unsigned int>(luma.size()), depth.max);
        EXPECT_EQ(luma, all);
        EXPECT_EQ(cb, cbIn);
        EXPECT_EQ(cr, crIn);
    }
}

// The deep saturation gain is the library's UV tables' rule: on 8-bit
// pairs at 10 bits it gives their entries to within the rounding.
TEST(DeepKernels, GainFollowsTheLibrarysTables)
{
    for (const double gain : {1.15, 0.85, 1.6}) {
        SCOPED_TRACE(gain);
        std::array<unsigned char, 65536> uTable {};
        std::array<unsigned char, 65536> vTable {};
        Vornak::Proc::PrepareUVTransTables(gain, uTable, vTable);
        std::vector<std::uint16_t> u;
        std::vector<std::uint16_t> v;
        for (std::uint32_t a = 0; a < 256; ++a)
            for (std::uint32_t b = 0; b < 256; ++b) {
                u.push_back(static_cast<std::uint16_t>(a * 4));
                v.push_back(static_cast<std::uint16_t>(b * 4));
            }
        kernels::ApplyGainWide(u.data(), v.data(), u.size(), nullptr, nullptr, gain, 4.0, 1023);
        for (std::size_t i = 0; i < u.size(); ++i) {
            const std::size_t index = (i % 256) * 256 + i / 256; // V8 * 256 + U8
            ASSERT_NEAR(u[i] / 4.0, uTable[index], 0.51) << i;
            ASSERT_NEAR(v[i] / 4.0, vTable[index], 0.51) << i;
        }
    }
}

} // namespace
} // namespace autocorrect::testing

namespace autocorrect::testing {
namespace {

// A PNG chunk: length, type, data, CRC.
Bytes Chunk(const char* type, const Bytes& data)
{
    Bytes chunk;
    const auto put = [&chunk](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put(static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    put(static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
    return chunk;
}

Bytes Joined(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The parallel PNG writer's stream goes out in IDAT chunks of a MiB, the
// last shorter, whatever pieces it comes in.
TEST(PngImageData, ChunksOfAMebibyte)
{
    const std::size_t mib = std::size_t {1} << 20;
    const std::vector<Bytes> pieces = {Bytes(2, 0x78), Bytes(mib - 1, 5), Bytes(3, 6), Bytes(mib, 7), Bytes(4, 1)};
    const Bytes stream = Joined(pieces);
    const Bytes expected
        = Joined({Chunk("IDAT", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(mib))),
            Chunk("IDAT",
                Bytes(stream.begin() + static_cast<std::ptrdiff_t>(mib),
                    stream.begin() + static_cast<std::ptrdiff_t>(2 * mib))),
            Chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(2 * mib), stream.end()))});
    for (const std::size_t piece : {std::size_t {1} << 10, std::size_t {7777}, stream.size()}) {
        SCOPED_TRACE(::testing::Message() << "written " << piece << " bytes at a time");
        MemorySink out;
        ImageDataChunks chunks(out);
        for (std::size_t at = 0; at < stream.size(); at += piece)
            chunks.Write(stream.data() + at, std::min(piece, stream.size() - at));
        chunks.Finish();
        EXPECT_TRUE(out.bytes == expected);
    }
}

} // namespace
} // namespace autocorrect::testing
