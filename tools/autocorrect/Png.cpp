// PNG through libpng. 8-bit grey, grey+alpha, RGB, RGBA and palette images
// (palettes and tRNS expand to RGB(A)); 16-bit images are refused. libpng
// reports errors by longjmp, so the functions that call it hold no object
// with a destructor between setjmp and the calls.
#include "ColorMath.h"
#include "FormatIO.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace autocorrect {

namespace {

// Shared by the callbacks and the code that calls libpng: it is registered as both the error
// pointer and the I/O pointer. Either reader or sink is set, according to the direction. It must
// stay at one address as long as the libpng structure lives.
struct PngIo {
    Reader* reader = nullptr;
    Sink* sink = nullptr;
    bool ioFailed = false;
    char message[256] = {};
};

PngIo& IoOf(png_structp png)
{
    return *static_cast<PngIo*>(png_get_error_ptr(png));
}

void OnError(png_structp png, png_const_charp message)
{
    PngIo& io = IoOf(png);
    // The first message wins, since it is the closest to the cause.
    if (io.message[0] == '\0')
        std::snprintf(io.message, sizeof io.message, "%s", message);
    // libpng does not allow an error handler to return. The jump lands in the setjmp of whichever
    // helper made the call, which then returns false.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, png_size_t size)
{
    PngIo& io = *static_cast<PngIo*>(png_get_io_ptr(png));
    // A short read counts as an error; png_error ends in OnError and does not come back here.
    if (io.reader->Read(data, size) != size)
        png_error(png, "truncated PNG data");
}

void WriteData(png_structp png, png_bytep data, png_size_t size)
{
    PngIo& io = *static_cast<PngIo*>(png_get_io_ptr(png));
    // A C++ exception must not travel through libpng's C frames, so it is turned into a stored
    // message and a jump.
    try {
        io.sink->Write(data, size);
    } catch (const FormatError& e) {
        std::snprintf(io.message, sizeof io.message, "%s", e.message.c_str());
        // Tells WriteFrame that the message came from the sink and not from the encoder.
        io.ioFailed = true;
    }
    // Outside the handler: the jump must not leave a catch block (it would
    // skip the exception's destruction).
    if (io.ioFailed)
        png_longjmp(png, 1);
}

// Nothing to do here: flushing is left to the owner of the sink, as in OutputFile::Commit.
void FlushData(png_structp) {}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0; // after the transformations
};

// Reads the chunks before the image data and sets up the expansions.
bool ReadHeader(png_structp png, png_infop info, Header& header, StreamInfo::PngColorInfo& color)
{
    // Returns 0 at first and nonzero when OnError jumps back. Each helper sets its own jump point,
    // because one left by a function that has returned must not be used.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Lifts libpng's own limit on each side to the largest PNG allows; the constructor checks the
    // area against maxPixels before any pixels are allocated.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.colorType = png_get_color_type(png, info);
    // Leaves before the transformations are set up, so channels is still 0 here.
    if (header.bitDepth == 16)
        return true; // refused by the caller, with its own message

    png_uint_32 gamma = 0;
    if (png_get_gAMA_fixed(png, info, reinterpret_cast<png_fixed_point*>(&gamma))) {
        color.hasGamma = true;
        color.gamma = gamma;
    }
    int intent = 0;
    // When the chunk is absent srgbIntent keeps its value; WriteImage takes a negative one to mean
    // no intent.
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
    // Scales small depths to the full range: a 2-bit sample of 1 becomes 85 and one of 3 becomes
    // 255.
    if (header.colorType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Turns transparency given by a colour or per palette entry into a real alpha channel.
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // Applies the requests above to info, so it has to follow them and come before the channel
    // count. A palette image with tRNS counts 1 channel before it and 4 after.
    png_read_update_info(png, info);
    header.channels = png_get_channels(png, info);
    return true;
}

// The name and profile returned still belong to info, so the caller must copy them while the
// handle lives. A length of 0 means that there is no profile.
bool ReadIcc(png_structp png, png_infop info, png_charp* name, png_bytep* profile, png_uint_32* length)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    int compression = 0;
    if (!png_get_iCCP(png, info, name, &compression, profile, length))
        *length = 0;
    return true;
}

// The caller owns the row buffers, so a jump out of the decoder skips no destructor.
bool ReadRows(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    // Reads on to the end of the file, so damage after the image data is also reported.
    png_read_end(png, info);
    return true;
}

// libpng's message in the tool's words: what went wrong with the file, not
// how the decoder noticed it.
std::string PngProblem(const char* message)
{
    const std::string text = message;
    const auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    // The first match wins, so the order matters: "IHDR: CRC error" is reported as a checksum
    // problem, not as a bad header.
    if (has("truncated") || has("Not enough image data") || has("Read Error"))
        return "truncated PNG data";
    if (has("CRC"))
        return "corrupt PNG data (a checksum does not match)";
    if (has("IHDR") || has("Image width") || has("Image height") || has("dimensions") || has("bit depth") ||
        has("color type") || has("Invalid"))
        return "corrupt PNG header";
    if (has("memory"))
        return "out of memory";
    return "corrupt PNG data";
}

// Owns libpng's read structures, also when a constructor throws.
struct PngReadHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadHandle() = default;
    PngReadHandle(const PngReadHandle&) = delete;
    PngReadHandle& operator=(const PngReadHandle&) = delete;
    // A constructor that throws does not run its own class's destructor but does destroy finished
    // members, which is why this is a member of PngReader. libpng accepts null pointers here.
    ~PngReadHandle() { png_destroy_read_struct(&png, &info, nullptr); }
};

