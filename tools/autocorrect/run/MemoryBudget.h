// How many files of a batch to correct at once when --jobs is not given:
// as many as the memory there is holds at their estimated peak, at most four
// (a batch then takes at most four times one file's peak) and the cores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace autocorrect {

// The memory this process may still take: the smallest of the cgroup's
// room (memory.max less memory.current, or the version 1 files),
// MemAvailable, and the room its own limits leave (ulimit -v over its
// address space, ulimit -d over its data); none when none can be read.
std::optional<std::uint64_t> AvailableMemory();

// Room from the texts of the files AvailableMemory reads (empty: missing):
// cgroup version 2's memory.max and memory.current, version 1's
// memory.limit_in_bytes and memory.usage_in_bytes, /proc/meminfo, and
// /proc/self/status (VmSize and VmData) with the process's RLIMIT_AS and
// RLIMIT_DATA (none: unlimited).
std::optional<std::uint64_t> AvailableMemoryFrom(const std::string& max, const std::string& current,
    const std::string& limitV1, const std::string& usageV1, const std::string& meminfo, const std::string& status = {},
    std::optional<std::uint64_t> addressLimit = std::nullopt, std::optional<std::uint64_t> dataLimit = std::nullopt);

// What of available memory a run plans to take: three quarters, the rest
// for what the estimates miss.
inline std::uint64_t Usable(std::uint64_t available)
{
    return available / 4 * 3;
}

// The peak memory of correcting one file, estimated from its header (the
// decoded picture and what the codecs and the corrections take beside it;
// a Y4M stream's frames in flight with threads workers); 0 when the header
// cannot be read.
std::uint64_t EstimatePeakBytes(const std::string& path, unsigned int threads);

constexpr unsigned int kMaxDefaultJobs = 4;

// The default --jobs for files whose largest estimated peak is peak (0:
// unknown), with available memory (none: unknown; Usable of it is planned
// for) and cores.
unsigned int DefaultJobs(
    std::uint64_t peak, std::optional<std::uint64_t> available, unsigned int cores, std::size_t files);

} // namespace autocorrect
