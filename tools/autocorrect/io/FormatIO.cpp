#include "io/FormatIO.h"

#include "io/Mpf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace autocorrect {

namespace {

constexpr int kApp1 = 0xE1;
constexpr int kApp2 = 0xE2;

// The signatures that open the APP1 and APP2 payloads: EXIF, XMP (the
// namespace URI as XMP writers put it in APP1) and ICC (a sequence number and
// a count of chunks follow, so that a profile can span several segments).
constexpr char kExifSignature[] = "Exif\0"; // and a second NUL
constexpr std::size_t kExifSignatureSize = 6;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t kXmpSignatureSize = sizeof kXmpSignature; // with its NUL
constexpr char kIccSignature[] = "ICC_PROFILE";
constexpr std::size_t kIccSignatureSize = sizeof kIccSignature; // with its NUL

bool StartsWith(const std::vector<std::uint8_t>& data, const char* signature, std::size_t size)
{
    return data.size() >= size && std::memcmp(data.data(), signature, size) == 0;
}

void FromJpeg(const StreamInfo::JpegInfo& jpeg, PortableMetadata& out)
{
    // ICC chunks are numbered from 1; a profile whose chunks do not add up is
    // left out rather than passed on broken.
    std::vector<const JpegMarker*> icc;
    unsigned int count = 0;
    for (const JpegMarker& marker : jpeg.markers) {
        if (marker.code == kApp1 && out.exif.empty() && StartsWith(marker.data, kExifSignature, kExifSignatureSize))
            out.exif.assign(marker.data.begin() + kExifSignatureSize, marker.data.end());
        else if (marker.code == kApp1 && out.xmp.empty() && StartsWith(marker.data, kXmpSignature, kXmpSignatureSize))
            out.xmp.assign(marker.data.begin() + kXmpSignatureSize, marker.data.end());
        else if (marker.code == kApp2 && StartsWith(marker.data, kIccSignature, kIccSignatureSize)
            && marker.data.size() > kIccSignatureSize + 2) {
            icc.push_back(&marker);
            count = marker.data[kIccSignatureSize + 1];
        }
    }
    if (icc.empty() || count != icc.size())
        return;
    std::vector<const JpegMarker*> ordered(count, nullptr);
    for (const JpegMarker* marker : icc) {
        const unsigned int sequence = marker->data[kIccSignatureSize];
        if (sequence < 1 || sequence > count || ordered[sequence - 1] || marker->data[kIccSignatureSize + 1] != count)
            return;
        ordered[sequence - 1] = marker;
    }
    for (const JpegMarker* marker : ordered)
        out.icc.insert(out.icc.end(), marker->data.begin() + kIccSignatureSize + 2, marker->data.end());
    out.iccName = "ICC profile";
}

} // namespace

void Warn(const std::string& message)
{
    std::fprintf(stderr, "autocorrect: warning: %s\n", message.c_str());
}

std::unique_ptr<FrameReader> OpenReader(Reader& input, const ReaderLimits& limits)
{
    unsigned char head[12] = {};
    const std::size_t got = input.Peek(head, sizeof head);
    if (got == 0)
        throw FormatError {"empty input"};
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got >= 8 && std::memcmp(head, kPng, 8) == 0)
        return OpenPngReader(input, limits);
    if (got >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0)
        return OpenY4mReader(input, limits);
    // A start-of-image marker followed by any other marker.
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return OpenJpegReader(input, limits);
    // A video in a container the tool does not read: the way to give it.
    const char* container = nullptr;
    const char* extension = nullptr;
    if (got >= 8 && (std::memcmp(head + 4, "ftyp", 4) == 0 || std::memcmp(head + 4, "moov", 4) == 0)) {
        container = "an MP4 or MOV video";
        extension = "mp4";
    } else if (got >= 4 && std::memcmp(head, "\x1a\x45\xdf\xa3", 4) == 0) {
        container = "a Matroska (MKV, WebM) video";
        extension = "mkv";
    } else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
        container = "an AVI video";
        extension = "avi";
    }
    if (container)
        throw FormatError {std::string(container)
            + ", which the tool does not read: give it the frames as Y4M (ffmpeg -i in." + extension
            + " -f yuv4mpegpipe - | autocorrect - out.y4m)"};
    throw FormatError {"bad signature: neither a Y4M stream nor a PNG or JPEG image"};
}

