/*
 * Reads the index of a multi-picture JPEG, holds the pictures that follow the first, and rebuilds
 * the index once the first has been rewritten at another size. FindMultiPicture yields the
 * entries, FurtherEnd tells how far the input must be read, TakeFurther copies the pictures out,
 * and JoinPictures appends them and patches sizes and offsets. They share one MultiPicture, whose
 * problem string, once set, makes JoinPictures drop the index instead of rebuilding it. Locate
 * parses the segment both on reading and on rejoining, so the same checks hold for the input and
 * the output.
 */
#include "io/Mpf.h"

#include <algorithm>
#include <cstring>

namespace autocorrect {

namespace {

constexpr int kApp2 = 0xE2;
constexpr char kSignature[4] = {'M', 'P', 'F', '\0'};
// DC-007 5.2.3: the MP Index IFD's tags.
constexpr unsigned int kNumberOfImages = 0xB001;
constexpr unsigned int kMpEntry = 0xB002;
constexpr std::size_t kEntryBytes = 16;

// Numbers of the index's TIFF structure in its byte order, within bytes.
struct Tiff {
    const std::uint8_t* bytes;
    std::size_t size;
    bool little;

    // Written as a subtraction after the first test, so that a huge count cannot wrap the sum. U16
    // and U32 check nothing themselves: callers must have proved the range here first.
    bool Has(std::uint64_t at, std::uint64_t count) const { return at <= size && count <= size - at; }
    std::uint32_t U16(std::size_t at) const
    {
        return little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
    }
    std::uint32_t U32(std::size_t at) const
    {
        return little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
    }
};

// Shifts run 0, 8, 16, 24 for little-endian and 24 down to 0 otherwise: 0x1234 becomes 34 12 00 00
// or 00 00 12 34.
void Put32(std::uint8_t* at, std::uint32_t value, bool little)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (little ? 8 * i : 24 - 8 * i));
}

// The size test comes before memcmp reads the signature, and it also keeps the subtraction of the
// signature's length in Locate from wrapping.
bool IsIndex(const JpegMarker& marker)
{
    return marker.code == kApp2 && marker.data.size() >= sizeof kSignature
        && std::memcmp(marker.data.data(), kSignature, sizeof kSignature) == 0;
}

