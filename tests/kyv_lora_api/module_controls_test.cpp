// Module controls: role with the clock, the radio and output switches, the
// gate's scan mode and LED: the frames sent, what passes, what is stored.
#include "module_api_fixture.h"

#include "util/sync_timer.h"

#include <functional>

namespace kyvtest {
namespace {

// Wraps the library's millisecond clock so the role tests can bracket a call between two readings.
uint64_t NowMs()
{
    return GetCurrentTimeMillisecond();
}

// The master simulator's protocol state is given four module facts; a role of 0 must send them
// nothing but read them back into the active parameters and switch two GPIO lines.
TEST_F(ModuleApiTest, MasterRoleCarriesTheClockAndStoresTheModuleFacts)
{
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        p.kyvType = 5;
        p.backupBattery = 1;
        p.channelNumber = 4;
        p.support4G = 1;
    });
    // Taking one reading before and one after the call lets the clock value sent in the frame be
    // checked against a window instead of an exact time.
    const uint64_t before = NowMs();
    EXPECT_EQ(m_api->SetDeviceRole(0), 0);
    const uint64_t after = NowMs();

    // Index 0 selects the master link; the role frame has ten bytes and a valid sum.
    const Bytes sent = LastRequest(0);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), (Bytes{0x67, 0xA0, 0xAA}));
    EXPECT_TRUE(m_master->Requests().back().sumOk);
    uint64_t sentTime = 0;
    m_master1543->With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { sentTime = p.roleTimes.back(); });
    // Only the low 48 bits of each reading are compared, because the simulator records a 48-bit
    // time; for example, the bound before & 0xFFFFFFFFFFFF keeps the last twelve hex digits.
    EXPECT_GE(sentTime, before & 0xFFFFFFFFFFFFULL);
    EXPECT_LE(sentTime, after & 0xFFFFFFFFFFFFULL);
    // Setting the role also moves the shared sync timer to at least the time taken before the
    // call.
    const uint64_t synced = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
    EXPECT_GE(synced, before);

    const CParameterKyvLora set = Active();
    EXPECT_EQ(set.m_kyvType, 5);
    EXPECT_EQ(set.m_backupBattery, 1);
    EXPECT_EQ(set.m_kyv1pChannelNumber, 4);
    EXPECT_EQ(set.m_isSupport4G, 1);
    EXPECT_EQ(Gpio(5), "1");
    EXPECT_EQ(Gpio(1), "1");
}

// A role of 3 goes over link 1; an empty master request list shows the slave alone was asked, and
// the unchanged type shows the slave's reply is not kept.
TEST_F(ModuleApiTest, SlaveRoleGoesToTheSlaveAndStoresNothing)
{
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.kyvType = 9; });
    EXPECT_EQ(m_api->SetDeviceRole(3), 0);
    EXPECT_EQ(LastRequest(1)[2], 0xAB);
    EXPECT_TRUE(m_master->Requests().empty());
    EXPECT_EQ(Active().m_kyvType, CParameterKyvLora().m_kyvType);
}

TEST_F(ModuleApiTest, RoleWithoutAWholeReplyFailsButLeavesLinesAndClockSet)
{
    // The scripted reply is summed but is not the whole reply, so the role fails after the GPIO
    // lines and the clock have already been set, while the module facts stay at their defaults.
    m_master->ScriptReply(Summed({0x89, 0xA0, 5, 1, 4}));
    const uint64_t before = NowMs();
    EXPECT_EQ(m_api->SetDeviceRole(0), -1);
    EXPECT_EQ(Active().m_kyvType, CParameterKyvLora().m_kyvType);
    EXPECT_EQ(Gpio(5), "1");
    EXPECT_EQ(Gpio(1), "1");
    EXPECT_GE(CSyncTimer::GetInstance()->GetCurrentTimeStamp(), before);
}

// The four switch controls: frame, reply that passes, store.
struct SFlagCase
{
    const char* name;
    unsigned char module;
    std::function<int(CKyvLoraApi&)> control;
    Bytes frame;
    Bytes goodReply;
    Bytes badReply;
    std::function<int(const CParameterKyvLora&)> stored;
    std::function<void(CParametersConfig&)> raise; // sets the stored switch to 1
};

// The table is a function-local static, so both the parameter range and the name generator below
// read the same vector once it is built.
const std::vector<SFlagCase>& FlagCases()
{
    static const std::vector<SFlagCase> cases = {
        {"OnOff", 0, [](CKyvLoraApi& a) { return a.InitOnOffFlag(0); }, {0x67, 0x47, 0x00, 0xAE}, {0x89, 0x54, 0xDD},
         {0x89, 0x54, 0xDC}, [](const CParameterKyvLora& p) { return p.m_onOffFlag; },
         [](CParametersConfig& s) {
             s.SetKyvLoraOnOffFlag(1);
             s.ConfirmKyvLoraOnOffFlag();
         }},
        {"OnOffSlave", 1, [](CKyvLoraApi& a) { return a.InitOnOffFlagSlave(0); }, {0x67, 0x47, 0x00, 0xAE},
         {0x89, 0x54, 0xDD}, {0x89, 0x54, 0xDC}, [](const CParameterKyvLora& p) { return p.m_onOffFlagSlave; },
         [](CParametersConfig& s) {
             s.SetKyvLoraOnOffFlagSlave(1);
             s.ConfirmKyvLoraOnOffFlagSlave();
         }},
        {"Out", 0, [](CKyvLoraApi& a) { return a.InitOutFlag(); }, {0x67, 0x48, 0x00, 0xAF}, {0x89, 0x55, 0xDE},
         {0x89, 0x55, 0xDF}, [](const CParameterKyvLora& p) { return p.m_outFlag; },
         [](CParametersConfig& s) {
             s.SetKyvLoraOutFlag(1);
             s.ConfirmKyvLoraOutFlag();
         }},
        {"OutSlave", 1, [](CKyvLoraApi& a) { return a.InitOutFlagSlave(); }, {0x67, 0x48, 0x00, 0xAF}, {0x89, 0x55, 0xDE},
         {0x89, 0x55, 0xDF}, [](const CParameterKyvLora& p) { return p.m_outFlagSlave; },
         [](CParametersConfig& s) {
             s.SetKyvLoraOutFlagSlave(1);
             s.ConfirmKyvLoraOutFlagSlave();
         }},
    };
    return cases;
}

