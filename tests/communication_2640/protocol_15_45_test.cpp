// The 15.45 engine against the simulated modules: its start-up, and each
// point where it parts from 15.43, shown on both engines side by side.
#include "communication_2640/protocol/ProtocolControl2640.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "module/module_pair.h"
#include "module/protocol_15_45_handlers.h"
#include "net/net_protocol/net_protocol_control.h"
#include "net/server_fixture.h"
#include "protocol_fixture.h"
#include "server/server_payloads.h"

#include <functional>

namespace kyvtest {
namespace {

using M = kyvsim::CProtocol1543Module;

Bytes WithSum(Bytes frame)
{
    frame.push_back(kyvsim::Sum8(frame, frame.size()));
    return frame;
}

// FF code value..., closed by the sum of the bytes after FF.
Bytes Param(uint8_t code, Bytes value)
{
    Bytes frame{0xFF, code};
    frame.insert(frame.end(), value.begin(), value.end());
    frame.push_back(kyvsim::Sum8(Bytes(frame.begin() + 1, frame.end()), frame.size() - 1));
    return frame;
}

class Protocol1545Test : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        NetProtocolControl::GetInstance()->setNetVersion();
        CAsynchronousSendQueue::GetInstance()->Clear();
        TakeSentPackets();
        Store()->SetApSendProtocolVersion(19);
        Store()->ConfirmApSendProtocolVersion();
        CSlistNode::InitLinkNode();
        CSlistNode::DeleteRxAllNode();
        Queued();
        m_pollingBefore = CKyvLoraApi::GetInstance()->m_using_polling_thread_flag;
        CKyvLoraApi::GetInstance()->m_using_polling_thread_flag = 1;
    }
    void TearDown() override
    {
        CKyvLoraApi::GetInstance()->m_using_polling_thread_flag = m_pollingBefore;
        ProtocolTest::TearDown();
    }

    static std::vector<CZibInfo> Queued()
    {
        std::vector<CZibInfo> records;
        CQueue::GetInstance()->getVectorzibInfos(records);
        return records;
    }

    // The packets queued for the server since the last look, decoded.
    static std::vector<kyvsim::Packet> Packets()
    {
        std::vector<kyvsim::Packet> packets;
        for (const SentPacket& sent : TakeSentPackets())
        {
            kyvsim::Packet packet;
            std::string error;
            EXPECT_TRUE(GatewayCodec().Decode(sent.bytes, packet, error)) << error;
            packets.push_back(packet);
        }
        return packets;
    }

    static CControlParas* Record(bool slave, int kind, const std::vector<Bytes>& frames)
    {
        CControlParas* record = new CControlParas();
        record->m_type = kind;
        for (const Bytes& frame : frames)
        {
            slave ? record->AddSlaveFrame(frame.data(), static_cast<int>(frame.size()))
                  : record->AddMasterFrame(frame.data(), static_cast<int>(frame.size()));
        }
        return record;
    }

    unsigned char m_pollingBefore = 1;
};

// The start-up of both modules: the 15.43 steps with the LC settings read
// before the role, through the engine's own link for both modules.
TEST_F(Protocol1545Test, StartUpReadsBothModulesWithTheLcSettingsThroughItsOwnLink)
{
    StoreModuleVersion(0x00);
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.channelNumber = 4; });
    for (kyvsim::CModuleSim* sim : {m_master.get(), m_slave.get()})
    {
        sim->WithState([](kyvsim::SModuleState& s) {
            s.registers[0x9C] = {0x02};
            s.registers[0x9E] = {0x00, 0x01, 0x2C};
            s.registers[0xA0] = {0x05};
            s.registers[0xA2] = {0x07};
        });
    }
    Protocol2640_15_45 engine;
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.initProtocol(), 0);
    testing::internal::GetCapturedStdout();

    std::vector<std::string> expected(10, M::kWhitelist);
    for (const char* name : {"read 47", "read 89", "read 4D", "read 4F", "read 63", "read 59", "read 5D", "read 5F", "read 61", "read 61",
                             "read 61"})
    {
        expected.push_back(name);
    }
    expected.push_back(M::kAccessFlag);
    expected.push_back(M::kLogout);
    for (const char* name : {"read 57", "read 75", "read 77", "read 69"})
    {
        expected.push_back(name);
    }
    expected.push_back(M::kInstructionList);
    for (const char* name : {"read 7B", "read 79", "read 8D", "read 8B", "read 8F", "read 93", "read 95", "read 97", "read 99", "read 9D",
                             "read 9F", "read A1", "read A3"})
    {
        expected.push_back(name);
    }
    expected.push_back(M::kDeviceRole);
    EXPECT_EQ(Seen(*m_master), expected);
    EXPECT_EQ(Seen(*m_slave), expected);
    const CParameterKyvLora active = Active();
    ExpectSetHolds(active, ServedValues(false), false, false);
    ExpectSetHolds(active, ServedValues(true), true, false);
    EXPECT_EQ(active.m_directBroadcastPwrSlave, 5);
    EXPECT_EQ(active.m_directBroadcastPwr, 5);
    EXPECT_EQ(active.m_workMode, 1);
}

