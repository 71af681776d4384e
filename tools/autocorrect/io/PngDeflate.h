// A PNG's image data filtered and deflated in bands on several threads, as
// one zlib stream: libpng writes the file (every chunk) with unfiltered rows
// in stored blocks into an ImageDataSplice, which keeps every chunk but the
// image data; the image data is made anew from the rows, each band of rows
// filtered (sub, up or Paeth, chosen per row as libpng chooses) and deflated
// by its own thread, primed with the 32 KiB before it, and spliced in where
// libpng's was.
#pragma once

#include "io/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace autocorrect {

// The zlib stream of a PNG's image data, in pieces to be joined: height
// unfiltered rows of stride bytes each, one after the other at pixels, of
// bpp bytes a pixel (at least 1), filtered and deflated at level in up to
// threads bands.
std::vector<std::vector<std::uint8_t>> DeflateImageData(const std::uint8_t* pixels, std::size_t stride,
    std::size_t height, std::size_t bpp, int level, unsigned int threads);

// Takes a PNG file as libpng writes it and keeps all of it but its image
// data (the IDAT chunks, dropped as they come, so that the stored copy of
// the rows is never held); Finish writes the file to next with the given
// zlib stream (its pieces joined) as its image data, in the place of the
// first IDAT chunk.
class ImageDataSplice : public Sink {
public:
    explicit ImageDataSplice(Sink& next)
        : next_(next)
    {
    }
    void Write(const void* data, std::size_t size) override;
    // Throws FormatError if the file written so far had no image data or
    // ends inside a chunk.
    void Finish(std::vector<std::vector<std::uint8_t>> zlib);

private:
    static constexpr std::size_t kSignature = 8;
    Sink& next_;
    std::vector<std::uint8_t> head_; // the signature and the chunks before the image data
    std::vector<std::uint8_t> tail_; // the chunks after it
    std::size_t signature_ = 0; // bytes of the signature seen
    std::array<std::uint8_t, 8> header_ {}; // a chunk's length and type
    std::size_t have_ = 0; // bytes of header_ seen
    std::uint64_t left_ = 0; // bytes of the current chunk's data and CRC still to come
    bool dropping_ = false; // the current chunk is image data
    bool seenData_ = false;
};

} // namespace autocorrect
