#include "run/MemoryBudget.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include <sys/resource.h>

namespace autocorrect {

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole number at the start of text ("max" and other words: none).
std::optional<std::uint64_t> Number(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
        if (value > (~std::uint64_t {0} - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The room a limit leaves over a usage (both present), else none.
std::optional<std::uint64_t> Room(const std::string& limit, const std::string& usage)
{
    const std::optional<std::uint64_t> max = Number(limit);
    const std::optional<std::uint64_t> used = Number(usage);
    if (!max || !used)
        return std::nullopt;
    // cgroup version 1 says "no limit" with a huge number.
    if (*max >= (std::uint64_t {1} << 60))
        return std::nullopt;
    return *max > *used ? *max - *used : 0;
}

std::uint32_t BigEndian32(const unsigned char* p)
{
    return std::uint32_t {p[0]} << 24 | std::uint32_t {p[1]} << 16 | std::uint32_t {p[2]} << 8 | p[3];
}

struct File {
    std::FILE* file = nullptr;
    explicit File(const std::string& path)
        : file(std::fopen(path.c_str(), "rb"))
    {
    }
    ~File()
    {
        if (file)
            std::fclose(file);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// A JPEG's frame header: width, height and components.
std::uint64_t JpegSamples(std::FILE* file)
{
    unsigned char marker[4];
    for (int segments = 0; segments < 1000; ++segments) {
        if (std::fread(marker, 1, 2, file) != 2)
            return 0;
        while (marker[0] == 0xFF && marker[1] == 0xFF) { // fill bytes
            marker[1] = static_cast<unsigned char>(std::fgetc(file));
            if (std::feof(file))
                return 0;
        }
        if (marker[0] != 0xFF)
            return 0;
        const int code = marker[1];
        if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0x01)
            continue;
        if (std::fread(marker + 2, 1, 2, file) != 2)
            return 0;
        const long length = marker[2] << 8 | marker[3];
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            unsigned char header[6];
            if (length < 8 || std::fread(header, 1, 6, file) != 6)
                return 0;
            const std::uint64_t height = header[1] << 8 | header[2];
            const std::uint64_t width = header[3] << 8 | header[4];
            return width * height * header[5];
        }
        if (length < 2 || std::fseek(file, length - 2, SEEK_CUR) != 0)
            return 0;
    }
    return 0;
}

} // namespace

std::optional<std::uint64_t> AvailableMemoryFrom(const std::string& max, const std::string& current,
    const std::string& limitV1, const std::string& usageV1, const std::string& meminfo, const std::string& status,
    std::optional<std::uint64_t> addressLimit, std::optional<std::uint64_t> dataLimit)
{
    std::optional<std::uint64_t> room = Room(max, current);
    if (!room)
        room = Room(limitV1, usageV1);
    const auto lower = [&room](std::uint64_t other) { room = std::min(room.value_or(~std::uint64_t {0}), other); };
    // A "Name:  N kB" line of meminfo or status, in bytes.
    const auto kilobytes = [](const std::string& text, const char* name) -> std::optional<std::uint64_t> {
        const std::size_t at = text.find(name);
        if (at == std::string::npos)
            return std::nullopt;
        const std::optional<std::uint64_t> kib = Number(text.substr(at + std::strlen(name)));
        return kib ? std::optional<std::uint64_t>(*kib * 1024) : std::nullopt;
    };
    if (const std::optional<std::uint64_t> bytes = kilobytes(meminfo, "MemAvailable:"))
        lower(*bytes);
    // The process's own limits, over what it takes of each already. Address
    // space is taken ahead of its use (by jemalloc's extents, by glibc's
    // heaps of threads other than the first, 64 MiB at a time): that much
    // is kept back (without it, --smooth=300 over a pipe of 640x360 frames
    // on 8 threads ran out under ulimit -v 150000).
    constexpr std::uint64_t kHeapReserve = std::uint64_t {64} << 20;
    const std::tuple<std::optional<std::uint64_t>, const char*, std::uint64_t> limits[]
        = {{addressLimit, "VmSize:", kHeapReserve}, {dataLimit, "VmData:", 0}};
    for (const auto& [limit, name, reserve] : limits) {
        if (!limit)
            continue;
        const std::uint64_t used = kilobytes(status, name).value_or(0) + reserve;
        lower(*limit > used ? *limit - used : 0);
    }
    return room;
}

std::optional<std::uint64_t> AvailableMemory()
{
    // The process's own cgroup (version 2: one line "0::/path").
    std::string group;
    {
        const std::string cgroups = Slurp("/proc/self/cgroup");
        const std::size_t at = cgroups.find("0::");
        if (at != std::string::npos)
            group = cgroups.substr(at + 3, cgroups.find('\n', at) - at - 3);
    }
    const std::string base = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
    const auto limit = [](int resource) -> std::optional<std::uint64_t> {
        rlimit value {};
        if (getrlimit(resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY)
            return std::nullopt;
        return static_cast<std::uint64_t>(value.rlim_cur);
    };
    return AvailableMemoryFrom(Slurp(base + "/memory.max"), Slurp(base + "/memory.current"),
        Slurp("/sys/fs/cgroup/memory/memory.limit_in_bytes"), Slurp("/sys/fs/cgroup/memory/memory.usage_in_bytes"),
        Slurp("/proc/meminfo"), Slurp("/proc/self/status"), limit(RLIMIT_AS), limit(RLIMIT_DATA));
}

std::uint64_t EstimatePeakBytes(const std::string& path, unsigned int threads)
{
    File in(path);
    if (!in.file)
        return 0;
    std::array<unsigned char, 32> head {};
    const std::size_t got = std::fread(head.data(), 1, head.size(), in.file);
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got >= 29 && std::memcmp(head.data(), kPng, 8) == 0 && std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
        const std::uint64_t pixels = std::uint64_t {BigEndian32(head.data() + 16)} * BigEndian32(head.data() + 20);
        const unsigned int depth = head[24];
        const unsigned int type = head[25];
        // Channels after the expansion of palettes (to RGB, A with tRNS).
        const unsigned int channels = type == 0 ? 1 : type == 4 ? 2 : type == 6 ? 4 : type == 3 ? 4 : 3;
        // Deeper samples are held at 16 bits and their top 8 beside them;
        // the writer adds a few bands.
        const std::uint64_t decoded = pixels * channels * (depth == 16 ? 3 : 1);
        return decoded + decoded / 4 + (std::uint64_t {32} << 20);
    }
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        if (std::fseek(in.file, 0, SEEK_SET) != 0)
            return 0;
        const std::uint64_t samples = JpegSamples(in.file);
        // The picture, libjpeg's coefficients (two bytes a coded sample, as
        // many as the picture for 4:4:4) and the corrections' measures.
        return samples == 0 ? 0 : samples * 5 / 2 + (std::uint64_t {16} << 20);
    }
    if (got >= 10 && std::memcmp(head.data(), "YUV4MPEG2 ", 10) == 0) {
        std::string line(reinterpret_cast<const char*>(head.data()), got);
        for (int c; line.find('\n') == std::string::npos && line.size() < 4096 && (c = std::fgetc(in.file)) != EOF;)
            line += static_cast<char>(c);
        std::uint64_t width = 0, height = 0;
        double perPixel = 1.5; // 4:2:0
        std::istringstream tags(line.substr(10, line.find('\n') - 10));
        for (std::string tag; tags >> tag;) {
            if (tag[0] == 'W')
                width = Number(tag.substr(1)).value_or(0);
            else if (tag[0] == 'H')
                height = Number(tag.substr(1)).value_or(0);
            else if (tag[0] == 'C') {
                perPixel = tag.find("444") != std::string::npos ? 3.0
                    : tag.find("422") != std::string::npos      ? 2.0
                    : tag.find("mono") != std::string::npos     ? 1.0
                                                                : 1.5;
                if (tag.find('p') != std::string::npos && tag.find("paldv") == std::string::npos)
                    perPixel *= 2.0; // 9 to 16 bits a sample
            }
        }
        // The frames between reading and writing (Pipeline.cpp's capacity,
        // without smoothing).
        const auto frame = static_cast<std::uint64_t>(double(width * height) * perPixel);
        return frame * (6 + 2 * std::uint64_t {std::max(1u, threads)}) + (std::uint64_t {16} << 20);
    }
    return 0;
}

unsigned int DefaultJobs(
    std::uint64_t peak, std::optional<std::uint64_t> available, unsigned int cores, std::size_t files)
{
    std::uint64_t jobs
        = std::min<std::uint64_t>({kMaxDefaultJobs, std::max(1u, cores), std::max<std::size_t>(1, files)});
    if (peak > 0 && available)
        jobs = std::min(jobs, std::max<std::uint64_t>(1, Usable(*available) / peak));
    return static_cast<unsigned int>(jobs);
}

} // namespace autocorrect
