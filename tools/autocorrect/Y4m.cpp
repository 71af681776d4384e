// YUV4MPEG2: a text header line, then "FRAME" lines each followed by the
// planes of one frame, Y then Cb then Cr (then alpha for 444alpha).
#include "ColorMath.h"
#include "FormatIO.h"
#include "Printable.h"

#include <charconv>
#include <cstring>

namespace autocorrect {

namespace {

constexpr std::size_t kMaxLine = 256;
constexpr char kSignature[] = "YUV4MPEG2";

// The tag text is what follows the 'C' and is compared whole, so "420" does not catch "420jpeg"
// and the order of the table does not matter.
struct ChromaTag {
    const char* tag;
    Subsampling subsampling;
    bool alpha;
};

constexpr ChromaTag kChromaTags[] = {
    {"420jpeg", Subsampling::S420, false}, {"420paldv", Subsampling::S420, false},
    {"420mpeg2", Subsampling::S420, false}, {"420", Subsampling::S420, false},
    {"422", Subsampling::S422, false},      {"444", Subsampling::S444, false},
    {"444alpha", Subsampling::S444, true},  {"mono", Subsampling::Mono, false},
};

// Runs of spaces give no empty pieces, so every tag returned has at least one character; the
// reader relies on that when it takes tag[0] and substr(1). " W4  H2" gives "W4" and "H2".
std::vector<std::string> SplitTags(const std::string& line)
{
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= line.size()) {
        // When no space is left, find gives npos and min brings it down to the size; start then
        // becomes size + 1, which ends the loop after the last piece.
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start)
            tags.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return tags;
}

// Accepts decimal digits alone: from_chars takes no blank, no '+' and, for an unsigned type, no
// '-'. "12x" fails because parsing stops before the end, "4294967296" because it overflows, and
// "0" is refused separately.
unsigned int ParseDimension(const std::string& text, const char* what)
{
    unsigned int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || text.empty())
        throw FormatError{std::string(what) + " '" + Printable(text) + "' is not a number that fits 32 bits"};
    if (value == 0)
        throw FormatError{std::string("zero ") + what};
    return value;
}

// Only checks the text: neither number is kept, and the tag itself travels on in y4mTags.
// "30000:1001" and "0:0" pass; "25" (no colon), "1:2:3" (the second part is not all digits) and
// "25:0" throw.
void CheckRatio(const std::string& text, const char* what)
{
    const std::size_t colon = text.find(':');
    unsigned int n = 0;
    unsigned int d = 0;
    const auto parse = [](const std::string& part, unsigned int& v) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), v);
        return !part.empty() && error == std::errc() && end == part.data() + part.size();
    };
    if (colon == std::string::npos || !parse(text.substr(0, colon), n) || !parse(text.substr(colon + 1), d))
        throw FormatError{std::string("invalid ") + what + " '" + Printable(text) + "'"};
    // 0:0 means unknown; a zero denominator otherwise is no ratio.
    if (d == 0 && n != 0)
        throw FormatError{std::string("invalid ") + what + " '" + Printable(text) + "' (zero denominator)"};
}

