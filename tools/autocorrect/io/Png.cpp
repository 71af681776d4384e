// PNG through libpng: grey, grey+alpha, RGB and RGBA at 8 and 16 bits, and
// palette and low-depth grey images (expanded to 8 bits; palettes and tRNS
// to RGB(A)). The colour-space chunks (gAMA, sRGB, iCCP, cHRM), pHYs, bKGD,
// tIME, the text chunks (tEXt, zTXt, iTXt) and eXIf pass to a PNG output;
// an ICC profile that libpng rejects, reading or writing, is dropped with a
// warning. An animated PNG (APNG: acTL, fcTL, fdAT) is refused unless its
// first picture alone is asked for: libpng reads only that one.
// libpng reports errors by longjmp, so the functions that call it hold no
// object with a destructor between setjmp and the calls.
#include "base/ColorMath.h"
#include "base/Printable.h"
#include "io/FormatIO.h"
#include "io/Icc.h"
#include "io/PngDeflate.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>

namespace autocorrect {

namespace {

// Ancillary chunks are limited in size and number, so that a file that
// claims a huge one is refused before anything is allocated for it, and one
// of millions of small chunks is not kept whole.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t {16} << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 10000;

struct PngIo {
    Reader* reader = nullptr;
    Sink* sink = nullptr;
    bool ioFailed = false;
    bool chunksDropped = false; // ancillary chunks beyond kMaxAncillaryChunks
    std::exception_ptr error; // what the source or the sink threw
    char message[256] = {};
    std::string iccProblem; // libpng's first complaint about an iCCP chunk, reading
    std::string lastWarning; // writing: libpng's last warning
};

PngIo& IoOf(png_structp png)
{
    return *static_cast<PngIo*>(png_get_error_ptr(png));
}

void OnError(png_structp png, png_const_charp message)
{
    PngIo& io = IoOf(png);
    if (io.message[0] == '\0')
        std::snprintf(io.message, sizeof io.message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message)
{
    // A chunk longer than the limit is only a benign error to libpng, which
    // then goes on to allocate the whole length it claims: an error here,
    // before anything is allocated for it.
    if (std::strstr(message, "chunk data is too large"))
        png_error(png, message);
    PngIo& io = IoOf(png);
    if (std::strstr(message, "no space in chunk cache"))
        io.chunksDropped = true;
    if (std::strstr(message, "iCCP") && io.iccProblem.empty())
        io.iccProblem = message;
    io.lastWarning = message;
}

void ReadData(png_structp png, png_bytep data, png_size_t size)
{
    PngIo& io = *static_cast<PngIo*>(png_get_io_ptr(png));
    std::size_t got = 0;
    try {
        got = io.reader->Read(data, size);
    } catch (...) {
        io.error = std::current_exception();
    }
    // Outside the handler: the jump must not leave a catch block.
    if (io.error)
        png_error(png, "read error");
    if (got != size)
        png_error(png, "truncated PNG data");
}

void WriteData(png_structp png, png_bytep data, png_size_t size)
{
    PngIo& io = *static_cast<PngIo*>(png_get_io_ptr(png));
    try {
        io.sink->Write(data, size);
    } catch (...) {
        io.error = std::current_exception();
        io.ioFailed = true;
    }
    // Outside the handler: the jump must not leave a catch block (it would
    // skip the exception's destruction).
    if (io.ioFailed)
        png_longjmp(png, 1);
}

void FlushData(png_structp) { }

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0; // after the transformations
    // APNG (the W3C's PNG, third edition, 4.2): the frames its acTL counts,
    // and whether a frame's fcTL comes before the image data (which is then
    // the first frame; otherwise a still that is no frame).
    std::uint32_t animationFrames = 0;
    bool stillIsFirstFrame = false;
};

// The APNG chunks libpng does not know, kept while the header is read.
constexpr png_byte kAnimationChunks[] = "acTL\0fcTL";

// What the acTL and fcTL chunks before the image data say.
void ReadAnimation(png_structp png, png_infop info, Header& header)
{
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        const png_unknown_chunk& chunk = chunks[i];
        if (std::memcmp(chunk.name, "acTL", 4) == 0 && chunk.size == 8)
            header.animationFrames = png_get_uint_32(chunk.data);
        if (std::memcmp(chunk.name, "fcTL", 4) == 0)
            header.stillIsFirstFrame = true;
    }
}

// Reads the chunks before the image data and sets up the expansions.
bool ReadHeader(png_structp png, png_infop info, Header& header, StreamInfo::PngColorInfo& color)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // libpng counts each chunk down from this, keeps it while the count
    // stays above 1 and drops (with a warning) the one that brings it to 1:
    // N - 2 chunks are kept.
    png_set_chunk_cache_max(png, kMaxAncillaryChunks + 2);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationChunks, 2);
    png_read_info(png, info);
    ReadAnimation(png, info, header);
    // The frames after the image data are not read: their fcTL chunks are
    // not kept.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kAnimationChunks, 2);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.colorType = png_get_color_type(png, info);

    png_uint_32 gamma = 0;
    if (png_get_gAMA_fixed(png, info, reinterpret_cast<png_fixed_point*>(&gamma))) {
        color.hasGamma = true;
        color.gamma = gamma;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent))
        color.srgbIntent = intent;
    png_uint_32 physX = 0, physY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &physX, &physY, &unit)) {
        color.hasPhys = true;
        color.physX = physX;
        color.physY = physY;
        color.physUnit = unit;
    }

    if (header.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (header.colorType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.channels = png_get_channels(png, info);
    return true;
}

bool ReadIcc(png_structp png, png_infop info, png_charp* name, png_bytep* profile, png_uint_32* length)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    int compression = 0;
    if (!png_get_iCCP(png, info, name, &compression, profile, length))
        *length = 0;
    return true;
}

