// YUV4MPEG2: a text header line, then "FRAME" lines each followed by the
// planes of one frame, Y then Cb then Cr (then alpha for 444alpha), one byte
// a sample at 8 bits, a little-endian word from 9 to 16 bits.
#include "base/ColorMath.h"
#include "base/Printable.h"
#include "io/FormatIO.h"

#include <charconv>
#include <cstring>
#include <optional>

namespace autocorrect {

namespace {

// The format sets no length on the stream's header or a frame's: either may
// hold any number of X parameters. A line is read whole up to 1 MiB, which
// no writer comes near; a stream that goes on without an end of line is
// refused there rather than held.
constexpr std::size_t kMaxLine = std::size_t {1} << 20;
// The array holds the closing NUL too, so sizeof kSignature - 1 is 9, the length of the text,
// wherever the header is compared or cut.
constexpr char kSignature[] = "YUV4MPEG2";

// What an 8-bit C tag stands for: tag is the text after the letter C.
struct ChromaTag {
    const char* tag;
    Subsampling subsampling;
    bool alpha;
};

// Names are compared whole, so "420" does not match "420jpeg", and the order of the rows is free.
// The 420 variants all read as S420; which one it was survives only in the tag text that
// info_.y4mTags keeps for the writer.
constexpr ChromaTag kChromaTags[] = {
    {"420jpeg", Subsampling::S420, false},
    {"420paldv", Subsampling::S420, false},
    {"420mpeg2", Subsampling::S420, false},
    {"420", Subsampling::S420, false},
    {"422", Subsampling::S422, false},
    {"444", Subsampling::S444, false},
    {"444alpha", Subsampling::S444, true},
    {"mono", Subsampling::Mono, false},
};

// Deeper samples: C420p10, C422p12, C444p16, Cmono16 and the like, as
// ffmpeg writes them (with -strict -1) from 9 to 16 bits, each sample a
// little-endian 16-bit word.
struct DeepTag {
    const char* prefix;
    Subsampling subsampling;
};
// No row carries alpha: a deep stream is read without it, and the writer refuses to make one with
// it. No prefix begins another, so at most one row fits a value.
constexpr DeepTag kDeepTags[] = {
    {"420p", Subsampling::S420}, {"422p", Subsampling::S422}, {"444p", Subsampling::S444}, {"mono", Subsampling::Mono}};

// The subsampling and depth of a deep C tag, if value is one.
std::optional<std::pair<Subsampling, unsigned int>> ParseDeepTag(const std::string& value)
{
    for (const DeepTag& tag : kDeepTags) {
        const std::size_t length = std::strlen(tag.prefix);
        // A bare prefix is skipped here, which also means that at least one character follows when
        // *first is looked at below.
        if (value.compare(0, length, tag.prefix) != 0 || value.size() == length)
            continue;
        unsigned int depth = 0;
        const char* first = value.data() + length;
        const char* last = value.data() + value.size();
        const auto [end, error] = std::from_chars(first, last, depth);
        // The rest must be one whole number without a leading zero: "420p10" gives S420 and 10,
        // while "420p010", "420p8" and "420p10x" are refused.
        if (error == std::errc() && end == last && *first != '0' && depth >= 9 && depth <= 16)
            return std::make_pair(tag.subsampling, depth);
    }
    return std::nullopt;
}

// The C tag of a layout (for a header the writer makes).
std::string ChromaTagOf(Subsampling subsampling, bool alpha, unsigned int depth)
{
    // The result starts with a blank, ready to append to a header, and must stay readable by the
    // tables above: S420 at 10 bits gives " C420p10", mono at 8 bits " Cmono". Alpha changes the
    // tag only for 4:4:4 at 8 bits.
    std::string tag;
    switch (subsampling) {
    case Subsampling::S420:
        tag = depth > 8 ? "420p" : "420jpeg";
        break;
    case Subsampling::S422:
        tag = depth > 8 ? "422p" : "422";
        break;
    case Subsampling::S444:
        tag = depth > 8 ? "444p" : (alpha ? "444alpha" : "444");
        break;
    case Subsampling::Mono:
        tag = "mono";
        break;
    }
    return " C" + tag + (depth > 8 ? std::to_string(depth) : "");
}

// Splits at blanks and drops empty pieces, so a caller may look at the first character of each tag
// without a check.
std::vector<std::string> SplitTags(const std::string& line)
{
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= line.size()) {
        // Without another blank, find gives npos and the minimum turns it into the line's end;
        // start then passes the size and the loop stops. " W4 H2" has an empty piece at 0, then
        // gives "W4" and "H2".
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start)
            tags.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return tags;
}

// The whole text must be digits: from_chars takes neither a sign nor a blank for an unsigned
// value, and reports one too large instead of wrapping it. Zero gets its own message, and a
// returned value is at least 1.
unsigned int ParseDimension(const std::string& text, const char* what)
{
    unsigned int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || text.empty())
        throw FormatError {std::string(what) + " '" + Printable(text) + "' is not a number that fits 32 bits"};
    if (value == 0)
        throw FormatError {std::string("zero ") + what};
    return value;
}

