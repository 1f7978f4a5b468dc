#ifndef KYV_TEST_PERIOD_CHECKS_H
#define KYV_TEST_PERIOD_CHECKS_H

// Checks that a periodic worker keeps its period, from both sides, and
// still hold on a loaded machine. A count of beats in a time cannot tell a
// late beat from a long period; these look at what the worker asked for and
// at how late each wake came against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace kyvtest {

// The workers read millisecond clocks: a pass's time or a gap between two
// readings can be off by one tick at each end.
constexpr int64_t kClockTicksUs = 2000;

// Whether the pause one pass asks for fills the rest of the period: what the
// pass took, measured around the call, comes off it and nothing more.
template <typename Pass>
::testing::AssertionResult PauseFillsThePeriod(Pass&& pass, int64_t periodUs)
{
    const auto start = std::chrono::steady_clock::now();
    const int64_t pauseUs = pass();
    const int64_t tookUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    if (pauseUs > periodUs || pauseUs + tookUs + kClockTicksUs < periodUs)
    {
        return ::testing::AssertionFailure() << "a pass of " << tookUs << " us asked for a pause of " << pauseUs
                                             << " us in a period of " << periodUs << " us";
    }
    return ::testing::AssertionSuccess();
}

// One wake of a timer: the time from one pass's start to the next, and what
// it was due to be (the pass's time and the pause it asked for).
struct SWake
{
    int64_t gapMs;
    int64_t dueMs;
};

// The wakes between successive times of a timer whose every pause is `dueMs`.
inline std::vector<SWake> WakesBetween(const std::vector<std::chrono::steady_clock::time_point>& times, int64_t dueMs)
{
    std::vector<SWake> wakes;
    for (size_t i = 1; i < times.size(); ++i)
    {
        wakes.push_back(
            {std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count(), dueMs});
    }
    return wakes;
}

// Whether a timer sleeps what it asks for: no wake comes early, and the
// median wake comes less than half a period late (a load delays wakes by a
// fraction of that; a timer sleeping twice its pause is a period late).
inline ::testing::AssertionResult WakesKeepTheirPauses(const std::vector<SWake>& wakes, int64_t periodMs,
                                                       size_t atLeast)
{
    if (wakes.empty() || wakes.size() < atLeast)
    {
        return ::testing::AssertionFailure() << wakes.size() << " wakes seen, " << atLeast << " wanted";
    }
    std::vector<int64_t> lateMs;
    for (const SWake& wake : wakes)
    {
        if (wake.gapMs * 1000 + kClockTicksUs < wake.dueMs * 1000)
        {
            return ::testing::AssertionFailure() << "a wake after " << wake.gapMs << " ms, due after " << wake.dueMs;
        }
        lateMs.push_back(wake.gapMs - wake.dueMs);
    }
    std::nth_element(lateMs.begin(), lateMs.begin() + lateMs.size() / 2, lateMs.end());
    const int64_t median = lateMs[lateMs.size() / 2];
    if (median * 2 >= periodMs)
    {
        return ::testing::AssertionFailure() << "the median wake came " << median << " ms late, in a period of "
                                             << periodMs << " ms";
    }
    return ::testing::AssertionSuccess();
}

} // namespace kyvtest

#endif
