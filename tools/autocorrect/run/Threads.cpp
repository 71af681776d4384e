#include "run/Threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace autocorrect {

unsigned int RunOnThreads(
    unsigned int threads, const std::function<void()>& work, const std::function<void(unsigned int)>& started)
{
    std::mutex mutex;
    std::condition_variable go;
    bool made = false;
    std::exception_ptr failure;
    const auto guarded = [&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait(lock, [&] { return made; });
        }
        try {
            work();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    try {
        others.reserve(threads > 1 ? threads - 1 : 0);
        for (unsigned int i = 1; i < threads; ++i)
            others.emplace_back(guarded);
    } catch (const std::system_error&) {
        // No more threads to be had: those made share the work.
    } catch (const std::bad_alloc&) {
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        made = true;
        if (started)
            started(static_cast<unsigned int>(others.size()) + 1);
    }
    go.notify_all();
    guarded();
    for (std::thread& thread : others)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    return static_cast<unsigned int>(others.size()) + 1;
}

} // namespace autocorrect