// Row by row into row, each handed to take(y) once read, and the chunks
// after the image data.
bool ReadRowByRow(
    png_structp png, png_infop info, png_bytep row, png_uint_32 height, const std::function<void(png_uint_32)>& take)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        take(y);
    }
    png_read_end(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

std::string Text(png_const_charp text)
{
    return text ? std::string(text) : std::string();
}

// The chunks besides the colour space, once the whole file is read (text,
// tIME and eXIf may follow the image data). libpng's getters do not fail.
void ReadMetadata(png_structp png, png_infop info, const Header& header, StreamInfo::PngColorInfo& color)
{
    png_fixed_point chrm[8] = {};
    if (png_get_cHRM_fixed(png, info, &chrm[0], &chrm[1], &chrm[2], &chrm[3], &chrm[4], &chrm[5], &chrm[6], &chrm[7])) {
        color.hasChrm = true;
        std::copy(std::begin(chrm), std::end(chrm), color.chrm.begin());
    }
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) && background) {
        color.hasBackground = true;
        color.backgroundRed = background->red;
        color.backgroundGreen = background->green;
        color.backgroundBlue = background->blue;
        color.backgroundGrey = background->gray;
        // Grey below 8 bits is expanded to 8: its background with it.
        if (header.colorType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8)
            color.backgroundGrey = static_cast<std::uint16_t>(background->gray * 255 / ((1u << header.bitDepth) - 1));
    }
    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) && time) {
        color.hasTime = true;
        color.time = {time->year, time->month, time->day, time->hour, time->minute, time->second};
    }
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        PngText text;
        text.compression = texts[i].compression;
        text.key = Text(texts[i].key);
        text.text = Text(texts[i].text);
        if (text.compression >= PNG_ITXT_COMPRESSION_NONE) {
            text.language = Text(texts[i].lang);
            text.translated = Text(texts[i].lang_key);
        }
        color.texts.push_back(std::move(text));
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif && exifLength > 0)
        color.exif.assign(exif, exif + exifLength);
}

// libpng's message in the tool's words: what went wrong with the file, not
// how the decoder noticed it.
std::string PngProblem(const char* message)
{
    const std::string text = message;
    const auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    if (has("chunk data is too large"))
        return "PNG chunk beyond " + std::to_string(kMaxChunkBytes >> 20) + " MB: refused";
    if (has("truncated") || has("Not enough image data") || has("Read Error"))
        return "truncated PNG data";
    if (has("CRC"))
        return "corrupt PNG data (a checksum does not match)";
    if (has("IHDR") || has("Image width") || has("Image height") || has("dimensions") || has("bit depth")
        || has("color type") || has("Invalid"))
        return "corrupt PNG header";
    if (has("memory"))
        return "out of memory";
    return "corrupt PNG data";
}

