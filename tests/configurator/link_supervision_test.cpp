// The configurator's link supervision with a hand-set tick: the link-loss
// policy per radio close mode, the radio switch records, the end of the
// daemon after 8 minutes (every 8th time a reboot), the check-and-config
// cycle's decisions, and the 4G re-dial on the modem simulator.
#include "configurator/config_protocol_fixture.h"
#include "configurator/configurator_api.h"
#include "configurator/framed_service_fixture.h"
#include "configurator/network_fixture.h"

#include "kyv_lora/serial_exchange.h"
#include "util/board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>

namespace kyvtest {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kEightMinutes = 480000;

Bytes RadioSwitch(unsigned char mode)
{
    Bytes frame = {0x67, 0x47, mode};
    frame.push_back(SerialSum8(frame.data(), 3));
    return frame;
}

// The radio switch records queued for one module, in order (4 off, 5 on).
std::vector<int> Switches(bool slave)
{
    std::vector<int> modes;
    for (const QueuedRecord& record : TakeRecords(slave))
    {
        if (record.kind == RECORD_ON_OFF_FLAG)
        {
            const Bytes& frame = slave ? record.slave.at(0) : record.master.at(0);
            EXPECT_EQ(frame, RadioSwitch(frame.at(2)));
            modes.push_back(frame.at(2));
        }
    }
    return modes;
}

// The restart log's lines: the words, a space and the local date and time
// (YYYY-MM-DD-hh:mm:ss).
std::vector<std::string> Unstamped(const std::string& log)
{
    std::vector<std::string> words;
    std::istringstream lines(log);
    std::string line;
    const std::string form = "dddd-dd-dd-dd:dd:dd";
    while (std::getline(lines, line))
    {
        bool stamped = line.size() > form.size() && line[line.size() - form.size() - 1] == ' ';
        for (size_t i = 0; stamped && i < form.size(); ++i)
        {
            const char c = line[line.size() - form.size() + i];
            stamped = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == form[i];
        }
        words.push_back(stamped ? line.substr(0, line.size() - form.size() - 1) : "unstamped: " + line);
    }
    return words;
}

class SupervisionTest : public ConfigProtocolTest
{
protected:
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        m_ends.clear();
        m_sleeps.clear();
        m_tick = 1000;
        std::remove(m_board.Path("/home/zelmor_kyv/reboot_times.txt").c_str());
        m_service.reset(new CConfiguratorApi());
        CConfiguratorApi::SupervisionHooks hooks;
        hooks.tick = [this] { return m_tick; };
        hooks.endProcess = [this](int status) { m_ends.push_back(status); };
        m_service->SetSupervisionHooks(hooks);
        CBoard::SetSleepHook([this](uint32_t ms) {
            m_sleeps.push_back("sleep " + std::to_string(ms) + " gpio3=" + std::to_string(CBoard::ReadGpio(3)));
        });
    }
    void TearDown() override
    {
        CaptureOutput([&] {
            m_service.reset();
            // The store keeps the modem type it found and the re-dial flag;
            // found again on this board (no modem), the type is none.
            CParametersConfig* config = CParametersConfig::GetInstance();
            config->setCheckIsReset4gMode(0);
            config->cheakSIMType();
        });
        CBoard::SetSleepHook(nullptr);
    }

    // Close mode, on/off flag, channel count, 4G support (only what differs
    // is written: each persisting write runs uci).
    void Configure(int mode, int onOff, int channels, bool support4G)
    {
        CParametersConfig* config = CParametersConfig::GetInstance();
        CaptureOutput([&] {
            if (static_cast<signed char>(config->GetConfigOpenOrClose2640Mode()) != mode)
            {
                config->SetConfigOpenOrClose2640Mode(static_cast<signed char>(mode));
                config->ConfirmConfigOrClose2640Mode();
            }
            if (static_cast<signed char>(config->GetOnOffFlag()) != onOff)
            {
                config->SetKyvLoraOnOffFlag(static_cast<signed char>(onOff));
                config->ConfirmKyvLoraOnOffFlag();
            }
            if (config->GetKyv1pChannelNumber() != channels)
            {
                config->SetKyv1pChannelNumber(static_cast<unsigned char>(channels));
                config->ConfirmKyv1pChannelNumber();
            }
            if ((config->GetIsSupport4G() == 1) != support4G)
            {
                config->SetIsSupport4G(support4G ? 1 : 0);
                config->ConfirmIsSupport4G();
            }
        });
    }

