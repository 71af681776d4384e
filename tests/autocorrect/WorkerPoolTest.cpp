// The pool's order: urgent tasks before the others, each kind in the order
// submitted. One worker is held for the whole test and the other until all
// are queued, so that the queue is drained by one worker, in its order.
#include "run/WorkerPool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace autocorrect {
namespace {

TEST(WorkerPool, UrgentTasksRunBeforeTheOthersInOrder)
{
    std::promise<void> releaseFirst;
    std::promise<void> releaseSecond;
    std::shared_future<void> first = releaseFirst.get_future().share();
    std::shared_future<void> second = releaseSecond.get_future().share();
    std::promise<void> firstHeld;
    std::promise<void> secondHeld;
    std::mutex mutex;
    std::vector<std::string> order;
    {
        WorkerPool pool(2);
        pool.Submit([&] {
            firstHeld.set_value();
            first.wait();
        });
        pool.Submit([&] {
            secondHeld.set_value();
            second.wait();
        });
        firstHeld.get_future().wait();
        secondHeld.get_future().wait();
        std::vector<std::future<void>> done;
        const auto record = [&](const char* name) {
            return [&, name] {
                const std::lock_guard<std::mutex> lock(mutex);
                order.emplace_back(name);
            };
        };
        done.push_back(pool.Submit(record("normal 1")));
        done.push_back(pool.Submit(record("urgent 1"), true));
        done.push_back(pool.Submit(record("normal 2")));
        done.push_back(pool.Submit(record("urgent 2"), true));
        releaseSecond.set_value();
        for (std::future<void>& task : done)
            task.wait();
        releaseFirst.set_value();
    }
    EXPECT_EQ(order, (std::vector<std::string> {"urgent 1", "urgent 2", "normal 1", "normal 2"}));
}

// A pool started later runs the tasks submitted before Start on its own
// threads once started, not on the caller's as a pool without threads does.
TEST(WorkerPool, TasksSubmittedBeforeALaterStartRunOnItsThreads)
{
    WorkerPool pool(2, WorkerPool::kStartLater);
    std::future<std::thread::id> ran = pool.Submit([] { return std::this_thread::get_id(); });
    pool.Start();
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

} // namespace
} // namespace autocorrect
