#ifndef KYV_TEST_JOIN_WITHIN_H
#define KYV_TEST_JOIN_WITHIN_H

// Runs a join on a thread of its own and gives its result, or ends the test
// process when it has not returned within the bound: two threads waiting for
// each other cannot be cleaned up, and a hung test would hide the failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace kyvtest {

inline int JoinWithin(const std::function<int()>& join, std::chrono::seconds bound = std::chrono::seconds(10))
{
    std::packaged_task<int()> task(join);
    std::future<int> result = task.get_future();
    std::thread joiner(std::move(task));
    if (result.wait_for(bound) != std::future_status::ready)
    {
        ADD_FAILURE() << "the join did not return: it and the joined thread wait for each other";
        std::_Exit(1);
    }
    joiner.join();
    return result.get();
}

} // namespace kyvtest

#endif
