#ifndef KYV_TEST_THREAD_WAKEUPS_H
#define KYV_TEST_THREAD_WAKEUPS_H

// How often threads of this process woke: their voluntary context switches
// (each a sleep or wait they came back from), by thread name.
#include "support/process_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace kyvtest {

// Wake-ups so far of the threads named `name`; -1 when none runs.
inline long ThreadWakeUps(const std::string& name)
{
    long total = -1;
    ForEachThread([&](const std::string& task, const std::string& comName) {
        if (comName != name)
        {
            return;
        }
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
        {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            {
                total = (total < 0 ? 0 : total) + std::atol(line.c_str() + line.find(':') + 1);
            }
        }
    });
    return total;
}

// Most wake-ups an idle thread may show in half a second (a stray notify
// of a shared queue); one that looks every 100 ms shows 5.
constexpr long kIdleWakeUps = 2;

// Whether the threads named `name` woke at most kIdleWakeUps times while
// the caller slept half a second: a thread that waits for work with nothing
// to do sleeps until work or a stop comes. The half second begins once the
// threads have settled: they exist and their count stayed the same for
// 100 ms (at most 2 s), as a thread just started may still be in its first
// pass, where a lock it waits for counts too; a polling thread never settles.
inline ::testing::AssertionResult SleepsWhileIdle(const std::string& name)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    long seen = ThreadWakeUps(name);
    Clock::time_point sameSince = Clock::now();
    while (Clock::now() < end && (seen < 0 || Clock::now() - sameSince < std::chrono::milliseconds(100)))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long now = ThreadWakeUps(name);
        if (now != seen)
        {
            seen = now;
            sameSince = Clock::now();
        }
    }
    const long before = ThreadWakeUps(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = ThreadWakeUps(name);
    if (before < 0 || after < 0)
    {
        return ::testing::AssertionFailure() << "no thread named " << name;
    }
    if (after - before > kIdleWakeUps)
    {
        return ::testing::AssertionFailure() << name << " woke " << after - before << " times in 500 ms";
    }
    return ::testing::AssertionSuccess();
}

} // namespace kyvtest

#endif
