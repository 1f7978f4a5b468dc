#ifndef KYV_TEST_HEART_PAUSES_H
#define KYV_TEST_HEART_PAUSES_H

// The pauses a heartbeat timer chose, as its log lines show them ("Heart
// beat time <name>, diff_millisecond=B,sleep_microsecond=P"): what a count
// of beats cannot tell without a clock, whether the timer keeps its period.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kyvtest {

// Whether at least `atLeast` pauses of the timer are logged and each fills
// its period (B + P = period) or, after an overlong beat, is the shortest.
inline ::testing::AssertionResult PausesFillThePeriod(const std::string& output, const std::string& name,
                                                      int64_t periodMs, int64_t shortestMs, size_t atLeast)
{
    const std::string mark = "Heart beat time " + name + ", diff_millisecond=";
    size_t pauses = 0;
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1), ++pauses)
    {
        long long beatMs = 0;
        long long pauseUs = 0;
        if (std::sscanf(output.c_str() + at + mark.size(), "%lld,sleep_microsecond=%lld", &beatMs, &pauseUs) != 2)
        {
            return ::testing::AssertionFailure() << "unreadable line: " << output.substr(at, 120);
        }
        if (beatMs + pauseUs / 1000 != periodMs && pauseUs != shortestMs * 1000)
        {
            return ::testing::AssertionFailure() << name << ": a beat of " << beatMs << " ms then a pause of "
                                                 << pauseUs << " us, in a period of " << periodMs << " ms";
        }
    }
    if (pauses < atLeast)
    {
        return ::testing::AssertionFailure() << name << ": " << pauses << " pauses logged, " << atLeast << " wanted";
    }
    return ::testing::AssertionSuccess();
}

} // namespace kyvtest

#endif