// The reader's failure: what the source threw, else libpng's message in the
// tool's words.
[[noreturn]] void ThrowReadProblem(const PngIo& io)
{
    if (io.error)
        std::rethrow_exception(io.error);
    throw FormatError {PngProblem(io.message)};
}

// Owns libpng's read structures, also when a constructor throws.
struct PngReadHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadHandle() = default;
    PngReadHandle(const PngReadHandle&) = delete;
    PngReadHandle& operator=(const PngReadHandle&) = delete;
    ~PngReadHandle() { png_destroy_read_struct(&png, &info, nullptr); }
};

class PngReader : public FrameReader {
public:
    PngReader(Reader& input, const ReaderLimits& limits)
        : input_(input)
        , limits_(limits)
    {
        io_.reader = &input_;
        handle_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io_, OnError, OnWarning);
        handle_.info = handle_.png ? png_create_info_struct(handle_.png) : nullptr;
        png_ = handle_.png;
        info_ptr_ = handle_.info;
        if (!png_ || !info_ptr_)
            throw FormatError {"out of memory"};
        png_set_read_fn(png_, &io_, ReadData);

        Header header;
        if (!ReadHeader(png_, info_ptr_, header, info_.png))
            ThrowReadProblem(io_);
        if (header.width == 0 || header.height == 0)
            throw FormatError {"zero width or height"};
        if (static_cast<std::uint64_t>(header.width) * header.height > limits_.maxPixels)
            throw FormatError {"picture of " + std::to_string(header.width) + "x" + std::to_string(header.height)
                + " exceeds the limit of " + std::to_string(limits_.maxPixels) + " pixels"};
        // As ffmpeg refuses to put an animation's frames into one picture
        // without -frames:v 1: the still that libpng reads is all that would
        // be written, and the animation would be lost without a word.
        const std::uint32_t frames = header.animationFrames;
        if (frames > (header.stillIsFirstFrame ? 1u : 0u) && !limits_.firstFrame)
            throw FormatError {"animated PNG of " + std::to_string(frames) + " frame" + (frames == 1 ? "" : "s")
                + ": only its first picture can be corrected (--first-frame corrects it alone, without the "
                  "animation)"};
        png_charp iccName = nullptr;
        png_bytep iccProfile = nullptr;
        png_uint_32 iccLength = 0;
        if (ReadIcc(png_, info_ptr_, &iccName, &iccProfile, &iccLength) && iccLength > 0) {
            info_.png.iccName = iccName ? iccName : "ICC profile";
            info_.png.iccProfile.assign(iccProfile, iccProfile + iccLength);
        } else if (!io_.iccProblem.empty()) {
            Warn("the ICC profile is dropped: libpng rejects it (" + Printable(io_.iccProblem, 120) + ")");
        }
        header_ = header;
        info_.format = FileFormat::Png;
        info_.width = header.width;
        info_.height = header.height;
        info_.fullRange = true;
        info_.subsampling = Subsampling::S444;
        info_.model = header.channels <= 2 ? ColorModel::Grey : ColorModel::Rgb;
        info_.hasAlpha = header.channels == 2 || header.channels == 4;
        info_.depth = header.bitDepth == 16 ? 16 : 8;
        const ProfileReading profile = ReadProfile(info_.png.iccProfile, info_.model);
        if (!profile.warning.empty())
            Warn(profile.warning);
        space_ = profile.space;

