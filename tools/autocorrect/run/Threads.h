// Work spread over threads that may not all be granted (a process limit, as
// in containers), and exceptions carried back to the caller.
#pragma once

#include <functional>
#include <thread>

namespace autocorrect {

// The most threads (--threads, --jobs, a picture's bands) the tool is asked
// for.
constexpr unsigned int kMostThreads = 256;

// Runs work on the calling thread and on up to threads - 1 new ones, all at
// once, and returns when every one has returned. A thread that cannot be
// made is done without: the work runs on fewer (at least the caller's). The
// first exception thrown by work on any thread is rethrown here once all
// have ended. started, when given, is told the number of threads before any
// of them runs work. Returns the number of threads that ran work.
unsigned int RunOnThreads(
    unsigned int threads, const std::function<void()>& work, const std::function<void(unsigned int)>& started = {});

// A thread for work that cannot be done without one of its own. When it
// cannot be made for want of memory for its stack (a limit on the address
// space, as ulimit -v sets, or on committed memory), std::bad_alloc, so that
// the run ends as out of memory; otherwise the std::system_error (a limit on
// processes).
std::thread StartThread(std::function<void()> work);

} // namespace autocorrect
