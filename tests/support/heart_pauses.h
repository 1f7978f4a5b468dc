#ifndef KYV_TEST_HEART_PAUSES_H
#define KYV_TEST_HEART_PAUSES_H

// The cycles of a periodic thread as its log lines show them
// ("<line start>diff_millisecond=B,sleep_microsecond=P", for a heartbeat
// timer followed by ", <stamp name> = S"): what a count of beats cannot tell
// without a clock, whether the thread keeps its period.
#include "support/period_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kyvtest {

// One logged cycle: how long it took (B), the pause it chose (P) and, on a
// heartbeat timer's line, the tick at its start (S).
struct SLoggedCycle
{
    int64_t tookMs = 0;
    int64_t pauseUs = 0;
    bool stamped = false;
    uint32_t stamp = 0;
};

// The cycles logged by lines that begin with `lineStart` followed by
// "diff_millisecond="; false with the line in `unreadable` when one does not
// parse. Only whole lines count: a log read while the program writes can end
// in a part of one.
inline bool LoggedCycles(const std::string& output, const std::string& lineStart, std::vector<SLoggedCycle>& cycles,
                         std::string& unreadable)
{
    const std::string mark = lineStart + "diff_millisecond=";
    const size_t end = output.rfind('\n');
    const std::string whole = end == std::string::npos ? std::string() : output.substr(0, end + 1);
    for (size_t at = whole.find(mark); at != std::string::npos; at = whole.find(mark, at + 1))
    {
        long long tookMs = 0;
        long long pauseUs = 0;
        unsigned long long stamp = 0;
        const int read = std::sscanf(whole.c_str() + at + mark.size(), "%lld,sleep_microsecond=%lld, %*[^=]= %llu",
                                     &tookMs, &pauseUs, &stamp);
        if (read < 2)
        {
            unreadable = whole.substr(at, 120);
            return false;
        }
        cycles.push_back({tookMs, pauseUs, read == 3, static_cast<uint32_t>(stamp)});
    }
    return true;
}

inline std::string HeartLineStart(const std::string& name)
{
    return "Heart beat time " + name + ", ";
}

// How many beats of the heartbeat timer the output has logged.
inline size_t BeatsLogged(const std::string& output, const std::string& name)
{
    std::vector<SLoggedCycle> cycles;
    std::string unreadable;
    LoggedCycles(output, HeartLineStart(name), cycles, unreadable);
    return cycles.size();
}

// Whether at least `atLeast` cycles are logged and each pause fills its
// period (B + P = period) or, after an overlong cycle, is the shortest.
inline ::testing::AssertionResult CyclesFillThePeriod(const std::vector<SLoggedCycle>& cycles, int64_t periodMs,
                                                      int64_t shortestMs, size_t atLeast)
{
    for (const SLoggedCycle& cycle : cycles)
    {
        if (cycle.tookMs + cycle.pauseUs / 1000 != periodMs && cycle.pauseUs != shortestMs * 1000)
        {
            return ::testing::AssertionFailure() << "a cycle of " << cycle.tookMs << " ms then a pause of "
                                                 << cycle.pauseUs << " us, in a period of " << periodMs << " ms";
        }
    }
    if (cycles.size() < atLeast)
    {
        return ::testing::AssertionFailure() << cycles.size() << " cycles logged, " << atLeast << " wanted";
    }
    return ::testing::AssertionSuccess();
}

// Whether at least `atLeast` beats of the heartbeat timer are logged, each
// pause fills its period (CyclesFillThePeriod), and the timer slept what it
// logged: from each beat's stamp to the next, its B + P and less than half
// a period more (WakesKeepTheirPauses).
inline ::testing::AssertionResult PausesFillThePeriod(const std::string& output, const std::string& name,
                                                      int64_t periodMs, int64_t shortestMs, size_t atLeast)
{
    std::vector<SLoggedCycle> cycles;
    std::string unreadable;
    if (!LoggedCycles(output, HeartLineStart(name), cycles, unreadable))
    {
        return ::testing::AssertionFailure() << "unreadable line: " << unreadable;
    }
    ::testing::AssertionResult filled = CyclesFillThePeriod(cycles, periodMs, shortestMs, atLeast);
    if (!filled)
    {
        return ::testing::AssertionFailure() << name << ": " << filled.message();
    }
    // The stamps are a 32-bit millisecond tick: gaps in its arithmetic.
    std::vector<SWake> wakes;
    for (size_t i = 1; i < cycles.size(); ++i)
    {
        if (!cycles[i - 1].stamped || !cycles[i].stamped)
        {
            return ::testing::AssertionFailure() << name << ": a beat without its stamp";
        }
        wakes.push_back({static_cast<uint32_t>(cycles[i].stamp - cycles[i - 1].stamp),
                         cycles[i - 1].tookMs + cycles[i - 1].pauseUs / 1000});
    }
    const ::testing::AssertionResult slept = WakesKeepTheirPauses(wakes, periodMs, atLeast - 1);
    if (!slept)
    {
        return ::testing::AssertionFailure() << name << ": " << slept.message();
    }
    return ::testing::AssertionSuccess();
}

} // namespace kyvtest

#endif
