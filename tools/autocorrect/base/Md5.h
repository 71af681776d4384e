// MD5 (RFC 1321) of output frames, for one-command end-to-end checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace autocorrect {

class Md5 {
public:
    Md5();
    void Update(const void* data, std::size_t size);
    std::array<std::uint8_t, 16> Finish();
    std::string HexDigest();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 4> state_;
    std::array<std::uint8_t, 64> buffer_ {};
    std::uint64_t length_ = 0;
};

} // namespace autocorrect
