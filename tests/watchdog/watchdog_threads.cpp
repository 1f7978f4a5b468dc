// The watchdog's two threads in this process, with a fake daemon sending over
// loopback and the stand-in kill and run scripts on a board root.
#include "support/period_checks.h"
#include "watchdog_support.h"

#include <mutex>

namespace {

using kyvtest::BoardRoot;
using kyvtest::CountCalls;
using kyvtest::HeartbeatSender;
using kyvtest::WaitUntil;
using Clock = std::chrono::steady_clock;

const char* const kHeartbeatLine = "<Watchdog>\tWatchdog receive sniffer heart beat!\n";
const char* const kRestartLine = "<Watchdog>\tDouble mode sniffer was die,already restart!\n";

WatchdogPeriods ShortPeriods()
{
    WatchdogPeriods periods;
    periods.startDelayMs = 300;
    periods.limitMs = 800;
    periods.checkMs = 50;
    periods.retryMs = 100;
    return periods;
}

int MsSince(Clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// CWatchdog::Run in a thread of its own, stopped and joined on destruction.
class RunningWatchdog
{
public:
    explicit RunningWatchdog(const WatchdogPeriods& periods, uint16_t port = 0, CWatchdog::Clock clock = nullptr)
        : m_watchdog(periods, port)
    {
        if (clock)
        {
            m_watchdog.SetClock(std::move(clock));
        }
        m_watchdog.SetOutput([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output += text;
        });
        m_thread = std::thread([this] { m_watchdog.Run(); });
    }
    ~RunningWatchdog()
    {
        m_watchdog.Stop();
        m_thread.join();
    }

    uint16_t Port()
    {
        EXPECT_TRUE(WaitUntil([this] { return m_watchdog.BoundPort() != 0; }, 5000));
        return m_watchdog.BoundPort();
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_output;
    }
    size_t Count(const std::string& text)
    {
        const std::string output = Output();
        size_t count = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        {
            ++count;
        }
        return count;
    }

private:
    CWatchdog m_watchdog;
    std::mutex m_mutex;
    std::string m_output;
    std::thread m_thread;
};

// Every restart begun has run both scripts and printed its line.
bool RestartsSettled(RunningWatchdog& watchdog, const BoardRoot& board)
{
    const size_t runs = CountCalls(board, "run_kyv.sh");
    return watchdog.Count(kRestartLine) == runs && CountCalls(board, "kill_kyv.sh") == 2 * runs;
}

// Once heartbeats come through, a restart already under way may still finish
// (the scripts are slow under load); after that there is none for several limits.
void ExpectHeartbeatsHoldRestartsOff(RunningWatchdog& watchdog, const BoardRoot& board)
{
    ASSERT_TRUE(WaitUntil([&] { return watchdog.Count(kHeartbeatLine) > 0; }, 5000)) << watchdog.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(ShortPeriods().limitMs));
    ASSERT_TRUE(WaitUntil([&] { return RestartsSettled(watchdog, board); }, 5000));
    const size_t runs = CountCalls(board, "run_kyv.sh");
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * ShortPeriods().limitMs));
    EXPECT_EQ(CountCalls(board, "run_kyv.sh"), runs);
}

TEST(WatchdogThreads, StartsTheDaemonAfterTheDelayAndRestartsItWhenTheHeartbeatStops)
{
    BoardRoot board;
    kyvtest::InstallRecordingScripts(board);
    const auto started = Clock::now();
    RunningWatchdog watchdog(ShortPeriods());

    ASSERT_TRUE(WaitUntil([&] { return watchdog.Count(kRestartLine) == 1; }, 5000));
    EXPECT_GE(MsSince(started), static_cast<int>(ShortPeriods().startDelayMs));
    EXPECT_EQ(board.Calls(), (std::vector<std::string>{"kill_kyv.sh", "kill_kyv.sh", "run_kyv.sh"}));
    const std::string output = watchdog.Output();
    EXPECT_EQ(output.rfind("***************************** Init Watchdog **************************\n", 0), 0u)
        << output;
    EXPECT_NE(output.find("<Watchdog>\tCreate watchdog receiveThread success!\n"), std::string::npos);
    EXPECT_NE(output.find("<Watchdog>\tCreate watchdog timerThread success!\n"), std::string::npos);

    const uint16_t port = watchdog.Port();
    Clock::time_point silentFrom;
    {
        HeartbeatSender daemon("127.0.0.1", port, {0x0F, 0x0D}, 100);
        ExpectHeartbeatsHoldRestartsOff(watchdog, board);
        EXPECT_GE(watchdog.Count(kHeartbeatLine), 10u);
        daemon.Stop();
        silentFrom = Clock::now();
    }
    const size_t runs = CountCalls(board, "run_kyv.sh");
    ASSERT_TRUE(WaitUntil([&] { return CountCalls(board, "run_kyv.sh") == runs + 1; }, 5000));
    // The last heartbeat was at most one send period before the stop.
    EXPECT_GE(MsSince(silentFrom), static_cast<int>(ShortPeriods().limitMs) - 100);
    EXPECT_EQ(CountCalls(board, "kill_kyv.sh"), 2 * (runs + 1));
    // With no daemon answering, the restarts go on.
    EXPECT_TRUE(WaitUntil([&] { return CountCalls(board, "run_kyv.sh") == runs + 2; }, 5000));
}