        // The whole image now, so that the chunks after it (text, tIME, eXIf)
        // are known before a writer is made: an interlaced one in the file's
        // layout (its passes fill every row again), the others row by row
        // into the planes, which grow with the rows read (a file that ends
        // early takes no more memory than its rows).
        const std::size_t stride = static_cast<std::size_t>(header_.channels) * header_.width * (info_.depth / 8);
        if (png_get_interlace_type(png_, info_ptr_) != PNG_INTERLACE_NONE) {
            // Not filled: the pages are touched as the passes reach them.
            pixels_.reset(new png_byte[stride * header_.height]);
            std::vector<png_bytep> rows(header_.height);
            for (png_uint_32 y = 0; y < header_.height; ++y)
                rows[y] = pixels_.get() + y * stride;
            if (!ReadRows(png_, info_ptr_, rows.data()))
                ThrowReadProblem(io_);
        } else {
            ReadIntoPlanes(stride);
        }
        ReadMetadata(png_, info_ptr_, header_, info_.png);
        if (io_.chunksDropped)
            Warn("PNG text and other ancillary chunks beyond the first " + std::to_string(kMaxAncillaryChunks)
                + " dropped");
    }

    std::optional<std::uint64_t> FrameCountHint() const override { return 1; }

    bool ReadFrame(Frame& frame) override
    {
        if (done_)
            return false;
        done_ = true;
        if (!pixels_) {
            frame = std::move(frame_);
            frame.space = space_;
            return true;
        }
        const std::size_t channels = static_cast<std::size_t>(header_.channels);
        frame.model = info_.model;
        frame.subsampling = Subsampling::S444;
        frame.coding = {DefaultStandard(header_.height), true};
        frame.width = header_.width;
        frame.height = header_.height;
        frame.depth = info_.depth;
        frame.space = space_;
        frame.y4mParameters.clear();
        const std::size_t colorPlanes = info_.model == ColorModel::Grey ? 1 : 3;
        const std::size_t alphaPlanes = info_.hasAlpha ? 1 : 0;
        const std::size_t count = static_cast<std::size_t>(header_.width) * header_.height;
        if (info_.depth == 8) {
            frame.planes.assign(colorPlanes, Plane(header_.width, header_.height));
            frame.extra.assign(alphaPlanes, Plane(header_.width, header_.height));
            frame.wide.clear();
            frame.wideExtra.clear();
            for (std::size_t i = 0; i < count; ++i) {
                const png_byte* p = pixels_.get() + i * channels;
                for (std::size_t c = 0; c < colorPlanes; ++c)
                    frame.planes[c].samples[i] = p[c];
                if (alphaPlanes)
                    frame.extra[0].samples[i] = p[colorPlanes];
            }
        } else {
            // Big-endian words.
            frame.wide.assign(colorPlanes, WidePlane(header_.width, header_.height));
            frame.wideExtra.assign(alphaPlanes, WidePlane(header_.width, header_.height));
            for (std::size_t i = 0; i < count; ++i) {
                const png_byte* p = pixels_.get() + 2 * i * channels;
                const auto word
                    = [p](std::size_t c) { return static_cast<std::uint16_t>(p[2 * c] << 8 | p[2 * c + 1]); };
                for (std::size_t c = 0; c < colorPlanes; ++c)
                    frame.wide[c].samples[i] = word(c);
                if (alphaPlanes)
                    frame.wideExtra[0].samples[i] = word(colorPlanes);
            }
            SetTopBits(frame);
        }
        pixels_.reset();
        return true;
    }

private:
    // The planes of frame_, a row at a time.
    void ReadIntoPlanes(std::size_t stride)
    {
        const std::size_t channels = static_cast<std::size_t>(header_.channels);
        const std::size_t colorPlanes = info_.model == ColorModel::Grey ? 1 : 3;
        const unsigned int width = header_.width;
        Frame& frame = frame_;
        frame.model = info_.model;
        frame.subsampling = Subsampling::S444;
        frame.coding = {DefaultStandard(header_.height), true};
        frame.width = width;
        frame.height = header_.height;
        frame.depth = info_.depth;
        const std::size_t all = static_cast<std::size_t>(width) * header_.height;
        // Reserved, not filled: the pages are touched as rows arrive.
        const auto start = [&](auto& plane) {
            plane.width = width;
            plane.height = header_.height;
            plane.samples.reserve(all);
        };
        std::vector<png_byte> row(stride);
        std::function<void(png_uint_32)> take;
        if (info_.depth == 8) {
            frame.planes.resize(colorPlanes);
            frame.extra.resize(info_.hasAlpha ? 1 : 0);
            for (Plane& plane : frame.planes)
                start(plane);
            for (Plane& plane : frame.extra)
                start(plane);
            take = [&](png_uint_32) {
                for (std::size_t c = 0; c < channels; ++c) {
                    std::vector<std::uint8_t>& samples = (c < colorPlanes ? frame.planes[c] : frame.extra[0]).samples;
                    const std::size_t at = samples.size();
                    samples.resize(at + width);
                    std::uint8_t* out = samples.data() + at;
                    for (unsigned int x = 0; x < width; ++x)
                        out[x] = row[x * channels + c];
                }
            };
        } else {
            frame.wide.resize(colorPlanes);
            frame.wideExtra.resize(info_.hasAlpha ? 1 : 0);
            for (WidePlane& plane : frame.wide)
                start(plane);
            for (WidePlane& plane : frame.wideExtra)
                start(plane);
            take = [&](png_uint_32) {
                // Big-endian words.
                for (std::size_t c = 0; c < channels; ++c) {
                    std::vector<std::uint16_t>& samples
                        = (c < colorPlanes ? frame.wide[c] : frame.wideExtra[0]).samples;
                    const std::size_t at = samples.size();
                    samples.resize(at + width);
                    std::uint16_t* out = samples.data() + at;
                    for (unsigned int x = 0; x < width; ++x)
                        out[x] = static_cast<std::uint16_t>(
                            row[2 * (x * channels + c)] << 8 | row[2 * (x * channels + c) + 1]);
                }
            };
        }
        if (!ReadRowByRow(png_, info_ptr_, row.data(), header_.height, take))
            ThrowReadProblem(io_);
        if (info_.depth > 8)
            SetTopBits(frame);
    }

    Reader& input_;
    ReaderLimits limits_;
    PngIo io_;
    PngReadHandle handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    Header header_;
    std::unique_ptr<png_byte[]> pixels_; // an interlaced image, as the file lays it out
    Frame frame_; // the others, read into their planes
    std::shared_ptr<const RgbSpace> space_;
    bool done_ = false;
};