class PngReader : public FrameReader {
public:
    PngReader(Reader& input, const ReaderLimits& limits) : input_(input), limits_(limits)
    {
        io_.reader = &input_;
        // libpng keeps the address of io_, so the reader must not move; the handle, which cannot
        // be copied, prevents that.
        handle_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io_, OnError, OnWarning);
        handle_.info = handle_.png ? png_create_info_struct(handle_.png) : nullptr;
        png_ = handle_.png;
        info_ptr_ = handle_.info;
        if (!png_ || !info_ptr_)
            throw FormatError{"out of memory"};
        png_set_read_fn(png_, &io_, ReadData);

        Header header;
        if (!ReadHeader(png_, info_ptr_, header, info_.png))
            throw FormatError{PngProblem(io_.message)};
        if (header.bitDepth == 16)
            throw FormatError{"16-bit PNG is not supported: only 8-bit images"};
        if (header.width == 0 || header.height == 0)
            throw FormatError{"zero width or height"};
        // Widened before multiplying: 70000 by 70000 is 4.9 billion, too much for 32 bits.
        if (static_cast<std::uint64_t>(header.width) * header.height > limits_.maxPixels)
            throw FormatError{"picture of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                              " exceeds the limit of " + std::to_string(limits_.maxPixels) + " pixels"};
        png_charp iccName = nullptr;
        png_bytep iccProfile = nullptr;
        png_uint_32 iccLength = 0;
        // A profile that cannot be read is left out and does not fail the picture.
        if (ReadIcc(png_, info_ptr_, &iccName, &iccProfile, &iccLength) && iccLength > 0) {
            info_.png.iccName = iccName ? iccName : "ICC profile";
            info_.png.iccProfile.assign(iccProfile, iccProfile + iccLength);
        }
        header_ = header;
        info_.format = FileFormat::Png;
        info_.width = header.width;
        info_.height = header.height;
        info_.fullRange = true;
        info_.subsampling = Subsampling::S444;
        // After the expansions 1 is grey, 2 grey with alpha, 3 RGB and 4 RGBA.
        info_.model = header.channels <= 2 ? ColorModel::Grey : ColorModel::Rgb;
        info_.hasAlpha = header.channels == 2 || header.channels == 4;
    }


    std::optional<std::uint64_t> FrameCountHint() const override { return 1; }

    bool ReadFrame(Frame& frame) override
    {
        if (done_)
            return false;
        // Set before decoding, so that a failed read is not tried again on a decoder that has
        // already stopped.
        done_ = true;
        const std::size_t channels = static_cast<std::size_t>(header_.channels);
        const std::size_t stride = channels * header_.width;
        // The whole picture is held at once, since the passes of an interlaced file each fill in
        // only part of it.
        std::vector<png_byte> pixels(stride * header_.height);
        std::vector<png_bytep> rows(header_.height);
        for (png_uint_32 y = 0; y < header_.height; ++y)
            rows[y] = pixels.data() + y * stride;
        if (!ReadRows(png_, info_ptr_, rows.data()))
            throw FormatError{PngProblem(io_.message)};

        frame.model = info_.model;
        frame.subsampling = Subsampling::S444;
        frame.coding = {DefaultStandard(header_.height), true};
        frame.width = header_.width;
        frame.height = header_.height;
        const std::size_t colorPlanes = info_.model == ColorModel::Grey ? 1 : 3;
        frame.planes.assign(colorPlanes, Plane(header_.width, header_.height));
        // Alpha is kept apart from the colour planes, and WriteFrame puts it back from the same
        // place.
        frame.extra.assign(info_.hasAlpha ? 1 : 0, Plane(header_.width, header_.height));
        const std::size_t pixelsCount = static_cast<std::size_t>(header_.width) * header_.height;
        for (std::size_t i = 0; i < pixelsCount; ++i) {
            const png_byte* p = pixels.data() + i * channels;
            for (std::size_t c = 0; c < colorPlanes; ++c)
                frame.planes[c].samples[i] = p[c];
            // Alpha follows the colours in each pixel: p[3] for RGBA, p[1] for grey with alpha.
            if (info_.hasAlpha)
                frame.extra[0].samples[i] = p[colorPlanes];
        }
        return true;
    }

private:
    Reader& input_;
    ReaderLimits limits_;
    PngIo io_;
    PngReadHandle handle_;
    png_structp png_ = nullptr;
    png_infop info_ptr_ = nullptr;
    Header header_;
    bool done_ = false;
};

