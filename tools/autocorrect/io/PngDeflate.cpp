#include "io/PngDeflate.h"

#include "base/Frame.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace autocorrect {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kChunk = std::size_t {1} << 20; // bytes of image data an IDAT chunk

std::uint32_t BigEndian(const std::uint8_t* p)
{
    return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | p[3];
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size)
{
    PutBigEndian(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(size + 4));
    PutBigEndian(out, static_cast<std::uint32_t>(crc));
}

// One band of the filtered rows as raw deflate data, ending on a byte
// boundary (a full flush) or, for the last band, with the final block.
std::vector<std::uint8_t> DeflateBand(const std::uint8_t* data, std::size_t size, const std::uint8_t* before,
    std::size_t beforeSize, int level, bool last)
{
    z_stream z {};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw FormatError {"out of memory"};
    if (beforeSize > 0)
        deflateSetDictionary(&z, before, static_cast<uInt>(beforeSize));
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0)
        throw FormatError {"cannot encode PNG: deflate failed"};
    return out;
}

// The row filters of PNG (sub, up, Paeth) chosen per row as libpng chooses
// among them: the one whose bytes, read as signed, sum smallest in size.
// row and previous are unfiltered (previous null for the first row); out
// receives the filter's byte and the filtered row.
void FilterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t size, std::size_t bpp,
    std::uint8_t* out, std::vector<std::uint8_t>& scratch)
{
    scratch.resize(3 * size);
    std::uint8_t* candidates[3] = {scratch.data(), scratch.data() + size, scratch.data() + 2 * size};
    std::uint64_t sums[3] = {0, 0, 0};
    const auto cost = [](std::uint8_t v) { return v < 128 ? v : 256 - v; };
    for (std::size_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = previous ? previous[i] : 0;
        const int c = previous && i >= bpp ? previous[i - bpp] : 0;
        const int p = a + b - c;
        const int pa = p > a ? p - a : a - p;
        const int pb = p > b ? p - b : b - p;
        const int pc = p > c ? p - c : c - p;
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        candidates[0][i] = static_cast<std::uint8_t>(row[i] - a);
        candidates[1][i] = static_cast<std::uint8_t>(row[i] - b);
        candidates[2][i] = static_cast<std::uint8_t>(row[i] - predictor);
        sums[0] += cost(candidates[0][i]);
        sums[1] += cost(candidates[1][i]);
        sums[2] += cost(candidates[2][i]);
    }
    const std::size_t best = sums[0] <= sums[1] ? (sums[0] <= sums[2] ? 0 : 2) : (sums[1] <= sums[2] ? 1 : 2);
    static const std::uint8_t kTypes[3] = {1, 2, 4}; // sub, up, Paeth
    out[0] = kTypes[best];
    std::memcpy(out + 1, candidates[best], size);
}

