#ifndef KYV_CONFIGURATOR_SYSTEM_TIME_H
#define KYV_CONFIGURATOR_SYSTEM_TIME_H

#include <sys/time.h>
#include <time.h>

#include <cstdint>

// Sets the system clock from a server time stamp (milliseconds since the
// epoch); a refused settimeofday is ignored.
void SetSystemTime(uint64_t ms);
struct timeval MillisecondsToTimeval(uint64_t ms);

// Monotonic 32-bit millisecond tick; wraps after 2^32 ms. Subtract two ticks
// as uint32_t.
uint32_t GetTickCount_ms();
uint32_t TickFromTimespec(const struct timespec& now);

#endif