// A white-list read keeps the by-slot entries (with the five built in at
// 10 to 14) and the by-order entries the store gets.
TEST_F(Protocol1545Test, WhiteListKeepsItsEntriesBySlotAndByOrder)
{
    Protocol2640_15_45 engine;
    ASSERT_EQ(engine.readMasterBeaconWhitelist(), 0); // slots 2 and 7
    const SServedModule served = ServedValues(false);
    const auto bySlot = engine.MasterWhiteListBySlot();
    const auto byOrder = engine.MasterWhiteListByOrder();
    std::vector<int> keys;
    for (const auto& item : bySlot)
    {
        keys.push_back(item.first);
    }
    EXPECT_EQ(keys, (std::vector<int>{2, 7, 10, 11, 12, 13, 14}));
    const Bytes slot2 = SServedModule::WhitelistEntry(2, served.seed);
    // By slot: the record less its slot number, the flag last.
    EXPECT_EQ(Bytes(bySlot.at(2).begin(), bySlot.at(2).begin() + 22), Bytes(slot2.begin() + 1, slot2.end()));
    EXPECT_EQ(bySlot.at(2)[22], 0x02); // the byte after the entry in the slot reply
    EXPECT_EQ(bySlot.at(10)[0], 0x19);
    EXPECT_EQ(Bytes(bySlot.at(14).begin() + 16, bySlot.at(14).end()), (Bytes{0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x01}));
    ASSERT_EQ(byOrder.size(), 2u);
    EXPECT_EQ(Bytes(byOrder.at(1).begin(), byOrder.at(1).end()), slot2);
    EXPECT_EQ(ListOf(Active().m_beaconUuidWhiteList), ExpectedList(served));
}

