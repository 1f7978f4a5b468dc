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

// Whether the threads named `name` (waited for up to 2 s to appear) woke at
// most kIdleWakeUps times while the caller slept half a second: a thread
// that waits for work with nothing to do sleeps until work or a stop comes.
inline ::testing::AssertionResult SleepsWhileIdle(const std::string& name)
{
    for (int i = 0; i < 200 && ThreadWakeUps(name) < 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
