#ifndef KYV_TESTS_NET_WAIT_FOR_H
#define KYV_TESTS_NET_WAIT_FOR_H

#include <chrono>
#include <thread>

namespace kyvtest {

// Polls `done` every 10 ms: true once it holds, false after timeoutMs.
template <typename Predicate>
bool WaitFor(Predicate done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kyvtest

#endif
