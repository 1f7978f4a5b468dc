/*
 * Keeps one process-wide millisecond clock that counts forward on the wall clock from the last
 * base given by SetTimeStamp or InitTimeStampBase. GetInstance creates it lazily under a lock.
 */
#include "util/sync_timer.h"

#include <sys/time.h>

std::atomic<CSyncTimer*> CSyncTimer::m_instance{nullptr};
CMutex CSyncTimer::m_mutex;

uint64_t GetCurrentTimeMillisecond()
{
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    // For example, tv_sec 2 and tv_usec 345678 give 2345 ms.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

CSyncTimer* CSyncTimer::GetInstance()
{
    // The unlocked test skips the lock once the instance exists. The second test stops two racing
    // callers from both creating one.
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new CSyncTimer();
        }
    }
    return m_instance;
}

void CSyncTimer::InitTimeStampBase()
{
    CMutexGuard guard(m_valueMutex);
    m_currentTimeStamp = 0;
    m_localBase = GetCurrentTimeMillisecond();
    m_baseTimeStamp = 0;
}

void CSyncTimer::SetTimeStamp(uint64_t timeStamp)
{
    CMutexGuard guard(m_valueMutex);
    m_baseTimeStamp = timeStamp;
    m_localBase = GetCurrentTimeMillisecond();
}

uint64_t CSyncTimer::GetCurrentTimeStamp()
{
    CMutexGuard guard(m_valueMutex);
    // For example, base 10000 set at local 5000 and read at local 5250 gives 10250.
    m_currentTimeStamp = m_baseTimeStamp + (GetCurrentTimeMillisecond() - m_localBase);
    return m_currentTimeStamp;
}