// Everything a PNG output carries besides its pixels, made before the
// libpng calls (which must hold no object with a destructor).
struct PngChunks {
    StreamInfo::PngColorInfo color;
    bool background = false; // color's background fits the output's colour type and depth
    std::vector<png_text> texts;
    bool iccRejected = false; // libpng refused the profile (set by WriteHead)
};

// Every chunk before the image data.
bool WriteHead(png_structp png, png_infop info, const Header& header, PngChunks& chunks, int level, int filters)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    const StreamInfo::PngColorInfo& color = chunks.color;
    // What libpng would reject as inconsistent (a cHRM that does not match
    // sRGB) is the input's own business: a warning, not a failure.
    png_set_benign_errors(png, 1);
    png_set_IHDR(png, info, header.width, header.height, header.bitDepth, header.colorType, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (color.srgbIntent >= 0)
        png_set_sRGB(png, info, color.srgbIntent);
    else if (color.hasGamma)
        png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(color.gamma));
    if (!color.iccProfile.empty() && color.srgbIntent < 0) {
        png_set_iCCP(png, info, color.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, color.iccProfile.data(),
            static_cast<png_uint_32>(color.iccProfile.size()));
        chunks.iccRejected = png_get_valid(png, info, PNG_INFO_iCCP) == 0;
    }
    if (color.hasChrm)
        png_set_cHRM_fixed(png, info, color.chrm[0], color.chrm[1], color.chrm[2], color.chrm[3], color.chrm[4],
            color.chrm[5], color.chrm[6], color.chrm[7]);
    if (color.hasPhys)
        png_set_pHYs(png, info, color.physX, color.physY, color.physUnit);
    if (chunks.background) {
        png_color_16 background {};
        background.red = color.backgroundRed;
        background.green = color.backgroundGreen;
        background.blue = color.backgroundBlue;
        background.gray = color.backgroundGrey;
        png_set_bKGD(png, info, &background);
    }
    if (color.hasTime) {
        png_time time {};
        time.year = color.time[0];
        time.month = static_cast<png_byte>(color.time[1]);
        time.day = static_cast<png_byte>(color.time[2]);
        time.hour = static_cast<png_byte>(color.time[3]);
        time.minute = static_cast<png_byte>(color.time[4]);
        time.second = static_cast<png_byte>(color.time[5]);
        png_set_tIME(png, info, &time);
    }
    if (!chunks.texts.empty())
        png_set_text(png, info, chunks.texts.data(), static_cast<int>(chunks.texts.size()));
    if (!color.exif.empty())
        png_set_eXIf_1(
            png, info, static_cast<png_uint_32>(color.exif.size()), const_cast<png_bytep>(color.exif.data()));
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    return true;
}

