// A PNG's image data filtered and deflated in bands on several threads, as
// one zlib stream: libpng writes every chunk before the image data; the
// image data is made from the rows, each band of rows filtered (sub, up or
// Paeth, chosen per row as libpng chooses) and deflated on its own, primed
// with the 32 KiB before it, and written as IDAT chunks in order while later
// bands are still being made. Only a few bands are held at a time, never the
// whole picture's rows.
#pragma once

#include "base/Md5.h"
#include "io/Stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace autocorrect {

// Fills count unfiltered rows, first to first + count - 1, one after the
// other at out; called from several threads at once.
using RowFill = std::function<void(std::size_t first, std::size_t count, std::uint8_t* out)>;

// Rows of a band: as many as make about a MiB, at least one. The bands do not
// depend on the thread count, so neither do the bytes written.
std::size_t RowsPerBand(std::size_t stride);

// The zlib stream of height rows of stride bytes (bpp bytes a pixel, at least
// 1) at level, written to out as IDAT chunks; up to threads bands are made at
// once. digest, when given, receives the unfiltered rows in order. If a
// thread cannot be made, the bands are made on those there are (at least
// this one).
void WriteImageData(Sink& out, const RowFill& rows, std::size_t stride, std::size_t height, std::size_t bpp, int level,
    unsigned int threads, Md5* digest = nullptr);

// A zlib stream, given in pieces of any size, written to next as IDAT
// chunks of a MiB each (the last shorter) by Finish at the latest.
class ImageDataChunks {
public:
    explicit ImageDataChunks(Sink& next)
        : next_(next)
    {
    }
    void Write(const std::uint8_t* data, std::size_t size);
    void Finish();

private:
    void Put();

    Sink& next_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> chunk_;
};

} // namespace autocorrect