// The writes: the frame each sends (the module gets it without its FF) and
// the reply it needs.
TEST_F(Protocol1545Test, WritesSendTheirFrameAndNeedTheirReply)
{
    OpenSlave();
    Protocol2640_15_45 engine;
    const char active[2] = {0x00, 0x05};
    const char sleep[2] = {0x02, 0x58};
    const char led[2] = {0x00, 0x03};
    const char offset[2] = {0x01, 0x2C};
    const char interval[3] = {0x00, 0x01, 0x2C};
    struct SCase
    {
        const char* what;
        std::function<int()> write;
        bool slave;
        Bytes wire; // what the module receives
        uint8_t refuse;
        int refused; // the result when the module answers 55 00
    };
    const std::vector<SCase> cases = {
        {"lora number high", [&] { return engine.writeLoraNumberHigh(kDeviceMaster, 0xF0); }, false, {0x88, 0xF0, 0x78}, 0x88, -1},
        {"cell number high, any non-zero module", [&] { return engine.writeCellNumberHigh(static_cast<DeviceType>(2), 0xA4); }, true,
         {0x5C, 0xA4, 0x00}, 0x5C, -1},
        {"node parameters, class A", [&] { return engine.writeNodeparas(kDeviceMaster, 0, 5, active, sleep, 0, led); }, false,
         {0x60, 0x00, 0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03, 0xC7}, 0x60, -1},
        {"beacon time offset", [&] { return engine.writeBeaconTimeoffset(kDeviceSlave, offset); }, true, {0x8E, 0x01, 0x2C, 0xBB}, 0x8E, -1},
        {"minimum report interval", [&] { return engine.writeMinRptInterval(kDeviceMaster, interval); }, false,
         {0x9E, 0x00, 0x01, 0x2C, 0xCB}, 0x9E, -1},
        // The save takes any second byte.
        {"save", [&] { return engine.writeSave(kDeviceMaster); }, false, {0xFF, 0xFF}, 0xFF, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kyvsim::CModuleSim& sim = c.slave ? *m_slave : *m_master;
        sim.ClearRequests();
        sim.WithState([](kyvsim::SModuleState& s) { s.refusedWrites.clear(); });
        EXPECT_EQ(c.write(), 0);
        const auto requests = sim.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(Bytes(requests[0].bytes.begin(), requests[0].bytes.begin() + static_cast<long>(c.wire.size())), c.wire);
        sim.WithState([&](kyvsim::SModuleState& s) { s.refusedWrites.insert(c.refuse); });
        EXPECT_EQ(c.write(), c.refused);
    }
}

// Where the engines part, each case on both: what 15.43 gives, what 15.45 gives.
TEST_F(Protocol1545Test, EnginesPartWhereTheirProtocolsDo)
{
    // A module that does not append its time to its reports.
    const unsigned char moduleVersion[6] = {0x41, 0x53, 0x15, 0x00, 0x00, 0x00};
    Store()->SetSoftWareVersionNew(moduleVersion);
    Protocol2640_15_43 e43;
    Protocol2640_15_45 e45;

    // The version check: 15.45 wants the sum in the check byte.
    Bytes version{0x89, 0x53, 0x45, 0x31, 0x15, 0x01, 0x01, 0x02, 0x00};
    version.back() = static_cast<uint8_t>(kyvsim::Sum8(version, 8) + 1);
    char out[6] = {};
    EXPECT_EQ(e43.handleKyvLoraVersionNew(reinterpret_cast<const char*>(version.data()), 9, out), 0);
    EXPECT_EQ(e45.handleKyvLoraVersionNew(reinterpret_cast<const char*>(version.data()), 9, out), -1);
    version.back() = kyvsim::Sum8(version, 8);
    EXPECT_EQ(e45.handleKyvLoraVersionNew(reinterpret_cast<const char*>(version.data()), 9, out), 0);

    // Single reads from code 121 on: 15.43's master answers 0 whatever the read gave.
    Override(*m_master, {0x79, 0x79}, {});
    EXPECT_EQ(e43.read2640SerialData(kDeviceMaster, static_cast<ZibType>(121)), 0);
    EXPECT_EQ(e45.read2640SerialData(kDeviceMaster, static_cast<ZibType>(121)), -1);
    EXPECT_EQ(e45.read2640SerialData(kDeviceMaster, static_cast<ZibType>(257)), 0);

    // A 4.1 area: L - 6 always in 15.45, in 15.43 only for modules that
    // append their time (this one does not).
    Bytes frame{0x88, 0x70, 0x00, 0x07, 0x00, 0xF8};
    for (int i = 0; i < 20; ++i)
    {
        frame.push_back(static_cast<uint8_t>(0x10 + i));
    }
    frame[4] = static_cast<uint8_t>(frame.size() - 4);
    frame = WithSum(frame);
    std::vector<CZibInfo> records;
    int pending = 0;
    ASSERT_EQ(e43.SoftwareVersion()[3], 0);
    ASSERT_EQ(e43.unpackageTerminalDataReports(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), records, pending, 0), 0);
    ASSERT_EQ(e45.unpackageTerminalDataReports(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), records, pending, 0), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].m_masterReport[0], frame[4]);
    EXPECT_EQ(records[1].m_masterReport[0], frame[4] - 6);
}

// The module API's polling flag decides whether a class 3, sub-class 7
// frame is 4.x; without it the frame is an older one (no clock, no window).
TEST_F(Protocol1545Test, FourXFramesNeedTheModuleApisPollingFlag)
{
    Bytes frame{0x88, 0x70, 0x00, 0x07, 0x00, 0xF9};
    for (int i = 0; i < 20; ++i)
    {
        frame.push_back(static_cast<uint8_t>(0x10 + i));
    }
    frame[4] = static_cast<uint8_t>(frame.size() - 4);
    frame = WithSum(frame);
    Protocol2640_15_45 engine;
    for (unsigned char flag : {1, 0})
    {
        SCOPED_TRACE(static_cast<int>(flag));
        CKyvLoraApi::GetInstance()->m_using_polling_thread_flag = flag;
        CSlistNode::DeleteRxAllNode();
        std::vector<CZibInfo> records;
        int pending = 0;
        ASSERT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), records,
                                                      pending, 1),
                  0);
        EXPECT_EQ(records[0].m_slaveReport[0], flag ? frame[4] - 6 : frame[4]);
        EXPECT_EQ(CSlistNode::CountRxLinkNode(), flag ? 1 : 0);
    }
}

