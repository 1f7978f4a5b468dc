// The system check on a controllable clock: the link-loss policy's timing,
// restart and reboot steps, the radio access it closes and opens, its gate,
// and the feed lines.
#include "communication_2640/business/check_system_center.h"

#include "configurator/parameters_config.h"
#include "start_app/status_manager.h"
#include "support/board_root.h"
#include "util/board.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using RadioCall = std::pair<int, int>; // module, flag

struct Board
{
    int sendProtocol = 21;
    int channels = 2;
    int support4G = 1;
    int closeMode = 0;
    uint32_t restarts = 0;
    uint32_t reboots = 0;
    int onOffFlag = 5;
    unsigned char hardware1 = 0x41;
    unsigned char software2 = 0x53;
    unsigned char software3 = 0x05;
};

class SystemCheckTest : public ::testing::Test
{
protected:
    static constexpr uint32_t kStart = 1000;

    void SetUp() override
    {
        StatusManager::GetInstance()->setBootloaderFlag(false);
        StatusManager::GetInstance()->setChangeNetFlag(false);
        CBoard::SetSleepHook([this](uint32_t ms) {
            m_sleeps.push_back(ms);
            m_gpio3DuringSleep.push_back(CBoard::ReadGpio(CheckSystemCenter::kGpioModemPower));
        });
    }
    void TearDown() override
    {
        m_check.reset();
        CBoard::SetSleepHook(nullptr);
        StatusManager::GetInstance()->setBootloaderFlag(false);
        StatusManager::GetInstance()->setChangeNetFlag(false);
    }

    void Configure(const Board& board)
    {
        CParametersConfig* config = CParametersConfig::GetInstance();
        config->SetApSendProtocolVersion(static_cast<signed char>(board.sendProtocol));
        config->ConfirmApSendProtocolVersion();
        config->SetKyv1pChannelNumber(static_cast<unsigned char>(board.channels));
        config->ConfirmKyv1pChannelNumber();
        config->SetIsSupport4G(static_cast<unsigned char>(board.support4G));
        config->ConfirmIsSupport4G();
        config->SetConfigOpenOrClose2640Mode(static_cast<signed char>(board.closeMode));
        config->ConfirmConfigOrClose2640Mode();
        config->ConfirmRestKyvTimes(board.restarts);
        config->SetSystemRestartFlag(board.reboots);
        config->SetKyvLoraOnOffFlag(static_cast<signed char>(board.onOffFlag));
        config->ConfirmKyvLoraOnOffFlag();
        config->SetSoftWareVersion(board.hardware1, board.software2, board.software3);
        m_root.ClearCalls();

        m_check.reset(new CheckSystemCenter());
        CheckSystemCenter::Hooks hooks;
        hooks.tick = [this] { return m_tick.load(); };
        hooks.radioAccess = [this](unsigned char module, char flag) {
            m_radio.push_back({module, flag});
            return 0;
        };
        hooks.endProcess = [this](int status) { m_ends.push_back(status); };
        m_check->SetHooks(hooks);
        m_tick = kStart;
    }

    // `count` checks 10 s apart with the link lost or not.
    void Checks(int count, bool lost)
    {
        StatusManager::GetInstance()->setChangeNetFlag(lost);
        for (int i = 0; i < count; ++i)
        {
            m_check->config2640Willess();
            m_tick += CheckSystemCenter::kCheckPeriodMs;
        }
    }

    bool Rebooted() const
    {
        const std::vector<std::string> calls = m_root.Calls();
        return std::find(calls.begin(), calls.end(), "reboot") != calls.end();
    }
    std::string Uci() const { return m_root.ReadFile("/etc/config/system"); }

    kyvtest::BoardRoot m_root;
    std::unique_ptr<CheckSystemCenter> m_check;
    std::atomic<uint32_t> m_tick{kStart};
    std::vector<RadioCall> m_radio;
    std::vector<int> m_ends;
    std::vector<uint32_t> m_sleeps;
    std::vector<int> m_gpio3DuringSleep;
};

const RadioCall kCloseMaster = {0, 4};
const RadioCall kCloseSlave = {1, 4};
const RadioCall kOpenMaster = {0, 5};
const RadioCall kOpenSlave = {1, 5};

} // namespace