// The image data through libpng, row by row from fill (into row), and the
// end of the file.
bool WriteRows(png_structp png, const RowFill& fill, png_bytep row, png_uint_32 height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        fill(y, 1, row);
        png_write_row(png, row);
    }
    // Every chunk went before the image data; with the info, libpng 1.6.39
    // would write eXIf a second time after it.
    png_write_end(png, nullptr);
    return true;
}

// The chunks of a PNG output: a PNG input's own; from a JPEG its ICC
// profile, EXIF, XMP and density; otherwise sRGB.
PngChunks ChunksFor(const StreamInfo& input, const Header& header)
{
    PngChunks chunks;
    StreamInfo::PngColorInfo& color = chunks.color;
    if (input.format == FileFormat::Png) {
        color = input.png;
        // The background only where the colour type and depth are the input's.
        const bool grey = (header.colorType & PNG_COLOR_MASK_COLOR) == 0;
        const bool inputGrey = input.model == ColorModel::Grey;
        chunks.background = color.hasBackground && grey == inputGrey && header.bitDepth == int(input.depth);
    } else if (input.format == FileFormat::Jpeg) {
        const PortableMetadata metadata = MetadataOf(input);
        color.iccProfile = metadata.icc;
        color.iccName = metadata.iccName;
        color.exif = metadata.exif;
        if (metadata.icc.empty())
            color.srgbIntent = PNG_sRGB_INTENT_PERCEPTUAL;
        if (!metadata.xmp.empty()) {
            PngText xmp;
            xmp.compression = PNG_ITXT_COMPRESSION_NONE;
            xmp.key = "XML:com.adobe.xmp";
            xmp.text = metadata.xmp;
            color.texts.push_back(std::move(xmp));
        }
        // JFIF density in dots per inch or per centimetre, as per metre.
        const StreamInfo::JpegInfo& jpeg = input.jpeg;
        if (jpeg.jfif && (jpeg.densityUnit == 1 || jpeg.densityUnit == 2)) {
            const double perMetre = jpeg.densityUnit == 1 ? 1.0 / 0.0254 : 100.0;
            color.hasPhys = true;
            color.physX = static_cast<std::uint32_t>(std::lround(jpeg.xDensity * perMetre));
            color.physY = static_cast<std::uint32_t>(std::lround(jpeg.yDensity * perMetre));
            color.physUnit = PNG_RESOLUTION_METER;
        }
    } else {
        color.srgbIntent = PNG_sRGB_INTENT_PERCEPTUAL;
    }
    for (const PngText& text : color.texts) {
        png_text entry {};
        entry.compression = text.compression;
        entry.key = const_cast<png_charp>(text.key.c_str());
        entry.text = const_cast<png_charp>(text.text.c_str());
        if (text.compression >= PNG_ITXT_COMPRESSION_NONE) {
            entry.lang = const_cast<png_charp>(text.language.c_str());
            entry.lang_key = const_cast<png_charp>(text.translated.c_str());
        }
        chunks.texts.push_back(entry);
    }
    return chunks;
}

class PngWriter : public FrameWriter {
public:
    PngWriter(Sink& output, const StreamInfo& input, const WriterOptions& options)
        : output_(output)
        , input_(input)
        , options_(options)
    {
        // Deeper input is written at 16 bits, the only depth above 8 a PNG
        // holds for every colour type.
        depth_ = input.depth > 8 ? 16 : 8;
    }

    bool AcceptsMoreFrames() const override { return !written_; }