// A module that marks more reports waiting (byte n-5 is 1) is asked with
// 66 F5 5B once; the next poll is the version's again.
TEST_F(Protocol1545Test, PendingReportsAreAskedForOnce)
{
    kyvsim::CProtocol1545Module reports(*m_master);
    for (uint32_t sequence : {1u, 2u})
    {
        kyvsim::QueueTagReport(*m_master, 0x0A0B0C0D, sequence);
    }
    Protocol2640_15_45 engine;
    EXPECT_EQ(engine.getMasterTerminalDataReports(), 0);
    EXPECT_EQ(engine.MasterReportsPending(), 1);
    EXPECT_EQ(engine.getMasterTerminalDataReports(), -1);
    EXPECT_EQ(engine.MasterReportsPending(), 0);
    EXPECT_EQ(engine.getMasterTerminalDataReports(), -1);
    const auto requests = m_master->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].bytes, (Bytes{0x66, 0x75, 0xDB}));
    EXPECT_EQ(requests[1].bytes, (Bytes{0x66, 0xF5, 0x5B}));
    EXPECT_EQ(requests[2].bytes, (Bytes{0x66, 0x75, 0xDB}));
    EXPECT_EQ(Queued().size(), 2u);
}

// A failed run message: 15.43 sends the last good frame again, 15.45 sends
// the module's error code (2 master, 4 slave for a wrong header or none; 1
// and 3 for a wrong sum), and both modules' frames go up as module 0.
TEST_F(Protocol1545Test, RunMessageFailuresAreReportedNotRepeated)
{
    OpenSlave();
    Protocol2640_15_45 engine;
    EXPECT_EQ(engine.getSlaveRunMessage(), 0);
    std::vector<kyvsim::Packet> packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    kyvsim::RunningMessage run;
    std::string error;
    ASSERT_TRUE(kyvsim::DecodeRunningMessage(packets[0].payload, run, error)) << error;
    EXPECT_EQ(run.module, 0);

    // The link lets no reply with a wrong sum through: the check itself.
    Bytes badSum = WithSum({0x88, 0x6D, 0x05, 0x01});
    badSum.back() ^= 0xFF;
    EXPECT_EQ(engine.unpackageMasterGetKyvStatusMessage(nullptr, reinterpret_cast<const char*>(badSum.data()), 5), -1);
    EXPECT_TRUE(Packets().empty());

    struct SCase
    {
        const char* what;
        bool slave;
        Bytes reply;
        uint8_t code;
    };
    const std::vector<SCase> cases = {
        {"master, none", false, {}, 2},
        {"master, wrong header", false, WithSum({0x88, 0x6E, 0x05, 0x01}), 2},
        {"slave, none", true, {}, 4},
        {"slave, wrong header", true, WithSum({0x88, 0x6E, 0x05, 0x01}), 4},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        Override(c.slave ? *m_slave : *m_master, {0x66, 0x6D}, c.reply);
        EXPECT_EQ(c.slave ? engine.getSlaveRunMessage() : engine.getMasterRunMessage(), -2);
        packets = Packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].code, kyvsim::code::kRunningMessage);
        EXPECT_EQ(packets[0].payload, Bytes{c.code});
    }
}

