// Frames, speed and time left, on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace autocorrect {

class Progress {
public:
    explicit Progress(bool enabled);
    // After frame index (0-based) of total, when known.
    void Update(std::uint64_t index, const std::optional<std::uint64_t>& total);
    // Ends the line, if one was shown.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
};

} // namespace autocorrect