bool WriteImage(png_structp png, png_infop info, const Header& header, const StreamInfo::PngColorInfo& color,
                png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, header.width, header.height, 8, header.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // An sRGB intent takes precedence: gamma and the ICC profile are written only without one, so
    // that the file does not carry competing descriptions of its colours.
    if (color.srgbIntent >= 0)
        png_set_sRGB(png, info, color.srgbIntent);
    else if (color.hasGamma)
        png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(color.gamma));
    if (!color.iccProfile.empty() && color.srgbIntent < 0)
        png_set_iCCP(png, info, color.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, color.iccProfile.data(),
                     static_cast<png_uint_32>(color.iccProfile.size()));
    if (color.hasPhys)
        png_set_pHYs(png, info, color.physX, color.physY, color.physUnit);
    // A low zlib level saves time at the cost of size; the decoded pixels are the same at any
    // level.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

class PngWriter : public FrameWriter {
public:
    PngWriter(Sink& output, const StreamInfo& input) : output_(output), input_(input) {}

    // The pipeline asks this before each frame and stops when it turns false; WriteFrame itself
    // does not check.
    bool AcceptsMoreFrames() const override { return !written_; }

    void WriteFrame(const Frame& source, Md5* digest) override
    {
        // Y'CbCr is decoded with the coding it was corrected in.
        const Frame frame = source.model == ColorModel::YCbCr ? ConvertToRgb(source) : source;
        const bool grey = frame.model == ColorModel::Grey;
        const bool alpha = !frame.extra.empty();
        const std::size_t colorPlanes = grey ? 1 : 3;
        const std::size_t channels = colorPlanes + (alpha ? 1 : 0);
        Header header;
        header.width = frame.width;
        header.height = frame.height;
        header.colorType = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        // Rows are packed without padding: an RGBA picture 10 pixels wide has a stride of 40.
        const std::size_t stride = channels * frame.width;
        std::vector<png_byte> pixels(stride * frame.height);
        const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
        for (std::size_t i = 0; i < count; ++i) {
            png_byte* p = pixels.data() + i * channels;
            for (std::size_t c = 0; c < colorPlanes; ++c)
                p[c] = frame.planes[c].samples[i];
            if (alpha)
                p[colorPlanes] = frame.extra[0].samples[i];
        }
        std::vector<png_bytep> rows(frame.height);
        for (unsigned int y = 0; y < frame.height; ++y)
            rows[y] = pixels.data() + y * stride;
        // The digest covers the packed pixels, not the file, so compression and metadata do not
        // change it.
        if (digest)
            digest->Update(pixels.data(), pixels.size());

        // Lives on the stack, so the libpng structure that points to it is destroyed before this
        // function returns or throws.
        PngIo io;
        io.sink = &output_;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!png || !info) {
            png_destroy_write_struct(&png, &info);
            throw FormatError{"out of memory"};
        }
        png_set_write_fn(png, &io, WriteData, FlushData);
        StreamInfo::PngColorInfo color;
        // A PNG input passes on its own colour data, with or without an intent; other inputs are
        // labelled sRGB.
        if (input_.format == FileFormat::Png)
            color = input_.png;
        else
            color.srgbIntent = PNG_sRGB_INTENT_PERCEPTUAL;
        const bool ok = WriteImage(png, info, header, color, rows.data());
        // Released before the check, so that the throw leaks nothing. The message is in io and is
        // still there afterwards.
        png_destroy_write_struct(&png, &info);
        // A sink's message stands as it is; the encoder's gets a prefix to say what failed.
        if (!ok)
            throw FormatError{std::string(io.ioFailed ? "" : "cannot encode PNG: ") + io.message};
        written_ = true;
    }

private:
    Sink& output_;
    StreamInfo input_;
    bool written_ = false;
};

} // namespace

// The constructor reads everything up to the image data, so a bad header or an oversized picture
// throws here and not in ReadFrame.
std::unique_ptr<FrameReader> OpenPngReader(Reader& input, const ReaderLimits& limits)
{
    return std::make_unique<PngReader>(input, limits);
}

// Nothing is written until WriteFrame. The writer keeps a reference to output, which must outlive
// it, but its own copy of input.
std::unique_ptr<FrameWriter> OpenPngWriter(Sink& output, const StreamInfo& input)
{
    return std::make_unique<PngWriter>(output, input);
}

} // namespace autocorrect
