// Byte sources and sinks under the format readers and writers: files and
// pipes (large buffered reads and writes), and memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace autocorrect {

// Asks for a 1 MiB buffer where fd is a pipe (Linux), quietly keeping what
// it has where that is refused; nothing for other files.
void WidenPipe(int fd);

class Source {
public:
    virtual ~Source() = default;
    // Up to size bytes; 0 only at the end of the input. Throws FormatError on
    // a read error.
    virtual std::size_t ReadSome(void* buffer, std::size_t size) = 0;
    // Total input size when known (a regular file), else 0.
    virtual std::uint64_t SizeHint() const { return 0; }
    // For an input read at any place (a regular file): where the next byte
    // ReadSome gives lies, else nothing.
    virtual std::optional<std::uint64_t> Offset() const { return std::nullopt; }
    // Only where Offset is known: moves on by size bytes without reading
    // them; and reads size bytes at offset, from any thread, throwing
    // FormatError when fewer are there.
    virtual void Skip(std::uint64_t size);
    virtual void ReadAt(void* buffer, std::size_t size, std::uint64_t offset);
};

class Sink {
public:
    virtual ~Sink() = default;
    // All of data, or throws FormatError.
    virtual void Write(const void* data, std::size_t size) = 0;
    virtual void Flush() { }
};

// Buffered reading with the few operations the parsers need.
class Reader {
public:
    explicit Reader(Source& source, std::size_t bufferSize = std::size_t {1} << 20);

    // Reads until size bytes are read or the input ends; returns the count.
    std::size_t Read(void* buffer, std::size_t size);
    // Reads one line without its '\n'. Returns false at the end of the input
    // before any byte. Throws FormatError when the line exceeds maxLength
    // bytes or the input ends inside it.
    bool ReadLine(std::string& line, std::size_t maxLength, const char* what);
    // Looks at the next bytes without consuming them; returns how many there are.
    std::size_t Peek(void* buffer, std::size_t size);
    std::uint64_t Consumed() const { return consumed_; }
    std::uint64_t SizeHint() const { return source_.SizeHint(); }
    // The source's offset of the next byte Read gives, where it has one.
    std::optional<std::uint64_t> Offset() const;
    // Only where Offset is known: consumes size bytes without copying them
    // (those past the buffer are not read at all); and the source's ReadAt.
    void Skip(std::uint64_t size);
    void ReadAt(void* buffer, std::size_t size, std::uint64_t offset) { source_.ReadAt(buffer, size, offset); }

private:
    bool Fill(std::size_t wanted);

    Source& source_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
};

// A file descriptor; the descriptor is closed when owned.
class FileSource : public Source {
public:
    FileSource(int fd, bool owned);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::size_t ReadSome(void* buffer, std::size_t size) override;
    std::uint64_t SizeHint() const override { return size_; }
    std::optional<std::uint64_t> Offset() const override { return offset_; }
    void Skip(std::uint64_t size) override;
    void ReadAt(void* buffer, std::size_t size, std::uint64_t offset) override;

private:
    int fd_;
    bool owned_;
    std::uint64_t size_ = 0;
    std::optional<std::uint64_t> offset_; // a regular file's, where it could be told
};

class MemorySource : public Source {
public:
    MemorySource(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::size_t ReadSome(void* buffer, std::size_t size) override;
    std::uint64_t SizeHint() const override { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class FileSink : public Sink {
public:
    FileSink(int fd, std::string name, std::size_t bufferSize = std::size_t {1} << 20);
    void Write(const void* data, std::size_t size) override;
    void Flush() override;

private:
    void WriteAll(const std::uint8_t* data, std::size_t size);

    int fd_;
    std::string name_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

class MemorySink : public Sink {
public:
    void Write(const void* data, std::size_t size) override;
    std::vector<std::uint8_t> bytes;
};

// Takes everything and keeps nothing: frames corrected for a look only (a
// report or preview without an output).
class DiscardSink : public Sink {
public:
    void Write(const void*, std::size_t) override { }
};

} // namespace autocorrect
