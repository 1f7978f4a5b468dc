/*
 * Unit tests for the watchdog pieces that need no threads. They cover heartbeat recognition by the
 * two leading bytes and by sender address, the silence limit of CHeartbeatMonitor with explicit
 * clock values, strict parsing of the period override and when the environment may apply it, and
 * CWatchdog::TimerFunc against recording scripts. TimerFunc is driven by a clock the test sets by
 * hand. Each WatchdogCheck test gets a fresh board root, recording scripts and watchdog.
 */
#include "watchdog_support.h"

#include <cstdlib>

namespace {

using kyvtest::BoardRoot;
using kyvtest::CountCalls;

TEST(WatchdogHeartbeat, OnlyDatagramsStartingWithTheTwoBytesCount)
{
    // 64 bytes that open with the right two: together with {0x0F, 0x0D, 0x00}, this shows that any
    // trailing bytes are accepted and only the first two are compared.
    std::vector<uint8_t> longOne(64, 0x30);
    longOne[0] = 0x0F;
    longOne[1] = 0x0D;
    const struct
    {
        std::vector<uint8_t> datagram;
        bool heartbeat;
    } cases[] = {
        {{0x0F, 0x0D}, true},
        {{0x0F, 0x0D, 0x00}, true},
        {longOne, true},
        {{0x0F}, false},
        {{0x0D, 0x0F}, false},
        {{0x0F, 0x0C}, false},
        {{0x30, 0x30}, false},
        {{}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CHeartbeatMonitor::IsHeartbeat(c.datagram.data(), c.datagram.size()), c.heartbeat)
            << ::testing::PrintToString(c.datagram);
    }
    // A null buffer is refused even when the size claims two bytes.
    EXPECT_FALSE(CHeartbeatMonitor::IsHeartbeat(nullptr, 2));
}

TEST(WatchdogHeartbeat, OnlyTheBoardsOwnLoopbackAddressIsASender)
{
    const struct
    {
        const char* address;
        bool accepted;
    } cases[] = {
        {"127.0.0.1", true}, {"127.0.0.2", false}, {"127.1.0.1", false},
        {"0.0.0.0", false},  {"192.168.1.10", false}, {"1.0.0.127", false},
    };
    for (const auto& c : cases)
    {
        sockaddr_in sender = {};
        sender.sin_family = AF_INET;
        inet_pton(AF_INET, c.address, &sender.sin_addr);
        EXPECT_EQ(CHeartbeatMonitor::FromLoopback(sender), c.accepted) << c.address;
    }
    sockaddr_in unknown = {}; // recvfrom told nothing about the sender
    // The address is right but sin_family is left 0, so the family must be checked as well as the
    // address.
    unknown.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_FALSE(CHeartbeatMonitor::FromLoopback(unknown));
}

TEST(WatchdogMonitor, SilenceMustExceedTheLimit)
{
    const uint64_t t = 7000000;
    const struct
    {
        uint64_t silenceMs;
        bool restart;
    } cases[] = {
        {0, false}, {9999, false}, {10000, false}, {10001, true}, {11000, true}, {3600000, true},
    };
    for (const auto& c : cases)
    {
        CHeartbeatMonitor monitor(10000);
        monitor.NoteHeartbeat(t);
        // The limit is exclusive: with a limit of 10000, silence of exactly 10000 ms still passes
        // and 10001 ms restarts.
        EXPECT_EQ(monitor.Check(t + c.silenceMs), c.restart) << c.silenceMs;
    }
}

TEST(WatchdogMonitor, FirstCheckStartsTheDaemonAndEachRestartGivesAWholeLimit)
{
    CHeartbeatMonitor monitor(10000);
    // The clock may be small right after boot: no heartbeat yet still means start it.
    EXPECT_TRUE(monitor.Check(0));
    // The restart at 0 counts as the last sign of life, so 10000 is not over the limit and 10001
    // is. After that, 20001 is exactly one limit on, and 22001 is 12000 past the restart, so it
    // restarts.
    EXPECT_FALSE(monitor.Check(10000));
    EXPECT_TRUE(monitor.Check(10001));
    EXPECT_FALSE(monitor.Check(20001));
    EXPECT_TRUE(monitor.Check(22001));

    // A heartbeat soon after a restart holds the next one off from then on.
    monitor.NoteHeartbeat(25000);
    // The heartbeat at 25000 replaces the restart at 22001 as the reference, so 35000 passes and
    // 35001 restarts.
    EXPECT_FALSE(monitor.Check(35000));
    EXPECT_TRUE(monitor.Check(35001));
}

TEST(WatchdogMonitor, HeartbeatNotedAfterTheCheckReadTheClockIsNoSilence)
{
    // The receiver may note a heartbeat with a later time than the check took.
    CHeartbeatMonitor monitor(10000);
    monitor.NoteHeartbeat(50000);
    // A check time earlier than the noted heartbeat counts as no silence at all rather than as a
    // huge unsigned gap.
    EXPECT_FALSE(monitor.Check(49990));
    EXPECT_FALSE(monitor.Check(60000));
    EXPECT_TRUE(monitor.Check(60001));
}

TEST(WatchdogPeriods, TestOverrideIsParsedStrictly)
{
    WatchdogPeriods periods;
    // Four comma-separated fields in the order start delay, limit, check period and retry period.
    ASSERT_EQ(ParseWatchdogPeriods("300,1000,100,50", periods), 0);
    EXPECT_EQ(periods.startDelayMs, 300u);
    EXPECT_EQ(periods.limitMs, 1000u);
    EXPECT_EQ(periods.checkMs, 100u);
    EXPECT_EQ(periods.retryMs, 50u);
    // The start delay alone may be 0; the bad list below shows that a zero limit, check or retry
    // is refused.
    ASSERT_EQ(ParseWatchdogPeriods("0,1,1,1", periods), 0);
    EXPECT_EQ(periods.startDelayMs, 0u);

    // Refused inputs are a wrong field count, non-digits, a sign, a leading space, an empty field,
    // a trailing comma, overflow past 64 bits, and a limit above 86400000.
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "1,0,1,1", "1,1,0,1", "1,1,1,0", "-1,1,1,1",
                            " 1,1,1,1", "1,,1,1", "1,1,1,1,", "1,1,1,99999999999999999999", "1,86400001,1,1"})
    {
        WatchdogPeriods untouched;
        EXPECT_EQ(ParseWatchdogPeriods(bad, untouched), -1) << bad;
        // A failed parse leaves the output struct at its defaults, for example the 10000 ms limit.
        EXPECT_EQ(untouched.limitMs, 10000u) << bad;
    }
    EXPECT_EQ(ParseWatchdogPeriods(nullptr, periods), -1);
}