    // One policy check with these heartbeat results.
    std::string Check(bool outer, bool inner, bool data)
    {
        m_service->m_outer_heart_sent = outer ? 1 : 0;
        m_service->m_inner_heart_sent = inner ? 1 : 0;
        m_service->m_data_heart_sent = data ? 1 : 0;
        return CaptureOutput([&] { m_service->Config2640Willess(); });
    }
    std::string Lost() { return Check(false, false, false); }
    std::string Good() { return Check(true, true, true); }

    std::string RestartLog() const { return m_board.ReadFile("/home/zelmor_kyv/reboot_times.txt"); }

    std::unique_ptr<CConfiguratorApi> m_service;
    uint32_t m_tick = 1000;
    std::vector<int> m_ends;
    std::vector<std::string> m_sleeps;
};

// Which servers each close mode needs; below send-protocol 21 the data
// server is not asked for; outside modes 0 to 3 and below the version gate
// nothing happens.
TEST_F(SupervisionTest, LinkCountsAsLostByTheCloseModesServers)
{
    struct Case
    {
        int mode;
        unsigned version;
        bool outer, inner, data;
        int lost; // 1 lost, 0 good, -1 the policy does nothing
    };
    const Case cases[] = {
        {1, 21, true, false, true, 0},   {1, 21, false, true, true, 1},  {1, 21, true, true, false, 1},
        {2, 21, false, true, true, 0},   {2, 21, true, false, true, 1},  {2, 21, true, true, false, 1},
        {0, 21, false, true, true, 0},   {0, 21, true, false, true, 0},  {0, 21, false, false, true, 1},
        {0, 21, true, true, false, 1},   {3, 21, true, false, true, 0},  {3, 21, true, true, false, 1},
        {1, 19, true, false, false, 0},  {2, 19, false, true, false, 0}, {0, 19, false, true, false, 0},
        {3, 19, false, false, false, 1}, {4, 21, false, false, false, -1}, {-1, 21, false, false, false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " v" + std::to_string(c.version) + " outer " +
                     std::to_string(c.outer) + " inner " + std::to_string(c.inner) + " data " +
                     std::to_string(c.data));
        SetUp();
        UseSendProtocol(static_cast<unsigned char>(c.version));
        Configure(c.mode, 5, 2, false);
        const std::string out = Check(c.outer, c.inner, c.data);
        EXPECT_THAT(out, HasSubstr("<DEBUG>\t<Configurator>\tIn Config2640Willess Mode = " + std::to_string(c.mode) +
                                   "\tOnOffFlag = 5\n"));
        EXPECT_EQ(m_service->m_loss_clock.Timing(), c.lost == 1);
        EXPECT_EQ(m_service->HeartFailedCnt, c.lost == 1 ? 1u : 0u);
        if (c.lost == 0)
        {
            EXPECT_THAT(out, HasSubstr("<DEBUG>\t<Debug Ap Reboot>\tIn mode " + std::to_string(c.mode) +
                                       " Reboot Clear RebootStartTime_ms = 0\n"));
        }
        if (c.lost == -1)
        {
            EXPECT_THAT(out, Not(HasSubstr("Reboot")));
        }
        TearDown();
    }
}