// Close mode 0 with 4G, link lost from the first check at T: the radios
// close at T + 30 s and every 40 s after; at T + 480 s the restart step runs:
// the process ends after a 30 s modem power cut, or every 8th time the
// board reboots.
TEST_F(SystemCheckTest, LongLossRestartsOrEveryEighthTimeReboots)
{
    struct Case
    {
        const char* name;
        uint32_t storedRestarts;
        int support4G;
        bool reboots;
    } cases[] = {
        {"restart count 6, 4G", 6, 1, false},
        {"restart count 7, 4G", 7, 1, true},
        {"restart count 0, no 4G", 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Board board;
        board.restarts = c.storedRestarts;
        board.reboots = 2;
        board.support4G = c.support4G;
        Configure(board);
        m_radio.clear();
        m_ends.clear();
        m_sleeps.clear();
        m_gpio3DuringSleep.clear();
        StatusManager::GetInstance()->setBootloaderFlag(false);

        Checks(3, true);
        EXPECT_TRUE(m_radio.empty());
        Checks(1, true); // T + 30 s
        if (c.support4G == 1)
        {
            EXPECT_EQ(m_radio, std::vector<RadioCall>({kCloseMaster}));
        }
        Checks(4, true); // T + 70 s
        EXPECT_EQ(m_radio.size(), c.support4G == 1 ? 2u : 0u);

        Checks(40, true); // through T + 470 s
        EXPECT_TRUE(m_ends.empty());
        EXPECT_FALSE(Rebooted());
        Checks(1, true); // T + 480 s
        EXPECT_NE(Uci().find("RestKyvTimes '" + std::to_string(c.storedRestarts + 1) + "'"), std::string::npos);
        if (c.reboots)
        {
            EXPECT_TRUE(m_ends.empty());
            EXPECT_TRUE(Rebooted());
            EXPECT_NE(Uci().find("SysRestart '3'"), std::string::npos);
            EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());
        }
        else
        {
            EXPECT_EQ(m_ends, std::vector<int>({0}));
            EXPECT_FALSE(Rebooted());
            const bool cut = c.support4G == 1;
            EXPECT_EQ(m_sleeps, cut ? std::vector<uint32_t>({CheckSystemCenter::kModemPowerCutMs})
                                    : std::vector<uint32_t>());
            if (cut)
            {
                EXPECT_EQ(m_gpio3DuringSleep, std::vector<int>({0}));
                EXPECT_EQ(CBoard::ReadGpio(CheckSystemCenter::kGpioModemPower), 1);
            }
        }
    }
}

// The clock is timed from the first lost check; a link back in between
// starts the timing afresh, and a wrap of the 32-bit tick is no early end.
TEST_F(SystemCheckTest, LossIsTimedFromTheFirstLostCheckAcrossTheTickWrap)
{
    Board board;
    board.support4G = 0;
    Configure(board);
    m_tick = 0xFFFFFFFFu - 25000u;
    Checks(48, true); // through start + 470 s, wrapping after 25 s
    EXPECT_TRUE(m_ends.empty());
    Checks(1, false);
    EXPECT_FALSE(m_check->timingLoss());
    Checks(48, true);
    EXPECT_TRUE(m_ends.empty());
    Checks(1, true);
    EXPECT_EQ(m_ends, std::vector<int>({0}));
}