// The check runs once per check period: never sooner, and not half a period
// later. No heartbeat comes, so every read of the clock is a check's; the
// long limit leaves the first check's restart the only one.
TEST(WatchdogThreads, ChecksOncePerCheckPeriod)
{
    BoardRoot board;
    kyvtest::InstallRecordingScripts(board);
    WatchdogPeriods periods = ShortPeriods();
    periods.limitMs = 60000;
    periods.checkMs = 200;
    std::mutex mutex;
    std::vector<Clock::time_point> checks;
    const auto readings = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return checks;
    };
    RunningWatchdog watchdog(periods, 0, [&] {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        checks.push_back(now);
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    });
    ASSERT_TRUE(WaitUntil([&] { return readings().size() >= 7; }, 10000));
    EXPECT_TRUE(
        kyvtest::WakesKeepTheirPauses(kyvtest::WakesBetween(readings(), periods.checkMs), periods.checkMs, 6));
    EXPECT_EQ(CountCalls(board, "run_kyv.sh"), 1u);
}

TEST(WatchdogThreads, ForeignDatagramsDoNotKeepTheDaemonAlive)
{
    BoardRoot board;
    kyvtest::InstallRecordingScripts(board);
    RunningWatchdog watchdog(ShortPeriods());
    const uint16_t port = watchdog.Port();
    {
        // A heartbeat from another address, and wrong bytes from the right one.
        HeartbeatSender foreign("127.0.0.2", port, {0x0F, 0x0D}, 50);
        HeartbeatSender reversed("127.0.0.1", port, {0x0D, 0x0F}, 50);
        HeartbeatSender truncated("127.0.0.1", port, {0x0F}, 50);
        EXPECT_TRUE(WaitUntil([&] { return CountCalls(board, "run_kyv.sh") >= 3; }, 8000));
    }
    EXPECT_EQ(watchdog.Count(kHeartbeatLine), 0u);
    EXPECT_GT(watchdog.Count("<Watchdog>\tWatchdog ignored a datagram from 127.0.0.2\n"), 0u);

    // The same port does carry the daemon's heartbeat.
    HeartbeatSender daemon("127.0.0.1", port, {0x0F, 0x0D, 0x00}, 100);
    ExpectHeartbeatsHoldRestartsOff(watchdog, board);
}

TEST(WatchdogThreads, BindFailureIsRetriedAndHeartbeatsCountFromTheBind)
{
    BoardRoot board;
    kyvtest::InstallRecordingScripts(board);
    kyvtest::PortHolder holder;
    const uint16_t port = holder.Port();

    RunningWatchdog watchdog(ShortPeriods(), port);
    HeartbeatSender daemon("127.0.0.1", port, {0x0F, 0x0D}, 100);
    // The heartbeats reach the holder, not the watchdog.
    EXPECT_TRUE(WaitUntil([&] { return CountCalls(board, "run_kyv.sh") >= 2; }, 8000));
    EXPECT_EQ(watchdog.Count("<Watchdog>\tWatchdog bind listen port failed!\n"), 1u);
    EXPECT_EQ(watchdog.Count(kHeartbeatLine), 0u);

    holder.Release();
    EXPECT_EQ(watchdog.Port(), port);
    EXPECT_EQ(watchdog.Count("<Watchdog>\tWatchdog bind listen port:" + std::to_string(port) + "\n"), 1u);
    EXPECT_EQ(watchdog.Count("<Watchdog>\tWatchdog bind listen port failed!\n"), 1u);
    ExpectHeartbeatsHoldRestartsOff(watchdog, board);
}

TEST(WatchdogThreads, StopEndsTheWatchdogInEveryPhase)
{
    // Before the start delay is over, and while the bind is being retried.
    BoardRoot board;
    kyvtest::InstallRecordingScripts(board);
    WatchdogPeriods longWaits = ShortPeriods();
    longWaits.startDelayMs = 60000;
    const auto started = Clock::now();
    {
        RunningWatchdog waiting(longWaits);
    }
    EXPECT_TRUE(board.Calls().empty());

    kyvtest::PortHolder holder;
    longWaits.startDelayMs = 0;
    longWaits.retryMs = 60000;
    longWaits.checkMs = 60000;
    {
        RunningWatchdog retrying(longWaits, holder.Port());
        EXPECT_TRUE(WaitUntil([&] { return retrying.Count("port failed!") == 1; }, 5000));
    }
    EXPECT_LT(MsSince(started), 30000);
}

} // namespace
