/*
 * Converts millisecond time stamps to a timeval for settimeofday, and reads the monotonic clock as
 * a 32-bit millisecond tick.
 */
#include "configurator/system_time.h"

struct timeval MillisecondsToTimeval(uint64_t ms)
{
    struct timeval value = {};
    value.tv_sec = static_cast<time_t>(ms / 1000u);
    // For example, 1500 ms gives 1 s and 500000 microseconds.
    value.tv_usec = static_cast<suseconds_t>((ms % 1000u) * 1000u);
    return value;
}

void SetSystemTime(uint64_t ms)
{
    const struct timeval value = MillisecondsToTimeval(ms);
    settimeofday(&value, nullptr);
}

uint32_t TickFromTimespec(const struct timespec& now)
{
    // The sum is in uint32_t, so 5 s and 250000000 ns give 5250.
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}

uint32_t GetTickCount_ms()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return TickFromTimespec(now);
}
