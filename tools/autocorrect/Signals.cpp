#include "Signals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace autocorrect {

namespace {

// More than the tool ever has open at once (one main output and a few side
// outputs per worker).
constexpr int kSlots = 128;

enum SlotState : int {
    kFree,
    kFilling, // the owner is writing the name
    kLive, // the handler may remove it
    kRemoving, // claimed by a handler
};

struct Slot {
    std::atomic<int> state {kFree};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// Constant-initialised: usable from the first instruction of main and in the
// handler without any allocation.
Slot g_slots[kSlots];
std::atomic<bool> g_cleanupStarted {false};
std::atomic<bool> g_installed {false};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: unlinkat, sigaction, raise.
extern "C" void RemoveTemporariesAndDie(int number)
{
    const int savedErrno = errno;
    g_cleanupStarted.store(true);
    for (Slot& slot : g_slots) {
        int expected = kLive;
        if (slot.state.compare_exchange_strong(expected, kRemoving))
            unlinkat(slot.directory, slot.name, 0);
    }
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    // Pending until the handler returns and the signal is unblocked again;
    // then the default action ends the process.
    raise(number);
    errno = savedErrno;
}

} // namespace

void InstallSignalCleanup()
{
    if (g_installed.exchange(true))
        return;
    struct sigaction action { };
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        sigaddset(&action.sa_mask, number); // one cleanup at a time per thread
    for (const int number : kSignals) {
        struct sigaction previous { };
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
}

void ReserveStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as the lower ones are open now.
        const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

bool TemporaryRegistration::Register(int directoryFd, const char* name)
{
    Release();
    const std::size_t length = std::strlen(name);
    if (length > NAME_MAX)
        return false;
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling))
            continue;
        slot.directory = directoryFd;
        std::memcpy(slot.name, name, length + 1);
        slot.state.store(kLive);
        slot_ = i;
        return true;
    }
    return false;
}

bool TemporaryRegistration::Release()
{
    if (slot_ < 0)
        return false;
    int expected = kLive;
    const bool released = g_slots[slot_].state.compare_exchange_strong(expected, kFree);
    slot_ = -1;
    return released;
}

bool CleanupStarted()
{
    return g_cleanupStarted.load();
}

std::size_t RegisteredTemporaries()
{
    std::size_t count = 0;
    for (const Slot& slot : g_slots)
        count += slot.state.load() == kLive ? 1 : 0;
    return count;
}

} // namespace autocorrect
