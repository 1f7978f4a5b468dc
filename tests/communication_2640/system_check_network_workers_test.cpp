// The workers that keep the gateway reachable, one pass at a time on the
// stand-in board: address refresh, frp client start and stop, 4G re-dial.
#include "net/net_business/network_workers.h"

#include "configurator/network_fixture.h"
#include "configurator/parameters_config.h"
#include "start_app/status_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

int CountCalls(const kyvtest::BoardRoot& board, const std::string& call)
{
    const std::vector<std::string> calls = board.Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

class NetworkWorkersTest : public ::testing::Test
{
protected:
    void SetUp() override { StatusManager::GetInstance()->setBootloaderFlag(false); }
    void TearDown() override
    {
        StatusManager::GetInstance()->setBootloaderFlag(false);
        StatusManager::GetInstance()->setChangeNetFlag(false);
    }
    kyvtest::NetBoard m_net;
};

} // namespace

// A missing address is looked for at once; a present one every 6th pass;
// while the boot loader runs the count grows and the refresh waits.
TEST_F(NetworkWorkersTest, IpCheckRefreshesTheAddress)
{
    m_net.Interface("eth0.2", "192.0.2.5");
    IpCheackCenter check;
    auto refreshes = [&] { return CountCalls(m_net.board, "ifconfig eth0.2"); };

    check.Pass(); // no address yet
    const int perRefresh = refreshes();
    ASSERT_GT(perRefresh, 0);
    for (int pass = 1; pass <= 5; ++pass)
    {
        check.Pass();
    }
    EXPECT_EQ(refreshes(), perRefresh);
    check.Pass(); // the 6th since the refresh
    EXPECT_EQ(refreshes(), 2 * perRefresh);

    StatusManager::GetInstance()->setBootloaderFlag(true);
    for (int pass = 0; pass < 8; ++pass)
    {
        check.Pass();
    }
    EXPECT_EQ(refreshes(), 2 * perRefresh);
    EXPECT_EQ(check.passCounter(), 8);
    StatusManager::GetInstance()->setBootloaderFlag(false);
    check.Pass();
    EXPECT_EQ(refreshes(), 3 * perRefresh);
    EXPECT_EQ(check.passCounter(), 0);
}

TEST_F(NetworkWorkersTest, FrpClientFollowsTheNetwork)
{
    kyvtest::BoardRoot& board = m_net.board;
    board.WriteFile("/etc/frp_run.sh", "#!/bin/sh\nprintf 'frp_run.sh\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
    chmod(board.Path("/etc/frp_run.sh").c_str(), 0755);
    const std::string frpcRunning = "  PID USER       VSZ STAT COMMAND\n 1234 root      5000 S    ./frpc -c ./frpc.ini\n";
    struct Case
    {
        const char* name;
        bool enabled;
        bool address;
        bool running;
        int starts;
        int stops;
    } cases[] = {
        {"network up, no client", true, true, false, 1, 0},
        {"network up, client runs", true, true, true, 0, 0},
        {"network gone, client runs", true, false, true, 0, 1},
        {"network gone, no client", true, false, false, 0, 0},
        {"frp not enabled", false, true, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kyvtest::WriteUciStore(board, {{"SysOpenFrp", c.enabled ? "1" : "0"}});
        CParametersConfig::GetInstance()->ReadSystemParas();
        if (c.address)
        {
            m_net.Interface("eth0.2", "192.0.2.5");
        }
        else
        {
            m_net.RemoveInterface("eth0.2");
        }
        board.WriteFile("/sim/ps", c.running ? frpcRunning : "  PID USER       VSZ STAT COMMAND\n");
        m_net.Restart();
        FrpCenter frp;
        frp.Pass();
        EXPECT_EQ(CountCalls(board, "frp_run.sh"), c.starts);
        EXPECT_EQ(CountCalls(board, "killall frpc"), c.stops);
    }
}

// Cat1 modem: the first re-dial only renews the address on usb0; later ones
// cut the modem's power for 3 s first. Each clears the change-net flag.
TEST_F(NetworkWorkersTest, Cat1RedialPowerCyclesFromTheSecondTime)
{
    m_net.Interface("usb0", "10.64.0.2");
    NetworkCheck check;
    check.Prepare();
    StatusManager* status = StatusManager::GetInstance();

    check.Pass(); // link not lost: nothing
    EXPECT_EQ(CountCalls(m_net.board, "udhcpc -i usb0 -n -q"), 0);

    for (int redial = 1; redial <= 2; ++redial)
    {
        SCOPED_TRACE(redial);
        m_net.Restart();
        m_net.ClearGpio();
        status->setChangeNetFlag(true);
        check.Pass();
        EXPECT_FALSE(status->getChangeNetFlag());
        EXPECT_EQ(CountCalls(m_net.board, "udhcpc -i usb0 -n -q"), 1);
        const std::vector<std::string> trace = m_net.Trace();
        const bool cut = std::find(trace.begin(), trace.end(), "sleep 3000 gpio6=- gpio3=0") != trace.end();
        EXPECT_EQ(cut, redial == 2);
        EXPECT_EQ(m_net.GpioValue(3), redial == 2 ? "1" : "-");
        const uint32_t rest = redial == 1 ? NetworkCheck::kFirstRedialRestMs : NetworkCheck::kRedialRestMs;
        EXPECT_NE(std::find(m_net.sleeps.begin(), m_net.sleeps.end(), rest), m_net.sleeps.end());
    }

    // In the boot loader nothing is re-dialled and the flag stays.
    m_net.Restart();
    status->setBootloaderFlag(true);
    status->setChangeNetFlag(true);
    check.Pass();
    EXPECT_TRUE(status->getChangeNetFlag());
    EXPECT_EQ(CountCalls(m_net.board, "udhcpc -i usb0 -n -q"), 0);
}
