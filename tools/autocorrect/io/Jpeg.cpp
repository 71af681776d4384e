// JPEG through libjpeg (the libjpeg-turbo build of its API): baseline,
// progressive and arithmetic-coded, grey and Y'CbCr (and Adobe R'G'B'), 8
// bits a sample; CMYK, 12-bit and lossless files are refused. Y'CbCr is
// decoded to R'G'B' by libjpeg (its upsampling and conversion) and corrected
// as R'G'B'; the writer codes R'G'B' as full-range BT.601 Y'CbCr in the
// input's subsampling and hands libjpeg the planes (raw data). Reading the
// planes as they are coded (JpegDecoding::Planes) spares a conversion, but
// the Y'CbCr corrections then clip far more than the R'G'B' ones on
// photographs (docs/benchmarks.md, "JPEG corrected as R'G'B'"). The APP1 (EXIF, XMP), APP2 (ICC), APP13 (IPTC) and COM
// segments pass to a JPEG output unchanged (the EXIF orientation with them:
// pixels are never rotated), and so do the pictures after the first of a
// multi-picture file, its index made again (io/Mpf.h). libjpeg reports errors by longjmp, so the
// functions that call it hold no object with a destructor between setjmp
// and the calls.
#include "base/ColorMath.h"
#include "io/FormatIO.h"
#include "io/Icc.h"
#include "io/Mpf.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>

namespace autocorrect {

namespace {

// Progressive files of a few bytes per scan can ask for thousands of passes
// over the whole image; real encoders use about ten.
constexpr int kMaxScans = 1000;
// The metadata segments kept, at most (EXIF is one segment, an ICC profile or
// extended XMP a few).
constexpr std::size_t kMaxMarkerBytes = std::size_t {16} << 20;
constexpr std::size_t kBufferSize = 65536;
// A file up to this size is kept as read, to be written unchanged when the
// corrections leave its picture alone (a 16-megapixel photograph at quality
// 95 is about 8 MB).
constexpr std::size_t kMaxKeptBytes = std::size_t {64} << 20;

// What the error handler, the source and the destination share; the error
// manager first, so that libjpeg's pointer to it is a pointer to this.
struct JpegIo {
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    int code = 0; // libjpeg's message code of the error
    int parameter = 0;
    bool truncated = false;
    bool corrupt = false; // a warning that the data were damaged
    bool tooManyScans = false;
    bool markersTooLarge = false;
    bool ioFailed = false; // the source or the sink threw: error holds it
    std::exception_ptr error;

    // Source.
    jpeg_source_mgr source {};
    Reader* reader = nullptr;
    std::uint64_t start = 0; // the reader's count of bytes consumed at the first one
    JOCTET* in = nullptr; // kBufferSize bytes
    StreamInfo::JpegInfo::Original* keep = nullptr; // every byte read, while it fits
    // Destination.
    jpeg_destination_mgr destination {};
    Sink* sink = nullptr;
    JOCTET* out = nullptr; // kBufferSize bytes
    // Markers kept while reading the header.
    std::vector<JpegMarker>* markers = nullptr;
    std::size_t markerBytes = 0;

    jpeg_progress_mgr progress {};
};

JpegIo& IoOf(j_common_ptr cinfo)
{
    return *reinterpret_cast<JpegIo*>(cinfo->err);
}

[[noreturn]] void Jump(j_common_ptr cinfo)
{
    std::longjmp(IoOf(cinfo).jump, 1);
}

void OnError(j_common_ptr cinfo)
{
    JpegIo& io = IoOf(cinfo);
    if (io.code == 0) {
        io.code = cinfo->err->msg_code;
        io.parameter = cinfo->err->msg_parm.i[0];
    }
    Jump(cinfo);
}

// Warnings other than these mean that the entropy-coded data were damaged
// (a bad code, a missing restart marker, a premature end): libjpeg would go
// on with grey blocks, the tool refuses the file.
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA: // bytes between markers, skipped
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC: // the ICC segments are kept as they are
        return;
    case JWRN_HIT_MARKER: // a marker where the image data should go on
        IoOf(cinfo).truncated = true;
        Jump(cinfo);
    default:
        IoOf(cinfo).corrupt = true;
        Jump(cinfo);
    }
}

void OnProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        IoOf(cinfo).tooManyScans = true;
        Jump(cinfo);
    }
}

void InitSource(j_decompress_ptr) { }
void TermSource(j_decompress_ptr) { }

boolean FillInput(j_decompress_ptr cinfo)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    std::size_t got = 0;
    try {
        got = io.reader->Read(io.in, kBufferSize);
    } catch (...) {
        io.error = std::current_exception();
        io.ioFailed = true;
    }
    // Outside the handler: the jump must not leave a catch block.
    if (io.ioFailed)
        Jump(reinterpret_cast<j_common_ptr>(cinfo));
    if (got == 0) {
        // libjpeg would insert an end-of-image marker and go on grey.
        io.truncated = true;
        Jump(reinterpret_cast<j_common_ptr>(cinfo));
    }
    if (io.keep) {
        if (io.keep->bytes.size() + got <= kMaxKeptBytes) {
            io.keep->bytes.insert(io.keep->bytes.end(), io.in, io.in + got);
        } else {
            std::vector<std::uint8_t>().swap(io.keep->bytes);
            io.keep = nullptr;
        }
    }
    io.source.next_input_byte = io.in;
    io.source.bytes_in_buffer = got;
    return TRUE;
}

