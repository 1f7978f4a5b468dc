// The system check's link-loss policy with the radio access the start-up
// installs: the real 15.43 engine closes and opens the simulated modules'
// radio network access (67 47 frames, reset pulse on the way back on), and a
// loss of 8 minutes ends the daemon or, the 8th time, reboots the board. The
// check's tick is controlled, so no real minutes pass.
#include "communication_2640/business/check_system_center.h"
#include "configurator/system_time.h"
#include "protocol_fixture.h"
#include "start_app/link_loss.h"
#include "start_app/radio_front.h"
#include "start_app/start_app.h"
#include "start_app/status_manager.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

const Bytes kClose = {0x67, 0x47, 0x04, 0xB2};
const Bytes kOpen = {0x67, 0x47, 0x05, 0xB3};
// Reset lines of the modules' links (their boot-loader lines are 5 and 1).
constexpr int kMasterReset = 4;
constexpr int kSlaveReset = 2;

class LinkLossRadioTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        OpenSlave(); // 4 channels: the slave is closed and opened too
        Store()->SetApSendProtocolVersion(21);
        Store()->ConfirmApSendProtocolVersion();
        Store()->SetIsSupport4G(1);
        Store()->ConfirmIsSupport4G();
        Store()->SetConfigOpenOrClose2640Mode(0);
        Store()->ConfirmConfigOrClose2640Mode();
        m_restartsBefore = Store()->GetRestKyvTimes();
        m_rebootsBefore = Store()->GetSystemRestartFlag();
        Store()->ConfirmRestKyvTimes(6);
        Store()->SetSystemRestartFlag(2);
        StatusManager::GetInstance()->setBootloaderFlag(false);
        // Every board wait, with the reset and modem power lines as they
        // stand during it.
        CBoard::SetSleepHook([this](uint32_t ms) {
            m_waits.push_back(std::to_string(ms) + " reset4=" + std::to_string(CBoard::ReadGpio(kMasterReset)) +
                              " reset2=" + std::to_string(CBoard::ReadGpio(kSlaveReset)) +
                              " power3=" + std::to_string(CBoard::ReadGpio(CheckSystemCenter::kGpioModemPower)));
        });

        // The radio engine and the system check's radio access as the
        // mode-1 start-up wires them; the test owns the tick and the end.
        StartApp::installRadioEngine();
        CheckSystemCenter::Hooks hooks;
        hooks.tick = [this] { return m_tick.load(); };
        hooks.endProcess = [this](int status) { m_ends.push_back(status); };
        CheckSystemCenter::GetInstance()->SetHooks(hooks);
        m_board.ClearCalls();
    }
    void TearDown() override
    {
        // The check's tick and end point into this fixture: the daemon's own
        // go back, and the radio front is empty again.
        CheckSystemCenter::Hooks hooks;
        hooks.tick = GetTickCount_ms;
        hooks.endProcess = link_loss::EndDaemon;
        CheckSystemCenter::GetInstance()->SetHooks(hooks);
        CRadioFront::Install(SRadioFrontOps());
        Store()->ConfirmRestKyvTimes(static_cast<uint32_t>(m_restartsBefore));
        Store()->SetSystemRestartFlag(static_cast<uint32_t>(m_rebootsBefore));
        StatusManager::GetInstance()->setChangeNetFlag(false);
        StatusManager::GetInstance()->setBootloaderFlag(false);
        ProtocolTest::TearDown();
    }

    // `count` checks 10 s apart with the link lost or back.
    void Checks(int count, bool lost)
    {
        StatusManager::GetInstance()->setChangeNetFlag(lost);
        for (int i = 0; i < count; ++i)
        {
            CheckSystemCenter::GetInstance()->config2640Willess();
            m_tick += CheckSystemCenter::kCheckPeriodMs;
        }
    }

    // Access-flag frames a module received since the last look.
    static std::vector<Bytes> Frames(kyvsim::CModuleSim& sim)
    {
        std::vector<Bytes> frames;
        for (const auto& record : sim.Requests())
        {
            if (record.handler == kyvsim::CProtocol1543Module::kAccessFlag)
            {
                frames.push_back(record.bytes);
            }
        }
        sim.ClearRequests();
        return frames;
    }
    void ExpectFrames(const std::vector<Bytes>& expected)
    {
        EXPECT_EQ(Frames(*m_master), expected);
        EXPECT_EQ(Frames(*m_slave), expected);
    }
    bool Called(const std::string& name) const
    {
        const std::vector<std::string> calls = m_board.Calls();
        return std::find(calls.begin(), calls.end(), name) != calls.end();
    }
    std::string Uci() const { return m_board.ReadFile("/etc/config/system"); }

    int m_restartsBefore = 0;
    int m_rebootsBefore = 0;
    std::atomic<uint32_t> m_tick{5000};
    std::vector<int> m_ends;
    std::vector<std::string> m_waits;
};

