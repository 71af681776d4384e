#include "io/Stream.h"

#include "base/Frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace autocorrect {

namespace {

// Reads and writes from this size up bypass the buffers.
constexpr std::size_t kDirect = std::size_t {64} << 10;

// The buffer asked of a pipe: a 1080p 4:2:0 frame is 3 MiB, which through
// the default 64 KiB pipe takes 48 wake-ups of each side, at 1 MiB three
// (docs/benchmarks.md, "The pipes' buffer").
constexpr int kPipeBytes = 1 << 20;

} // namespace

void WidenPipe(int fd)
{
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    // Never narrowed (the other side may have widened it already); where
    // the system refuses the size (an unprivileged user is held to
    // /proc/sys/fs/pipe-max-size, and to a total over all his pipes), the
    // next smaller one, down to what the pipe has.
    const int current = fcntl(fd, F_GETPIPE_SZ);
    for (int size = kPipeBytes; current >= 0 && size > current; size /= 2)
        if (fcntl(fd, F_SETPIPE_SZ, size) >= 0)
            return;
#else
    (void)fd;
#endif
}

Reader::Reader(Source& source, std::size_t bufferSize)
    : source_(source)
    , buffer_(bufferSize)
{
}

bool Reader::Fill(std::size_t wanted)
{
    wanted = std::min(wanted, buffer_.size());
    if (end_ - begin_ >= wanted)
        return true;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A line or a peek takes a little more than it needs, not the whole
    // buffer: what follows it (a Y4M frame's planes) is then read straight
    // into the caller's memory instead of copied out of the buffer.
    const std::size_t limit = std::min(buffer_.size(), std::max(wanted, kDirect));
    while (end_ < wanted) {
        const std::size_t got = source_.ReadSome(buffer_.data() + end_, limit - end_);
        if (got == 0)
            return false;
        end_ += got;
    }
    return true;
}

void Source::Skip(std::uint64_t)
{
    throw FormatError {"internal: skipping an input that cannot be read at any place"};
}

void Source::ReadAt(void*, std::size_t, std::uint64_t)
{
    throw FormatError {"internal: reading at a place of an input that cannot be read there"};
}

std::optional<std::uint64_t> Reader::Offset() const
{
    const std::optional<std::uint64_t> next = source_.Offset();
    if (!next)
        return std::nullopt;
    return *next - (end_ - begin_);
}

void Reader::Skip(std::uint64_t size)
{
    const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - begin_));
    begin_ += buffered;
    if (size > buffered)
        source_.Skip(size - buffered);
    consumed_ += size;
}

std::size_t Reader::Read(void* buffer, std::size_t size)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (begin_ == end_) {
            // Large reads (a plane, a row of a picture) go straight to the
            // caller's buffer: a copy through the buffer would only cost.
            if (size - done >= std::min(buffer_.size(), kDirect)) {
                const std::size_t got = source_.ReadSome(out + done, size - done);
                if (got == 0)
                    break;
                done += got;
                continue;
            }
            begin_ = end_ = 0;
            const std::size_t got = source_.ReadSome(buffer_.data(), buffer_.size());
            if (got == 0)
                break;
            end_ = got;
        }
        const std::size_t take = std::min(size - done, end_ - begin_);
        std::memcpy(out + done, buffer_.data() + begin_, take);
        begin_ += take;
        done += take;
    }
    consumed_ += done;
    return done;
}

bool Reader::ReadLine(std::string& line, std::size_t maxLength, const char* what)
{
    line.clear();
    for (;;) {
        if (begin_ == end_ && !Fill(1)) {
            if (line.empty())
                return false;
            throw FormatError {std::string("truncated ") + what + " (no end of line)"};
        }
        const auto* start = buffer_.data() + begin_;
        const auto* stop = static_cast<const std::uint8_t*>(std::memchr(start, '\n', end_ - begin_));
        const std::size_t take = stop ? static_cast<std::size_t>(stop - start) : end_ - begin_;
        if (line.size() + take > maxLength)
            throw FormatError {std::string(what) + " longer than " + std::to_string(maxLength) + " bytes"};
        line.append(reinterpret_cast<const char*>(start), take);
        begin_ += take;
        consumed_ += take;
        if (stop) {
            ++begin_;
            ++consumed_;
            return true;
        }
    }
}

std::size_t Reader::Peek(void* buffer, std::size_t size)
{
    Fill(size);
    const std::size_t available = std::min(size, end_ - begin_);
    std::memcpy(buffer, buffer_.data() + begin_, available);
    return available;
}

FileSource::FileSource(int fd, bool owned)
    : fd_(fd)
    , owned_(owned)
{
    WidenPipe(fd_);
    struct stat info { };
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        size_ = static_cast<std::uint64_t>(info.st_size);
        // Read at any place only where every offset of the file fits off_t
        // (a 32-bit build without large-file offsets reads in order).
        const off_t start = lseek(fd_, 0, SEEK_CUR);
        if (start >= 0 && (sizeof(off_t) >= 8 || size_ < (std::uint64_t {1} << 31)))
            offset_ = static_cast<std::uint64_t>(start);
    }
}

FileSource::~FileSource()
{
    if (owned_)
        close(fd_);
}

std::size_t FileSource::ReadSome(void* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(fd_, buffer, size);
        if (got >= 0) {
            if (offset_)
                *offset_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR)
            throw FormatError {std::string("read error: ") + std::strerror(errno)};
    }
}

void FileSource::Skip(std::uint64_t size)
{
    if (!offset_)
        Source::Skip(size);
    const std::uint64_t to = *offset_ + size;
    if (lseek(fd_, static_cast<off_t>(to), SEEK_SET) < 0)
        throw FormatError {std::string("seek error: ") + std::strerror(errno)};
    offset_ = to;
}

void FileSource::ReadAt(void* buffer, std::size_t size, std::uint64_t offset)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(fd_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FormatError {std::string("read error: ") + std::strerror(errno)};
        if (got == 0)
            throw FormatError {"the input ended while it was read"};
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

std::size_t MemorySource::ReadSome(void* buffer, std::size_t size)
{
    const std::size_t take = std::min(size, size_ - position_);
    if (take > 0)
        std::memcpy(buffer, data_ + position_, take);
    position_ += take;
    return take;
}

FileSink::FileSink(int fd, std::string name, std::size_t bufferSize)
    : fd_(fd)
    , name_(std::move(name))
    , buffer_(bufferSize)
{
}

void FileSink::WriteAll(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FormatError {"cannot write " + name_ + ": " + std::strerror(errno)};
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void FileSink::Write(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (used_ + size > buffer_.size() || size >= kDirect) {
        Flush();
        if (size >= std::min(buffer_.size(), kDirect)) {
            WriteAll(bytes, size);
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, bytes, size);
    used_ += size;
}

void FileSink::Flush()
{
    WriteAll(buffer_.data(), used_);
    used_ = 0;
}

void MemorySink::Write(const void* data, std::size_t size)
{
    const auto* first = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + size);
}

} // namespace autocorrect
