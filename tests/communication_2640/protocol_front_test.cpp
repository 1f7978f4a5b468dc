// The protocol front (version read, engine selection, forwarders) and the
// engine's dispatch of jobs and single reads.
#include "communication_2640/protocol/ProtocolControl2640.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "protocol_fixture.h"

#include <functional>

namespace kyvtest {
namespace {

// 89 53 v0..v5 and the check byte.
Bytes VersionReply(const Bytes& version, int check = -1)
{
    // Without an explicit check the last byte is kyvsim::Sum8 over the eight bytes before it.
    Bytes reply{0x89, 0x53};
    reply.insert(reply.end(), version.begin(), version.end());
    reply.push_back(check < 0 ? kyvsim::Sum8(reply, reply.size()) : static_cast<uint8_t>(check));
    return reply;
}

// Reads the store's six-byte new software version.
std::array<unsigned char, 6> SoftwareNew()
{
    std::array<unsigned char, 6> out{};
    CParametersConfig::GetInstance()->GetSoftWareVersionNew(out.data());
    return out;
}

class ProtocolFrontTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        // Protocol version 19 is set and confirmed so a case can tell whether a read moved it to
        // 21 or left it.
        ProtocolTest::SetUp();
        Store()->SetApSendProtocolVersion(19);
        Store()->ConfirmApSendProtocolVersion();
    }
};

TEST_F(ProtocolFrontTest, VersionReadStoresTheVersionAndSendProtocol21)
{
    // The store splits these bytes: software 15 00 15 07 01 02, hardware 15 45 53, and through
    // version 07 01 02, as the expectations below trace.
    m_master->ScriptReply(VersionReply({0x45, 0x53, 0x15, 0x07, 0x01, 0x02}));
    EXPECT_EQ(ProtocolControl2640::GetInstance()->readKyvVersion(), 0);
    EXPECT_EQ(SoftwareNew(), (std::array<unsigned char, 6>{0x15, 0x00, 0x15, 0x07, 0x01, 0x02}));
    std::array<unsigned char, 3> hardware{};
    Store()->GetHardwareVersionNew(hardware.data());
    EXPECT_EQ(hardware, (std::array<unsigned char, 3>{0x15, 0x45, 0x53}));
    EXPECT_EQ(Store()->GetApSendProtocolVersion(), 21);
    // The new protocol version is also persisted in the board's system config.
    EXPECT_NE(m_board.ReadFile("/etc/config/system").find("ApSendProtocolVersion '21'"), std::string::npos);
    std::array<unsigned char, 3> through{};
    Store()->GetApSendThroughVersionLow(through.data());
    EXPECT_EQ(through, (std::array<unsigned char, 3>{0x07, 0x01, 0x02}));
    EXPECT_EQ(Active().m_getKyvVersionResult, 0);
    // A successful read runs no reboot script.
    EXPECT_TRUE(RebootCalls().empty());
}

TEST_F(ProtocolFrontTest, VersionReadFailuresStoreResult2AndKeepTheVersions)
{
    struct SCase
    {
        const char* what;
        std::vector<Bytes> replies; // one per try; empty: no reply
        size_t requests;
        size_t reboots;
    };
    // Only six bytes: the frame stops short of the version and check byte.
    const Bytes six = {0x89, 0x53, 0x45, 0x53, 0x15, 0x9D};
    Bytes zeroSumWrongCheck = VersionReply({0x77, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x05);
    zeroSumWrongCheck[2] = 0x24; // 89 + 53 + 24 = 0x100: the sum is zero, the check byte not
    const std::vector<SCase> cases = {
        {"a 6-byte reply ends the tries and fails the check", {six}, 1, 0},
        {"three silent tries reboot both modules each time", {{}, {}, {}}, 3, 6},
        {"a zero sum with a non-zero check byte", {zeroSumWrongCheck}, 1, 0},
    };
    // Taken once; every failing case must leave the software version untouched.
    const auto before = SoftwareNew();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Requests and board calls are cleared per case so the counts belong to this case alone.
        m_master->ClearRequests();
        m_board.ClearCalls();
        for (const Bytes& reply : c.replies)
        {
            // Each scripted reply answers one try; an empty one leaves that try unanswered.
            m_master->ScriptReply(reply);
        }
        EXPECT_EQ(ProtocolControl2640::GetInstance()->readKyvVersion(), -1);
        EXPECT_EQ(m_master->Requests().size(), c.requests);
        EXPECT_EQ(SoftwareNew(), before);
        EXPECT_EQ(Store()->GetApSendProtocolVersion(), 19);
        EXPECT_EQ(Active().m_getKyvVersionResult, 2);
        const auto reboots = RebootCalls();
        // ASSERT ends the case before the loop indexes a short list.
        ASSERT_EQ(reboots.size(), c.reboots);
        for (size_t i = 0; i < reboots.size(); ++i)
        {
            // The master's script first each time.
            EXPECT_NE(reboots[i].find(i % 2 == 0 ? "reboot2640.sh" : "reboot2640_slave.sh"), std::string::npos) << reboots[i];
        }
    }
}

