/*
 * Tests the board layer: CBoard::Path puts absolute paths under the root named by KYV_BOARD_ROOT,
 * and Run and ReadOutput start programs from an argument vector. Programs the board root provides
 * record each call, which BoardRoot::Calls returns, and its uci keeps staged values until commit.
 * GPIO values live in sysfs files under the root, and SleepMs can be routed to a hook. The sandbox
 * test checks the network, clock and interface limits the tests run under, and a last test
 * restarts a local broker on the same port.
 */
#include "support/board_root.h"
#include "util/board.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(BoardPath, ResolvesUnderTheBoardRoot)
{
    kyvtest::BoardRoot board;
    // Only absolute paths are prefixed; a relative one such as the next line's comes back
    // unchanged.
    EXPECT_EQ(CBoard::Path("/etc/config/system"), board.Root() + "/etc/config/system");
    EXPECT_EQ(CBoard::Path("./kill_all.sh"), "./kill_all.sh");
    // An empty root means no prefix at all, so the path passes through as given.
    setenv("KYV_BOARD_ROOT", "", 1);
    EXPECT_EQ(CBoard::Path("/etc/config/system"), "/etc/config/system");
    // A root ending in a slash still yields a single slash: "/tmp/x" becomes root + "/tmp/x".
    setenv("KYV_BOARD_ROOT", (board.Root() + "/").c_str(), 1);
    EXPECT_EQ(CBoard::Path("/tmp/x"), board.Root() + "/tmp/x");
}

TEST(BoardCommands, ArgumentsReachTheProgramLiterally)
{
    kyvtest::BoardRoot board;
    // Semicolon, command substitution and backticks would run reboot, touch or id if a shell
    // parsed the argument; passed as one argument they are plain text.
    const std::string hostile = "1.2.3.4;reboot $(touch " + board.Root() + "/pwned) `id`";
    std::string output;
    // printf receives "%s|%s" as its format, so the output must be the two arguments joined by a
    // bar, byte for byte.
    EXPECT_EQ(CBoard::ReadOutput({"printf", "%s|%s", hostile, "two words"}, output), 0);
    EXPECT_EQ(output, hostile + "|two words");
    EXPECT_FALSE(board.Exists("/pwned"));
    // Nothing was recorded, so printf was not a recorded program and no reboot ran.
    EXPECT_TRUE(board.Calls().empty());

    // Run returns the program's exit status; it returns -1 when the program cannot be started or
    // the vector is empty.
    EXPECT_EQ(CBoard::Run({"false"}), 1);
    EXPECT_EQ(CBoard::Run({"no-such-program-kyv"}), -1);
    EXPECT_EQ(CBoard::Run({}), -1);
    // Unlike Run, ReadFixedShell hands its fixed string to a shell, so the pipe works and "a"
    // becomes "b".
    EXPECT_EQ(CBoard::ReadFixedShell("echo a | tr a b", output), 0);
    EXPECT_EQ(output, "b\n");
}

TEST(BoardCommands, StandInsRecordTheirCalls)
{
    kyvtest::BoardRoot board;
    EXPECT_EQ(CBoard::Run({"reboot"}), 0);
    EXPECT_EQ(CBoard::Run({"killall", "-9", "frpc"}), 0);
    // Each recorded call is its arguments joined by spaces, kept in call order.
    EXPECT_EQ(board.Calls(), (std::vector<std::string>{"reboot", "killall -9 frpc"}));
}

TEST(BoardCommands, UciStandInKeepsValuesLiterally)
{
    kyvtest::BoardRoot board;
    const std::string value = "1.2.3.4;reboot it's $(id)";
    // The value carries a semicolon, a single quote and $( ), so any quoting slip would show in
    // the stored text.
    EXPECT_EQ(CBoard::Run({"uci", "set", "system.@system[0].SysMqttBrokerIP=" + value}), 0);
    std::string output;
    EXPECT_EQ(CBoard::ReadOutput({"uci", "get", "system.@system[0].SysMqttBrokerIP"}, output), 0);
    EXPECT_EQ(output, value + "\n");
    // Staged until commit, as uci does.
    EXPECT_EQ(board.ReadFile("/etc/config/system").find("SysMqttBrokerIP"), std::string::npos);
    EXPECT_EQ(CBoard::Run({"uci", "commit"}), 0);
    // On commit the option is written single-quoted, with the inner quote written as '\'' to
    // close, escape and reopen the quotes.
    EXPECT_NE(board.ReadFile("/etc/config/system").find("\toption SysMqttBrokerIP '1.2.3.4;reboot it'\\''s $(id)'\n"),
              std::string::npos)
        << board.ReadFile("/etc/config/system");
    EXPECT_EQ(CBoard::ReadOutput({"uci", "get", "system.@system[0].SysMqttBrokerIP"}, output), 0);
    EXPECT_EQ(output, value + "\n");
    // A missing option gives status 1 and empties the output rather than leaving the previous
    // value in it.
    EXPECT_EQ(CBoard::ReadOutput({"uci", "get", "system.@system[0].Missing"}, output), 1);
    EXPECT_EQ(output, "");
    EXPECT_FALSE(board.Exists("/sbin/reboot"));
    // Five uci calls: set, get, commit, get, and the get of the missing option.
    EXPECT_EQ(board.Calls().size(), 5u);
}

