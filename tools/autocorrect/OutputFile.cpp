/*
 * Writes go to a hidden temporary made by mkstemp, and only Commit, called after the last write,
 * renames it over the target. An object destroyed without that step deletes the temporary and
 * leaves an existing target as it was. For "-" the sink is standard output, with no temporary and
 * no descriptor to close.
 */
#include "OutputFile.h"

#include "Frame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace autocorrect {

OutputFile::OutputFile(const std::string& path) : path_(path)
{
    if (IsStdout()) {
        sink_ = std::make_unique<FileSink>(STDOUT_FILENO, "standard output");
        return;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        throw FormatError{"cannot write " + path + ": not a file name"};
    // The same directory keeps the rename within one filesystem: "out/a.png" gives
    // "out/.a.png.XXXXXX".
    std::string pattern = directory + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkstemp(buffer.data());
    if (fd_ < 0)
        throw FormatError{std::string("cannot create the output: ") + std::strerror(errno)};
    temporary_ = buffer.data();
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old value goes straight back; 022 then gives
    // mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    sink_ = std::make_unique<FileSink>(fd_, path);
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        close(fd_);
    if (!committed_ && !temporary_.empty())
        unlink(temporary_.c_str());
}

void OutputFile::Commit()
{
    sink_->Flush();
    if (IsStdout()) {
        committed_ = true;
        return;
    }
    const int fd = fd_;
    // Given up before close, so that the destructor cannot close the descriptor again when this
    // throws.
    fd_ = -1;
    if (close(fd) != 0)
        throw FormatError{"cannot write " + path_ + ": " + std::strerror(errno)};
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw FormatError{"cannot write " + path_ + ": " + std::strerror(errno)};
    committed_ = true;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace autocorrect