// Where the MP entries lie from the header, and whether they are
// little-endian, in an index segment's payload; false when it is not one
// that can be followed (problem says why).
bool Locate(const std::vector<std::uint8_t>& payload, std::uint32_t& entriesAt, std::uint32_t& images, bool& little,
    std::string& problem)
{
    const std::uint8_t* header = payload.data() + sizeof kSignature;
    const std::size_t size = payload.size() - sizeof kSignature;
    if (size < 8 || !((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M'))) {
        problem = "its index has no byte order";
        return false;
    }
    little = header[0] == 'I';
    const Tiff tiff {header, size, little};
    if (tiff.U16(2) != 42) {
        problem = "its index has no TIFF header";
        return false;
    }
    const std::uint32_t ifd = tiff.U32(4);
    if (!tiff.Has(ifd, 2)) {
        problem = "its index lies outside its segment";
        return false;
    }
    const std::uint32_t count = tiff.U16(ifd);
    // Widened to 64 bits, since an offset near the 32-bit limit would wrap when 2 is added and
    // seem to lie inside.
    if (!tiff.Has(std::uint64_t {ifd} + 2, std::uint64_t {count} * 12)) {
        problem = "its index lies outside its segment";
        return false;
    }
    images = 0;
    std::uint32_t entryBytes = 0;
    bool haveEntries = false;
    // Each record is 12 bytes: tag at 0, count at 4, value at 8. For the entries the value is
    // their offset from the header. Should a tag occur twice, the last one counts.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + std::size_t {12} * i;
        const std::uint32_t tag = tiff.U16(at);
        if (tag == kNumberOfImages)
            images = tiff.U32(at + 8);
        if (tag == kMpEntry) {
            entryBytes = tiff.U32(at + 4);
            entriesAt = tiff.U32(at + 8);
            haveEntries = true;
        }
    }
    // Three pictures need exactly 48 bytes of entries. The product is taken in 64 bits: 0x10000001
    // pictures would otherwise wrap to 16 bytes and pass. Refusing zero pictures lets callers rely
    // on a first entry.
    if (!haveEntries || images == 0 || entryBytes != std::uint64_t {images} * kEntryBytes
        || !tiff.Has(entriesAt, entryBytes)) {
        problem = "its index's entries do not match its count of pictures";
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<MultiPicture> FindMultiPicture(const std::vector<JpegMarker>& markers)
{
    const auto found = std::find_if(markers.begin(), markers.end(), IsIndex);
    if (found == markers.end())
        return nullptr;
    auto pictures = std::make_shared<MultiPicture>();
    pictures->marker = static_cast<std::size_t>(found - markers.begin());
    pictures->header = found->position + sizeof kSignature;
    std::uint32_t entriesAt = 0;
    std::uint32_t images = 0;
    bool little = false;
    // An index was found but not understood: the result is not null, has no entries and carries
    // the problem, which later makes JoinPictures remove the segment.
    if (!Locate(found->data, entriesAt, images, little, pictures->problem))
        return pictures;
    const Tiff tiff {found->data.data() + sizeof kSignature, found->data.size() - sizeof kSignature, little};
    for (std::uint32_t i = 0; i < images; ++i) {
        const std::size_t at = entriesAt + kEntryBytes * i;
        pictures->entries.push_back({tiff.U32(at), tiff.U32(at + 4), tiff.U32(at + 8)});
    }
    if (pictures->entries.front().offset != 0) {
        pictures->problem = "its index does not start with the first picture";
        return pictures;
    }
    for (std::size_t i = 1; i < pictures->entries.size(); ++i)
        if (pictures->entries[i].offset == 0 || pictures->entries[i].size == 0) {
            // Index 0 is the first picture, so i + 1 is the number a person would count.
            pictures->problem = "its index gives picture " + std::to_string(i + 1) + " no place";
            return pictures;
        }
    return pictures;
}

// Takes the maximum because entries need not be in file order; gives 0 when there is no further
// picture.
std::uint64_t FurtherEnd(const MultiPicture& pictures)
{
    std::uint64_t end = 0;
    for (std::size_t i = 1; i < pictures.entries.size(); ++i)
        end = std::max(end, pictures.header + pictures.entries[i].offset + pictures.entries[i].size);
    return end;
}

void TakeFurther(MultiPicture& pictures, std::uint64_t at, const std::vector<std::uint8_t>& rest)
{
    pictures.further.clear();
    for (std::size_t i = 1; i < pictures.entries.size(); ++i) {
        const MpEntry& entry = pictures.entries[i];
        const std::uint64_t start = pictures.header + entry.offset;
        // The order matters: each unsigned subtraction is reached only once the test before it
        // rules out wrapping. With at 5000, header 200 and an entry of offset 4800 and size 300,
        // start is 5000 and rest must hold at least 300 bytes.
        if (start < at || start - at > rest.size() || entry.size > rest.size() - (start - at)) {
            pictures.problem = "picture " + std::to_string(i + 1) + " of " + std::to_string(pictures.entries.size())
                + " lies outside what follows the first";
            // All or nothing: pictures already copied go too.
            pictures.further.clear();
            return;
        }
        const auto first = rest.begin() + static_cast<std::ptrdiff_t>(start - at);
        if (entry.size < 2 || first[0] != 0xFF || first[1] != 0xD8) {
            pictures.problem = "picture " + std::to_string(i + 1) + " is not a JPEG where its index places it";
            pictures.further.clear();
            return;
        }
        pictures.further.emplace_back(first, first + entry.size);
    }
}

namespace {

// The index's segment among a written picture's markers, before its scan:
// where its payload starts and how long it is; false when there is none.
bool FindSegment(const std::vector<std::uint8_t>& picture, std::size_t& payload, std::size_t& length)
{
    // Starts after the two-byte start of image and stops at the start of scan (0xDA), beyond which
    // bytes are no longer a chain of segments. The length field counts its own two bytes, hence
    // the minimum of 2.
    std::size_t at = 2;
    while (at + 4 <= picture.size() && picture[at] == 0xFF && picture[at + 1] != 0xDA) {
        const std::size_t size = std::size_t {picture[at + 2]} << 8 | picture[at + 3];
        if (size < 2 || at + 2 + size > picture.size())
            return false;
        if (picture[at + 1] == kApp2 && size >= 2 + sizeof kSignature
            && std::memcmp(picture.data() + at + 4, kSignature, sizeof kSignature) == 0) {
            payload = at + 4;
            length = size - 2;
            return true;
        }
        at += 2 + size;
    }
    return false;
}

// The index made again in first for the pictures appended after it.
bool Rejoin(const MultiPicture& pictures, std::vector<std::uint8_t>& first, std::size_t payload, std::size_t length)
{
    const std::vector<std::uint8_t> segment(first.begin() + static_cast<std::ptrdiff_t>(payload),
        first.begin() + static_cast<std::ptrdiff_t>(payload + length));
    std::uint32_t entriesAt = 0;
    std::uint32_t images = 0;
    bool little = false;
    std::string problem;
    // Entries are patched in place, so the written segment must have room for exactly the pictures
    // held.
    if (!Locate(segment, entriesAt, images, little, problem) || images != pictures.entries.size()
        || pictures.further.size() + 1 != pictures.entries.size())
        return false;
    // Offsets from the header: the first picture's own size, then each
    // further picture right after the one before.
    const std::size_t header = payload + sizeof kSignature;
    // With first 5000 bytes long, its header at 200 and further pictures of 300 and 400 bytes, the
    // offsets become 4800 and 5100.
    std::uint64_t end = first.size();
    std::vector<std::uint32_t> offsets;
    for (const std::vector<std::uint8_t>& picture : pictures.further) {
        if (end - header > 0xFFFFFFFFu)
            return false;
        offsets.push_back(static_cast<std::uint32_t>(end - header));
        end += picture.size();
    }
    if (first.size() > 0xFFFFFFFFu)
        return false;
    // Nothing in first changes before this point, so a false return leaves it as it was. The
    // pointer is used up before the inserts below, which may reallocate the vector.
    std::uint8_t* entries = first.data() + header + entriesAt;
    Put32(entries + 4, static_cast<std::uint32_t>(first.size()), little);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        Put32(entries + kEntryBytes * (i + 1) + 8, offsets[i], little);
    for (const std::vector<std::uint8_t>& picture : pictures.further)
        first.insert(first.end(), picture.begin(), picture.end());
    return true;
}

} // namespace

bool JoinPictures(const MultiPicture& pictures, std::vector<std::uint8_t>& first, std::string& problem)
{
    std::size_t payload = 0;
    std::size_t length = 0;
    if (!FindSegment(first, payload, length)) {
        problem = "its index was not written";
        return false;
    }
    problem = pictures.problem;
    if (problem.empty() && Rejoin(pictures, first, payload, length))
        return true;
    if (problem.empty())
        problem = "the pictures do not fit its offsets";
    // The four bytes before the payload are the marker and its length field, so the whole segment
    // goes. Rejoin has failed or was not tried, so payload and length still fit first.
    first.erase(first.begin() + static_cast<std::ptrdiff_t>(payload - 4),
        first.begin() + static_cast<std::ptrdiff_t>(payload + length));
    return false;
}

} // namespace autocorrect
