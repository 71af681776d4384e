#include "io/PngDeflate.h"

#include "base/Frame.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace autocorrect {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kChunk = std::size_t {1} << 20; // bytes of image data an IDAT chunk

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

constexpr std::size_t kBandBytes = std::size_t {1} << 20;

// One band's part of the stream, and what the writer needs of it in order.
struct Band {
    std::vector<std::uint8_t> deflated;
    uLong adler = 0; // of its filtered bytes
    std::size_t filtered = 0; // their count
    std::vector<std::uint8_t> unfiltered; // its rows, for the digest only
};

struct BandMaker {
    const RowFill& rows;
    std::size_t stride;
    std::size_t height;
    std::size_t bpp;
    int level;
    std::size_t bandRows;
    bool keepRows;

    std::size_t Count() const { return (height + bandRows - 1) / bandRows; }

    // Band b's rows filtered (each from the unfiltered one above it) and
    // deflated, primed with the filtered bytes before it, which are made
    // again from the rows (a row's filtering needs only it and the one
    // above).
    Band Make(std::size_t b) const
    {
        const std::size_t rowBytes = stride + 1;
        const std::size_t first = b * bandRows;
        const std::size_t last = std::min(height, first + bandRows);
        const std::size_t context = std::min(first, (kWindow + rowBytes - 1) / rowBytes);
        const std::size_t from = first - context; // the first row filtered
        const std::size_t read = from > 0 ? from - 1 : 0; // the first row read
        std::vector<std::uint8_t> unfiltered((last - read) * stride);
        rows(read, last - read, unfiltered.data());
        std::vector<std::uint8_t> filtered((last - from) * rowBytes);
        std::vector<std::uint8_t> scratch;
        for (std::size_t r = from; r < last; ++r) {
            const std::uint8_t* row = unfiltered.data() + (r - read) * stride;
            FilterRow(
                row, r > 0 ? row - stride : nullptr, stride, bpp, filtered.data() + (r - from) * rowBytes, scratch);
        }
        const std::size_t start = context * rowBytes;
        const std::size_t before = std::min(start, kWindow);
        Band band;
        band.filtered = (last - first) * rowBytes;
        band.deflated = DeflateBand(
            filtered.data() + start, band.filtered, filtered.data() + start - before, before, level, last == height);
        band.adler = adler32(adler32(0, nullptr, 0), filtered.data() + start, static_cast<uInt>(band.filtered));
        if (keepRows) {
            unfiltered.erase(
                unfiltered.begin(), unfiltered.begin() + static_cast<std::ptrdiff_t>((first - read) * stride));
            band.unfiltered = std::move(unfiltered);
        }
        return band;
    }
};

// Makes the bands on up to threads threads, at most two a thread ahead of
// the one written, and hands them to take in order on this thread. A thread
// that cannot be made is done without; every thread made is joined before
// this returns or throws.
template <typename Take> void MakeBands(const BandMaker& maker, unsigned int threads, Take take)
{
    const std::size_t count = maker.Count();
    const std::size_t wanted = std::min<std::size_t>(threads, count);
    const std::size_t window = 2 * std::max<std::size_t>(1, wanted);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Band>> slots(window);
    std::size_t next = 0; // the next band to make
    std::size_t written = 0; // bands taken
    bool stop = false;
    std::exception_ptr failure;

    const auto work = [&] {
        for (;;) {
            std::size_t b = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count)
                    return;
                b = next++;
            }
            try {
                Band band = maker.Make(b);
                const std::lock_guard<std::mutex> lock(mutex);
                slots[b % window] = std::move(band);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    // Joins the workers however this function is left.
    struct Joiner {
        std::vector<std::thread>& workers;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stop;
        ~Joiner()
        {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& worker : workers)
                worker.join();
        }
    } joiner {workers, mutex, changed, stop};
    if (wanted > 1) {
        try {
            workers.reserve(wanted);
            for (std::size_t k = 0; k < wanted; ++k)
                workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads (a limit on processes or memory): those there are.
        } catch (const std::bad_alloc&) {
        }
    }
    for (std::size_t b = 0; b < count; ++b) {
        std::optional<Band> band;
        if (workers.empty()) {
            band = maker.Make(b);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return failure || slots[b % window].has_value(); });
            if (failure)
                std::rethrow_exception(failure);
            band = std::move(slots[b % window]);
            slots[b % window].reset();
            ++written;
        }
        changed.notify_all();
        take(std::move(*band));
    }
}

} // namespace

std::size_t RowsPerBand(std::size_t stride)
{
    return std::max<std::size_t>(1, kBandBytes / (stride + 1));
}

void WriteImageData(Sink& out, const RowFill& rows, std::size_t stride, std::size_t height, std::size_t bpp, int level,
    unsigned int threads, Md5* digest)
{
    const BandMaker maker {
        rows, stride, height, std::max<std::size_t>(1, bpp), level, RowsPerBand(stride), digest != nullptr};
    ImageDataChunks chunks(out);
    // One zlib stream: the header (32 KiB window, the level's flag), the
    // bands, the checksum of all the filtered rows.
    const std::uint8_t cmf = 0x78;
    std::uint8_t flg = static_cast<std::uint8_t>((level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3) << 6);
    flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    const std::uint8_t header[2] = {cmf, flg};
    chunks.Write(header, 2);
    uLong adler = adler32(0, nullptr, 0);
    MakeBands(maker, threads, [&](Band band) {
        if (digest)
            digest->Update(band.unfiltered.data(), band.unfiltered.size());
        chunks.Write(band.deflated.data(), band.deflated.size());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered));
    });
    std::vector<std::uint8_t> trailer;
    PutBigEndian(trailer, static_cast<std::uint32_t>(adler));
    chunks.Write(trailer.data(), trailer.size());
    chunks.Finish();
}

void ImageDataChunks::Write(const std::uint8_t* data, std::size_t size)
{
    data_.reserve(kChunk);
    while (size > 0) {
        const std::size_t n = std::min(kChunk - data_.size(), size);
        data_.insert(data_.end(), data, data + n);
        data += n;
        size -= n;
        if (data_.size() == kChunk)
            Put();
    }
}

void ImageDataChunks::Put()
{
    chunk_.clear();
    PutChunk(chunk_, "IDAT", data_.data(), data_.size());
    next_.Write(chunk_.data(), chunk_.size());
    data_.clear();
}

void ImageDataChunks::Finish()
{
    if (!data_.empty())
        Put();
}

} // namespace autocorrect