// Once the link is back the radios open again: the slave too when the send
// protocol is 21 or more and 4 or more channels are configured.
TEST_F(SystemCheckTest, LinkBackOpensTheRadios)
{
    struct Case
    {
        const char* name;
        int sendProtocol;
        int channels;
        std::vector<RadioCall> closed;
        std::vector<RadioCall> opened;
    } cases[] = {
        {"master and slave", 21, 4, {kCloseMaster, kCloseSlave}, {kOpenMaster, kOpenSlave}},
        {"protocol 20", 20, 4, {kCloseMaster}, {kOpenMaster}},
        {"three channels", 21, 3, {kCloseMaster}, {kOpenMaster}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Board board;
        board.sendProtocol = c.sendProtocol;
        board.channels = c.channels;
        Configure(board);
        m_radio.clear();
        Checks(4, true);
        EXPECT_EQ(m_radio, c.closed);
        m_radio.clear();
        Checks(1, false);
        EXPECT_EQ(m_radio, c.opened);
        m_radio.clear();
        Checks(2, false); // open once only
        EXPECT_TRUE(m_radio.empty());
    }
}

// Close mode 3 never closes, and opens at every check while the master's
// stored flag says closed, lost or not. Modes 1 and 2 time nothing.
TEST_F(SystemCheckTest, OtherCloseModes)
{
    Board board;
    board.closeMode = 3;
    board.onOffFlag = 4;
    Configure(board);
    Checks(5, true);
    Checks(2, false);
    EXPECT_EQ(m_radio, std::vector<RadioCall>(7, kOpenMaster));

    for (int mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        board.closeMode = mode;
        Configure(board);
        m_radio.clear();
        Checks(60, true);
        EXPECT_TRUE(m_radio.empty());
        EXPECT_TRUE(m_ends.empty());
        EXPECT_FALSE(m_check->timingLoss());
    }
}

// The policy applies from version stamp 0x415305 (hardware family 4) or
// send protocol 19.
TEST_F(SystemCheckTest, VersionGate)
{
    struct Case
    {
        const char* name;
        int sendProtocol;
        unsigned char hardware1;
        unsigned char software3;
        bool applies;
    } cases[] = {
        {"0x415304, protocol 18", 18, 0x41, 0x04, false},
        {"0x415305, protocol 18", 18, 0x41, 0x05, true},
        {"family 5, protocol 18", 18, 0x51, 0x05, false},
        {"0x415304, protocol 19", 19, 0x41, 0x04, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Board board;
        board.sendProtocol = c.sendProtocol;
        board.hardware1 = c.hardware1;
        board.software3 = c.software3;
        Configure(board);
        m_ends.clear();
        Checks(49, true);
        EXPECT_EQ(m_ends.size(), c.applies ? 1u : 0u);
    }
}

TEST_F(SystemCheckTest, FeedLinesAlternate)
{
    for (int channels : {3, 4})
    {
        SCOPED_TRACE(channels);
        Board board;
        board.channels = channels;
        Configure(board);
        CBoard::WriteGpio(CheckSystemCenter::kGpioSlaveFeed, 1);
        int phase = 0;
        const int expected[] = {0, 1, 0};
        for (int level : expected)
        {
            m_check->feedDog(phase);
            EXPECT_EQ(CBoard::ReadGpio(CheckSystemCenter::kGpioMasterFeed), level);
            EXPECT_EQ(CBoard::ReadGpio(CheckSystemCenter::kGpioSlaveFeed), channels >= 4 ? level : 1);
        }
    }
}

// The thread raises both lines, then checks every 10 s while working and
// not in the boot loader.
TEST_F(SystemCheckTest, ThreadFeedsAndChecksUnlessInTheBootLoader)
{
    for (bool bootloader : {false, true})
    {
        SCOPED_TRACE(bootloader);
        Board board;
        board.channels = 4;
        Configure(board);
        StatusManager::GetInstance()->setBootloaderFlag(bootloader);
        StatusManager::GetInstance()->setChangeNetFlag(true);
        std::atomic<int> passes{0};
        CheckSystemCenter* check = m_check.get();
        CBoard::SetSleepHook([&passes, check](uint32_t ms) {
            EXPECT_EQ(ms, CheckSystemCenter::kCheckPeriodMs);
            if (++passes == 3)
            {
                check->destroyThread();
            }
        });
        m_check->startThread();
        ASSERT_EQ(m_check->createThread(), 0);
        for (int wait = 0; wait < 500 && passes < 3; ++wait)
        {
            usleep(10000);
        }
        m_check.reset(); // joins once the third pass is done
        // Three passes: low, high, low; none in the boot loader.
        EXPECT_EQ(CBoard::ReadGpio(CheckSystemCenter::kGpioMasterFeed), bootloader ? 1 : 0);
        EXPECT_EQ(CBoard::ReadGpio(CheckSystemCenter::kGpioSlaveFeed), bootloader ? 1 : 0);
        EXPECT_EQ(m_radio.empty(), true); // 3 lost checks: nothing closed yet
    }
}