// Only checks the text; the numbers are dropped, as the tag itself is passed on. "30000:1001" and
// "0:0" are accepted, "25:0" is refused.
void CheckRatio(const std::string& text, const char* what)
{
    const std::size_t colon = text.find(':');
    unsigned int n = 0;
    unsigned int d = 0;
    // The part must be used up to its end, so "25:1:1" fails: its second part is "1:1", of which
    // only the first digit is read.
    const auto parse = [](const std::string& part, unsigned int& v) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), v);
        return !part.empty() && error == std::errc() && end == part.data() + part.size();
    };
    if (colon == std::string::npos || !parse(text.substr(0, colon), n) || !parse(text.substr(colon + 1), d))
        throw FormatError {std::string("invalid ") + what + " '" + Printable(text) + "'"};
    // 0:0 means unknown; a zero denominator otherwise is no ratio.
    if (d == 0 && n != 0)
        throw FormatError {std::string("invalid ") + what + " '" + Printable(text) + "' (zero denominator)"};
}

// For lines ended by "\r\n", of which ReadLine takes only the '\n'. Left in place, the '\r' would
// stick to the last tag ("H2\r" is no number) and "FRAME\r" would not be taken for a FRAME line.
void StripCarriageReturn(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// Reads the header when constructed, then one frame for each call, in order. It keeps a reference
// to the Reader, which must outlive it; the loaders from ReadFrameLater point back to this object,
// so it must outlive them in turn.
class Y4mReader : public FrameReader {
public:
    Y4mReader(Reader& input, const ReaderLimits& limits)
        : input_(input)
    {
        std::string line;
        if (!input_.ReadLine(line, kMaxLine, "Y4M header"))
            throw FormatError {"empty input"};
        StripCarriageReturn(line);
        if (line.find('\0') != std::string::npos)
            throw FormatError {"Y4M header holds a NUL byte"};
        // The signature must be followed by a blank or by nothing, so "YUV4MPEG2X" is refused. A
        // line shorter than the signature compares unequal.
        if (line.compare(0, sizeof kSignature - 1, kSignature) != 0
            || (line.size() > sizeof kSignature - 1 && line[sizeof kSignature - 1] != ' '))
            throw FormatError {"bad Y4M signature"};

        info_.format = FileFormat::Y4m;
        info_.model = ColorModel::YCbCr;
        info_.fullRange = false;
        info_.subsampling = Subsampling::S420; // the default when there is no C tag
        // Every tag is kept in its order, known or not, because the writer repeats the list as the
        // output's header.
        info_.y4mTags = SplitTags(line.substr(sizeof kSignature - 1));
        bool haveWidth = false;
        bool haveHeight = false;
        // Where a letter comes twice, the later tag replaces what the earlier one set. The C case
        // sets subsampling, alpha and depth together, so nothing of an earlier C tag remains.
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
                // The size is tested first so that value[0] exists. strchr would also find the
                // terminating NUL of its list, but the header was already refused if it holds one.
                if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr)
                    throw FormatError {"unknown interlacing '" + Printable(value) + "'"};
                // Progressive (p) and unknown (?) both leave the text empty.
                info_.interlacing = value == "t" ? "top field first"
                    : value == "b"               ? "bottom field first"
                    : value == "m"               ? "mixed"
                                                 : "";
                break;
            case 'C': {
                const ChromaTag* found = nullptr;
                for (const ChromaTag& c : kChromaTags)
                    if (value == c.tag)
                        found = &c;
                // The 8-bit names go first: "mono" and "420paldv" also begin with a deep prefix,
                // and only what is not among them is tried as a deep tag.
                if (found != nullptr) {
                    info_.subsampling = found->subsampling;
                    info_.hasAlpha = found->alpha;
                    info_.depth = 8;
                } else if (const auto deep = ParseDeepTag(value)) {
                    info_.subsampling = deep->first;
                    info_.hasAlpha = false;
                    info_.depth = deep->second;
                } else {
                    throw FormatError {"unsupported chroma format C" + Printable(value)
                        + " (8-bit 420, 422, 444, 444alpha, mono; 9 to 16 bits 420pN, 422pN, 444pN, "
                          "monoN)"};
                }
                break;
            }
            case 'X':
                // Only these two exact spellings change the range; other X parameters have no
                // effect here but stay in the tag list.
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
            throw FormatError {"Y4M header lacks the width or the height"};
        // Widened before the multiplication: 65536x65536 is 2^32, which would wrap to 0 in 32 bits
        // and pass the limit. The check comes before any plane is sized.
        if (static_cast<std::uint64_t>(info_.width) * info_.height > limits.maxPixels)
            throw FormatError {"frame of " + std::to_string(info_.width) + "x" + std::to_string(info_.height)
                + " exceeds the limit of " + std::to_string(limits.maxPixels) + " pixels"};

        const std::uint64_t luma = static_cast<std::uint64_t>(info_.width) * info_.height;
        const std::uint64_t chroma = info_.subsampling == Subsampling::Mono
            ? 0
            : static_cast<std::uint64_t>(ChromaWidth(info_.subsampling, info_.width))
                * ChromaHeight(info_.subsampling, info_.height);
        bytesPerSample_ = info_.depth > 8 ? 2 : 1;
        // The alpha plane is as large as the luma. A 4x2 frame in 4:2:0 has 8 + 2 * 2 = 12 bytes
        // at 8 bits and 24 at 10 bits; as 444alpha it has 8 * 2 + 2 * 8 = 32.
        frameBytes_ = (luma * (info_.hasAlpha ? 2 : 1) + 2 * chroma) * bytesPerSample_;
        headerBytes_ = input_.Consumed();
        // Before any output is made: a producer that died after its header
        // leaves nothing to write, and an existing output stays as it was.
        unsigned char next = 0;
        // Peek leaves the byte in place, so the first FRAME line is still read from its start.
        if (input_.Peek(&next, 1) == 0)
            throw FormatError {"the input holds no frame"};
    }

    std::optional<std::uint64_t> FrameCountHint() const override
    {
        const std::uint64_t size = input_.SizeHint();
        // Covers an unknown size, which is given as 0, and keeps the subtraction below from
        // wrapping.
        if (size <= headerBytes_)
            return std::nullopt;
        // An estimate: 6 is the length of "FRAME\n", so lines with parameters can make the result
        // too high. With a header of 40 bytes, frames of 12 and an input of 76, it is 36 / 18 = 2.
        return (size - headerBytes_) / (frameBytes_ + 6);
    }

    bool ReadFrame(Frame& frame) override
    {
        if (!ReadFrameLine(frame))
            return false;
        // Layout must come before the samples, whose buffers are sized from the planes'
        // dimensions.
        Layout(frame);
        ReadSamples(frame);
        // Raised only once the frame is complete, so an error message names the frame being read,
        // counted from 0.
        ++index_;
        return true;
    }

    bool ReadFrameLater(Frame& frame, Loader& load) override
    {
        // A null load tells the caller that the samples are already in the frame; otherwise the
        // frame is only laid out, and load has to fill it.
        load = nullptr;
        // Deferred loading copies bytes straight into the planes, while deep samples must be
        // unpacked into two sets of planes; an input without an offset can only be read in order.
        if (info_.depth > 8 || !input_.Offset())
            return ReadFrame(frame);
        if (!ReadFrameLine(frame))
            return false;
        Layout(frame);
        // Taken after the FRAME line and before Skip, so it is the place of the first luma byte.
        const std::uint64_t at = *input_.Offset();
        if (at + frameBytes_ > input_.SizeHint()) {
            ReadSamples(frame); // a frame cut short fails as it does when read
        } else {
            // Moves to the next FRAME line, so the next call can go on before this frame's samples
            // are loaded.
            input_.Skip(frameBytes_);
            // The loader takes the frame as an argument, and that frame must have kept its layout.
            // LoadSamples changes no member of this object and uses only ReadAt, which may be
            // called from any thread.
            load = [this, at](Frame& later) { LoadSamples(later, at); };
        }
        ++index_;
        return true;
    }

private:
    // The FRAME line, its parameters into the frame.
    bool ReadFrameLine(Frame& frame)
    {
        std::string line;
        // False is the regular end of the stream, between two frames; an end inside the line
        // throws instead.
        if (!input_.ReadLine(line, kMaxLine, "FRAME line"))
            return false;
        StripCarriageReturn(line);
        // As with the signature, the word must end there: "FRAMES" is refused.
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' '))
            throw FormatError {"frame " + std::to_string(index_) + ": expected a FRAME line"};
        // The Frame may be one used before, so the old parameters go first; the new ones are
        // joined by single blanks, however many the line had.
        frame.y4mParameters.clear();
        for (const std::string& parameter : SplitTags(line.substr(5)))
            frame.y4mParameters += (frame.y4mParameters.empty() ? "" : " ") + parameter;
        return true;
    }

    // The frame's description and its planes' sizes (not their samples).
    void Layout(Frame& frame) const
    {
        frame.model = ColorModel::YCbCr;
        frame.subsampling = info_.subsampling;
        // The standard is chosen from the height alone, the range from the header.
        frame.coding = {DefaultStandard(info_.height), info_.fullRange};
        frame.width = info_.width;
        frame.height = info_.height;
        frame.space = nullptr;
        const unsigned int cw = ChromaWidth(info_.subsampling, info_.width);
        const unsigned int ch = ChromaHeight(info_.subsampling, info_.height);
        const std::size_t planes = info_.subsampling == Subsampling::Mono ? 1 : 3;
        frame.depth = info_.depth;
        frame.planes.resize(planes);
        // Sized to zero at 8 bits, so that a reused frame keeps no wide planes from a deeper one.
        frame.wide.resize(info_.depth > 8 ? planes : 0);
        frame.wideExtra.clear();
        for (std::size_t p = 0; p < planes; ++p) {
            // Only the dimensions are set here; ReadSamples or LoadSamples gives the planes their
            // samples.
            frame.planes[p].width = p == 0 ? info_.width : cw;
            frame.planes[p].height = p == 0 ? info_.height : ch;
        }
        frame.extra.resize(info_.hasAlpha ? 1 : 0);
        if (info_.hasAlpha) {
            frame.extra[0].width = info_.width;
            frame.extra[0].height = info_.height;
        }
    }

    // Every plane of the layout, then the alpha, in the file's order.
    static std::vector<Plane*> PlanesOf(Frame& frame)
    {
        // The pointers hold only as long as the frame's plane vectors are not resized.
        std::vector<Plane*> planes;
        for (Plane& plane : frame.planes)
            planes.push_back(&plane);
        for (Plane& plane : frame.extra)
            planes.push_back(&plane);
        return planes;
    }

    void ReadSamples(Frame& frame)
    {
        for (std::size_t p = 0; p < frame.planes.size(); ++p) {
            Plane& plane = frame.planes[p];
            plane.samples.resize(static_cast<std::size_t>(plane.width) * plane.height);
            // A deep plane fills planes[p] and wide[p] together, which Layout made equal in
            // number.
            if (info_.depth > 8)
                ReadWidePlane(plane, frame.wide[p]);
            else
                ReadPlane(plane);
        }
        // Read as bytes at any depth, which holds because hasAlpha is set only with an 8-bit tag.
        for (Plane& plane : frame.extra) {
            plane.samples.resize(static_cast<std::size_t>(plane.width) * plane.height);
            ReadPlane(plane);
        }
    }

    // The 8-bit samples of a frame laid out, from the file at offset.
    void LoadSamples(Frame& frame, std::uint64_t offset)
    {
        // Follows the file's order without moving the stream's position. For a 4x2 frame in 4:2:0
        // at offset 46, Y is read at 46, Cb at 54 and Cr at 56.
        for (Plane* plane : PlanesOf(frame)) {
            plane->samples.resize(static_cast<std::size_t>(plane->width) * plane->height);
            input_.ReadAt(plane->samples.data(), plane->samples.size(), offset);
            offset += plane->samples.size();
        }
    }

    void ReadPlane(Plane& plane)
    {
        // Read comes back short only where the input ends, so a smaller count means a frame cut
        // off.
        const std::size_t got = input_.Read(plane.samples.data(), plane.samples.size());
        if (got != plane.samples.size())
            throw FormatError {"truncated frame " + std::to_string(index_)};
    }

    // Little-endian words; a sample above the depth's largest (the unused
    // high bits set) is taken as the largest.
    void ReadWidePlane(Plane& top, WidePlane& wide)
    {
        // Keeps each sample twice: the full word in wide, and its top 8 bits in top, whose samples
        // must already have their size.
        wide.width = top.width;
        wide.height = top.height;
        wide.samples.resize(top.samples.size());
        bytes_.resize(2 * top.samples.size());
        if (input_.Read(bytes_.data(), bytes_.size()) != bytes_.size())
            throw FormatError {"truncated frame " + std::to_string(index_)};
        const std::uint32_t max = MaxSample(info_.depth);
        const unsigned int shift = info_.depth - 8;
        for (std::size_t i = 0; i < wide.samples.size(); ++i) {
            // At 10 bits max is 1023 and shift 2: the bytes AC 02 make 684, stored as 684 and 171.
            // Without the limit, a word of 1024 would shift to 256 and become 0 in the 8-bit
            // plane.
            const std::uint32_t word = std::uint32_t {bytes_[2 * i]} | std::uint32_t {bytes_[2 * i + 1]} << 8;
            const std::uint32_t sample = std::min(word, max);
            wide.samples[i] = static_cast<std::uint16_t>(sample);
            top.samples[i] = static_cast<std::uint8_t>(sample >> shift);
        }
    }

    Reader& input_;
    // Raw bytes of a deep plane, kept between calls so that its memory is reused.
    std::vector<std::uint8_t> bytes_;
    std::uint64_t bytesPerSample_ = 1;
    // The samples of one frame in the file, without its FRAME line.
    std::uint64_t frameBytes_ = 0;
    std::uint64_t headerBytes_ = 0;
    std::uint64_t index_ = 0;
};

