// Module initialisation of the 15.43 engine end to end against the simulated
// modules: what is asked in which order, and what the store holds after.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"

#include <gmock/gmock.h>

namespace kyvtest {
namespace {

using ::testing::HasSubstr;

// The requests of one module's initialisation, by simulator handler name.
std::vector<std::string> InitRequests()
{
    std::vector<std::string> names(10, kyvsim::CProtocol1543Module::kWhitelist);
    for (const char* name : {"read 47", "read 89", "read 4D", "read 4F", "read 63", "read 59", "read 5D", "read 5F", "read 61",
                             "read 61", "read 61"})
    {
        names.push_back(name);
    }
    names.push_back(kyvsim::CProtocol1543Module::kAccessFlag);
    names.push_back(kyvsim::CProtocol1543Module::kLogout);
    for (const char* name : {"read 57", "read 75", "read 77", "read 69"})
    {
        names.push_back(name);
    }
    names.push_back(kyvsim::CProtocol1543Module::kInstructionList);
    for (const char* name : {"read 7B", "read 79", "read 8D", "read 8B", "read 8F", "read 93", "read 95", "read 97", "read 99"})
    {
        names.push_back(name);
    }
    names.push_back(kyvsim::CProtocol1543Module::kDeviceRole);
    return names;
}

TEST_F(ProtocolTest, InitialisesMasterAloneAndStoresEveryValueItRead)
{
    StoreModuleVersion(0x00);
    Protocol2640_15_43 engine;
    std::string console;
    int result = -2;
    testing::internal::CaptureStdout();
    result = engine.initProtocol();
    console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(Seen(*m_master), InitRequests());
    EXPECT_TRUE(m_slave->Requests().empty());

    const SServedModule served = ServedValues(false);
    const CParameterKyvLora active = Active();
    ExpectSetHolds(active, served, false, false);
    ExpectSetHolds(Pending(), served, false, false);
    // The flags, the role reply's facts and the work mode.
    EXPECT_EQ(active.m_onOffFlag, 0);
    EXPECT_EQ(active.m_outFlag, 0);
    EXPECT_EQ(active.m_kyvType, served.kyvType);
    EXPECT_EQ(active.m_backupBattery, served.backupBattery);
    EXPECT_EQ(active.m_kyv1pChannelNumber, served.channelNumber);
    EXPECT_EQ(active.m_isSupport4G, served.support4G);
    EXPECT_EQ(active.m_workMode, 1);
    EXPECT_EQ(engine.MasterWhitelist().size(), served.whitelistSlots.size());

    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        EXPECT_EQ(p.accessFlags, std::vector<uint8_t>{0});
        EXPECT_EQ(p.logouts, 1);
        EXPECT_EQ(p.roles, std::vector<uint8_t>{0xAA});
    });
    EXPECT_THAT(console, HasSubstr("15_1_43  Master Device Info Init Start"));
    EXPECT_THAT(console, HasSubstr("Master Device Info Init Success"));
    EXPECT_THAT(console, ::testing::Not(HasSubstr("Slave Device Info Init")));
    EXPECT_THAT(console, HasSubstr("15_1_43  Device Info Init End"));
}

TEST_F(ProtocolTest, InitialisesMasterThenSlaveWhenTheMasterReportsFourChannels)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    // The slave's own role reply carries other facts; none of them is kept.
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        p.kyvType = 9;
        p.channelNumber = 1;
        p.support4G = 1;
    });
    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    const int result = engine.initProtocol();
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(Seen(*m_master), InitRequests());
    EXPECT_EQ(Seen(*m_slave), InitRequests());
    const CParameterKyvLora active = Active();
    ExpectSetHolds(active, ServedValues(false), false, false);
    ExpectSetHolds(active, ServedValues(true), true, false);
    EXPECT_EQ(active.m_onOffFlagSlave, 0);
    EXPECT_EQ(active.m_outFlagSlave, 0);
    EXPECT_EQ(active.m_kyvType, 5);
    EXPECT_EQ(active.m_kyv1pChannelNumber, 4);
    EXPECT_EQ(active.m_isSupport4G, 0);
    EXPECT_EQ(active.m_workMode, 1);
    m_slave1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        EXPECT_EQ(p.roles, std::vector<uint8_t>{0xAB});
    });
    EXPECT_THAT(console, HasSubstr("Slave Device Info Init Success"));
}

TEST_F(ProtocolTest, AoaModuleVersionReadsTheAoaIntervalAndProtocolVersionInstead)
{
    // Byte 4 of 1 selects the AoA form; 0x80 (negative) keeps the GPS form.
    StoreModuleVersion(0x01);
    Protocol2640_15_43 aoaEngine;
    EXPECT_TRUE(aoaEngine.AoaForm());
    ASSERT_EQ(aoaEngine.initProtocol(), 0);
    const SServedModule served = ServedValues(false);
    ExpectSetHolds(Active(), served, false, true);

    StoreModuleVersion(0x80);
    Protocol2640_15_43 gpsEngine;
    EXPECT_FALSE(gpsEngine.AoaForm());
    ASSERT_EQ(gpsEngine.initProtocol(), 0);
    ExpectSetHolds(Active(), served, false, false);
}

TEST_F(ProtocolTest, MasterFailureStopsBeforeLaterStepsTheSlaveAndTheWorkMode)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    Store()->SetKyvLoraWorkMode(7);
    Store()->ConfirmKyvLoraWorkMode();
    const CParameterKyvLora before = Active();
    Override(*m_master, {0x4D, 0x4D}, {}); // the spreading factor read goes unanswered

    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.initProtocol(), -1);

    const std::vector<std::string> all = InitRequests();
    std::vector<std::string> expected(all.begin(), all.begin() + 13);
    expected.back() = "override 4D4D";
    EXPECT_EQ(Seen(*m_master), expected);
    EXPECT_TRUE(m_slave->Requests().empty());
    const CParameterKyvLora after = Active();
    EXPECT_EQ(after.m_loraNumberHigh, ServedValues(false).loraNumberHigh);
    EXPECT_EQ(after.m_spreadingFactor, before.m_spreadingFactor);
    EXPECT_EQ(after.m_frequency1, before.m_frequency1);
    EXPECT_EQ(after.m_kyv1pChannelNumber, before.m_kyv1pChannelNumber);
    EXPECT_EQ(after.m_workMode, 7);
}

TEST_F(ProtocolTest, SlaveFailureKeepsTheMasterValuesAndSkipsTheWorkMode)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    Store()->SetKyvLoraWorkMode(7);
    Store()->ConfirmKyvLoraWorkMode();
    Override(*m_slave, {0x66, 0x56}, {0x88, 0x53, 0x01}); // a cut instruction list reply

    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.initProtocol(), -1);
    EXPECT_EQ(Seen(*m_master), InitRequests());
    const std::vector<std::string> slaveSeen = Seen(*m_slave);
    ASSERT_FALSE(slaveSeen.empty());
    EXPECT_EQ(slaveSeen.back(), "override 6656");
    const CParameterKyvLora active = Active();
    ExpectSetHolds(active, ServedValues(false), false, false);
    EXPECT_EQ(active.m_workMode, 7);
}

} // namespace
} // namespace kyvtest