TEST_F(SupervisionTest, OldModulesPassTheVersionGateFrom415305)
{
    UseSendProtocol(18);
    Configure(1, 5, 2, false);
    m_service->m_hardware_version[1] = 0x41;
    m_service->m_software_version[2] = 0x53;
    m_service->m_software_version[3] = 0x04;
    EXPECT_EQ(Lost(), "");
    EXPECT_EQ(m_service->HeartFailedCnt, 0u);
    m_service->m_software_version[3] = 0x05;
    EXPECT_THAT(Lost(), HasSubstr("In mode 1 Heart beat Outer Fialed HeartFailedCnt = 1\n"));
}

// Five failed checks switch both radios off (the slave when served) and
// start counting again; a good check switches them on once.
TEST_F(SupervisionTest, FiveFailedChecksSwitchTheRadiosOffAndRecoverySwitchesThemOnOnce)
{
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE(mode);
        SetUp();
        Configure(mode, 5, 4, false);
        for (int check = 1; check <= 4; ++check)
        {
            Lost();
        }
        EXPECT_TRUE(Switches(false).empty());
        const std::string fifth = Lost();
        EXPECT_THAT(fifth, HasSubstr("HeartFailedCnt = 5\n"));
        EXPECT_THAT(fifth, HasSubstr("<DEBUG>\t<Configurator>\tIn Heart beat Close2640!\n"
                                     "<DEBUG>\t<Configurator>\tDo not support 4g do not need switch net!\n"));
        EXPECT_EQ(Switches(false), std::vector<int>{4});
        EXPECT_EQ(Switches(true), std::vector<int>{4});
        EXPECT_EQ(m_service->HeartFailedCnt, 0u);
        EXPECT_EQ(m_service->m_radio_closed, 1);

        const std::string good = Good();
        EXPECT_THAT(good, HasSubstr("In Mode " + std::to_string(mode) + " Heart beat Nomal Action!\n"));
        EXPECT_THAT(good, HasSubstr("<DEBUG>\t<Configurator>\tIn Heart beat Open2640!\n"));
        EXPECT_EQ(Switches(false), std::vector<int>{5});
        EXPECT_EQ(Switches(true), std::vector<int>{5});
        Good();
        EXPECT_TRUE(Switches(false).empty());
        EXPECT_FALSE(m_service->m_loss_clock.Timing());
        TearDown();
    }
}

// Mode 3 never switches the radios off, switches them on whenever a module
// says it is off, and a good check keeps the failure count.
TEST_F(SupervisionTest, ModeThreeNeverSwitchesTheRadiosOff)
{
    Configure(3, 5, 2, false);
    for (int check = 1; check <= 6; ++check)
    {
        EXPECT_THAT(Lost(), HasSubstr("In mode 3 Heart beat never close wireless HeartFailedCnt = " +
                                      std::to_string(check) + "\n<DEBUG>\t<Configurator>\tIn mode 3 Heart beat never "
                                                              "close wireless!\n"));
    }
    EXPECT_TRUE(Switches(false).empty());
    Configure(3, 4, 2, false);
    Lost();
    EXPECT_EQ(Switches(false), std::vector<int>{5});
    Good();
    EXPECT_EQ(Switches(false), std::vector<int>{5});
    EXPECT_EQ(m_service->HeartFailedCnt, 7u);
    EXPECT_FALSE(m_service->m_loss_clock.Timing());
}