// For lines ended by CR LF: a '\r' left on the last tag would make "H4\r" fail as a dimension, and
// "FRAME\r" fail as a FRAME line.
void StripCarriageReturn(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// The constructor reads the whole header, so info_ and frameBytes_ are complete before the first
// ReadFrame. Frames are then taken in order from input_, which is held by reference and must
// outlive the reader.
class Y4mReader : public FrameReader {
public:
    Y4mReader(Reader& input, const ReaderLimits& limits) : input_(input)
    {
        std::string line;
        if (!input_.ReadLine(line, kMaxLine, "Y4M header"))
            throw FormatError{"empty input"};
        StripCarriageReturn(line);
        if (line.find('\0') != std::string::npos)
            throw FormatError{"Y4M header holds a NUL byte"};
        // sizeof counts the terminating NUL, hence the - 1. The signature must be the whole first
        // word: "YUV4MPEG2" alone gets past this check, "YUV4MPEG25" does not.
        if (line.compare(0, sizeof kSignature - 1, kSignature) != 0 ||
            (line.size() > sizeof kSignature - 1 && line[sizeof kSignature - 1] != ' '))
            throw FormatError{"bad Y4M signature"};

        info_.format = FileFormat::Y4m;
        info_.model = ColorModel::YCbCr;
        info_.fullRange = false;
        info_.subsampling = Subsampling::S420; // the default when there is no C tag
        info_.y4mTags = SplitTags(line.substr(sizeof kSignature - 1));
        bool haveWidth = false;
        bool haveHeight = false;
        // A tag given twice is parsed twice and the later one wins, but both stay in y4mTags.
        for (const std::string& tag : info_.y4mTags) {
            const std::string value = tag.substr(1);
            switch (tag[0]) {
            case 'W':
                info_.width = ParseDimension(value, "width");
                haveWidth = true;
                break;
            case 'H':
                info_.height = ParseDimension(value, "height");
                haveHeight = true;
                break;
            case 'F':
                CheckRatio(value, "frame rate");
                break;
            case 'A':
                CheckRatio(value, "pixel aspect");
                break;
            case 'I':
                // strchr also finds the string's terminating NUL, so a value of '\0' would pass
                // this test; the check for NUL bytes above has to come first.
                if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr)
                    throw FormatError{"unknown interlacing '" + Printable(value) + "'"};
                break;
            case 'C': {
                const ChromaTag* found = nullptr;
                for (const ChromaTag& c : kChromaTags)
                    if (value == c.tag)
                        found = &c;
                if (found == nullptr) {
                    // Reached only for tags that are not in the table, so the 'p' of "420jpeg" or
                    // "420paldv" does no harm here. "420p10" and "mono16" get the message about
                    // depth, "411" the general one.
                    if (value.find('p') != std::string::npos || value.find("16") != std::string::npos)
                        throw FormatError{"unsupported bit depth (C" + Printable(value) + "): only 8-bit Y4M is supported"};
                    throw FormatError{"unsupported chroma format C" + Printable(value)};
                }
                info_.subsampling = found->subsampling;
                info_.hasAlpha = found->alpha;
                break;
            }
            case 'X':
                // Any other X tag changes nothing here and is still passed through, since it is
                // already in y4mTags.
                if (value == "COLORRANGE=FULL")
                    info_.fullRange = true;
                else if (value == "COLORRANGE=LIMITED")
                    info_.fullRange = false;
                break;
            default:
                break; // unknown tags are kept and passed through
            }
        }
        if (!haveWidth || !haveHeight)
            throw FormatError{"Y4M header lacks the width or the height"};
        // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip under
        // the limit. The check comes before any plane is allocated.
        if (static_cast<std::uint64_t>(info_.width) * info_.height > limits.maxPixels)
            throw FormatError{"frame of " + std::to_string(info_.width) + "x" + std::to_string(info_.height) +
                              " exceeds the limit of " + std::to_string(limits.maxPixels) + " pixels"};

        const std::uint64_t luma = static_cast<std::uint64_t>(info_.width) * info_.height;
        const std::uint64_t chroma = info_.subsampling == Subsampling::Mono
                                         ? 0
                                         : static_cast<std::uint64_t>(ChromaWidth(info_.subsampling, info_.width)) *
                                               ChromaHeight(info_.subsampling, info_.height);
        // Alpha is as large as luma, hence the factor 2. A 4 x 2 frame with 2 x 1 chroma planes
        // takes 8 + 2 * 2 = 12 bytes; as 444alpha it takes 8 * 2 + 2 * 8 = 32.
        frameBytes_ = luma * (info_.hasAlpha ? 2 : 1) + 2 * chroma;
        headerBytes_ = input_.Consumed();
    }

    // An estimate that takes each frame line to be a bare "FRAME\n", the 6 bytes added below;
    // parameters on those lines make it too high. With 12-byte frames, 54 bytes after the header
    // give 54 / 18 = 3. A size not beyond the header gives no hint.
    std::optional<std::uint64_t> FrameCountHint() const override
    {
        const std::uint64_t size = input_.SizeHint();
        if (size <= headerBytes_)
            return std::nullopt;
        return (size - headerBytes_) / (frameBytes_ + 6);
    }

    // Returns false only when no further line can be read, that is at an end between frames; an
    // end within a frame throws. Planes are resized rather than replaced, so a caller that passes
    // the same Frame again can reuse its buffers.
    bool ReadFrame(Frame& frame) override
    {
        std::string line;
        if (!input_.ReadLine(line, kMaxLine, "FRAME line"))
            return false;
        StripCarriageReturn(line);
        // Parameters may follow "FRAME" after a space and are ignored; "FRAMES" is refused.
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
            throw FormatError{"frame " + std::to_string(index_) + ": expected a FRAME line"};

        frame.model = ColorModel::YCbCr;
        frame.subsampling = info_.subsampling;
        // The standard follows from the height, as no tag read here names one; the writer's
        // constructor makes the same choice for its own coding.
        frame.coding = {DefaultStandard(info_.height), info_.fullRange};
        frame.width = info_.width;
        frame.height = info_.height;
        const unsigned int cw = ChromaWidth(info_.subsampling, info_.width);
        const unsigned int ch = ChromaHeight(info_.subsampling, info_.height);
        const std::size_t planes = info_.subsampling == Subsampling::Mono ? 1 : 3;
        frame.planes.resize(planes);
        for (std::size_t p = 0; p < planes; ++p) {
            Plane& plane = frame.planes[p];
            plane.width = p == 0 ? info_.width : cw;
            plane.height = p == 0 ? info_.height : ch;
            plane.samples.resize(static_cast<std::size_t>(plane.width) * plane.height);
            ReadPlane(plane);
        }
        // Also drops an alpha plane that a reused Frame still holds from another stream.
        frame.extra.resize(info_.hasAlpha ? 1 : 0);
        if (info_.hasAlpha) {
            frame.extra[0] = Plane(info_.width, info_.height);
            ReadPlane(frame.extra[0]);
        }
        ++index_;
        return true;
    }

private:
    // A short read is always an error here, since the plane is sized beforehand. index_ moves on
    // only after a whole frame, so the messages count frames from 0.
    void ReadPlane(Plane& plane)
    {
        const std::size_t got = input_.Read(plane.samples.data(), plane.samples.size());
        if (got != plane.samples.size())
            throw FormatError{"truncated frame " + std::to_string(index_)};
    }

    Reader& input_;
    std::uint64_t frameBytes_ = 0;
    std::uint64_t headerBytes_ = 0;
    std::uint64_t index_ = 0;
};

