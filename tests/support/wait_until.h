#ifndef KYV_TEST_WAIT_UNTIL_H
#define KYV_TEST_WAIT_UNTIL_H

// A test waits for its condition, never for a fixed time: the bound only
// ends a wait that would otherwise hang when the condition never comes.
#include <chrono>
#include <functional>
#include <thread>

namespace kyvtest {

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace kyvtest

#endif