// 8 minutes after the first failed check the daemon ends: 7 times of 8 by
// an exit (with 4G after 3 s of modem power off), every 8th by a reboot.
// The tick wraps in between: the difference is taken modulo 2^32.
TEST_F(SupervisionTest, EightMinutesEndTheDaemonOrEveryEighthTimeRebootTheBoard)
{
    struct Case
    {
        int mode;
        uint32_t storedRestarts;
        bool support4G;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {1, 2, false, "In Mode 1 Start time", "In Mode 1 exit_kyv"},
        {0, 2, true, "In Mode 0 Start", "In Mode 0 exit_kyv"},
        {2, 7, false, "In Mode 2 Start time", "In Mode 2 Reboot"},
        {3, 15, true, "In Mode 3 Start", "In Mode 3 Reboot"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.end);
        SetUp();
        Configure(c.mode, 5, 2, c.support4G);
        CaptureOutput([&] {
            CParametersConfig::GetInstance()->ConfirmRestKyvTimes(c.storedRestarts);
            CParametersConfig::GetInstance()->SetSystemRestartFlag(4);
        });
        m_board.ClearCalls();
        m_tick = 0xFFFFF000u;
        const std::string first = Lost();
        EXPECT_THAT(first, HasSubstr("<DEBUG>\t<Debug Ap Reboot>\tIn mode " + std::to_string(c.mode) +
                                     " Reboot RebootStartTime_ms = 0, GetCurrentTimeMillisecond = 4294963200\n"));
        EXPECT_THAT(Unstamped(RestartLog()), ElementsAre(c.start));
        m_tick += kEightMinutes - 1;
        Lost();
        EXPECT_TRUE(m_ends.empty());
        EXPECT_THAT(m_board.Calls(), Not(testing::Contains("reboot")));

        m_tick += 1;
        const std::string last = Lost();
        const bool reboot = (c.storedRestarts + 1) % 8 == 0;
        const std::string restarts = std::to_string(c.storedRestarts + 1);
        EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("RestKyvTimes", restarts)));
        EXPECT_THAT(Unstamped(RestartLog()), ElementsAre(c.start, c.end));
        if (reboot)
        {
            EXPECT_TRUE(m_ends.empty());
            EXPECT_THAT(m_board.Calls(), testing::Contains("reboot"));
            EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("SysRestart", "5")));
            EXPECT_THAT(last, HasSubstr("\n<DEBUG>\t<Debug Ap Reboot>\tRebootDiffTime_ms >= 8 min, Set ApRebootTimes = "
                                        "5\tAP Reboot Now\n"));
            EXPECT_EQ(m_service->m_bootloader_on_flag, 1);
            // The failure still counts in the same check.
            EXPECT_EQ(m_service->HeartFailedCnt, 3u);
            EXPECT_TRUE(m_sleeps.empty());
        }
        else
        {
            EXPECT_EQ(m_ends, std::vector<int>{0});
            EXPECT_THAT(m_board.Calls(), Not(testing::Contains("reboot")));
            EXPECT_THAT(m_board.ReadFile("/etc/config/system"), HasSubstr(UciLine("SysRestart", "4")));
            EXPECT_THAT(last, HasSubstr("RebootDiffTime_ms = 475904 - 4294963200 = 480000\tRestKyvTimes = " +
                                        restarts + "ApRebootTimes = 4\texit kyv\n"));
            EXPECT_EQ(m_sleeps, c.support4G ? std::vector<std::string>{"sleep 3000 gpio3=0"}
                                            : std::vector<std::string>{});
            EXPECT_EQ(CBoard::ReadGpio(3), c.support4G ? 1 : 0);
        }
        TearDown();
    }
}

// The restart clock keeps running across the switch-off: the count starts
// again, the 8 minutes do not.
TEST_F(SupervisionTest, SwitchOffRestartsTheCountNotTheClock)
{
    Configure(1, 5, 2, false);
    for (int check = 1; check <= 5; ++check)
    {
        Lost();
        m_tick += 60000;
    }
    EXPECT_EQ(Switches(false), std::vector<int>{4});
    m_tick += kEightMinutes - 5 * 60000;
    Lost();
    EXPECT_EQ(m_ends, std::vector<int>{0});
}

class CheckCycleTest : public SupervisionTest
{
protected:
    // One cycle with the timers begun `ago` ms before the tick.
    std::string Cycle(uint8_t sent, uint32_t outerAgo, uint32_t innerAgo, uint32_t dataAgo, int channels = 2)
    {
        m_service->HeartBeatSendStatus = sent;
        m_service->OuterTickTime = m_tick - outerAgo;
        m_service->InnerHeartSendTimeStamp_ms = m_tick - innerAgo;
        m_service->DatasHeartSendTimeStamp_ms = m_tick - dataAgo;
        m_service->m_outer_heart_sent = 1;
        m_service->m_inner_heart_sent = 1;
        m_service->m_data_heart_sent = 1;
        return CaptureOutput([&] { m_service->CheckAndConfigCycle(channels); });
    }
};