class SwitchControls : public ModuleApiTest, public ::testing::WithParamInterface<size_t>
{
};

// Each switch is first raised to 1 in the store, so that storing 0 can be told from the default
// value.
TEST_P(SwitchControls, PassOnTheSummedReplyAndStoreTheSwitchOff)
{
    const SFlagCase& c = FlagCases()[GetParam()];
    c.raise(*Store());

    // In the bad reply the last byte is one off the sum of the bytes before it (0x89 + 0x54 =
    // 0xDD, bad 0xDC), so the control fails and the stored switch keeps 1.
    Sim(c.module).ScriptReply(c.badReply);
    EXPECT_EQ(c.control(*m_api), -1);
    EXPECT_EQ(c.stored(Active()), 1);

    // With no scripted reply the simulator answers with the summed reply, so the switch is stored
    // as 0 in both the active and the pending parameters.
    EXPECT_EQ(c.control(*m_api), 0);
    EXPECT_EQ(LastRequest(c.module), c.frame);
    EXPECT_EQ(Sim(c.module).Requests().back().reply, c.goodReply);
    EXPECT_EQ(c.stored(Active()), 0);
    EXPECT_EQ(c.stored(Pending()), 0);
    // A switch meant for one module leaves the other module's simulator without requests.
    EXPECT_TRUE(Sim(c.module == 0 ? 1 : 0).Requests().empty());
}

// Cases are named from the table, so failures read as OnOff, OutSlave and so on.
INSTANTIATE_TEST_SUITE_P(EverySwitch, SwitchControls, ::testing::Range<size_t>(0, FlagCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return FlagCases()[info.param].name; });

TEST_F(ModuleApiTest, ScanModeIsStoredAndPersistedOnlyWhenTheModuleTakesIt)
{
    m_gate->With([](kyvsim::SGateControlState& g) { g.scanModeStatus = 0; });
    // A status byte of 0 in the reply (0x88 + 0x62 + 0x00 = 0xEA) refuses the mode, so nothing is
    // stored.
    EXPECT_EQ(m_api->SetVelkV2Scanmode(3), -1);
    EXPECT_EQ(LastRequest(0), (Bytes{0x66, 0x62, 0x03, 0xCB}));
    EXPECT_EQ(m_master->Requests().back().reply, (Bytes{0x88, 0x62, 0x00, 0xEA}));
    EXPECT_EQ(Active().m_velkV2Scanmode, 0);

    m_gate->With([](kyvsim::SGateControlState& g) { g.scanModeStatus = 1; });
    EXPECT_EQ(m_api->SetVelkV2Scanmode(3), 0);
    EXPECT_EQ(m_master->Requests().back().reply, (Bytes{0x88, 0x62, 0x01, 0xEB}));
    EXPECT_EQ(Active().m_velkV2Scanmode, 3);
    // Only a status of 1 stores the mode and writes it into the UCI text.
    EXPECT_NE(Uci().find("option VelkV2Scanmode '3'"), std::string::npos) << Uci();
}

TEST_F(ModuleApiTest, AlarmLedIsStoredAndPersistedOnlyOnItsSummedReply)
{
    // This reply is summed correctly (0x88 + 0x5A = 0xE2), but its second byte does not match the
    // expected 0x5B, so the control fails.
    m_master->ScriptReply({0x88, 0x5A, 0xE2});
    EXPECT_EQ(m_api->SetAlarmLedControlStatus(1), -1);
    EXPECT_EQ(LastRequest(0), (Bytes{0x66, 0x6B, 0x01, 0xD2}));
    // Here the second byte is right but the sum is not (0x88 + 0x5B = 0xE3, not 0xE4), which also
    // fails and leaves the LED at 0.
    m_master->ScriptReply({0x88, 0x5B, 0xE4});
    EXPECT_EQ(m_api->SetAlarmLedControlStatus(1), -1);
    EXPECT_EQ(Active().m_alarmLedControl, 0);

    // The default reply carries the correct sum 0xE3, so the status is stored and persisted to
    // UCI.
    EXPECT_EQ(m_api->SetAlarmLedControlStatus(1), 0);
    EXPECT_EQ(m_master->Requests().back().reply, (Bytes{0x88, 0x5B, 0xE3}));
    EXPECT_EQ(Active().m_alarmLedControl, 1);
    EXPECT_NE(Uci().find("option AlarmLedControl '1'"), std::string::npos) << Uci();
}

} // namespace
} // namespace kyvtest