std::optional<FileFormat> FormatFromName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return std::nullopt;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png")
        return FileFormat::Png;
    if (extension == "y4m")
        return FileFormat::Y4m;
    if (extension == "jpg" || extension == "jpeg")
        return FileFormat::Jpeg;
    return std::nullopt;
}

std::unique_ptr<FrameWriter> OpenWriter(
    FileFormat format, Sink& output, const StreamInfo& input, const WriterOptions& options)
{
    const MultiPicture* pictures = input.format == FileFormat::Jpeg ? input.jpeg.multiPicture.get() : nullptr;
    if (format != FileFormat::Jpeg && pictures && (pictures->entries.size() != 1 || !pictures->problem.empty())) {
        // An index that could not be read counts none.
        const std::size_t further = pictures->entries.empty() ? 0 : pictures->entries.size() - 1;
        Warn((further == 1          ? std::string("the picture")
                     : further == 0 ? std::string("the pictures")
                                    : "the " + std::to_string(further) + " pictures")
            + " after the first of the multi-picture (MPF) file " + (further == 1 ? "is" : "are")
            + " not kept: only a JPEG output holds them");
    }
    switch (format) {
    case FileFormat::Png:
        return OpenPngWriter(output, input, options);
    case FileFormat::Jpeg:
        return OpenJpegWriter(output, input, options);
    case FileFormat::Y4m:
        break;
    }
    if (input.format != FileFormat::Y4m) {
        const PortableMetadata metadata = MetadataOf(input);
        const int orientation = ExifOrientation(metadata.exif);
        if (orientation > 1)
            Warn("the EXIF orientation (" + std::to_string(orientation)
                + ": the picture is shown turned or mirrored) is not kept: Y4M holds no metadata, and the pixels are "
                  "not rotated");
        if (!metadata.icc.empty())
            Warn("the ICC profile is not kept: Y4M holds no metadata (the samples are written as they are, in the "
                 "profile's colours)");
    }
    return OpenY4mWriter(output, input, options);
}

int ExifOrientation(const std::vector<std::uint8_t>& exif)
{
    // A TIFF header (II or MM, 42), the first directory's offset, its
    // entries of 12 bytes: tag 0x0112, type SHORT, count 1, the value.
    if (exif.size() < 8)
        return 0;
    const bool little = exif[0] == 'I' && exif[1] == 'I';
    if (!little && !(exif[0] == 'M' && exif[1] == 'M'))
        return 0;
    const auto u16 = [&](std::size_t at) -> unsigned int {
        return little ? exif[at] | exif[at + 1] << 8 : exif[at] << 8 | exif[at + 1];
    };
    const auto u32 = [&](std::size_t at) -> std::uint64_t {
        return little ? std::uint64_t {u16(at)} | std::uint64_t {u16(at + 2)} << 16
                      : std::uint64_t {u16(at)} << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 0;
    const std::uint64_t directory = u32(4);
    if (directory + 2 > exif.size())
        return 0;
    const unsigned int entries = u16(static_cast<std::size_t>(directory));
    for (unsigned int i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + 2 + 12 * std::uint64_t {i};
        if (at + 12 > exif.size())
            return 0;
        const auto entry = static_cast<std::size_t>(at);
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3)
            return static_cast<int>(u16(entry + 8));
    }
    return 0;
}

PortableMetadata MetadataOf(const StreamInfo& input)
{
    PortableMetadata out;
    if (input.format == FileFormat::Jpeg) {
        FromJpeg(input.jpeg, out);
    } else if (input.format == FileFormat::Png) {
        out.exif = input.png.exif;
        out.icc = input.png.iccProfile;
        out.iccName = input.png.iccName;
        for (const PngText& text : input.png.texts)
            if (text.key == "XML:com.adobe.xmp" && out.xmp.empty())
                out.xmp = text.text;
    }
    return out;
}

} // namespace autocorrect
