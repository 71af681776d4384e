// Multi-picture JPEG files (CIPA DC-007, Multi-Picture Format): an APP2
// segment "MPF\0" in the first picture holds an index of every picture in
// the file (its attribute, size and offset from the index's own header),
// and the pictures after the first follow its end of image (a phone's gain
// map and depth map, a stereo camera's second view). The first picture
// corrected changes size, and the offsets with it: the index is made again
// for the output, or, where the pictures after the first cannot be kept,
// left out.
#pragma once

#include "io/FormatIO.h"

#include <cstdint>
#include <string>
#include <vector>

namespace autocorrect {

// One picture's entry in the index (DC-007 5.2.3.3).
struct MpEntry {
    std::uint32_t attribute = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0; // from the index's header; 0 for the first picture
};

struct MultiPicture {
    std::size_t marker = 0; // the APP2 among the first picture's markers
    std::uint64_t header = 0; // the index's header (its byte order mark) in the input
    std::vector<MpEntry> entries; // every picture, the first one first
    // The pictures after the first as they were, in the index's order,
    // read once the first one is; or why they cannot be kept.
    std::vector<std::vector<std::uint8_t>> further;
    std::string problem;
};

// The pictures after the first, held at most (a stereo pair's second view
// is as large as the first).
constexpr std::uint64_t kMaxFurtherBytes = std::uint64_t {64} << 20;

// The multi-picture index among a first picture's markers (each with its
// position in the input): none where no APP2 holds an MPF index of more than
// one picture; with problem set where it does but cannot be followed.
std::shared_ptr<MultiPicture> FindMultiPicture(const std::vector<JpegMarker>& markers);

// Where the last of the further pictures ends in the input, by the index.
std::uint64_t FurtherEnd(const MultiPicture& pictures);

// Takes the further pictures out of rest, the input's bytes from offset at
// on; sets problem where the index places one outside them or where no JPEG
// starts.
void TakeFurther(MultiPicture& pictures, std::uint64_t at, const std::vector<std::uint8_t>& rest);

// first, a JPEG written with the index's segment among its markers, made
// the output of the whole file: the further pictures appended, the index
// made again (the first picture's size, the others' offsets as they now
// lie). Where they cannot be kept (problem set when read, or offsets beyond
// 32 bits), first is left the first picture alone, the index's segment
// taken out, and false returned with why in problem.
bool JoinPictures(const MultiPicture& pictures, std::vector<std::uint8_t>& first, std::string& problem);

} // namespace autocorrect
