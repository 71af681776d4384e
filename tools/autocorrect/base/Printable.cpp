#include "base/Printable.h"

#include <cstdint>

namespace autocorrect {

namespace {

bool Continuation(std::uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence starting at text[at] (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), 0 if none.
std::size_t SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80; // range of the second byte
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!Continuation(byte(i)))
            return 0;
    }
    return length;
}

// Characters a terminal acts on although they are valid UTF-8: C1 controls
// (U+0080..U+009F, some terminals take U+009B as CSI) and the bidirectional
// embeddings, overrides and isolates, which reorder the rest of the line.
bool ControlCharacter(std::string_view sequence)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sequence[i]); };
    if (sequence.size() == 2)
        return byte(0) == 0xC2 && byte(1) <= 0x9F;
    if (sequence.size() == 3 && byte(0) == 0xE2) {
        if (byte(1) == 0x80)
            return byte(2) >= 0xAA && byte(2) <= 0xAE; // U+202A..U+202E
        if (byte(1) == 0x81)
            return byte(2) >= 0xA6 && byte(2) <= 0xA9; // U+2066..U+2069
    }
    return false;
}

void AppendEscaped(std::string& out, std::uint8_t byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string Escape(std::string_view text, std::size_t maxBytes)
{
    std::string out;
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        const std::size_t sequence = byte < 0x80 ? 1 : SequenceLength(text, at);
        const std::size_t length = sequence == 0 ? 1 : sequence; // a stray byte is escaped alone
        piece.clear();
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\')
                piece += '\\';
            piece += static_cast<char>(byte);
        } else if (byte == '\n') {
            piece = "\\n";
        } else if (byte == '\r') {
            piece = "\\r";
        } else if (byte == '\t') {
            piece = "\\t";
        } else if (byte < 0x80 || sequence == 0 || ControlCharacter(text.substr(at, length))) {
            for (std::size_t i = 0; i < length; ++i)
                AppendEscaped(piece, static_cast<std::uint8_t>(text[at + i]));
        } else {
            piece.append(text.substr(at, length));
        }
        if (piece.size() > maxBytes - out.size()) {
            out += "...";
            break;
        }
        out += piece;
        at += length;
    }
    return out;
}

} // namespace

std::string Printable(std::string_view text, std::size_t maxBytes)
{
    return Escape(text, maxBytes);
}

std::string PrintablePath(std::string_view path)
{
    return Escape(path, std::string_view::npos);
}

} // namespace autocorrect
