// A PNG's image data filtered and deflated in bands on several threads, as
// one zlib stream: libpng writes the file (every chunk) with unfiltered rows
// in stored blocks, and the IDAT stream is then made anew, each band of rows
// filtered (sub, up or Paeth, chosen per row as libpng chooses) and deflated
// by its own thread, primed with the 32 KiB before it.
#pragma once

#include <cstdint>
#include <vector>

namespace autocorrect {

// png: a whole PNG file, not interlaced, its rows unfiltered. Returns the
// same file, every other chunk as it was, with the image data filtered and
// deflated at level in up to threads bands. Throws FormatError for a file it
// cannot parse.
std::vector<std::uint8_t> RecompressImageData(const std::vector<std::uint8_t>& png, int level, unsigned int threads);

} // namespace autocorrect