// The constructor settles coding, subsampling, alpha and depth and writes the header at once;
// every later frame is then brought to that layout. DigestOf must agree with WriteFrame on the
// bytes, so a change to one needs the same change in the other.
class Y4mWriter : public FrameWriter {
public:
    Y4mWriter(Sink& output, const StreamInfo& input, const WriterOptions& options)
        : output_(output)
    {
        std::string header = kSignature;
        if (input.format == FileFormat::Y4m) {
            // The input's tags are repeated as they were, so its chroma tag, rate and unknown
            // parameters stay; the fields below take the matching values from the same header.
            for (const std::string& tag : input.y4mTags)
                header += ' ' + tag;
            coding_ = {DefaultStandard(input.height), input.fullRange};
            subsampling_ = input.subsampling;
            writeAlpha_ = input.hasAlpha;
            depth_ = input.depth;
            passThrough_ = true;
        } else {
            // A picture becomes one frame, full range so that nothing is lost
            // to the legal range: a JPEG keeps its subsampling; an image
            // becomes 4:4:4 (grey: mono; grey and alpha: 4:4:4 with alpha, as
            // Y4M has no grey with alpha).
            const bool grey = input.model == ColorModel::Grey;
            depth_ = input.depth;
            // Thrown before anything is written, so the output gets no header.
            if (input.hasAlpha && depth_ > 8 && !options.dropAlpha)
                throw FormatError {"Y4M holds alpha only at 8 bits (C444alpha): " + std::to_string(depth_)
                    + "-bit input with alpha needs --drop-alpha to be written without it"};
            writeAlpha_ = input.hasAlpha && depth_ == 8;
            // A grey JPEG goes to the other branch and becomes mono.
            if (input.format == FileFormat::Jpeg && !grey)
                subsampling_ = input.subsampling;
            else
                subsampling_ = grey && !writeAlpha_ ? Subsampling::Mono : Subsampling::S444;
            coding_ = {DefaultStandard(input.height), true};
            // An opaque 8-bit colour image of 640x480 gets "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C444
            // XCOLORRANGE=FULL".
            header += " W" + std::to_string(input.width) + " H" + std::to_string(input.height) + " F25:1 Ip A1:1";
            header += ChromaTagOf(subsampling_, writeAlpha_, depth_);
            header += " XCOLORRANGE=FULL";
        }
        header += '\n';
        output_.Write(header.data(), header.size());
    }