// Runs band(0 .. bands - 1) on threads of their own, the first on this one.
template <typename Band> void OnThreads(std::size_t bands, Band band)
{
    std::vector<std::exception_ptr> failures(bands);
    const auto run = [&](std::size_t k) {
        try {
            band(k);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t k = 1; k < bands; ++k)
        workers.emplace_back(run, k);
    run(0);
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace

std::vector<std::vector<std::uint8_t>> DeflateImageData(const std::uint8_t* pixels, std::size_t stride,
    std::size_t height, std::size_t bpp, int level, unsigned int threads)
{
    const std::size_t rowBytes = stride + 1; // the filter byte first
    const std::size_t size = rowBytes * height;

    // Bands of whole rows, a megabyte or more each: first filtered (each row
    // from the unfiltered one above it), then deflated, each band primed with
    // the filtered bytes before it.
    const std::size_t bands = std::max<std::size_t>(1, std::min<std::size_t>(threads, size / (std::size_t {1} << 20)));
    const auto firstRow = [&](std::size_t band) { return height * band / bands; };
    std::vector<std::uint8_t> filtered(size);
    OnThreads(bands, [&](std::size_t band) {
        std::vector<std::uint8_t> scratch;
        for (std::size_t r = firstRow(band); r < firstRow(band + 1); ++r)
            FilterRow(pixels + r * stride, r > 0 ? pixels + (r - 1) * stride : nullptr, stride, bpp,
                filtered.data() + r * rowBytes, scratch);
    });
    std::vector<std::vector<std::uint8_t>> deflated(bands);
    std::vector<uLong> checksums(bands);
    OnThreads(bands, [&](std::size_t band) {
        const std::size_t first = firstRow(band) * rowBytes;
        const std::size_t last = firstRow(band + 1) * rowBytes;
        const std::size_t before = std::min(first, kWindow);
        deflated[band] = DeflateBand(
            filtered.data() + first, last - first, filtered.data() + first - before, before, level, band + 1 == bands);
        checksums[band] = adler32(adler32(0, nullptr, 0), filtered.data() + first, static_cast<uInt>(last - first));
    });
    uLong adler = checksums[0];
    for (std::size_t band = 1; band < bands; ++band)
        adler = adler32_combine(
            adler, checksums[band], static_cast<z_off_t>((firstRow(band + 1) - firstRow(band)) * rowBytes));

    // One zlib stream: the header (32 KiB window, the level's flag), the
    // bands, the checksum of all the rows; in pieces, not copied into one.
    std::vector<std::vector<std::uint8_t>> zlib;
    const std::uint8_t cmf = 0x78;
    std::uint8_t flg = static_cast<std::uint8_t>((level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3) << 6);
    flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    zlib.push_back({cmf, flg});
    for (std::vector<std::uint8_t>& band : deflated)
        zlib.push_back(std::move(band));
    zlib.emplace_back();
    PutBigEndian(zlib.back(), static_cast<std::uint32_t>(adler));
    return zlib;
}

void ImageDataSplice::Write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        std::vector<std::uint8_t>& kept = seenData_ ? tail_ : head_;
        if (signature_ < kSignature) {
            const std::size_t n = std::min(size, kSignature - signature_);
            head_.insert(head_.end(), bytes, bytes + n);
            signature_ += n;
            bytes += n;
            size -= n;
        } else if (left_ > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
            if (!dropping_)
                kept.insert(kept.end(), bytes, bytes + n);
            left_ -= n;
            bytes += n;
            size -= n;
        } else {
            const std::size_t n = std::min(size, header_.size() - have_);
            std::memcpy(header_.data() + have_, bytes, n);
            have_ += n;
            bytes += n;
            size -= n;
            if (have_ < header_.size())
                continue;
            have_ = 0;
            left_ = std::uint64_t {BigEndian(header_.data())} + 4; // the data and the CRC
            dropping_ = std::memcmp(header_.data() + 4, "IDAT", 4) == 0;
            seenData_ = seenData_ || dropping_;
            if (!dropping_) // then seenData_ is as it was: kept is the right side
                kept.insert(kept.end(), header_.begin(), header_.end());
        }
    }
}

void ImageDataSplice::Finish(std::vector<std::vector<std::uint8_t>> zlib)
{
    if (!seenData_ || left_ > 0 || have_ > 0)
        throw FormatError {"cannot encode PNG: the file did not come whole"};
    next_.Write(head_.data(), head_.size());
    // IDAT chunks of kChunk bytes of the stream each (the last shorter),
    // each piece freed once it is written.
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> chunk;
    const auto put = [&] {
        chunk.clear();
        PutChunk(chunk, "IDAT", data.data(), data.size());
        next_.Write(chunk.data(), chunk.size());
        data.clear();
    };
    data.reserve(kChunk);
    for (std::vector<std::uint8_t>& piece : zlib) {
        for (std::size_t at = 0; at < piece.size();) {
            const std::size_t n = std::min(kChunk - data.size(), piece.size() - at);
            data.insert(data.end(), piece.begin() + static_cast<std::ptrdiff_t>(at),
                piece.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            if (data.size() == kChunk)
                put();
        }
        std::vector<std::uint8_t>().swap(piece);
    }
    if (!data.empty())
        put();
    next_.Write(tail_.data(), tail_.size());
}

} // namespace autocorrect
