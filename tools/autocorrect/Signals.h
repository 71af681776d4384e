// Temporary files removed when the process is interrupted, and standard
// descriptors kept taken.
#pragma once

#include <cstddef>

namespace autocorrect {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every registered temporary
// file and then end the process with that signal's own status (the default
// disposition, re-raised), so that a shell sees "killed by SIGINT". A signal
// ignored when the process started (nohup, a shell's background job, a parent
// that ignores SIGPIPE) stays ignored: a write to a closed pipe then fails
// with EPIPE and is reported like any other write error. Call once at the
// start of main; later calls do nothing.
void InstallSignalCleanup();

// Descriptors 0, 1 and 2 that are closed at start are opened on /dev/null in
// the direction that fails (standard input write-only, standard output and
// error read-only), so that every use still fails with EBADF as on a closed
// descriptor, but no file opened later takes their number (an output file
// opened as descriptor 1 would receive everything printf writes). Call at the
// start of main, before opening anything.
void ReserveStandardDescriptors();

// One registered temporary file: a name in the directory open as directoryFd.
// Register before creating the file and release after it was renamed or
// removed, so that there is no moment when the file exists unregistered.
// Thread-safe and lock-free; the signal handler reads only fixed buffers.
class TemporaryRegistration {
public:
    TemporaryRegistration() = default;
    ~TemporaryRegistration() { Release(); }
    TemporaryRegistration(const TemporaryRegistration&) = delete;
    TemporaryRegistration& operator=(const TemporaryRegistration&) = delete;

    // False when all slots are taken or the name is longer than a file name
    // can be (NAME_MAX).
    bool Register(int directoryFd, const char* name);
    // True when the slot was given back; false when nothing was registered or
    // a signal handler has claimed it (the process is ending; the directory
    // descriptor must then stay open for the handler).
    bool Release();
    bool Registered() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// True once a cleanup handler has started: a file created after registering
// must then be removed by its creator (the handler may have looked at the
// slot before the file existed).
bool CleanupStarted();

// Temporaries registered now (for tests).
std::size_t RegisteredTemporaries();

} // namespace autocorrect
