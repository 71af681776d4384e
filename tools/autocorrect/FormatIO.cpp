#include "FormatIO.h"

#include <cctype>
#include <cstring>

namespace autocorrect {

std::unique_ptr<FrameReader> OpenReader(Reader& input, const ReaderLimits& limits)
{
    unsigned char head[9] = {};
    const std::size_t got = input.Peek(head, sizeof head);
    if (got == 0)
        throw FormatError{"empty input"};
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got >= 8 && std::memcmp(head, kPng, 8) == 0)
        return OpenPngReader(input, limits);
    if (got >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0)
        return OpenY4mReader(input, limits);
    throw FormatError{"bad signature: neither a Y4M stream nor a PNG image"};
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
    return std::nullopt;
}

std::unique_ptr<FrameWriter> OpenWriter(FileFormat format, Sink& output, const StreamInfo& input)
{
    if (format == FileFormat::Png)
        return OpenPngWriter(output, input);
    return OpenY4mWriter(output, input);
}

} // namespace autocorrect