    void WriteFrame(const Frame& frame, Md5* digest) override
    {
        // Parameters read with the frame are put back on its line.
        const std::string line
            = "FRAME" + (frame.y4mParameters.empty() ? std::string() : " " + frame.y4mParameters) + "\n";
        output_.Write(line.data(), line.size());
        // A Y4M stream's frames are written as they are (in the coding they
        // were corrected in); other frames in the header's coding and layout.
        if (passThrough_ && frame.model == ColorModel::YCbCr) {
            WritePlanes(frame, digest);
            return;
        }
        // A frame that already matches the header skips the conversion through RGB and its
        // rounding.
        if (frame.model == ColorModel::YCbCr && frame.coding == coding_ && frame.subsampling == subsampling_
            && frame.depth == depth_ && (depth_ == 8 || frame.IsWide())) {
            WritePlanes(frame, digest);
            return;
        }
        // A YCbCr frame in another coding or layout goes through RGB; a frame of another model
        // goes to the conversion as it is.
        const Frame rgb = frame.model == ColorModel::YCbCr ? ConvertToRgbAt(frame, depth_) : frame;
        WritePlanes(ConvertToYCbCrAt(rgb, coding_, subsampling_, depth_), digest);
    }

    bool DigestOf(const Frame& frame, Md5& digest) const override
    {
        // Only frames written as they are (as WriteFrame's first two cases).
        const bool asTheyAre = frame.model == ColorModel::YCbCr
            && (passThrough_
                || (frame.coding == coding_ && frame.subsampling == subsampling_ && frame.depth == depth_
                    && (depth_ == 8 || frame.IsWide())));
        // WritePlanes would convert a frame of another depth, so its stored samples are not the
        // bytes written. False is returned before digest is touched.
        if (!asTheyAre || frame.depth != depth_ || (depth_ > 8 && !frame.IsWide()))
            return false;
        if (depth_ > 8) {
            std::vector<std::uint8_t> bytes;
            for (const WidePlane& plane : frame.wide) {
                // The same low-byte-first order as WriteWidePlane, in a local buffer because a
                // const method cannot resize bytes_.
                bytes.resize(2 * plane.samples.size());
                for (std::size_t i = 0; i < plane.samples.size(); ++i) {
                    bytes[2 * i] = static_cast<std::uint8_t>(plane.samples[i] & 0xFF);
                    bytes[2 * i + 1] = static_cast<std::uint8_t>(plane.samples[i] >> 8);
                }
                digest.Update(bytes.data(), bytes.size());
            }
            return true;
        }
        for (const Plane& plane : frame.planes)
            digest.Update(plane.samples.data(), plane.samples.size());
        if (writeAlpha_)
            for (const Plane& plane : frame.extra)
                digest.Update(plane.samples.data(), plane.samples.size());
        return true;
    }

private:
    // Sample bytes pass through here to the output and the digest alike, while the header and
    // FRAME lines go to output_ directly and so are never in the digest. A null digest means none
    // is wanted.
    void WriteBytes(const std::uint8_t* data, std::size_t size, Md5* digest)
    {
        output_.Write(data, size);
        if (digest)
            digest->Update(data, size);
    }