// Records: acknowledgements say module 0 for either module, an answered
// tag command says its module, a slave wireless record is judged by the
// white list read afterwards alone, and a save confirms the pending set
// without reading the module back.
TEST_F(Protocol1545Test, RecordsAckTheirWayAndTheSaveConfirmsThePendingSet)
{
    OpenSlave();
    Protocol2640_15_45 engine;
    auto acks = [] {
        std::vector<std::pair<int, kyvsim::AsyncAck>> out;
        for (const kyvsim::Packet& packet : Packets())
        {
            kyvsim::AsyncAck ack;
            std::string error;
            EXPECT_TRUE(kyvsim::DecodeAsyncAck(packet, ack, error)) << error;
            out.emplace_back(packet.code, ack);
        }
        return out;
    };

    // A refused frame, then a good white list: a success for 15.45.
    m_slave->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x4C); });
    std::unique_ptr<CControlParas> wireless(Record(true, RECORD_WIRELESS, {Param(0x4C, {0x09})}));
    EXPECT_EQ(engine.configSlave2640Unit(wireless.get()), 0);
    auto got = acks();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 0x53);
    EXPECT_EQ(got[0].second.module, 0);
    EXPECT_EQ(got[0].second.result, 1);

    // The tag command answered by the slave.
    const Bytes tag = WithSum({0x66, 0x6C, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00});
    std::unique_ptr<CControlParas> command(Record(true, RECORD_TAG_COMMAND, {tag}));
    EXPECT_EQ(engine.configSlave2640Unit(command.get()), 0);
    got = acks();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 0x55);
    EXPECT_EQ(got[0].second.module, 1);

    // The save: pending becomes active, nothing is read back.
    m_master->ClearRequests();
    std::unique_ptr<CControlParas> save(Record(false, RECORD_WIRELESS, {Param(0x4C, {0x0B}), {0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(engine.configMaster2640Unit(save.get()), 0);
    EXPECT_EQ(Seen(*m_master), (std::vector<std::string>{kyvsim::CModuleSim::RegisterWriteName(0x4C),
                                                         kyvsim::CModuleSim::RegisterWriteName(0xFF)}));
    EXPECT_EQ(Active().m_spreadingFactor, 0x0B);
    got = acks();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.result, 1);
}

// The reply handlers of FF frames: only 55 55 keeps the value as pending;
// the save makes the pending set active, the LC settings included.
TEST_F(Protocol1545Test, ParameterRepliesKeepThePendingValueAndTheSaveConfirmsIt)
{
    Protocol2640_15_45 engine;
    struct SCase
    {
        const char* what;
        bool slave;
        Bytes frame;
        Bytes reply;
        int result;
    };
    const std::vector<SCase> cases = {
        {"spreading factor", false, Param(0x4C, {0x07}), {0x55, 0x55}, 0},
        {"refused", false, Param(0x4C, {0x08}), {0x55, 0x54}, -1},
        {"three-byte reply", false, Param(0x4C, {0x08}), {0x55, 0x55, 0x00}, -1},
        {"class 3 keeps nothing", false, Param(0x60, Bytes(9, 0x03)), {0x55, 0x55}, 0},
        {"TX power, master", false, Param(0x84, {0x01}), {0x55, 0x55}, 0},
        {"TX power, slave", true, Param(0x84, {0x01}), {0x55, 0x55}, -1},
        {"direct broadcast power, slave", true, Param(0xA0, {0x05}), {0x55, 0x55}, 0},
        {"unknown code", false, Param(0x4A, {0x01}), {0x55, 0x55}, -1},
    };
    const CParameterKyvLora before = Active();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const char* frame = reinterpret_cast<const char*>(c.frame.data());
        const char* reply = reinterpret_cast<const char*>(c.reply.data());
        const int length = static_cast<int>(c.reply.size());
        EXPECT_EQ(c.slave ? engine.unpackageSlaveSX1278(frame, reply, length) : engine.unpackageMasterSX1278(frame, reply, length),
                  c.result);
    }
    CParameterKyvLora pending = Pending();
    EXPECT_EQ(pending.m_spreadingFactor, 7);
    EXPECT_EQ(pending.m_directBroadcastPwrSlave, 5);
    EXPECT_EQ(Active().m_spreadingFactor, before.m_spreadingFactor);

    const Bytes save{0xFF, 0xFF, 0xFF};
    const Bytes ack{0x55, 0x55};
    EXPECT_EQ(engine.unpackageSlaveSX1278(reinterpret_cast<const char*>(save.data()), reinterpret_cast<const char*>(ack.data()), 2), 0);
    EXPECT_EQ(Active().m_directBroadcastPwrSlave, 5);
    EXPECT_EQ(Active().m_spreadingFactor, before.m_spreadingFactor);
    EXPECT_EQ(engine.unpackageMasterSX1278(reinterpret_cast<const char*>(save.data()), reinterpret_cast<const char*>(ack.data()), 2), 0);
    EXPECT_EQ(Active().m_spreadingFactor, 7);
    EXPECT_TRUE(m_master->Requests().empty());
}

// The test switch selects 15.45 on a stand-in board only; a real board (no
// board root) keeps 15.43.
TEST_F(Protocol1545Test, TheSwitchSelects1545OnlyOnAStandInBoard)
{
    ProtocolControl2640* front = ProtocolControl2640::GetInstance();
    setenv("KYV_RADIO_PROTOCOL", "15.45", 1);
    front->setVersion();
    EXPECT_NE(dynamic_cast<Protocol2640_15_45*>(front->Engine()), nullptr);
    const std::string root = std::getenv("KYV_BOARD_ROOT");
    unsetenv("KYV_BOARD_ROOT");
    front->setVersion();
    setenv("KYV_BOARD_ROOT", root.c_str(), 1);
    EXPECT_NE(dynamic_cast<Protocol2640_15_43*>(front->Engine()), nullptr);
    unsetenv("KYV_RADIO_PROTOCOL");
    front->setVersion();
    EXPECT_NE(dynamic_cast<Protocol2640_15_43*>(front->Engine()), nullptr);
}

} // namespace
} // namespace kyvtest