// libjpeg's tables of jpeg_set_quality at quality 50 (ITU-T T.81 annex K),
// in natural order, luminance then chrominance.
constexpr std::array<std::array<unsigned int, DCTSIZE2>, 2> kStandardTables = {{
    {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51,
        87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120,
        101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99},
}};

} // namespace

int EstimateJpegQuality(const std::array<const std::uint16_t*, 2>& tables)
{
    // The quality whose scaled standard tables (as jpeg_set_quality scales
    // them, limited to 1..255) are nearest the file's, summed over the
    // entries; among equals the highest.
    if (!tables[0])
        return 0;
    int best = 0;
    std::uint64_t bestDistance = ~std::uint64_t {0};
    for (int quality = 100; quality >= 1; --quality) {
        const unsigned int scale = quality < 50 ? 5000u / static_cast<unsigned int>(quality)
                                                : 200u - 2u * static_cast<unsigned int>(quality);
        std::uint64_t distance = 0;
        for (std::size_t t = 0; t < 2; ++t) {
            if (!tables[t])
                continue;
            for (std::size_t i = 0; i < DCTSIZE2; ++i) {
                const unsigned int scaled = std::clamp((kStandardTables[t][i] * scale + 50) / 100, 1u, 255u);
                const unsigned int value = tables[t][i];
                distance += value > scaled ? value - scaled : scaled - value;
            }
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

namespace {

void SkipInput(j_decompress_ptr cinfo, long count)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    while (count > 0) {
        if (io.source.bytes_in_buffer == 0)
            FillInput(cinfo);
        const std::size_t step = std::min(io.source.bytes_in_buffer, static_cast<std::size_t>(count));
        io.source.next_input_byte += step;
        io.source.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

int NextByte(j_decompress_ptr cinfo)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (io.source.bytes_in_buffer == 0)
        FillInput(cinfo);
    --io.source.bytes_in_buffer;
    return *io.source.next_input_byte++;
}

// A kept marker: read whole into the list, up to kMaxMarkerBytes in all.
// Not through jpeg_save_markers, which keeps any number of them in
// libjpeg's pools.
boolean KeepMarker(j_decompress_ptr cinfo)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    const int high = NextByte(cinfo);
    const int length = (high << 8 | NextByte(cinfo)) - 2;
    if (length < 0)
        ERREXIT(cinfo, JERR_BAD_LENGTH);
    if (io.markerBytes + static_cast<std::size_t>(length) > kMaxMarkerBytes) {
        io.markersTooLarge = true;
        Jump(reinterpret_cast<j_common_ptr>(cinfo));
    }
    io.markerBytes += static_cast<std::size_t>(length);
    JpegMarker& marker = io.markers->emplace_back();
    marker.code = cinfo->unread_marker;
    marker.position = io.reader->Consumed() - io.start - io.source.bytes_in_buffer;
    marker.data.resize(static_cast<std::size_t>(length));
    for (std::uint8_t& byte : marker.data)
        byte = static_cast<std::uint8_t>(NextByte(cinfo));
    return TRUE;
}

bool ReadHeader(j_decompress_ptr cinfo)
{
    if (setjmp(IoOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    jpeg_read_header(cinfo, TRUE);
    return true;
}

bool StartDecompress(j_decompress_ptr cinfo)
{
    if (setjmp(IoOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    jpeg_start_decompress(cinfo);
    return true;
}

bool ReadRaw(j_decompress_ptr cinfo, JSAMPIMAGE planes, JDIMENSION rows)
{
    if (setjmp(IoOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    jpeg_read_raw_data(cinfo, planes, rows);
    return true;
}

bool ReadScanline(j_decompress_ptr cinfo, JSAMPROW row)
{
    if (setjmp(IoOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(cinfo, rows, 1);
    return true;
}

// libjpeg's complaint in the tool's words (what the source threw is thrown
// again as it was).
std::string JpegProblem(const JpegIo& io, bool header)
{
    if (io.error)
        std::rethrow_exception(io.error);
    if (io.truncated)
        return "truncated JPEG data";
    if (io.tooManyScans)
        return "JPEG with more than " + std::to_string(kMaxScans) + " scans: refused";
    if (io.markersTooLarge)
        return "JPEG metadata beyond " + std::to_string(kMaxMarkerBytes >> 20) + " MB: refused";
    if (io.corrupt)
        return "corrupt JPEG data";
    switch (io.code) {
    case JERR_BAD_PRECISION:
        return std::to_string(io.parameter) + "-bit JPEG is not supported: only 8-bit samples";
    case JERR_SOF_UNSUPPORTED:
        return "unsupported JPEG process (lossless or hierarchical): only baseline, extended and progressive";
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
        return "out of memory";
    case JERR_IMAGE_TOO_BIG:
        return "JPEG dimensions beyond the format's limit";
    default:
        return header ? "corrupt JPEG header" : "corrupt JPEG data";
    }
}

// Owns libjpeg's decompressor, also when a constructor throws.
struct DecompressHandle {
    jpeg_decompress_struct cinfo {};
    bool created = false;
    DecompressHandle() = default;
    DecompressHandle(const DecompressHandle&) = delete;
    DecompressHandle& operator=(const DecompressHandle&) = delete;
    ~DecompressHandle() { Destroy(); }
    void Destroy()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        created = false;
    }
};

// The layout of a Y'CbCr JPEG's planes, when it is one the frames hold
// (the sampling factors relative to the chroma's: 1x2 for all three
// components is 4:4:4 too).
std::optional<Subsampling> PlaneLayout(const jpeg_decompress_struct& cinfo)
{
    if (cinfo.num_components != 3)
        return std::nullopt;
    const jpeg_component_info* c = cinfo.comp_info;
    if (c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor
        || c[0].h_samp_factor % c[1].h_samp_factor != 0 || c[0].v_samp_factor % c[1].v_samp_factor != 0)
        return std::nullopt;
    const int h = c[0].h_samp_factor / c[1].h_samp_factor;
    const int v = c[0].v_samp_factor / c[1].v_samp_factor;
    if (h == 1 && v == 1)
        return Subsampling::S444;
    if (h == 2 && v == 1)
        return Subsampling::S422;
    if (h == 2 && v == 2)
        return Subsampling::S420;
    return std::nullopt;
}

class JpegReader : public FrameReader {
public:
    JpegReader(Reader& input, const ReaderLimits& limits, JpegDecoding decoding)
        : input_(input)
    {
        in_.resize(kBufferSize);
        jpeg_decompress_struct& cinfo = handle_.cinfo;
        cinfo.err = jpeg_std_error(&io_.manager);
        io_.manager.error_exit = OnError;
        io_.manager.emit_message = OnMessage;
        jpeg_create_decompress(&cinfo);
        handle_.created = true;
        io_.reader = &input_;
        io_.start = input_.Consumed();
        io_.in = in_.data();
        io_.source.init_source = InitSource;
        io_.source.fill_input_buffer = FillInput;
        io_.source.skip_input_data = SkipInput;
        io_.source.resync_to_restart = jpeg_resync_to_restart;
        io_.source.term_source = TermSource;
        cinfo.src = &io_.source;
        io_.progress.progress_monitor = OnProgress;
        cinfo.progress = &io_.progress;
        io_.markers = &info_.jpeg.markers;
        info_.jpeg.original = std::make_shared<StreamInfo::JpegInfo::Original>();
        io_.keep = info_.jpeg.original.get();
        for (const int code : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_APP0 + 13, JPEG_COM})
            jpeg_set_marker_processor(&cinfo, code, KeepMarker);

        if (!ReadHeader(&cinfo))
            throw FormatError {JpegProblem(io_, true)};
        info_.jpeg.multiPicture = FindMultiPicture(info_.jpeg.markers);
        if (cinfo.image_width == 0 || cinfo.image_height == 0)
            throw FormatError {"zero width or height"};
        // Before libjpeg allocates anything the size of the image.
        if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > limits.maxPixels)
            throw FormatError {"picture of " + std::to_string(cinfo.image_width) + "x"
                + std::to_string(cinfo.image_height) + " exceeds the limit of " + std::to_string(limits.maxPixels)
                + " pixels"};
        // libjpeg's own allocations within what a picture of that size
        // needs (a progressive 4:4:4 file keeps 6 bytes of coefficients per
        // pixel), so that no stream makes it take more.
        cinfo.mem->max_memory_to_use
            = static_cast<long>(std::min<std::uint64_t>(limits.maxPixels, std::uint64_t {1} << 32) * 8 + (64 << 20));

        info_.format = FileFormat::Jpeg;
        info_.width = cinfo.image_width;
        info_.height = cinfo.image_height;
        info_.fullRange = true;
        info_.hasAlpha = false;
        info_.depth = 8;
        info_.jpeg.jfif = cinfo.saw_JFIF_marker;
        info_.jpeg.densityUnit = cinfo.density_unit;
        info_.jpeg.xDensity = cinfo.X_density;
        info_.jpeg.yDensity = cinfo.Y_density;
        info_.jpeg.progressive = cinfo.progressive_mode;
        // The luminance table is the first component's, the chrominance one
        // the second's.
        std::array<const std::uint16_t*, 2> tables {};
        for (int c = 0; c < std::min(cinfo.num_components, 2); ++c) {
            const int slot = cinfo.comp_info[c].quant_tbl_no;
            if (slot >= 0 && slot < NUM_QUANT_TBLS && cinfo.quant_tbl_ptrs[slot])
                tables[static_cast<std::size_t>(c)] = cinfo.quant_tbl_ptrs[slot]->quantval;
        }
        if (tables[1] == tables[0])
            tables[1] = nullptr;
        info_.jpeg.quality = EstimateJpegQuality(tables);
        switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info_.model = ColorModel::Grey;
            info_.subsampling = Subsampling::S444;
            cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_YCbCr:
            if (decoding == JpegDecoding::Planes) {
                layout_ = PlaneLayout(cinfo);
                info_.model = ColorModel::YCbCr;
                info_.subsampling = layout_.value_or(Subsampling::S444);
                cinfo.out_color_space = JCS_YCbCr;
                cinfo.raw_data_out = layout_.has_value();
            } else {
                info_.model = ColorModel::Rgb;
                info_.subsampling = PlaneLayout(cinfo).value_or(Subsampling::S444);
                cinfo.out_color_space = JCS_RGB;
            }
            break;
        case JCS_RGB:
            info_.model = ColorModel::Rgb;
            info_.subsampling = Subsampling::S444;
            cinfo.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            throw FormatError {"CMYK JPEG is not supported: only grey and Y'CbCr"};
        default:
            throw FormatError {"JPEG with " + std::to_string(cinfo.num_components)
                + " components is not supported: only grey and Y'CbCr"};
        }
        const ProfileReading profile = ReadProfile(MetadataOf(info_).icc, info_.model);
        if (!profile.warning.empty())
            Warn(profile.warning);
        space_ = profile.space;
    }

    std::optional<std::uint64_t> FrameCountHint() const override { return 1; }

    bool ReadFrame(Frame& frame) override
    {
        if (done_)
            return false;
        done_ = true;
        jpeg_decompress_struct& cinfo = handle_.cinfo;
        if (!StartDecompress(&cinfo))
            throw FormatError {JpegProblem(io_, false)};
        frame.model = info_.model;
        frame.subsampling = info_.model == ColorModel::YCbCr ? info_.subsampling : Subsampling::S444;
        // JFIF: full-range BT.601 (ITU-T T.871).
        frame.coding = {YCbCrStandard::Bt601, true};
        frame.width = info_.width;
        frame.height = info_.height;
        frame.depth = 8;
        frame.wide.clear();
        frame.wideExtra.clear();
        frame.extra.clear();
        frame.space = space_;
        frame.y4mParameters.clear();
        if (layout_)
            ReadPlanes(frame);
        else
            ReadPixels(frame);
        // libjpeg's memory (a progressive file's coefficients: as much as
        // the picture) is given back before the picture is corrected.
        handle_.Destroy();
        ReadRest();
        return true;
    }

private:
    // The bytes after those libjpeg read (the end of the first picture and
    // what follows it): into the copy of the file, and the pictures after
    // the first where an index places them there.
    void ReadRest()
    {
        StreamInfo::JpegInfo::Original* keep = io_.keep;
        io_.keep = nullptr;
        MultiPicture* pictures = info_.jpeg.multiPicture.get();
        const std::uint64_t at = input_.Consumed() - io_.start - io_.source.bytes_in_buffer;
        bool further = pictures && pictures->problem.empty() && pictures->entries.size() > 1;
        const std::uint64_t end = further ? FurtherEnd(*pictures) : 0;
        if (further && end > at && end - at > kMaxFurtherBytes) {
            pictures->problem = "the pictures after the first exceed " + std::to_string(kMaxFurtherBytes >> 20) + " MB";
            further = false;
        }
        std::vector<std::uint8_t> rest;
        if (further)
            rest.assign(io_.source.next_input_byte, io_.source.next_input_byte + io_.source.bytes_in_buffer);
        std::vector<std::uint8_t> buffer(kBufferSize);
        while (keep || (further && at + rest.size() < end)) {
            const std::size_t got = input_.Read(buffer.data(), buffer.size());
            if (got == 0) {
                if (keep)
                    keep->whole = true;
                break;
            }
            if (keep && keep->bytes.size() + got > kMaxKeptBytes) {
                std::vector<std::uint8_t>().swap(keep->bytes);
                keep = nullptr;
            }
            if (keep)
                keep->bytes.insert(keep->bytes.end(), buffer.data(), buffer.data() + got);
            if (further && at + rest.size() < end)
                rest.insert(
                    rest.end(), buffer.data(), buffer.data() + std::min<std::uint64_t>(got, end - at - rest.size()));
        }
        if (further)
            TakeFurther(*pictures, at, rest);
    }

    // The planes as coded: each component's rows, max_v_samp_factor * 8 luma
    // rows at a time, into buffers padded to whole blocks.
    void ReadPlanes(Frame& frame)
    {
        jpeg_decompress_struct& cinfo = handle_.cinfo;
        frame.planes.resize(3);
        std::array<std::vector<JSAMPLE>, 3> buffers;
        std::array<std::vector<JSAMPROW>, 3> rows;
        std::array<JSAMPARRAY, 3> image {};
        for (std::size_t c = 0; c < 3; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            frame.planes[c] = Plane(component.downsampled_width, component.downsampled_height);
            const std::size_t stride = static_cast<std::size_t>(component.width_in_blocks) * DCTSIZE;
            const std::size_t count = static_cast<std::size_t>(component.v_samp_factor) * DCTSIZE;
            buffers[c].resize(stride * count);
            rows[c].resize(count);
            for (std::size_t r = 0; r < count; ++r)
                rows[c][r] = buffers[c].data() + r * stride;
            image[c] = rows[c].data();
        }
        const JDIMENSION step = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * DCTSIZE);
        for (unsigned int band = 0; cinfo.output_scanline < cinfo.output_height; ++band) {
            if (!ReadRaw(&cinfo, image.data(), step))
                throw FormatError {JpegProblem(io_, false)};
            for (std::size_t c = 0; c < 3; ++c) {
                Plane& plane = frame.planes[c];
                const unsigned int count = static_cast<unsigned int>(cinfo.comp_info[c].v_samp_factor * DCTSIZE);
                for (unsigned int r = 0; r < count && band * count + r < plane.height; ++r)
                    std::memcpy(plane.Row(band * count + r), rows[c][r], plane.width);
            }
        }
    }

    // Decoded by libjpeg to grey, R'G'B' or upsampled Y'CbCr, row by row.
    void ReadPixels(Frame& frame)
    {
        jpeg_decompress_struct& cinfo = handle_.cinfo;
        const std::size_t channels = static_cast<std::size_t>(cinfo.output_components);
        // One plane at a time (assign would make a fourth to copy from).
        frame.planes.resize(channels);
        for (Plane& plane : frame.planes)
            plane = Plane(frame.width, frame.height);
        std::vector<JSAMPLE> row(channels * frame.width);
        while (cinfo.output_scanline < cinfo.output_height) {
            const unsigned int y = cinfo.output_scanline;
            if (!ReadScanline(&cinfo, row.data()))
                throw FormatError {JpegProblem(io_, false)};
            if (channels == 3)
                kernels::SplitRgb(
                    row.data(), frame.width, frame.planes[0].Row(y), frame.planes[1].Row(y), frame.planes[2].Row(y));
            else
                for (std::size_t c = 0; c < channels; ++c) {
                    std::uint8_t* out = frame.planes[c].Row(y);
                    for (unsigned int x = 0; x < frame.width; ++x)
                        out[x] = row[x * channels + c];
                }
        }
    }

    Reader& input_;
    std::vector<JOCTET> in_;
    JpegIo io_;
    DecompressHandle handle_;
    std::optional<Subsampling> layout_;
    std::shared_ptr<const RgbSpace> space_;
    bool done_ = false;
};

// Destination.
void InitDestination(j_compress_ptr cinfo)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    io.destination.next_output_byte = io.out;
    io.destination.free_in_buffer = kBufferSize;
}

bool Deliver(j_compress_ptr cinfo, std::size_t size)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    try {
        io.sink->Write(io.out, size);
    } catch (...) {
        io.error = std::current_exception();
        io.ioFailed = true;
    }
    return !io.ioFailed;
}

boolean EmptyOutput(j_compress_ptr cinfo)
{
    // Outside the handler: the jump must not leave a catch block.
    if (!Deliver(cinfo, kBufferSize))
        Jump(reinterpret_cast<j_common_ptr>(cinfo));
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    JpegIo& io = IoOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!Deliver(cinfo, kBufferSize - io.destination.free_in_buffer))
        Jump(reinterpret_cast<j_common_ptr>(cinfo));
}

void Quiet(j_common_ptr, int) { }

// fill(context, band) fills planes with the band's rows of each component.
bool Compress(j_compress_ptr cinfo, const std::vector<JpegMarker>& markers, bool progressive,
    void (*fill)(void* context, unsigned int band), void* context, JSAMPIMAGE planes, JDIMENSION rows,
    unsigned int bands)
{
    if (setjmp(IoOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    if (progressive)
        jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
    for (const JpegMarker& marker : markers)
        jpeg_write_marker(cinfo, marker.code, marker.data.data(), static_cast<unsigned int>(marker.data.size()));
    for (unsigned int band = 0; band < bands; ++band) {
        fill(context, band);
        jpeg_write_raw_data(cinfo, planes, rows);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool SetUp(j_compress_ptr cinfo, int components, int quality, Subsampling subsampling)
{
    if (setjmp(IoOf(reinterpret_cast<j_common_ptr>(cinfo)).jump))
        return false;
    cinfo->input_components = components;
    cinfo->in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->optimize_coding = TRUE;
    cinfo->raw_data_in = TRUE;
    if (components == 3) {
        cinfo->comp_info[0].h_samp_factor = subsampling == Subsampling::S444 ? 1 : 2;
        cinfo->comp_info[0].v_samp_factor = subsampling == Subsampling::S420 ? 2 : 1;
        for (int c = 1; c < 3; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
    }
    return true;
}

// Owns libjpeg's compressor.
struct CompressHandle {
    jpeg_compress_struct cinfo {};
    bool created = false;
    CompressHandle() = default;
    CompressHandle(const CompressHandle&) = delete;
    CompressHandle& operator=(const CompressHandle&) = delete;
    ~CompressHandle()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

// The markers for a JPEG output: a JPEG input's own, otherwise its EXIF, XMP
// and ICC profile as APP1 and APP2 segments.
std::vector<JpegMarker> MarkersFor(const StreamInfo& input)
{
    if (input.format == FileFormat::Jpeg)
        return input.jpeg.markers;
    const PortableMetadata metadata = MetadataOf(input);
    std::vector<JpegMarker> markers;
    constexpr std::size_t kMaxPayload = 65533;
    const auto add = [&markers](int code, const char* signature, std::size_t signatureSize, const std::uint8_t* data,
                         std::size_t size) {
        JpegMarker& marker = markers.emplace_back();
        marker.code = code;
        marker.data.assign(signature, signature + signatureSize);
        marker.data.insert(marker.data.end(), data, data + size);
    };
    const auto tooLarge = [](const char* what, std::size_t size, std::size_t room) {
        Warn(std::string("the ") + what + " (" + std::to_string(size) + " bytes) is not kept: a JPEG holds at most "
            + std::to_string(room) + " bytes of it");
    };
    if (!metadata.exif.empty() && metadata.exif.size() + 6 <= kMaxPayload)
        add(JPEG_APP0 + 1, "Exif\0", 6, metadata.exif.data(), metadata.exif.size());
    else if (!metadata.exif.empty())
        tooLarge("EXIF", metadata.exif.size(), kMaxPayload - 6);
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    if (!metadata.xmp.empty() && metadata.xmp.size() + sizeof kXmp <= kMaxPayload)
        add(JPEG_APP0 + 1, kXmp, sizeof kXmp, reinterpret_cast<const std::uint8_t*>(metadata.xmp.data()),
            metadata.xmp.size());
    else if (!metadata.xmp.empty())
        tooLarge("XMP", metadata.xmp.size(), kMaxPayload - sizeof kXmp);
    // ICC.1 annex B.4: chunks of at most 65519 bytes, numbered from 1.
    constexpr std::size_t kIccChunk = kMaxPayload - 14;
    const std::size_t chunks = (metadata.icc.size() + kIccChunk - 1) / kIccChunk;
    if (chunks > 255)
        tooLarge("ICC profile", metadata.icc.size(), 255 * kIccChunk);
    if (chunks > 0 && chunks <= 255)
        for (std::size_t k = 0; k < chunks; ++k) {
            const std::size_t first = k * kIccChunk;
            const std::size_t size = std::min(kIccChunk, metadata.icc.size() - first);
            const char header[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0',
                static_cast<char>(k + 1), static_cast<char>(chunks)};
            add(JPEG_APP0 + 2, header, sizeof header, metadata.icc.data() + first, size);
        }
    return markers;
}

class JpegWriter : public FrameWriter {
public:
    JpegWriter(Sink& output, const StreamInfo& input, const WriterOptions& options)
        : output_(output)
        , input_(input)
        , quality_(QualityFor(input, options))
        , reencode_(options.quality > 0 || options.subsampling.has_value())
    {
        if (input.hasAlpha && !options.dropAlpha)
            throw FormatError {"JPEG holds no alpha: --drop-alpha writes the picture without it"};
        if (options.subsampling && *options.subsampling != Subsampling::Mono)
            subsampling_ = *options.subsampling;
        else if (input.format != FileFormat::Png && input.subsampling != Subsampling::Mono)
            subsampling_ = input.subsampling; // a JPEG's or a Y4M stream's own
        else
            subsampling_ = quality_ >= 90 ? Subsampling::S444 : Subsampling::S420;
        markers_ = MarkersFor(input);
    }

    bool AcceptsMoreFrames() const override { return !written_; }

    void WriteUnchanged(const Frame& source, Md5* digest) override
    {
        const StreamInfo::JpegInfo::Original* original = input_.jpeg.original.get();
        if (input_.format != FileFormat::Jpeg || reencode_ || !original || !original->whole) {
            WriteFrame(source, digest);
            return;
        }
        if (digest)
            for (const Plane& plane : Coded(source).planes)
                digest->Update(plane.samples.data(), plane.samples.size());
        output_.Write(original->bytes.data(), original->bytes.size());
        written_ = true;
    }

    void WriteFrame(const Frame& source, Md5* digest) override
    {
        // An 8-bit R'G'B' picture is coded band by band as libjpeg takes it
        // (no second copy of the picture); the others, and every picture
        // whose digest is asked for, are coded whole first.
        const bool banded = !digest && source.model == ColorModel::Rgb && !source.IsWide() && source.HasChroma();
        const Frame coded = banded ? Frame {} : Coded(source);
        if (digest)
            for (const Plane& plane : coded.planes)
                digest->Update(plane.samples.data(), plane.samples.size());

        // A multi-picture file's first picture is made in memory: its index
        // is made again for its size before it goes out (io/Mpf.h).
        const MultiPicture* pictures = input_.format == FileFormat::Jpeg ? input_.jpeg.multiPicture.get() : nullptr;
        MemorySink first;
        CompressHandle handle;
        jpeg_compress_struct& cinfo = handle.cinfo;
        JpegIo io;
        std::vector<JOCTET> out(kBufferSize);
        cinfo.err = jpeg_std_error(&io.manager);
        io.manager.error_exit = OnError;
        io.manager.emit_message = Quiet;
        jpeg_create_compress(&cinfo);
        handle.created = true;
        io.sink = pictures ? static_cast<Sink*>(&first) : &output_;
        io.out = out.data();
        io.destination.init_destination = InitDestination;
        io.destination.empty_output_buffer = EmptyOutput;
        io.destination.term_destination = TermDestination;
        cinfo.dest = &io.destination;
        cinfo.image_width = source.width;
        cinfo.image_height = source.height;
        const int components = banded ? 3 : static_cast<int>(coded.planes.size());
        if (!SetUp(&cinfo, components, quality_, banded ? subsampling_ : coded.subsampling))
            throw FormatError {"cannot encode JPEG"};
        if (input_.format == FileFormat::Jpeg) {
            cinfo.write_JFIF_header = input_.jpeg.jfif;
            cinfo.density_unit = static_cast<UINT8>(input_.jpeg.densityUnit);
            cinfo.X_density = static_cast<UINT16>(input_.jpeg.xDensity);
            cinfo.Y_density = static_cast<UINT16>(input_.jpeg.yDensity);
        } else if (input_.format == FileFormat::Png && input_.png.hasPhys && input_.png.physUnit == 1) {
            // Pixels per metre as per centimetre, when they fit.
            const std::uint32_t x = (input_.png.physX + 50) / 100;
            const std::uint32_t y = (input_.png.physY + 50) / 100;
            if (x > 0 && y > 0 && x <= 65535 && y <= 65535) {
                cinfo.density_unit = 2;
                cinfo.X_density = static_cast<UINT16>(x);
                cinfo.Y_density = static_cast<UINT16>(y);
            }
        }

        // Padded bands of each component's rows, edges repeated.
        Bands bands;
        bands.frame = banded ? &source : &coded;
        if (banded)
            bands.convert.emplace(subsampling_);
        const int maxV = components == 3 ? cinfo.comp_info[0].v_samp_factor : 1;
        bands.lumaRows = static_cast<unsigned int>(maxV * DCTSIZE);
        for (int c = 0; c < components; ++c) {
            const int h = cinfo.comp_info[c].h_samp_factor;
            const int v = cinfo.comp_info[c].v_samp_factor;
            const int maxH = cinfo.comp_info[0].h_samp_factor;
            // Blocks across the image at this component's sampling.
            const std::size_t blocks = (static_cast<std::size_t>(source.width) * static_cast<std::size_t>(h)
                                           + static_cast<std::size_t>(maxH) * DCTSIZE - 1)
                / (static_cast<std::size_t>(maxH) * DCTSIZE);
            // Whole MCUs: the interleaved scan reads h blocks per MCU.
            const std::size_t mcus
                = (static_cast<std::size_t>(source.width) + static_cast<std::size_t>(maxH) * DCTSIZE - 1)
                / (static_cast<std::size_t>(maxH) * DCTSIZE);
            bands.stride[c] = std::max(blocks, mcus * static_cast<std::size_t>(h)) * DCTSIZE;
            bands.rows[c] = static_cast<unsigned int>(v * DCTSIZE);
            bands.buffers[c].resize(bands.stride[c] * bands.rows[c]);
            bands.pointers[c].resize(bands.rows[c]);
            for (unsigned int r = 0; r < bands.rows[c]; ++r)
                bands.pointers[c][r] = bands.buffers[c].data() + r * bands.stride[c];
            bands.image[c] = bands.pointers[c].data();
        }
        const unsigned int count = (source.height + bands.lumaRows - 1) / bands.lumaRows;
        const bool progressive = input_.format == FileFormat::Jpeg && input_.jpeg.progressive;
        if (!Compress(&cinfo, markers_, progressive, FillBand, &bands, bands.image.data(), bands.lumaRows, count)) {
            if (io.error)
                std::rethrow_exception(io.error);
            throw FormatError {"cannot encode JPEG"};
        }
        if (pictures) {
            std::string problem;
            if (!JoinPictures(*pictures, first.bytes, problem))
                Warn("the multi-picture (MPF) index is dropped, and with it the pictures after the first: " + problem);
            output_.Write(first.bytes.data(), first.bytes.size());
        }
        written_ = true;
    }

private:
    static int QualityFor(const StreamInfo& input, const WriterOptions& options)
    {
        if (options.quality > 0)
            return std::clamp(options.quality, 1, 100);
        if (input.format == FileFormat::Jpeg && input.jpeg.quality > 0)
            return input.jpeg.quality;
        return kDefaultQuality;
    }

    // R'G'B' rows coded as ConvertToYCbCr codes them (full-range BT.601),
    // a band at a time.
    struct RowCoder {
        explicit RowCoder(Subsampling s)
            : subsampling(s)
            , coding(ChromaCodingOf(RgbToYCbCr({YCbCrStandard::Bt601, true})))
            , luma(FixedAffine(RgbToYCbCr({YCbCrStandard::Bt601, true})).Tables())
        {
        }
        Subsampling subsampling;
        kernels::ChromaCoding coding;
        kernels::RgbToLuma luma;

        void Luma(const Frame& rgb, unsigned int y, JSAMPLE* out) const
        {
            luma(rgb.planes[0].Row(y), rgb.planes[1].Row(y), rgb.planes[2].Row(y), out, rgb.width);
        }

        // Chroma row cy: each sample the coding of the mean of the pixels it
        // covers.
        void Chroma(const Frame& rgb, unsigned int cy, JSAMPLE* cb, JSAMPLE* cr) const
        {
            const unsigned int cw = ChromaWidth(subsampling, rgb.width);
            const unsigned int xStep = cw < rgb.width ? 2 : 1;
            const unsigned int yStep = ChromaHeight(subsampling, rgb.height) < rgb.height ? 2 : 1;
            const unsigned int first = cy * yStep;
            const unsigned int rows = std::min(yStep, rgb.height - first);
            const unsigned int last = first + rows - 1;
            const std::uint8_t* const top[3]
                = {rgb.planes[0].Row(first), rgb.planes[1].Row(first), rgb.planes[2].Row(first)};
            const std::uint8_t* const bottom[3]
                = {rgb.planes[0].Row(last), rgb.planes[1].Row(last), rgb.planes[2].Row(last)};
            kernels::ChromaOfMeans(coding, top, bottom, rows, rgb.width, xStep, cb, cr, cw);
        }
    };

    struct Bands {
        const Frame* frame = nullptr;
        std::optional<RowCoder> convert; // frame is R'G'B', coded row by row
        unsigned int lumaRows = 0;
        std::array<std::size_t, 3> stride {};
        std::array<unsigned int, 3> rows {};
        std::array<std::vector<JSAMPLE>, 3> buffers;
        std::array<std::vector<JSAMPROW>, 3> pointers;
        std::array<JSAMPARRAY, 3> image {};
    };

    static void FillBand(void* context, unsigned int band)
    {
        Bands& bands = *static_cast<Bands*>(context);
        if (bands.convert) {
            const Frame& rgb = *bands.frame;
            const RowCoder& coder = *bands.convert;
            const unsigned int heights[3] = {
                rgb.height, ChromaHeight(coder.subsampling, rgb.height), ChromaHeight(coder.subsampling, rgb.height)};
            const unsigned int widths[3]
                = {rgb.width, ChromaWidth(coder.subsampling, rgb.width), ChromaWidth(coder.subsampling, rgb.width)};
            // Rows past the picture repeat its last one.
            const auto rowOf
                = [&](std::size_t c, unsigned int r) { return std::min(band * bands.rows[c] + r, heights[c] - 1); };
            for (unsigned int r = 0; r < bands.rows[0]; ++r) {
                JSAMPLE* row = bands.pointers[0][r];
                if (r > 0 && rowOf(0, r) == rowOf(0, r - 1))
                    std::memcpy(row, bands.pointers[0][r - 1], widths[0]);
                else
                    coder.Luma(rgb, rowOf(0, r), row);
                std::fill(row + widths[0], row + bands.stride[0], row[widths[0] - 1]);
            }
            for (unsigned int r = 0; r < bands.rows[1]; ++r) {
                JSAMPLE* cb = bands.pointers[1][r];
                JSAMPLE* cr = bands.pointers[2][r];
                if (r > 0 && rowOf(1, r) == rowOf(1, r - 1)) {
                    std::memcpy(cb, bands.pointers[1][r - 1], widths[1]);
                    std::memcpy(cr, bands.pointers[2][r - 1], widths[2]);
                } else {
                    coder.Chroma(rgb, rowOf(1, r), cb, cr);
                }
                std::fill(cb + widths[1], cb + bands.stride[1], cb[widths[1] - 1]);
                std::fill(cr + widths[2], cr + bands.stride[2], cr[widths[2] - 1]);
            }
            return;
        }
        for (std::size_t c = 0; c < bands.frame->planes.size(); ++c) {
            const Plane& plane = bands.frame->planes[c];
            for (unsigned int r = 0; r < bands.rows[c]; ++r) {
                const unsigned int y = std::min(band * bands.rows[c] + r, plane.height - 1);
                JSAMPLE* row = bands.pointers[c][r];
                std::memcpy(row, plane.Row(y), plane.width);
                std::fill(row + plane.width, row + bands.stride[c], plane.Row(y)[plane.width - 1]);
            }
        }
    }

    // The frame as the JPEG codes it: 8-bit full-range BT.601 Y'CbCr in the
    // output's subsampling, or grey. Planes already so coded are kept as
    // they are.
    Frame Coded(const Frame& source) const
    {
        // Deeper samples rounded to 8 bits (not their top bits).
        const Frame narrowed = source.IsWide() ? AtDepth(source, 8) : Frame {};
        const Frame& frame = source.IsWide() ? narrowed : source;
        const YCbCrCoding jfif {YCbCrStandard::Bt601, true};
        if (!frame.HasChroma()) {
            if (frame.model == ColorModel::YCbCr && !frame.coding.fullRange) {
                Frame grey = ConvertToRgb(frame);
                grey.planes.resize(1);
                grey.model = ColorModel::Grey;
                grey.extra.clear();
                return grey;
            }
            Frame grey;
            grey.model = ColorModel::Grey;
            grey.width = frame.width;
            grey.height = frame.height;
            grey.planes = {frame.planes[0]};
            return grey;
        }
        if (frame.model == ColorModel::YCbCr && frame.coding == jfif && frame.subsampling == subsampling_) {
            Frame planes;
            planes.model = ColorModel::YCbCr;
            planes.subsampling = subsampling_;
            planes.coding = jfif;
            planes.width = frame.width;
            planes.height = frame.height;
            planes.planes = frame.planes;
            return planes;
        }
        const Frame rgb = frame.model == ColorModel::YCbCr ? ConvertToRgb(frame) : frame;
        Frame planes = ConvertToYCbCr(rgb, jfif, subsampling_);
        planes.extra.clear();
        return planes;
    }

    static constexpr int kDefaultQuality = 92;

    Sink& output_;
    StreamInfo input_;
    int quality_ = kDefaultQuality;
    bool reencode_ = false; // --quality or --subsampling given: never the input's bytes
    Subsampling subsampling_ = Subsampling::S420;
    std::vector<JpegMarker> markers_;
    bool written_ = false;
};

} // namespace

std::unique_ptr<FrameReader> OpenJpegReader(Reader& input, const ReaderLimits& limits, JpegDecoding decoding)
{
    return std::make_unique<JpegReader>(input, limits, decoding);
}

std::unique_ptr<FrameWriter> OpenJpegWriter(Sink& output, const StreamInfo& input, const WriterOptions& options)
{
    return std::make_unique<JpegWriter>(output, input, options);
}

} // namespace autocorrect
