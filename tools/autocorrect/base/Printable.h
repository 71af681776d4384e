// Text from the input or the command line made safe for a one-line message
// on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace autocorrect {

// How many bytes of quoted text a message shows before "...".
inline constexpr std::size_t kShownBytes = 60;

// The text with every byte that could move the cursor, recolour or retitle a
// terminal escaped: \n, \r, \t and \\ as such; other C0 controls, DEL, bytes
// that are not part of well-formed UTF-8, the C1 controls (U+0080..U+009F)
// and the bidirectional overrides (U+202A..U+202E, U+2066..U+2069) as \xHH
// per byte. Valid UTF-8 otherwise passes unchanged. The result holds at most
// maxBytes bytes (never half a character or half an escape), then "..." when
// text was left out.
std::string Printable(std::string_view text, std::size_t maxBytes = kShownBytes);

// A file name for a message: escaped as above, never shortened.
std::string PrintablePath(std::string_view path);

} // namespace autocorrect