    void WriteFrame(const Frame& source, Md5* digest) override
    {
        // Y'CbCr is decoded with the coding it was corrected in. At 8 bits the
        // 8-bit planes are written as they are (also those of deeper frames).
        Frame converted;
        const Frame* picture = &source;
        if (source.model == ColorModel::YCbCr) {
            // A JPEG's chroma is interpolated as JPEG decoders do; video's is
            // repeated.
            const bool jpeg = input_.format == FileFormat::Jpeg && source.subsampling != Subsampling::S444;
            const Frame upsampled = jpeg ? UpsampleCentredChroma(source) : Frame {};
            const Frame& ycbcr = jpeg ? upsampled : source;
            converted = depth_ == 8 ? ConvertToRgb(ycbcr) : ConvertToRgbAt(ycbcr, depth_);
            picture = &converted;
        } else if (depth_ > 8 && (source.depth != depth_ || !source.IsWide())) {
            converted = AtDepth(source, depth_);
            picture = &converted;
        }
        const Frame& frame = *picture;
        const bool grey = frame.model == ColorModel::Grey;
        const bool alpha = !frame.extra.empty();
        const std::size_t colorPlanes = grey ? 1 : 3;
        const std::size_t channels = colorPlanes + (alpha ? 1 : 0);
        const std::size_t bytes = depth_ / 8;
        Header header;
        header.width = frame.width;
        header.height = frame.height;
        header.bitDepth = static_cast<int>(depth_);
        header.colorType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        const std::size_t stride = channels * frame.width * bytes;
        // Rows interleaved as the file holds them, from the planes (on any
        // thread).
        const RowFill fill = [&frame, colorPlanes, channels, stride, this](
                                 std::size_t first, std::size_t count, std::uint8_t* out) {
            for (std::size_t y = first; y < first + count; ++y, out += stride) {
                const auto row = static_cast<unsigned int>(y);
                if (depth_ == 8) {
                    for (std::size_t c = 0; c < channels; ++c) {
                        const std::uint8_t* in = c < colorPlanes ? frame.planes[c].Row(row) : frame.extra[0].Row(row);
                        for (unsigned int x = 0; x < frame.width; ++x)
                            out[x * channels + c] = in[x];
                    }
                } else {
                    for (std::size_t c = 0; c < channels; ++c) {
                        const std::uint16_t* in
                            = c < colorPlanes ? frame.wide[c].Row(row) : frame.wideExtra[0].Row(row);
                        for (unsigned int x = 0; x < frame.width; ++x) {
                            out[2 * (x * channels + c)] = static_cast<std::uint8_t>(in[x] >> 8);
                            out[2 * (x * channels + c) + 1] = static_cast<std::uint8_t>(in[x] & 0xFF);
                        }
                    }
                }
            }
        };

        PngChunks chunks = ChunksFor(input_, header);
        // A large picture's image data is filtered and deflated in bands,
        // on the threads (PngDeflate.h); its bands, and so its bytes, are the
        // same for every thread count. libpng writes the chunks before it.
        const bool banded = options_.pngLevel > 0 && stride * frame.height >= (std::size_t {4} << 20);
        PngIo io;
        io.sink = &output_;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info) {
            png_destroy_write_struct(&png, &info);
            throw FormatError {"out of memory"};
        }
        png_set_write_fn(png, &io, WriteData, FlushData);
        std::vector<png_byte> row;
        bool ok = false;
        try {
            row.resize(banded ? 0 : stride);
            ok = WriteHead(png, info, header, chunks, options_.pngLevel,
                     options_.pngLevel <= 3 ? PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH : PNG_ALL_FILTERS)
                && (banded
                    || WriteRows(png,
                        digest ? RowFill([&](std::size_t first, std::size_t count, std::uint8_t* out) {
                            fill(first, count, out);
                            digest->Update(out, count * stride);
                        })
                               : fill,
                        row.data(), frame.height));
        } catch (...) {
            png_destroy_write_struct(&png, &info);
            throw;
        }
        png_destroy_write_struct(&png, &info);
        if (!ok) {
            if (io.error)
                std::rethrow_exception(io.error);
            throw FormatError {std::string("cannot encode PNG: ") + io.message};
        }
        if (chunks.iccRejected)
            Warn("the ICC profile is not kept: libpng rejects it in this PNG (" + Printable(io.lastWarning, 120) + ")");
        if (banded) {
            WriteImageData(
                output_, fill, stride, frame.height, channels * bytes, options_.pngLevel, options_.threads, digest);
            static constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
            output_.Write(kEnd, sizeof kEnd);
        }
        written_ = true;
    }

private:
    Sink& output_;
    StreamInfo input_;
    WriterOptions options_;
    unsigned int depth_ = 8;
    bool written_ = false;
};

} // namespace

std::unique_ptr<FrameReader> OpenPngReader(Reader& input, const ReaderLimits& limits)
{
    return std::make_unique<PngReader>(input, limits);
}

std::unique_ptr<FrameWriter> OpenPngWriter(Sink& output, const StreamInfo& input, const WriterOptions& options)
{
    return std::make_unique<PngWriter>(output, input, options);
}

} // namespace autocorrect