TEST(WatchdogPeriods, OverridesHoldOnlyOnAStandInBoard)
{
    setenv("KYV_WATCHDOG_PERIODS_MS", "300,1000,100,50", 1);
    setenv("KYV_WATCHDOG_PORT", "23456", 1);
    unsetenv("KYV_BOARD_ROOT");
    // With no board root set, both overrides are ignored and the defaults hold: a limit of 10000
    // and port 10001.
    EXPECT_EQ(WatchdogPeriodsFromEnvironment().limitMs, 10000u);
    EXPECT_EQ(WatchdogPortFromEnvironment(), 10001);
    {
        BoardRoot board;
        // While a BoardRoot lives, well-formed overrides apply. A two-field period string, or a
        // port of 65536 that is out of 16-bit range, falls back to the defaults.
        EXPECT_EQ(WatchdogPeriodsFromEnvironment().limitMs, 1000u);
        EXPECT_EQ(WatchdogPortFromEnvironment(), 23456);
        setenv("KYV_WATCHDOG_PERIODS_MS", "300,1000", 1);
        setenv("KYV_WATCHDOG_PORT", "65536", 1);
        EXPECT_EQ(WatchdogPeriodsFromEnvironment().limitMs, 10000u);
        EXPECT_EQ(WatchdogPortFromEnvironment(), 10001);
    }
    // Cleared so that later tests in the same process see no override.
    unsetenv("KYV_WATCHDOG_PERIODS_MS");
    unsetenv("KYV_WATCHDOG_PORT");
}

// The check with a hand-driven clock and the stand-in scripts on a board root.
class WatchdogCheck : public ::testing::Test
{
protected:
    WatchdogCheck() : watchdog(WatchdogPeriods())
    {
        kyvtest::InstallRecordingScripts(board);
        // The clock returns the test's own `now`, so each check sees exactly the time the test
        // set; output is gathered into a string.
        watchdog.SetClock([this] { return now; });
        watchdog.SetOutput([this](const std::string& text) { output += text; });
    }

    BoardRoot board;
    CWatchdog watchdog;
    // Starts at 1000 with no heartbeat noted, so the first TimerFunc restarts the daemon.
    uint64_t now = 1000;
    std::string output;
};

TEST_F(WatchdogCheck, SilentDaemonIsKilledTwiceThenRun)
{
    watchdog.TimerFunc();
    // One restart runs the kill script twice, then the run script, and prints one line.
    EXPECT_EQ(board.Calls(), (std::vector<std::string>{"kill_kyv.sh", "kill_kyv.sh", "run_kyv.sh"}));
    EXPECT_EQ(output, "<Watchdog>\tDouble mode sniffer was die,already restart!\n");

    board.ClearCalls();
    // Exactly one limit after the restart nothing happens; one millisecond more starts the next
    // restart.
    now += 10000;
    watchdog.TimerFunc();
    EXPECT_TRUE(board.Calls().empty());
    now += 1;
    watchdog.TimerFunc();
    EXPECT_EQ(CountCalls(board, "kill_kyv.sh"), 2u);
    EXPECT_EQ(CountCalls(board, "run_kyv.sh"), 1u);
}

TEST_F(WatchdogCheck, FailingOrMissingScriptsDoNotStopTheWatch)
{
    // The kill script now exits 3 without recording, yet the run script still runs, so a failing
    // kill does not block the restart.
    kyvtest::WriteScript(board, kWatchdogKillScript, "exit 3\n");
    watchdog.TimerFunc();
    EXPECT_EQ(board.Calls(), (std::vector<std::string>{"run_kyv.sh"}));

    board.ClearCalls();
    // With both scripts gone, restarts still happen and still print. That gives three restart
    // lines in all: the first one plus these two.
    std::remove(board.Path(kWatchdogKillScript).c_str());
    std::remove(board.Path(kWatchdogRunScript).c_str());
    now += 10001;
    watchdog.TimerFunc();
    now += 10001;
    watchdog.TimerFunc();
    EXPECT_EQ(output.size(), 3 * std::string("<Watchdog>\tDouble mode sniffer was die,already restart!\n").size());

    // Reinstalled scripts are picked up by the next restart with nothing else reset.
    kyvtest::InstallRecordingScripts(board);
    now += 10001;
    watchdog.TimerFunc();
    EXPECT_EQ(CountCalls(board, "run_kyv.sh"), 1u);
}

} // namespace
