// Work on threads that may not all be granted, exceptions carried back to
// the caller, and the one line that main's last handler prints for each kind
// of exception.
#include "run/Threads.h"
#include "run/Uncaught.h"

#include "base/Frame.h"
#include "correct/Options.h"

#include <Vornak/Exception.h>

#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace autocorrect {
namespace {

TEST(Threads, WorkRunsOnEveryThreadAtOnce)
{
    std::atomic<unsigned int> arrived {0};
    std::mutex mutex;
    std::set<std::thread::id> ids;
    unsigned int told = 0;
    const unsigned int ran = RunOnThreads(
        4,
        [&] {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ids.insert(std::this_thread::get_id());
            }
            // All four at once: none returns before the others came.
            ++arrived;
            while (arrived.load() < 4)
                std::this_thread::yield();
        },
        [&](unsigned int made) { told = made; });
    EXPECT_EQ(ran, 4u);
    EXPECT_EQ(told, 4u);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u);
}

TEST(Threads, AnExceptionOnAnyThreadReachesTheCaller)
{
    for (const bool onCaller : {false, true}) {
        SCOPED_TRACE(onCaller ? "thrown on the caller's thread" : "thrown on another thread");
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> thrown {false};
        std::atomic<unsigned int> finished {0};
        try {
            RunOnThreads(3, [&] {
                ++finished;
                if ((std::this_thread::get_id() == caller) == onCaller && !thrown.exchange(true))
                    throw std::runtime_error("lost on a thread");
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "lost on a thread");
        }
        EXPECT_EQ(finished.load(), 3u); // every thread ran before the rethrow
    }
}

std::exception_ptr LibraryError()
{
    try {
        boost::throw_exception(Vornak::Exception() << Vornak::ErrorDescription("a table of the wrong size"));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(Threads, EveryExceptionBecomesOneLine)
{
    struct Case {
        const char* label;
        std::exception_ptr error;
        std::string expected;
    };
    const Case cases[] = {
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), "out of memory"},
        {"an array too large", std::make_exception_ptr(std::bad_array_new_length()), "out of memory"},
        {"the tool's format error", std::make_exception_ptr(FormatError {"truncated PNG data"}), "truncated PNG data"},
        {"a usage error", std::make_exception_ptr(UsageError {"--grey: expected R,G,B"}), "--grey: expected R,G,B"},
        {"the library's", LibraryError(), "a table of the wrong size"},
        {"no thread to be had",
            std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
            std::string("cannot start a thread: ")
                + std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()
                + " (a limit on processes, as ulimit -u sets, leaves too few)"},
        {"another standard exception", std::make_exception_ptr(std::length_error("vector::reserve")),
            "vector::reserve"},
        {"not an exception class", std::make_exception_ptr(42), "unexpected error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(UncaughtMessage(c.error), c.expected);
    }
}

} // namespace
} // namespace autocorrect