TEST(BoardGpio, ValuesGoToTheirSysfsFiles)
{
    kyvtest::BoardRoot board;
    // The value is written as the text "1" to gpio4's value file, and ReadGpio parses that file
    // back.
    EXPECT_EQ(CBoard::WriteGpio(4, 1), 0);
    EXPECT_EQ(board.ReadFile("/sys/class/gpio/gpio4/value"), "1");
    EXPECT_EQ(CBoard::ReadGpio(4), 1);
    EXPECT_EQ(CBoard::WriteGpio(4, 0), 0);
    EXPECT_EQ(CBoard::ReadGpio(4), 0);
    EXPECT_EQ(CBoard::WriteGpio(9, 1), -1); // no such line on the board
}

TEST(BoardSleep, HookMakesWaitsInstant)
{
    uint32_t asked = 0;
    // The hook replaces the real wait and receives each request: 4000 + 30000 = 34000 ms.
    CBoard::SetSleepHook([&](uint32_t ms) { asked += ms; });
    CBoard::SleepMs(4000);
    CBoard::SleepMs(30000);
    // The hook is static state in CBoard, so it is cleared before later tests run.
    CBoard::SetSleepHook(nullptr);
    EXPECT_EQ(asked, 34000u);
}

TEST(Sandbox, HoldsTheMachineBack)
{
    KYV_REQUIRE_SANDBOX();
    // No route out: only loopback and eth0.2 exist.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in outside = {};
    outside.sin_family = AF_INET;
    outside.sin_port = htons(53);
    inet_pton(AF_INET, "192.0.2.1", &outside.sin_addr);
    // Connecting anywhere outside must fail, since only loopback and eth0.2 exist.
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&outside), sizeof(outside)), 0);
    close(fd);

    // No right to set the clock.
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    // errno is cleared first so the EPERM checked below can only come from settimeofday.
    errno = 0;
    EXPECT_NE(settimeofday(&now, nullptr), 0);
    EXPECT_EQ(errno, EPERM);

    // eth0.2 is there with its fixed MAC.
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq request = {};
    snprintf(request.ifr_name, sizeof(request.ifr_name), "eth0.2");
    ASSERT_EQ(ioctl(probe, SIOCGIFHWADDR, &request), 0);
    close(probe);
    // Only the first and last bytes of the hardware address are checked.
    const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    EXPECT_EQ(mac[0], 0x02);
    EXPECT_EQ(mac[5], 0x02);

    // A stand-in call lands in the board root.
    kyvtest::BoardRoot board;
    // A recorded program called inside the sandbox still logs into the board root.
    EXPECT_EQ(CBoard::Run({"sysupgrade", "-n", "/tmp/ZelmorApUpGrade.bin"}), 0);
    EXPECT_EQ(board.Calls(), (std::vector<std::string>{"sysupgrade -n /tmp/ZelmorApUpGrade.bin"}));
}

} // namespace

#include "support/broker.h"

namespace {

TEST(TestBroker, StartsStopsAndComesBackOnItsPort)
{
    kyvtest::Broker broker("gw", "secret");
    // On failure the broker's log is printed to show why it did not start.
    ASSERT_TRUE(broker.Running()) << broker.Log();
    const int port = broker.Port();
    broker.Stop();
    EXPECT_FALSE(broker.Running());
    ASSERT_TRUE(broker.Start());
    // After Stop and Start the broker listens on the same port as before.
    EXPECT_EQ(broker.Port(), port);
}

} // namespace