// Stored restart count 6: the first long loss ends the daemon after cutting
// the modem's power; the link comes back and opens the radios; the next long
// loss is the 8th restart and reboots the board. Throughout, the modules'
// radio access is closed at every 4th lost check.
TEST_F(LinkLossRadioTest, RadiosFollowTheLinkAndLongLossesRestartThenReboot)
{
    Checks(3, true);
    ExpectFrames({});
    Checks(1, true); // 4th lost check
    ExpectFrames({kClose});
    EXPECT_EQ(Active().m_onOffFlag, 4);
    EXPECT_EQ(Active().m_onOffFlagSlave, 4);

    // Through the 48th lost check (T + 470 s): a close every 4th, no end.
    Checks(44, true);
    ExpectFrames(std::vector<Bytes>(11, kClose));
    EXPECT_TRUE(m_ends.empty());
    m_waits.clear();
    Checks(1, true); // T + 480 s
    EXPECT_EQ(m_ends, std::vector<int>({0}));
    EXPECT_NE(Uci().find("RestKyvTimes '7'"), std::string::npos) << Uci();
    // The modem is without power for the 30 s wait, then powered again.
    EXPECT_EQ(m_waits, std::vector<std::string>({"30000 reset4=0 reset2=0 power3=0"}));
    EXPECT_EQ(CBoard::ReadGpio(CheckSystemCenter::kGpioModemPower), 1);
    EXPECT_FALSE(Called("reboot"));

    // Link back: both modules are opened, each reset once it has answered.
    m_waits.clear();
    Checks(1, false);
    ExpectFrames({kOpen});
    EXPECT_EQ(Active().m_onOffFlag, 5);
    EXPECT_EQ(Active().m_onOffFlagSlave, 5);
    const std::vector<std::string> pulses = {
        "100 reset4=1 reset2=0 power3=1", "200 reset4=0 reset2=0 power3=1", // master
        "100 reset4=1 reset2=1 power3=1", "200 reset4=1 reset2=0 power3=1", // slave
    };
    std::vector<std::string> seen;
    std::copy_if(m_waits.begin(), m_waits.end(), std::back_inserter(seen),
                 [](const std::string& wait) { return wait.rfind("100 ", 0) == 0 || wait.rfind("200 ", 0) == 0; });
    EXPECT_EQ(seen, pulses);
    EXPECT_EQ(CBoard::ReadGpio(kMasterReset), 1);
    EXPECT_EQ(CBoard::ReadGpio(kSlaveReset), 1);
    Checks(2, false); // opened once only
    ExpectFrames({});

    // The next long loss is timed afresh and is the 8th restart: reboot.
    Checks(48, true);
    ExpectFrames(std::vector<Bytes>(12, kClose));
    EXPECT_FALSE(Called("reboot"));
    Checks(1, true);
    EXPECT_TRUE(Called("reboot"));
    EXPECT_EQ(m_ends, std::vector<int>({0})); // no second end
    EXPECT_NE(Uci().find("RestKyvTimes '8'"), std::string::npos);
    EXPECT_NE(Uci().find("SysRestart '3'"), std::string::npos);
    EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());
}

} // namespace
} // namespace kyvtest