// The header goes out in the constructor, before any frame, and fixes the subsampling and the
// alpha for the whole stream; the members set there keep later frames in step with it.
class Y4mWriter : public FrameWriter {
public:
    Y4mWriter(Sink& output, const StreamInfo& input) : output_(output)
    {
        std::string header = kSignature;
        if (input.format == FileFormat::Y4m) {
            // The tags are repeated in the order read, unknown ones included, so a Y4M input keeps
            // its header apart from the spacing and the line end.
            for (const std::string& tag : input.y4mTags)
                header += ' ' + tag;
            coding_ = {DefaultStandard(input.height), input.fullRange};
            subsampling_ = input.subsampling;
            writeAlpha_ = input.hasAlpha;
        } else {
            // A picture becomes one 4:4:4 frame, full range so that nothing is
            // lost to the legal range.
            subsampling_ = input.model == ColorModel::Grey ? Subsampling::Mono : Subsampling::S444;
            coding_ = {DefaultStandard(input.height), true};
            header += " W" + std::to_string(input.width) + " H" + std::to_string(input.height) + " F25:1 Ip A1:1";
            // Alpha is written only with 4:4:4, the one layout of the tag table that has it; the
            // alpha of a grey picture is left out.
            writeAlpha_ = input.hasAlpha && subsampling_ == Subsampling::S444;
            header += subsampling_ == Subsampling::Mono ? " Cmono" : (writeAlpha_ ? " C444alpha" : " C444");
            header += " XCOLORRANGE=FULL";
        }
        header += '\n';
        output_.Write(header.data(), header.size());
    }

    // The digest, which may be null, covers the samples only, neither the header nor the FRAME
    // lines. A Y'CbCr frame is written as it stands, so its planes must already have the layout
    // the header announced; other frames are converted to it.
    void WriteFrame(const Frame& frame, Md5* digest) override
    {
        static constexpr char kFrame[] = "FRAME\n";
        output_.Write(kFrame, sizeof kFrame - 1);
        if (frame.model == ColorModel::YCbCr) {
            WritePlanes(frame, digest);
            return;
        }
        WritePlanes(ConvertToYCbCr(frame, coding_, subsampling_), digest);
    }

private:
    void WritePlane(const Plane& plane, Md5* digest)
    {
        output_.Write(plane.samples.data(), plane.samples.size());
        if (digest)
            digest->Update(plane.samples.data(), plane.samples.size());
    }

    void WritePlanes(const Frame& frame, Md5* digest)
    {
        for (const Plane& plane : frame.planes)
            WritePlane(plane, digest);
        // Must agree with the C tag in the header: an alpha plane the tag does not announce would
        // be read as the start of the next FRAME line.
        if (writeAlpha_)
            for (const Plane& plane : frame.extra)
                WritePlane(plane, digest);
    }

    Sink& output_;
    YCbCrCoding coding_;
    Subsampling subsampling_ = Subsampling::S444;
    bool writeAlpha_ = false;
};

} // namespace

std::unique_ptr<FrameReader> OpenY4mReader(Reader& input, const ReaderLimits& limits)
{
    return std::make_unique<Y4mReader>(input, limits);
}

std::unique_ptr<FrameWriter> OpenY4mWriter(Sink& output, const StreamInfo& input)
{
    return std::make_unique<Y4mWriter>(output, input);
}

} // namespace autocorrect