    void WritePlane(const Plane& plane, Md5* digest) { WriteBytes(plane.samples.data(), plane.samples.size(), digest); }

    void WriteWidePlane(const WidePlane& plane, Md5* digest)
    {
        bytes_.resize(2 * plane.samples.size());
        for (std::size_t i = 0; i < plane.samples.size(); ++i) {
            // Low byte first on any machine: 684 is written as AC 02.
            bytes_[2 * i] = static_cast<std::uint8_t>(plane.samples[i] & 0xFF);
            bytes_[2 * i + 1] = static_cast<std::uint8_t>(plane.samples[i] >> 8);
        }
        WriteBytes(bytes_.data(), bytes_.size(), digest);
    }

    void WritePlanes(const Frame& frame, Md5* digest)
    {
        if (depth_ > 8) {
            const Frame* wide = &frame;
            // Declared outside the condition so that the converted frame lives as long as the
            // pointer to it.
            Frame widened;
            if (!frame.IsWide() || frame.depth != depth_) {
                widened = AtDepth(frame, depth_);
                wide = &widened;
            }
            for (const WidePlane& plane : wide->wide)
                WriteWidePlane(plane, digest);
            // No alpha is written at these depths, matching the deep tags, which have none.
            return;
        }
        const Frame* narrow = &frame;
        Frame narrowed;
        // The same way round for an 8-bit output: a deeper frame is first reduced to 8 bits.
        if (frame.depth != 8) {
            narrowed = AtDepth(frame, 8);
            narrow = &narrowed;
        }
        for (const Plane& plane : narrow->planes)
            WritePlane(plane, digest);
        if (writeAlpha_)
            for (const Plane& plane : narrow->extra)
                WritePlane(plane, digest);
    }

    Sink& output_;
    YCbCrCoding coding_;
    Subsampling subsampling_ = Subsampling::S444;
    bool writeAlpha_ = false;
    // The input was Y4M, so its YCbCr frames are written without comparing their coding to the
    // header's.
    bool passThrough_ = false;
    unsigned int depth_ = 8;
    std::vector<std::uint8_t> bytes_;
};

} // namespace

// The header is read inside this call, so a bad or empty input throws FormatError here, before any
// frame is asked for.
std::unique_ptr<FrameReader> OpenY4mReader(Reader& input, const ReaderLimits& limits)
{
    return std::make_unique<Y4mReader>(input, limits);
}

// The header is already written when this returns, so it must be called once for each output,
// before any frame. The sink is kept by reference and must outlive the writer.
std::unique_ptr<FrameWriter> OpenY4mWriter(Sink& output, const StreamInfo& input, const WriterOptions& options)
{
    return std::make_unique<Y4mWriter>(output, input, options);
}

} // namespace autocorrect
