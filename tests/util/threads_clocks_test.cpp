/*
 * Checks the threading and clock helpers: CMutexGuard serialises a shared counter, CThread runs
 * its body and logs start and end, and the CSyncTimer singleton counts from the wall clock, from a
 * reset base or from a set server time. The millisecond conversions and the 32-bit tick count are
 * checked at their edges.
 */
#include "configurator/system_time.h"
#include "support/wait_until.h"
#include "util/mutex.h"
#include "util/sync_timer.h"
#include "util/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

TEST(Mutex, GuardsACounterAcrossThreads)
{
    CMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
            {
                CMutexGuard guard(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Four threads times 10000 increments give 40000 only if no increment is lost, which needs the
    // guard to hold the mutex around each one.
    EXPECT_EQ(counter, 40000);
}

class FlagThread : public CThread
{
public:
    // Atomic because Run sets it on the started thread while the test reads it.
    std::atomic<bool> ran{false};
    void Run() override { ran = true; }
};

// What the captured standard output holds so far: its file, read anew.
std::string CapturedSoFar()
{
    // While CaptureStdout redirects descriptor 1, reading it through /proc gives what has been
    // written so far without ending the capture.
    std::ifstream file("/proc/self/fd/1");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(Thread, StartRunsTheBodyDetached)
{
    FlagThread thread;
    testing::internal::CaptureStdout();
    EXPECT_EQ(thread.StartThread(), 0);
    // The end line goes out after the body has returned.
    const std::string endLine = "<INFO>\t<Util>\tThread end!\n";
    // Waiting for the end line before GetCapturedStdout keeps the capture from ending while the
    // detached thread still writes.
    EXPECT_TRUE(kyvtest::WaitUntil([&] { return CapturedSoFar().find(endLine) != std::string::npos; }, 5000));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thread.ran);
    EXPECT_NE(out.find("<INFO>\t<Util>\tCreate thread success, ret = 0\n"), std::string::npos) << out;
    const auto start = out.find("<INFO>\t<Util>\tThread start!\n");
    const auto end = out.find(endLine);
    ASSERT_NE(start, std::string::npos) << out;
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_LT(start, end);
}

TEST(SyncTimer, FollowsItsBase)
{
    CSyncTimer* timer = CSyncTimer::GetInstance();
    // GetInstance hands back the same instance each time.
    EXPECT_EQ(timer, CSyncTimer::GetInstance());

    // Never set: the wall clock itself (a fresh instance is the process's
    // first, so only check it when nothing has set it yet).
    const uint64_t wall = GetCurrentTimeMillisecond();
    const uint64_t fresh = timer->GetCurrentTimeStamp();
    EXPECT_GE(fresh, wall);
    // An unset timer reads within a second of the wall clock.
    EXPECT_LT(fresh - wall, 1000u);

    timer->InitTimeStampBase();
    // After InitTimeStampBase the timer counts from about zero, so 120 ms later it reads at least
    // 120.
    EXPECT_LT(timer->GetCurrentTimeStamp(), 50u);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const uint64_t later = timer->GetCurrentTimeStamp();
    EXPECT_GE(later, 120u);
    EXPECT_LT(later, 1000u);

    const uint64_t server = 1765000000123ull;
    // After SetTimeStamp the timer runs on from the given value: 50 ms later it reads at least
    // server + 50.
    timer->SetTimeStamp(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t now = timer->GetCurrentTimeStamp();
    EXPECT_GE(now, server + 50);
    EXPECT_LT(now, server + 1000);
}

TEST(SyncTimer, ConcurrentSetAndReadNeverMixBases)
{
    CSyncTimer* timer = CSyncTimer::GetInstance();
    const uint64_t a = 1000000000000ull;
    const uint64_t b = 3000000000000ull;
    timer->SetTimeStamp(a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
        {
            timer->SetTimeStamp(i % 2 ? a : b);
        }
        stop = true;
    });
    while (!stop)
    {
        const uint64_t now = timer->GetCurrentTimeStamp();
        // A reading passes only if it lies within 60 s after a or after b, which are 2000000000000
        // ms apart.
        const bool nearA = now >= a && now < a + 60000;
        const bool nearB = now >= b && now < b + 60000;
        ASSERT_TRUE(nearA || nearB) << now;
    }
    writer.join();
}

TEST(SystemTime, MillisecondsBecomeSecondsAndMicroseconds)
{
    const struct timeval value = MillisecondsToTimeval(1765000000123ull);
    // 1765000000123 ms splits into 1765000000 s and the remaining 123 ms as 123000 µs; 999 ms is
    // under a second, so it is all microseconds.
    EXPECT_EQ(value.tv_sec, 1765000000);
    EXPECT_EQ(value.tv_usec, 123000);
    const struct timeval zero = MillisecondsToTimeval(999);
    EXPECT_EQ(zero.tv_sec, 0);
    EXPECT_EQ(zero.tv_usec, 999000);
}

TEST(SystemTime, RefusedSetLeavesTheClockAlone)
{
    if (getenv("KYV_SANDBOX") == nullptr)
    {
        GTEST_SKIP() << "needs the test sandbox (no right to set the clock): run it through scripts/test.sh";
    }
    const uint64_t before = GetCurrentTimeMillisecond();
    SetSystemTime(86400000ull); // 1970-01-02, refused in the sandbox
    const uint64_t after = GetCurrentTimeMillisecond();
    // A refused set leaves the clock moving forward normally, with under 5 s between the two
    // reads.
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 5000u);
}

TEST(TickCount, WrapsAt32Bits)
{
    struct timespec justBefore = {};
    justBefore.tv_sec = 4294967;
    justBefore.tv_nsec = 295000000;
    // 4294967 s times 1000 plus 295 ms is 4294967295, the largest 32-bit value; one more
    // millisecond wraps to 0, and a further second gives 1000.
    EXPECT_EQ(TickFromTimespec(justBefore), 4294967295u);
    struct timespec wrapped = justBefore;
    wrapped.tv_nsec = 296000000;
    EXPECT_EQ(TickFromTimespec(wrapped), 0u);
    wrapped.tv_sec += 1;
    EXPECT_EQ(TickFromTimespec(wrapped), 1000u);
    // Intervals across the wrap come out right in unsigned 32-bit arithmetic.
    EXPECT_EQ(static_cast<uint32_t>(TickFromTimespec(wrapped) - TickFromTimespec(justBefore)), 1001u);

    const uint32_t first = GetTickCount_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unsigned subtraction keeps the elapsed time right even if the tick count wraps during the
    // sleep.
    const uint32_t elapsed = GetTickCount_ms() - first;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 2000u);
}

} // namespace