// The policy runs once the senders the mode needs have run, or a timer has
// stalled for 30 s; otherwise the bits stay for the next cycle.
TEST_F(CheckCycleTest, PolicyRunsWhenTheModesSendersRanOrATimerStalled)
{
    struct Case
    {
        int mode;
        uint8_t sent;
        uint32_t outer, inner, data;
        bool runs;
    };
    const Case cases[] = {
        {1, 1 | 4, 10, 10, 10, true},     {1, 1 | 2, 10, 10, 10, false},  {1, 2, 30000, 10, 10, true},
        {1, 2, 10, 30000, 29999, false},  {2, 2 | 4, 10, 10, 10, true},   {2, 1 | 4, 10, 10, 10, false},
        {2, 0, 10, 10, 30000, true},      {0, 7, 10, 10, 10, true},       {0, 1 | 4, 10, 10, 10, false},
        {3, 1 | 2, 10, 30000, 10, true},  {3, 6, 10, 10, 10, false},      {5, 7, 40000, 40000, 40000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " bits " + std::to_string(c.sent));
        SetUp();
        Configure(c.mode, 5, 2, false);
        m_tick = 5000; // stamps before it wrap below 0
        const std::string out = Cycle(c.sent, c.outer, c.inner, c.data);
        EXPECT_THAT(out, HasSubstr("\tOuterDiff = " + std::to_string(c.outer) + "\tInnerDiff = " +
                                   std::to_string(c.inner) + "\tDatasDiff = " + std::to_string(c.data) + "\n"));
        EXPECT_EQ(out.find("In Config2640Willess") != std::string::npos, c.runs);
        EXPECT_EQ(m_service->HeartBeatSendStatus, c.runs ? 0 : c.sent);
        if (!c.runs)
        {
            EXPECT_THAT(out, HasSubstr("<DEBUG>\t<Configurator>\tIn Else event Check and config Mode = " +
                                       std::to_string(c.mode) + " HeartBeatSendStatus = " + std::to_string(c.sent)));
        }
        TearDown();
    }
}

// Each cycle blinks the feed lines (the slave's with 4 channels) and asks
// the modules for their status; the boot-loader flag stops both.
TEST_F(CheckCycleTest, FeedLinesBlinkAndModulesAreAskedForTheirStatus)
{
    ServeSlave(true);
    const Bytes status = {0x66, 0x6D, static_cast<unsigned char>(0x66 + 0x6D)};
    CBoard::WriteGpio(5, 1);
    CBoard::WriteGpio(1, 1);
    for (int level : {0, 1, 0})
    {
        Cycle(0, 10, 10, 10, 4);
        EXPECT_EQ(CBoard::ReadGpio(5), level);
        EXPECT_EQ(CBoard::ReadGpio(1), level);
        for (bool slave : {false, true})
        {
            const std::vector<QueuedRecord> records = TakeRecords(slave);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].kind, RECORD_MODULE_STATUS);
            EXPECT_EQ(slave ? records[0].slave : records[0].master, std::vector<Bytes>{status});
        }
    }
    Cycle(0, 10, 10, 10, 2);
    EXPECT_EQ(CBoard::ReadGpio(5), 1);
    EXPECT_EQ(CBoard::ReadGpio(1), 0);
    EXPECT_TRUE(TakeRecords(true).empty());
    TakeRecords(false);

    m_service->m_bootloader_on_flag = 1;
    const std::string out = Cycle(7, 40000, 40000, 40000);
    EXPECT_THAT(out, HasSubstr("<DEBUG>\t<Configurator>\tIn Check and config bootloader flag = ture\n"));
    EXPECT_TRUE(TakeRecords(false).empty());
    EXPECT_EQ(m_service->HeartBeatSendStatus, 7);
}