TEST_F(ProtocolFrontTest, ANonZeroCheckByteNeedNotEqualTheSum)
{
    // The check byte 0x01 is neither zero nor the sum, yet the engine built directly still accepts
    // the reply.
    m_master->ScriptReply(VersionReply({0x41, 0x53, 0x15, 0x03, 0x00, 0x00}, 0x01));
    Protocol2640_15_43 engine;
    EXPECT_EQ(engine.readKyvVersion(), 0);
    // VersionNew returns all six version bytes as they arrived.
    EXPECT_EQ(engine.VersionNew(), (std::array<unsigned char, 6>{0x41, 0x53, 0x15, 0x03, 0x00, 0x00}));
    EXPECT_EQ(SoftwareNew()[3], 0x03);
}

TEST_F(ProtocolFrontTest, ForwardersSelectAnEngineFirstAndPassTheirArguments)
{
    ProtocolControl2640* front = ProtocolControl2640::GetInstance();
    // The first forwarder call selects an engine when none exists yet.
    EXPECT_EQ(front->read2640Data(JOB_INSTRUCTION_LIST, kDeviceMaster), 0);
    ASSERT_NE(front->Engine(), nullptr);
    EXPECT_EQ(Seen(*m_master), std::vector<std::string>{kyvsim::CProtocol1543Module::kInstructionList});

    // The engine copies the versions the store holds when it is selected.
    StoreModuleVersion(0x01);
    // setVersion makes the engine take the stored version; byte 4 = 0x01 selects the AoA form.
    front->setVersion();
    EXPECT_TRUE(static_cast<Protocol2640_15_43*>(front->Engine())->AoaForm());
    EXPECT_EQ(front->write2640Data(kDeviceMaster, static_cast<ZibType>(0x47)), 0);
    EXPECT_EQ(front->setInNetOnOffFlag(static_cast<DeviceType>(3), 5), -1);
    // The one request is the earlier instruction list: the write and the device-3 call sent
    // nothing to the master.
    EXPECT_EQ(m_master->Requests().size(), 1u);
}

TEST_F(ProtocolTest, SingleReadsDispatchByCodeAndModule)
{
    // Opening the slave link lets the slave cases reach the second module.
    OpenSlave();
    struct SCase
    {
        const char* what;
        int device;
        int code;
        bool silence;     // the addressed module does not answer
        int result;
        std::vector<std::string> master, slave; // what each module saw
    };
    // Device 0 is the master, 1 the slave, 2 neither; codes 99 and 300 return 0 without any
    // request. A failed base-station read answers 0 on the master and -1 on the slave.
    const std::vector<SCase> cases = {
        {"centre frequency 2 has no single read", 0, 99, false, 0, {}, {}},
        {"unknown code", 1, 300, false, 0, {}, {}},
        {"device 2 reads nothing", 2, 0x4D, false, 0, {}, {}},
        {"master spreading factor", 0, 0x4D, false, 0, {"read 4D"}, {}},
        {"slave lora number failing", 1, 0x47, true, -1, {}, {"override 4747"}},
        {"master base station status failing answers 0", 0, 0x79, true, 0, {"override 7979"}, {}},
        {"slave base station status failing answers -1", 1, 0x79, true, -1, {}, {"override 7979"}},
        {"node parameters read A, B and C", 0, 0x61, false, 0, {"read 61", "read 61", "read 61"}, {}},
        {"GPS form of 0x75", 1, 0x75, false, 0, {}, {"read 75"}},
        {"slave beacon frequency", 1, 0x8D, false, 0, {}, {"read 8D"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_master->ClearRequests();
        m_slave->ClearRequests();
        if (c.silence)
        {
            const uint8_t read = static_cast<uint8_t>(c.code);
            // The code twice is the read's prefix; the empty reply makes the addressed module
            // silent.
            Override(c.device == 0 ? *m_master : *m_slave, {read, read}, {});
        }
        // Byte 4 = 0 selects the GPS form; the engine is built after storing it because it copies
        // the version when built.
        StoreModuleVersion(0x00);
        Protocol2640_15_43 engine;
        EXPECT_EQ(engine.read2640SerialData(static_cast<DeviceType>(c.device), static_cast<ZibType>(c.code)), c.result);
        EXPECT_EQ(Seen(*m_master), c.master);
        EXPECT_EQ(Seen(*m_slave), c.slave);
    }
}

TEST_F(ProtocolTest, JobsDispatchTheInstructionListAndAnEmptyConfigurationJob)
{
    OpenSlave();
    Protocol2640_15_43 engine;
    // Job 3 names the module; any value but 0 is the slave.
    EXPECT_EQ(engine.read2640Data(JOB_INSTRUCTION_LIST, static_cast<DeviceType>(2)), 0);
    EXPECT_TRUE(m_master->Requests().empty());
    EXPECT_EQ(Seen(*m_slave), std::vector<std::string>{kyvsim::CProtocol1543Module::kInstructionList});
    // An unknown job 9 and code 255 both return 0.
    EXPECT_EQ(engine.read2640Data(static_cast<SX1278Type>(9), kDeviceMaster), 0);
    EXPECT_EQ(engine.write2640Data(kDeviceMaster, static_cast<ZibType>(255)), 0);
    // With both record queues empty the configuration job touches no port.
    EXPECT_EQ(engine.read2640Data(JOB_CONFIGURATION, kDeviceMaster), 0);
    EXPECT_TRUE(m_master->Requests().empty());
    // The slave's only request is still the instruction list from the first job.
    EXPECT_EQ(m_slave->Requests().size(), 1u);
}

} // namespace
} // namespace kyvtest
