#ifndef KYV_UTIL_SYNC_TIMER_H
#define KYV_UTIL_SYNC_TIMER_H

#include "util/mutex.h"

#include <atomic>
#include <cstdint>

// The wall clock in milliseconds since the epoch.
uint64_t GetCurrentTimeMillisecond();

// Millisecond clock that follows the time stamps of server packets and radio
// module frames; it counts on the wall clock from the last base it was given.
class CSyncTimer
{
public:
    static CSyncTimer* GetInstance();

    void InitTimeStampBase();
    void SetTimeStamp(uint64_t timeStamp);
    uint64_t GetCurrentTimeStamp();

private:
    CSyncTimer() {}

    // Guards the three values together so a reader never sees the base of
    // one SetTimeStamp with the local base of another.
    CMutex m_valueMutex;
    uint64_t m_currentTimeStamp = 0;
    uint64_t m_localBase = 0;
    uint64_t m_baseTimeStamp = 0;

    static std::atomic<CSyncTimer*> m_instance;
    static CMutex m_mutex;
};

#endif
