#ifndef KYV_UTIL_STOPPABLE_CONDITION_H
#define KYV_UTIL_STOPPABLE_CONDITION_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The queues' blocking wait. A consumer waits, with no time bound, until its
// queue holds work or its stop test answers true. Whoever sets a stop flag
// calls Wake() after setting it: Wake passes through the queue's lock, so a
// waiter either saw the flag before it slept or is woken by the notify.
template <typename Mutex>
class CStoppableCondition
{
public:
    using StopTest = std::function<bool()>;

    explicit CStoppableCondition(Mutex& mutex) : m_mutex(mutex) {}

    // After a change made under the lock (a push).
    void NotifyAll() { m_changed.notify_all(); }
    // After a stop flag was set: every wait looks at its stop test again.
    void Wake()
    {
        {
            std::lock_guard<Mutex> pass(m_mutex);
        }
        m_changed.notify_all();
    }
    // With the lock held: true once ready() holds, false when stopped() did first.
    template <typename Ready>
    bool Wait(std::unique_lock<Mutex>& lock, Ready ready, const StopTest& stopped)
    {
        m_changed.wait(lock, [&] { return ready() || stopped(); });
        return ready();
    }
    // With the lock held: true once ready() holds, false after timeoutMs.
    template <typename Ready>
    bool WaitFor(std::unique_lock<Mutex>& lock, int timeoutMs, Ready ready)
    {
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), ready);
    }

private:
    Mutex& m_mutex;
    std::condition_variable_any m_changed;
};

#endif
