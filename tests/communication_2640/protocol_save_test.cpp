// Read-all after a parameter save, and the save's confirmation of the
// pending set, on the simulated modules' record of requests.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"

#include <gmock/gmock.h>

namespace kyvtest {
namespace {

using ::testing::HasSubstr;

TEST_F(ProtocolTest, ReadAllReadsEveryMasterParameterInOrder)
{
    StoreModuleVersion(0x00);
    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    const int result = engine.readAllMsater();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Seen(*m_master), ReadAllRequests());
    EXPECT_TRUE(m_slave->Requests().empty());
    ExpectSetHolds(Active(), ServedValues(false), false, false);
    EXPECT_THAT(console, HasSubstr("Master Device Info Init Success"));
}

TEST_F(ProtocolTest, ReadAllStopsAtTheFirstFailedRead)
{
    StoreModuleVersion(0x00);
    Override(*m_master, {0x4D, 0x4D}, {0x07, 0x08});
    const CParameterKyvLora before = Active();
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.readAllMsater(), -1);
    const std::vector<std::string> seen = Seen(*m_master);
    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(seen.back(), "override 4D4D");
    EXPECT_EQ(Active().m_frequency1, before.m_frequency1);
}

TEST_F(ProtocolTest, SlaveReadAllNeedsFourChannels)
{
    OpenSlave();
    StoreModuleVersion(0x01); // AoA form: the slave's AoA reads, the master's untouched
    Protocol2640_15_43 engine;
    SetChannels(3);
    EXPECT_EQ(engine.readAllSlave(), 0);
    EXPECT_TRUE(m_slave->Requests().empty());

    SetChannels(4);
    const CParameterKyvLora before = Active();
    EXPECT_EQ(engine.readAllSlave(), 0);
    EXPECT_EQ(Seen(*m_slave), ReadAllRequests());
    EXPECT_TRUE(m_master->Requests().empty());
    const CParameterKyvLora after = Active();
    ExpectSetHolds(after, ServedValues(true), true, true);
    EXPECT_EQ(after.m_aoaInterval, before.m_aoaInterval);
}

// The save: what the server's frames wrote stays pending until the module's
// read-back and the confirmation make the set active; four settings stay
// pending across a save.
TEST_F(ProtocolTest, SaveReadsBackThenConfirmsThePendingSet)
{
    StoreModuleVersion(0x00);
    // Written by frames before the save (pending only).
    Store()->SetKyvLoraFrequency1(0x11);
    const unsigned char lcMode = 0x05;
    Store()->SetLCNetWorkMode(lcMode, 0);
    // The read-back fails at the centre frequency 1, so its pending value
    // from the frame is what becomes active.
    Override(*m_master, {0x4F, 0x4F}, {});
    const CParameterKyvLora before = Active();
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.saveMasterParameters(), 0);

    std::vector<std::string> expected = ReadAllRequests();
    expected.resize(14);
    expected.back() = "override 4F4F";
    EXPECT_EQ(Seen(*m_master), expected);
    const CParameterKyvLora after = Active();
    EXPECT_EQ(after.m_spreadingFactor, ServedValues(false).spreadingFactor);
    EXPECT_EQ(after.m_frequency1, 0x11);
    EXPECT_EQ(after.m_lcNetWorkMode, before.m_lcNetWorkMode);
    EXPECT_EQ(Pending().m_lcNetWorkMode, lcMode);
}

TEST_F(ProtocolTest, SlaveSaveConfirmsOnlyTheSlaveHalf)
{
    OpenSlave();
    SetChannels(4);
    StoreModuleVersion(0x00);
    Store()->SetKyvLoraSpreadingFactor(0x0B);
    Store()->SetKyvLoraFrequency1Slave(0x22);
    Override(*m_slave, {0x4F, 0x4F}, {});
    const CParameterKyvLora before = Active();
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.saveSlaveParameters(), 0);
    const CParameterKyvLora after = Active();
    EXPECT_EQ(after.m_frequency1Slave, 0x22);
    EXPECT_EQ(after.m_spreadingFactorSlave, ServedValues(true).spreadingFactor);
    EXPECT_EQ(after.m_spreadingFactor, before.m_spreadingFactor);
    EXPECT_TRUE(m_master->Requests().empty());
}

} // namespace
} // namespace kyvtest