// The slave is asked for its status only while the serial thread serves it
// (send-protocol 21 or above, four channels stored): otherwise nothing would
// ever take the records, and one a heartbeat would pile up for good.
TEST_F(CheckCycleTest, SlaveIsAskedForItsStatusOnlyWhileServed)
{
    struct Case
    {
        unsigned version;
        int channels; // stored; the thread started with four
        bool asked;
    };
    const Case cases[] = {{19, 4, false}, {20, 4, false}, {21, 3, false}, {21, 4, true}};
    constexpr size_t kHeartbeats = 50;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE("send-protocol " + std::to_string(c.version) + ", " + std::to_string(c.channels) + " channels");
        SetUp();
        UseSendProtocol(static_cast<unsigned char>(c.version));
        Configure(0, 5, c.channels, false);
        // No LAN address refresh: it asks the board each cycle here.
        m_service->m_download_flag = 1;
        std::string out;
        for (size_t beat = 0; beat < kHeartbeats; ++beat)
        {
            out += Cycle(0, 10, 10, 10, 4);
        }
        EXPECT_EQ(queues->Size(AsyncQueue::MasterCommands), kHeartbeats);
        EXPECT_EQ(queues->Size(AsyncQueue::SlaveCommands), c.asked ? kHeartbeats : 0u);
        EXPECT_EQ(out.find("GetKYVStatusSlave") != std::string::npos, c.asked);
        // Not asked at all, so not refused either.
        EXPECT_EQ(out.find("not served"), std::string::npos);
        TearDown();
    }
}

// The 4G re-dial after a SIM switch: the address request in the third
// cycle, the read-back in the fourth, until the flag is cleared; every cycle
// meanwhile holds the failure count at 0.
TEST_F(CheckCycleTest, RedialsTheCat4ModemInTheThirdAndFourthCycle)
{
    using R = kyvsim::SModemReply;
    NetBoard net;
    auto modem = net.Modem(4);
    modem->SetReply("AT$QCRMCALL=1,1", R::Lines({"ERROR"}));
    modem->SetReply("AT+CSQ", R::Lines({"+CSQ: 20,99", "OK"}));
    modem->SetReply("AT+ICCID", R::Lines({"+ICCID: 89860312345678901234", "OK"}));
    modem->SetReply("AT+CNSMOD?", R::Lines({"+CNSMOD: 0,8", "OK"}));
    net.Interface("wwan0", "10.64.3.4");
    CParametersConfig* config = CParametersConfig::GetInstance();
    CaptureOutput([&] { EXPECT_EQ(config->getSIMType(), 4); });
    config->setCheckIsReset4gMode(1);
    net.Restart();
    const std::vector<std::string> readBack = {"AT+CSQ", "AT+ICCID", "AT+CNSMOD?"};
    std::string out;
    for (int cycle = 1; cycle <= 3; ++cycle)
    {
        m_service->HeartFailedCnt = 3;
        out = Cycle(0, 10, 10, 10);
        EXPECT_EQ(m_service->HeartFailedCnt, 0u);
        if (cycle < 3)
        {
            EXPECT_TRUE(modem->Commands().empty());
        }
    }
    // Third cycle: the modem refuses the dial (every attempt), no address is
    // asked for and the flag stays.
    EXPECT_THAT(out, HasSubstr("<INFO>\t<Configurator>\tQcrmCall failed, no execute udhcpc -i wwan0\n"));
    EXPECT_THAT(modem->Commands(), testing::Each(std::string("AT$QCRMCALL=1,1")));
    EXPECT_EQ(config->CheckIsReset4GMode(), 1);
    // Fourth: the dial and the read-back, flag cleared, no DHCP client.
    modem->ClearCommands();
    modem->SetReply("AT$QCRMCALL=1,1", R::Lines({"OK"}));
    Cycle(0, 10, 10, 10);
    std::vector<std::string> expected = {"AT$QCRMCALL=1,1"};
    expected.insert(expected.end(), readBack.begin(), readBack.end());
    EXPECT_EQ(modem->Commands(), expected);
    EXPECT_THAT(net.board.Calls(), Not(testing::Contains("udhcpc -i wwan0 -n -q")));
    EXPECT_EQ(config->CheckIsReset4GMode(), 0);

    // A later episode starts again from the first cycle: the dial and the
    // DHCP client in its third cycle clear the flag.
    modem->ClearCommands();
    config->setCheckIsReset4gMode(1);
    net.Restart();
    for (int cycle = 1; cycle <= 3; ++cycle)
    {
        Cycle(0, 10, 10, 10);
    }
    EXPECT_EQ(modem->Commands(), expected);
    EXPECT_THAT(net.board.Calls(), testing::Contains("udhcpc -i wwan0 -n -q"));
    EXPECT_EQ(config->CheckIsReset4GMode(), 0);

    // That dial left the step count at the third: the next episode begins
    // with the read-back.
    modem->ClearCommands();
    config->setCheckIsReset4gMode(1);
    net.Restart();
    Cycle(0, 10, 10, 10);
    EXPECT_EQ(modem->Commands(), expected);
    EXPECT_THAT(net.board.Calls(), Not(testing::Contains("udhcpc -i wwan0 -n -q")));
    EXPECT_EQ(config->CheckIsReset4GMode(), 0);
}

