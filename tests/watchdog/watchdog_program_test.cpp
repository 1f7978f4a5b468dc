// The real kyv_watchdog program with short test periods, a fake daemon started
// by the stand-in run script and killed by the stand-in kill script.
#include "watchdog_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

extern char** environ;

namespace {

using kyvtest::BoardRoot;
using kyvtest::CountCalls;
using kyvtest::WaitUntil;
using Clock = std::chrono::steady_clock;

const char* const kPidFile = "/var/run/fake_kyv.pid";
// Long enough that a restarted fake daemon's first heartbeat (a shell and its
// loop forked under load) comes within it.
const int kLimitMs = 3000;

// The fake daemon sends the heartbeat every 200 ms for 30 s at the most.
void InstallDaemonScripts(const BoardRoot& board)
{
    const std::string record = ". \"$KYV_SIM_DIR/board/lib/record.sh\"\nkyv_record \"$@\"\n";
    const std::string pidFile = "\"$KYV_BOARD_ROOT" + std::string(kPidFile) + "\"";
    kyvtest::WriteScript(board, kWatchdogKillScript,
                         record + "if [ -f " + pidFile + " ]; then kill -9 \"$(cat " + pidFile +
                             ")\" 2>/dev/null; rm -f " + pidFile + "; fi\nexit 0\n");
    kyvtest::WriteScript(board, kWatchdogRunScript,
                         record +
                             "( for i in $(seq 150); do printf '\\x0f\\x0d' 2>/dev/null "
                             ">/dev/udp/127.0.0.1/$KYV_WATCHDOG_PORT; sleep 0.2; done ) </dev/null >/dev/null 2>&1 &\n"
                             "echo $! > " +
                             pidFile + "\n");
}

bool Gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    if (!(stat >> field >> field >> field))
    {
        return true;
    }
    return field == "Z";
}

// The watchdog process and the fake daemon it started; both ended on destruction.
class WatchdogProcess
{
public:
    WatchdogProcess(const BoardRoot& board, uint16_t port) : m_board(board)
    {
        setenv("KYV_WATCHDOG_PERIODS_MS", ("300," + std::to_string(kLimitMs) + ",100,100").c_str(), 1);
        setenv("KYV_WATCHDOG_PORT", std::to_string(port).c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, board.Path("/tmp/watchdog.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(KYV_WATCHDOG_BIN), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, KYV_WATCHDOG_BIN, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv("KYV_WATCHDOG_PERIODS_MS");
        unsetenv("KYV_WATCHDOG_PORT");
    }
    ~WatchdogProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        const pid_t daemon = DaemonPid();
        if (daemon > 0)
        {
            kill(daemon, SIGKILL);
        }
    }
    WatchdogProcess(const WatchdogProcess&) = delete;
    WatchdogProcess& operator=(const WatchdogProcess&) = delete;

    pid_t DaemonPid() const { return static_cast<pid_t>(std::atoi(m_board.ReadFile(kPidFile).c_str())); }
    std::string Output() const { return m_board.ReadFile("/tmp/watchdog.out"); }

private:
    const BoardRoot& m_board;
    pid_t m_pid = -1;
};

size_t Runs(const BoardRoot& board)
{
    return CountCalls(board, "run_kyv.sh");
}

TEST(WatchdogProgram, RestartsAStoppedDaemonAndIsNotFooledByForeignHeartbeats)
{
    BoardRoot board;
    InstallDaemonScripts(board);
    const uint16_t port = kyvtest::PortHolder().Port();
    WatchdogProcess watchdog(board, port);

    // Started once, then kept alive by its heartbeats.
    ASSERT_TRUE(WaitUntil([&] { return Runs(board) == 1; }, 5000)) << watchdog.Output();
    EXPECT_EQ(board.Calls(), (std::vector<std::string>{"kill_kyv.sh", "kill_kyv.sh", "run_kyv.sh"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kLimitMs));
    EXPECT_EQ(Runs(board), 1u);
    const std::string output = watchdog.Output();
    EXPECT_EQ(output.rfind("***************************** Init Watchdog **************************\n", 0), 0u)
        << output;
    EXPECT_NE(output.find("<Watchdog>\tMax timeout of sniffer heart is:" + std::to_string(kLimitMs / 1000) + "\ns"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("<Watchdog>\tWatchdog bind listen port:" + std::to_string(port) + "\n"),
              std::string::npos);
    EXPECT_NE(output.find("<Watchdog>\tWatchdog receive sniffer heart beat!\n"), std::string::npos);

    // A hung daemon is killed and started again.
    const pid_t hung = watchdog.DaemonPid();
    ASSERT_GT(hung, 0);
    ASSERT_EQ(kill(hung, SIGSTOP), 0);
    const auto stoppedAt = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Runs(board) == 2; }, 4 * kLimitMs)) << watchdog.Output();
    // The last heartbeat went out at most one send period before the stop.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stoppedAt).count(),
              kLimitMs - 300);
    EXPECT_EQ(CountCalls(board, "kill_kyv.sh"), 4u);
    EXPECT_TRUE(WaitUntil([&] { return Gone(hung); }, 3000));
    // The run script records its call before it writes the new daemon's pid.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const pid_t pid = watchdog.DaemonPid();
            return pid > 0 && pid != hung;
        },
        3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kLimitMs));
    EXPECT_EQ(Runs(board), 2u);

    // Heartbeats from another address do not hide a hung daemon.
    const pid_t second = watchdog.DaemonPid();
    kyvtest::HeartbeatSender foreign("127.0.0.2", port, {0x0F, 0x0D}, 100);
    ASSERT_EQ(kill(second, SIGSTOP), 0);
    EXPECT_TRUE(WaitUntil([&] { return Runs(board) == 3; }, 4 * kLimitMs)) << watchdog.Output();
    EXPECT_NE(watchdog.Output().find("<Watchdog>\tWatchdog ignored a datagram from 127.0.0.2\n"), std::string::npos);
}

} // namespace
