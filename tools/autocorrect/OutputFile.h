// Where the output goes: standard output, or a temporary file beside the
// named one that replaces it only when everything was written.
#pragma once

#include "Stream.h"

#include <memory>
#include <string>

namespace autocorrect {

class OutputFile {
public:
    // Throws FormatError when the file cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Sink& GetSink() { return *sink_; }
    bool IsStdout() const { return path_ == "-"; }
    // Flushes, closes and renames into place. Throws FormatError.
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<FileSink> sink_;
    bool committed_ = false;
};

// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

} // namespace autocorrect