TEST_F(CheckCycleTest, RedialsTheCat1ModemByItsDhcpClient)
{
    NetBoard net;
    net.Interface("usb0", "10.70.0.2");
    CParametersConfig* config = CParametersConfig::GetInstance();
    CaptureOutput([&] { EXPECT_EQ(config->getSIMType(), 1); });
    config->setCheckIsReset4gMode(1);
    net.Restart();
    std::string out;
    for (int cycle = 1; cycle <= 3; ++cycle)
    {
        out += Cycle(0, 10, 10, 10);
    }
    EXPECT_THAT(out, HasSubstr("------------------>restart 4G getip"));
    EXPECT_THAT(net.board.Calls(), testing::Contains("udhcpc -i usb0"));
    EXPECT_EQ(config->CheckIsReset4GMode(), 1);
    out = Cycle(0, 10, 10, 10);
    EXPECT_THAT(out, HasSubstr("------------------>restart 4G read"));
    EXPECT_EQ(config->CheckIsReset4GMode(), 0);
}

// With 4G the fifth failed check moves to the next network and opens the
// framed connections again, each with a new key.
TEST_F(FramedServiceTest, SwitchOffWith4GOpensTheConnectionsAgain)
{
    ASSERT_EQ(OpenWithKey(CSocketTcp::kOuterKey), 0);
    CParametersConfig* config = CParametersConfig::GetInstance();
    m_output += CaptureOutput([&] {
        config->SetIsSupport4G(1);
        config->ConfirmIsSupport4G();
        config->ConfirmEthernetOr4GNet(1, 0);
    });
    const size_t keysBefore = Server(1).CountOf(0x02, 0);
    m_service->m_outer_heart_sent = 0;
    m_service->m_data_heart_sent = 0;
    std::string out;
    for (int check = 1; check <= 5; ++check)
    {
        out += CaptureOutput([&] { m_service->Config2640Willess(); });
    }
    EXPECT_THAT(out, HasSubstr("In AutoSwitchNetMode Only EtherNet Mode"));
    EXPECT_THAT(out, HasSubstr("After Switch Net Open Heart Outer socket success! RequestAESKey"));
    EXPECT_EQ(Server(1).Connections(), 2);
    EXPECT_EQ(Server(1).CountOf(0x02, 0), keysBefore + 1);
    EXPECT_EQ(Server(3).Connections(), 1);
    EXPECT_EQ(m_service->HeartFailedCnt, 0u);
    TakeRecords(false);
}

} // namespace
} // namespace kyvtest
