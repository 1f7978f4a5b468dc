// Server records through the configuration job to the simulated modules:
// the frames the modules receive, what the store keeps, and the
// acknowledgements the real server link queues, read back by the test
// server's codec.
#include "bootloader/module_rom_boot.h"
#include "communication_2640/protocol/ProtocolControl2640.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "configurator/configurator_api.h"
#include "data_container/asynchronous_send_queue.h"
#include "net/net_protocol/net_protocol_control.h"
#include "net/server_fixture.h"
#include "firmware/firmware_fixture.h"
#include "kyv_lora/firmware/sbl_cc2640.h"
#include "protocol_fixture.h"
#include "start_app/restart_script.h"
#include "start_app/status_manager.h"

#include <gmock/gmock.h>

#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace kyvtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using M = kyvsim::CProtocol1543Module;

// FF code value..., closed by the sum of the bytes after FF.
Bytes Param(uint8_t code, Bytes value)
{
    // The frame starts with FF and the code, followed by the value bytes. For example, Param(0x4C,
    // {0x0B}) gives FF 4C 0B and then 4C + 0B = 57, so the frame is FF 4C 0B 57. The refused-frame
    // test expects exactly these four bytes in its console line.
    Bytes frame{0xFF, code};
    frame.insert(frame.end(), value.begin(), value.end());
    // The sum is taken over a copy made before push_back, so the checksum covers only the code and
    // value bytes. It never covers the leading FF or itself.
    frame.push_back(kyvsim::Sum8(Bytes(frame.begin() + 1, frame.end()), frame.size() - 1));
    return frame;
}

// This is the save frame. The simulated module records it as "write FF", so putting 0xFF in
// refusedWrites makes the save itself fail.
const Bytes kSave{0xFF, 0xFF, 0xFF};

// A module command closed by the sum of every byte before it.
Bytes Command(Bytes head)
{
    // The head is summed before the checksum is appended, so the sum covers every byte of the head
    // and nothing else.
    head.push_back(kyvsim::Sum8(head, head.size()));
    return head;
}

// 66 6C with the tag field A1..A4 and byte 9 = 0x99: 13 bytes.
Bytes TagCommand()
{
    // Twelve head bytes plus the sum make 13 bytes. The tag acknowledgement later quotes bytes 2
    // to 5 as the tag address A1 A2 A3 A4 and byte 9 as the frame byte 0x99.
    return Command({0x66, 0x6C, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00});
}

// 67 A2 of `total` bytes (byte 2 says `lengthByte`), command type at byte 4,
// command bytes 9 on counting up.
Bytes MacCommand(uint8_t type, size_t total, uint8_t lengthByte)
{
    // The frame gets total - 1 bytes because Command appends the sum as the last byte. For
    // MacCommand(5, 20, 20) that is 19 bytes plus the sum at index 19.
    Bytes frame(total - 1, 0);
    frame[0] = 0x67;
    frame[1] = 0xA2;
    frame[2] = lengthByte;
    // Byte 4 exists only when the frame before the sum has at least five bytes, which needs total
    // of 6 or more.
    if (total > 5)
    {
        frame[4] = type;
    }
    // Bytes from index 9 to the end of the head hold their own index. For a 20-byte frame that is
    // 9 through 18, the exact list the MAC acknowledgement must quote. The loop writes nothing
    // when the head has 9 bytes or fewer.
    for (size_t i = 9; i < frame.size(); ++i)
    {
        frame[i] = static_cast<uint8_t>(i);
    }
    return Command(frame);
}

// This is one server packet as the test sees it. Code and kind come from the packet header, and
// ack holds the decoded acknowledgement body.
struct SAck
{
    uint8_t code = 0;
    uint8_t kind = 0;
    kyvsim::AsyncAck ack;
};

class RecordsTest : public ProtocolTest
{
protected:
    // The base fixture runs first. The stored module version 0x00 selects the non-AoA case, and
    // the later reply test switches to 0x01 when it needs AoA. The send queue is then cleared and
    // Acks() drains any server packets already queued, so each test begins with no records and no
    // acknowledgements.
    void SetUp() override
    {
        ProtocolTest::SetUp();
        StoreModuleVersion(0x00);
        NetProtocolControl::GetInstance()->setNetVersion();
        CAsynchronousSendQueue::GetInstance()->Clear();
        Acks();
    }

    // The record is allocated with new, and the caller owns it. Queue hands it to a queue, while
    // the tests that call the engine directly wrap it in a unique_ptr. An empty frame list gives a
    // record with no frames, and slave picks which frame list the frames go to.
    static CControlParas* Record(bool slave, int kind, const std::vector<Bytes>& frames)
    {
        CControlParas* record = new CControlParas();
        record->m_type = kind;
        for (const Bytes& frame : frames)
        {
            if (slave)
            {
                record->AddSlaveFrame(frame.data(), static_cast<int>(frame.size()));
            }
            else
            {
                record->AddMasterFrame(frame.data(), static_cast<int>(frame.size()));
            }
        }
        return record;
    }

    static void Queue(bool slave, int kind, const std::vector<Bytes>& frames)
    {
        CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
        CControlParas* record = Record(slave, kind, frames);
        // Slave records go to the Through queue, the one the engine's own slave records are read
        // back from. Master records go to the plain queue.
        slave ? queues->PushBackRecvKyvLoraThrough(record) : queues->PushBackRecvKyvLora(record);
    }

    // Every packet queued for the server since the last look, decoded.
    static std::vector<SAck> Acks()
    {
        std::vector<SAck> acks;
        NetDataType message;
        // The loop pops until the queue reports a non-zero result, so it drains everything queued
        // since the previous call. A packet that fails either decode is flagged by EXPECT_TRUE but
        // is still pushed with whatever fields were filled.
        while (CQueue::GetInstance()->popQueueNetSendData(message) == 0)
        {
            kyvsim::Packet packet;
            std::string error;
            SAck ack;
            EXPECT_TRUE(GatewayCodec().Decode(reinterpret_cast<const uint8_t*>(message.m_data), message.m_size, packet, error)) << error;
            EXPECT_TRUE(kyvsim::DecodeAsyncAck(packet, ack.ack, error)) << error;
            ack.code = packet.code;
            ack.kind = packet.kind;
            acks.push_back(ack);
        }
        return acks;
    }

    static void ExpectOneAck(uint8_t code, int module, int result)
    {
        // Acks() also empties the queue, so each call checks only what arrived since the last one.
        const std::vector<SAck> acks = Acks();
        // An ASSERT here ends only this helper, not the calling test.
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].code, code);
        // Every acknowledgement checked in this file carries packet kind 2.
        EXPECT_EQ(acks[0].kind, 2);
        EXPECT_EQ(acks[0].ack.module, module);
        EXPECT_EQ(acks[0].ack.result, result);
    }
};

// A wireless record: the module takes the frames, the save makes the engine
// read every parameter back and confirm, and the server hears of it.
TEST_F(RecordsTest, WirelessRecordReachesTheMasterSavesAndIsAcknowledged)
{
    // The record holds two parameter frames and the save. read2640Data takes it from the queue
    // below.
    Queue(false, RECORD_WIRELESS, {Param(0x46, {0x07}), Param(0x4C, {0x0B}), kSave});
    // The pin is lowered first, so the "1" read at the end proves the engine raised it during the
    // record.
    m_board.WriteFile("/sys/class/gpio/gpio5/value", "0");
    Protocol2640_15_43 engine;
    // JOB_CONFIGURATION makes read2640Data run the configuration job, which drains the queued
    // record.
    EXPECT_EQ(engine.read2640Data(JOB_CONFIGURATION, kDeviceMaster), 0);

    // Order matters: the two writes come first, then the save, then the full read-back the save
    // triggers.
    std::vector<std::string> expected{"write 46", "write 4C", "write FF"};
    const std::vector<std::string> readAll = ReadAllRequests();
    expected.insert(expected.end(), readAll.begin(), readAll.end());
    EXPECT_EQ(Seen(*m_master), expected);
    EXPECT_TRUE(m_slave->Requests().empty());
    m_master->WithState([](kyvsim::SModuleState& s) {
        EXPECT_EQ(s.saveCount, 1);
        EXPECT_EQ(s.savedRegisters[0x46], Bytes{0x07});
    });
    // The boot-loader pin went up before the save.
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio5/value"), "1");
    // Active() holds the values only after the read-back has confirmed them. cellNumHigh, which
    // the record never set, comes from the module's served values.
    const CParameterKyvLora active = Active();
    EXPECT_EQ(active.m_loraNumber, 0x07);
    EXPECT_EQ(active.m_spreadingFactor, 0x0B);
    EXPECT_EQ(active.m_cellNumHigh, ServedValues(false).cellHigh);
    // Wireless records are acknowledged with code 0x53. The result for the master is module 0 and
    // result 1.
    ExpectOneAck(0x53, 0, 1);
}

TEST_F(RecordsTest, RefusedFrameStopsTheRecordAndIsAcknowledgedAsFailed)
{
    // The simulated master refuses the 0x4C write, so the second frame of the record fails.
    m_master->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x4C); });
    const int activeNumber = Active().m_loraNumber;
    // The record is handed straight to configMaster2640Unit instead of the queue. The test keeps
    // ownership and frees it.
    std::unique_ptr<CControlParas> record(Record(false, RECORD_WIRELESS, {Param(0x46, {0x07}), Param(0x4C, {0x0B}), kSave}));
    m_board.WriteFile("/sys/class/gpio/gpio5/value", "0");
    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine.configMaster2640Unit(record.get()), -1);
    const std::string console = testing::internal::GetCapturedStdout();

    // Processing stops at the refused frame, so the save is never sent.
    EXPECT_EQ(Seen(*m_master), (std::vector<std::string>{"write 46", "write 4C"}));
    // The accepted first frame is already kept in the pending set, but the active set still holds
    // the old number because no save confirmed it.
    EXPECT_EQ(Pending().m_loraNumber, 0x07);
    EXPECT_EQ(Active().m_loraNumber, activeNumber);
    // The pin stays at 0 because the record failed before the save.
    EXPECT_EQ(m_board.ReadFile("/sys/class/gpio/gpio5/value"), "0");
    // The failing frame is printed in hex along with its length: FF 4C 0B 57, four bytes.
    EXPECT_THAT(console, HasSubstr("ConfigKyvLoraUnit failed:FF4C0B57\tlength:4"));
    ExpectOneAck(0x53, 0, 0);
}

// A refused save: nothing is read back or confirmed.
TEST_F(RecordsTest, RefusedSaveIsAFailure)
{
    // The save frame is refused this time, so both parameter writes are accepted but the record
    // still fails.
    m_master->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0xFF); });
    Queue(false, RECORD_POWER, {Param(0x92, {0x01}), kSave});
    const int activeMode = Active().m_powerMode;
    Protocol2640_15_43 engine;
    engine.config2640();
    // Nothing follows the refused save, which means no read-back requests are sent.
    EXPECT_EQ(Seen(*m_master), (std::vector<std::string>{"write 92", "write FF"}));
    // The power mode in the active set is unchanged, since nothing was confirmed.
    EXPECT_EQ(Active().m_powerMode, activeMode);
    // Power records are acknowledged with code 0x61, here with result 0.
    ExpectOneAck(0x61, 0, 0);
}

// The slave's wireless record is acknowledged by its frames and by the white
// list read 100 ms after them.
TEST_F(RecordsTest, SlaveWirelessAckNeedsTheFramesAndTheWhiteList)
{
    // OpenSlave makes the slave a served module, so slave records are sent rather than dropped.
    OpenSlave();
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::string listRead; // the handler that answered the first white-list read
        int result;
    } cases[] = {
        {"frames and list good", [] {}, M::kWhitelist, 1},
        {"frame refused, list good",
         [this] { m_slave->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x46); }); }, M::kWhitelist, 0},
        {"frames good, list unreadable",
         [this] {
             // The cases run in order on one simulated slave, so this case clears the refusal the
             // previous case added. It then overrides the answer to 66 66 requests with eight zero
             // bytes. The white-list read is therefore answered by the override handler and the
             // list is treated as unreadable.
             m_slave->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.clear(); });
             Override(*m_slave, {0x66, 0x66}, Bytes(8, 0x00));
         },
         "override 6666", 0},
    };
    // One engine handles every case, with only the module and the queue reset between cases.
    Protocol2640_15_43 engine;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Requests and recorded sleeps are cleared so the checks below see only this case.
        m_slave->ClearRequests();
        m_boardSleeps.clear();
        // The record holds one parameter frame and no save frame.
        Queue(true, RECORD_WIRELESS, {Param(0x46, {0x09})});
        EXPECT_EQ(engine.config2640(), 0);
        const std::vector<std::string> seen = Seen(*m_slave);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0], "write 46");
        // The request right after the frame write is the white-list read.
        EXPECT_EQ(seen[1], c.listRead);
        // The 100 ms pause between the frames and the list read is taken through the board's
        // sleep, which records it.
        EXPECT_THAT(m_boardSleeps, testing::Contains(100u));
        // The result is 1 only when both the frame and the list read succeed.
        ExpectOneAck(0x53, 1, c.result);
    }
    // Slave records never touch the master module.
    EXPECT_TRUE(m_master->Requests().empty());
}

// One rule for "a slave is served": 4 channels or more. With 3 the slave
// link exists, but its records are freed, acknowledged as failed, never sent.
TEST_F(RecordsTest, SlaveRecordsWithoutAServedSlaveAreDroppedWithAWarning)
{
    // Three channels is below the four needed for a served slave.
    SetChannels(3);
    // The slave link is opened anyway, which shows that an open link alone does not make the slave
    // served.
    CSerialCall::GetInstance()->SlaveSerialInit();
    Queue(true, RECORD_WIRELESS, {Param(0x46, {0x01})});
    Queue(true, RECORD_DOWNLINK, {Command({0x67, 0xA1, 0x05, 0x01})});
    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    // config2640 still returns 0 even though both records are dropped.
    EXPECT_EQ(engine.config2640(), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    // Both records left the slave queue without reaching either module.
    EXPECT_EQ(CAsynchronousSendQueue::GetInstance()->Size(AsyncQueue::SlaveCommands), 0u);
    EXPECT_TRUE(m_slave->Requests().empty());
    EXPECT_TRUE(m_master->Requests().empty());
    EXPECT_THAT(console, HasSubstr("<Warn>"));
    // Each dropped record is logged with its kind and its frame count.
    EXPECT_THAT(console, HasSubstr("record of kind 57 (1 frames) dropped"));
    EXPECT_THAT(console, HasSubstr("record of kind 56 (1 frames) dropped"));
    // Only one acknowledgement is queued: the wireless kind has one, and the downlink kind has
    // none.
    ExpectOneAck(0x53, 1, 0);
}

// The other record kinds: what the module gets, the record's result, and the
// acknowledgements that follow.
TEST_F(RecordsTest, RecordKindsReachTheModuleWithTheirAcknowledgements)
{
    OpenSlave();
    struct Case
    {
        const char* name;
        bool slave;
        int kind;
        std::vector<Bytes> frames;
        std::function<void(M&, kyvsim::CModuleSim&)> arrange;
        const char* handler; // nullptr: nothing reaches the module
        int result;
        std::function<void(const std::vector<SAck>&)> acks;
    };
    // This check is for kinds that must queue no acknowledgement at all.
    auto none = [](const std::vector<SAck>& acks) { EXPECT_TRUE(acks.empty()); };
    auto nothing = [](M&, kyvsim::CModuleSim&) {};
    // The fault corrupts byte 1 of the module's reply. Every case using it expects the engine to
    // return -1.
    auto corruptHeader = [](M&, kyvsim::CModuleSim& sim) {
        kyvsim::SReplyFault fault;
        fault.corruptIndex = 1;
        sim.SetFault(fault);
    };
    // Tag commands are acknowledged with code 0x55. The address, frame byte and reply fields are
    // compared only when the result is 1.
    auto tagAck = [](int module, int status, int result) {
        return [=](const std::vector<SAck>& acks) {
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(acks[0].code, 0x55);
            EXPECT_EQ(acks[0].kind, 2);
            EXPECT_EQ(acks[0].ack.module, module);
            EXPECT_EQ(acks[0].ack.result, result);
            if (result == 1)
            {
                EXPECT_EQ(acks[0].ack.tagAddress, (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
                EXPECT_EQ(acks[0].ack.frameByte, 0x99);
                EXPECT_EQ(acks[0].ack.replyStatus, status);
                EXPECT_EQ(acks[0].ack.replyByte, 0x07);
            }
        };
    };
    // MAC command acknowledgements use code 0x63 and quote bytes 9 through 18 of a 20-byte frame.
    // The trailing sum is not quoted.
    auto macAck = [](int status) {
        return [=](const std::vector<SAck>& acks) {
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(acks[0].code, 0x63);
            EXPECT_EQ(acks[0].kind, 2);
            EXPECT_EQ(acks[0].ack.status, status);
            EXPECT_EQ(acks[0].ack.commandBytes, (Bytes{9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
        };
    };
    // Sets the status the simulated module reports for the next MAC command.
    auto macStatus = [](uint8_t status) {
        return [=](M& module, kyvsim::CModuleSim&) {
            module.With([=](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.macStatus = status; });
        };
    };
    // Sets the status and reply byte 0x07 of the next tag command, which the acknowledgement
    // quotes.
    auto tagStatus = [](uint8_t status) {
        return [=](M& module, kyvsim::CModuleSim&) {
            module.With([=](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
                p.tagCommandStatus = status;
                p.tagCommandByte = 0x07;
            });
        };
    };

    // Reading across the rows: MAC status 0 is acknowledged as status 1, and status 1 as status 0.
    // Other statuses, types other than 5 and 6, or a length byte past the frame queue nothing. A
    // refused tag command returns -1 but still sends a failure acknowledgement, while downlink and
    // server-time records queue no acknowledgement either way. The frame 67 A2 04 plus sum has no
    // byte 4, so it is the only MAC case that returns -1.
    const Case cases[] = {
        {"tag command", false, RECORD_TAG_COMMAND, {TagCommand()}, tagStatus(0), M::kTagCommand, 0, tagAck(0, 0, 1)},
        {"tag command, cancelled download", false, RECORD_TAG_COMMAND, {TagCommand()}, tagStatus(2), M::kTagCommand, 0,
         tagAck(0, 2, 1)},
        // The answered command's module byte is 0 whichever module it was.
        {"tag command to the slave", true, RECORD_TAG_COMMAND, {TagCommand()}, tagStatus(0), M::kTagCommand, 0,
         tagAck(0, 0, 1)},
        {"tag command refused", false, RECORD_TAG_COMMAND, {TagCommand()}, corruptHeader, M::kTagCommand, -1,
         tagAck(0, 0, 0)},
        {"downlink data", false, RECORD_DOWNLINK, {Command({0x67, 0xA1, 0x08, 0x01, 0x02, 0x03, 0x04})}, nothing,
         M::kDownlink, 0, none},
        {"downlink data refused", true, RECORD_DOWNLINK, {Command({0x67, 0xA1, 0x05, 0x01})}, corruptHeader, M::kDownlink,
         -1, none},
        {"MAC command taken", false, RECORD_DOWNLINK, {MacCommand(5, 20, 20)}, macStatus(0), M::kMacCommand, 0, macAck(1)},
        {"MAC command refused", true, RECORD_DOWNLINK, {MacCommand(6, 20, 20)}, macStatus(1), M::kMacCommand, 0, macAck(0)},
        {"MAC command, other status", false, RECORD_DOWNLINK, {MacCommand(5, 20, 20)}, macStatus(2), M::kMacCommand, 0,
         none},
        {"MAC command, other type", false, RECORD_DOWNLINK, {MacCommand(3, 20, 20)}, macStatus(0), M::kMacCommand, 0, none},
        // Byte 2 promises more than the frame holds: not quoted.
        {"MAC command, length byte past the frame", false, RECORD_DOWNLINK, {MacCommand(5, 12, 20)}, macStatus(0),
         M::kMacCommand, 0, none},
        {"MAC command without a type byte", false, RECORD_DOWNLINK, {Command({0x67, 0xA2, 0x04})}, macStatus(0),
         M::kMacCommand, -1, none},
        {"server time", false, RECORD_SERVER_TIME, {Command({0x67, 0xA3, 0x00, 0x00, 0x01, 0x8D, 0x2A, 0x10})}, nothing,
         M::kServerTime, 0, none},
        {"server time refused", false, RECORD_SERVER_TIME, {Command({0x67, 0xA3, 0x00, 0x00, 0x01, 0x8D, 0x2A, 0x10})},
         corruptHeader, M::kServerTime, -1, none},
        {"working mode", false, RECORD_WORKING_MODE, {Param(0x58, {0x01})}, nothing, "write 58", 0,
         [](const std::vector<SAck>& acks) {
             ASSERT_EQ(acks.size(), 1u);
             EXPECT_EQ(acks[0].code, 0x54);
             EXPECT_EQ(acks[0].ack.result, 1);
         }},
    };
    Protocol2640_15_43 engine;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The record goes to the master or the slave module, and the protocol state checked is
        // picked the same way.
        kyvsim::CModuleSim& sim = c.slave ? *m_slave : *m_master;
        M& module = c.slave ? *m_slave1543 : *m_master1543;
        // Requests are cleared so that seen holds only this case's traffic.
        sim.ClearRequests();
        c.arrange(module, sim);
        std::unique_ptr<CControlParas> record(Record(c.slave, c.kind, c.frames));
        // The unit is called directly, skipping the queue. Slave records go through
        // configSlave2640Unit.
        const int result = c.slave ? engine.configSlave2640Unit(record.get()) : engine.configMaster2640Unit(record.get());
        EXPECT_EQ(result, c.result);
        const std::vector<std::string> seen = Seen(sim);
        // A null handler means the record must send nothing to the module.
        if (c.handler == nullptr)
        {
            EXPECT_TRUE(seen.empty());
        }
        else
        {
            // Otherwise exactly one request must reach the module, answered by the named handler.
            EXPECT_EQ(seen, std::vector<std::string>{c.handler});
        }
        // Acks() drains the queue, so the next case starts with none queued.
        c.acks(Acks());
    }
    // What the modules were given, whole.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
        ASSERT_FALSE(p.tagCommands.empty());
        EXPECT_EQ(p.tagCommands[0], TagCommand());
        ASSERT_FALSE(p.macCommands.empty());
        EXPECT_EQ(p.macCommands[0], MacCommand(5, 20, 20));
    });
}

// Every kind with an acknowledgement, for a record without frames (a
// success) and for one whose frame the module refuses (a failure).
TEST_F(RecordsTest, RecordsAreAcknowledgedByTheirKind)
{
    // The record kinds that are acknowledged, each paired with the code its acknowledgement
    // carries.
    const struct
    {
        int kind;
        uint8_t code;
    } kinds[] = {{RECORD_WIRELESS, 0x53}, {RECORD_WORKING_MODE, 0x54}, {RECORD_BASE_STATION_STATUS, 0x56},
                 {RECORD_SELF_CHECK, 0x57}, {RECORD_RADIO_FIRMWARE, 0x60}, {RECORD_POWER, 0x61}};
    // Refusing 0x78 makes any record holding Param(0x78, ...) fail on its only frame.
    m_master->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x78); });
    Protocol2640_15_43 engine;
    for (const auto& k : kinds)
    {
        SCOPED_TRACE(k.kind);
        // A record with no frames succeeds and is acknowledged with result 1.
        std::unique_ptr<CControlParas> empty(Record(false, k.kind, {}));
        EXPECT_EQ(engine.configMaster2640Unit(empty.get()), 0);
        ExpectOneAck(k.code, 0, 1);
        // The same kind with a refused frame returns -1 and is acknowledged with result 0.
        std::unique_ptr<CControlParas> refused(Record(false, k.kind, {Param(0x78, {0x01})}));
        EXPECT_EQ(engine.configMaster2640Unit(refused.get()), -1);
        ExpectOneAck(k.code, 0, 0);
    }
    // The gateway upgrade result has no module byte.
    EXPECT_EQ(engine.handleAsynAckSlave(RECORD_GATEWAY_UPGRADE, true), 0);
    std::vector<SAck> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].code, 0x66);
    EXPECT_EQ(acks[0].ack.result, 1);
    // Kinds without an acknowledgement send nothing, success or failure.
    for (int kind : std::vector<int>{RECORD_RADIO_DOWNLOAD, RECORD_MODULE_STATUS, RECORD_DOWNLINK, RECORD_SERVER_TIME, RECORD_MASTER_TIME,
                     RECORD_SLAVE_TIME, 0})
    {
        SCOPED_TRACE(kind);
        std::unique_ptr<CControlParas> refused(Record(false, kind, {Param(0x78, {0x01})}));
        EXPECT_EQ(engine.configMaster2640Unit(refused.get()), -1);
        // handleAsynAckMaster is called directly with success set, and it queues nothing for these
        // kinds either.
        EXPECT_EQ(engine.handleAsynAckMaster(static_cast<ServerPacketType>(kind), true), 0);
        EXPECT_TRUE(Acks().empty());
    }
    // Called through the slave handler, the tag command is acknowledged for module 1. In the
    // record test above, a slave tag command's acknowledgement carried module 0.
    EXPECT_EQ(engine.handleAsynAckSlave(RECORD_TAG_COMMAND, true), 0);
    ExpectOneAck(0x55, 1, 1);
}

// A status record: the access flag, the logout and the instruction list are
// kept as the module confirms them; opening the access (5) clears the
// configurator service's radio-closed flag and heartbeat failures.
TEST_F(RecordsTest, StatusRecordKeepsTheFlagsAndTheCommandCount)
{
    OpenSlave();
    CConfiguratorApi* configurator = CConfiguratorApi::GetInstance();
    // Both values are set before the record so their reset to 0 shows at the end.
    configurator->m_radio_closed = 1;
    configurator->HeartFailedCnt = 4;
    // The three frames are access flag 5, logout 1 and the instruction-list read, in that order.
    Queue(true, RECORD_MODULE_STATUS, {Command({0x67, 0x47, 0x05}), Command({0x67, 0x48, 0x01}), Command({0x66, 0x56})});
    Protocol2640_15_43 engine;
    testing::internal::CaptureStdout();
    engine.config2640();
    const std::string console = testing::internal::GetCapturedStdout();
    // Each frame reaches the slave's own handler, in the order queued.
    EXPECT_EQ(Seen(*m_slave), (std::vector<std::string>{M::kAccessFlag, M::kLogout, M::kInstructionList}));
    const CParameterKyvLora active = Active();
    // The values are kept in the slave's fields of the active set.
    EXPECT_EQ(active.m_onOffFlagSlave, 5);
    EXPECT_EQ(active.m_outFlagSlave, 1);
    // The remaining command count is the one the simulated slave serves.
    EXPECT_EQ(active.m_restZibCommandCountSlave, ServedValues(true).restCommandCount);
    EXPECT_THAT(console, HasSubstr("Slave Get Kyv Status Info Success and put it in Asynchronous !"));
    // Module status records are not acknowledged.
    EXPECT_TRUE(Acks().empty());
    // Access flag 5 cleared both configurator values.
    EXPECT_EQ(configurator->m_radio_closed.load(), 0);
    EXPECT_EQ(configurator->HeartFailedCnt.load(), 0u);
}

// The master's clock decides whether the slave gets the time: it needs at
// least 100 ms before the next whole second, and a served slave.
TEST_F(RecordsTest, MasterTimeHandsTheSlaveItsTimeRecord)
{
    OpenSlave();
    // These bytes are copied into the slave's time frame after 67 A5.
    m_master1543->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.timeHead = {0x11, 0x22, 0x33}; });
    const struct
    {
        uint64_t moduleTimeMs;
        int channels;
        bool slaveGetsTime;
    } cases[] = {{1700000000900, 4, true}, {1700000000901, 4, false}, {1700000001000, 4, true}, {1700000000900, 2, false}};
    Protocol2640_15_43 engine;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.moduleTimeMs) + " with " + std::to_string(c.channels) + " channels");
        // The channel count is set per case, before the record runs.
        SetChannels(static_cast<uint8_t>(c.channels));
        m_master1543->With([&](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) { p.moduleTimeMs = c.moduleTimeMs; });
        m_master->ClearRequests();
        m_slave->ClearRequests();
        // This is the master-time request, closed by its sum.
        Queue(false, RECORD_MASTER_TIME, {Command({0x67, 0xA4})});
        EXPECT_EQ(engine.config2640(), 0);
        // The master gets one request, whatever the outcome for the slave.
        EXPECT_EQ(Seen(*m_master), std::vector<std::string>{M::kMasterTime});
        if (!c.slaveGetsTime)
        {
            EXPECT_TRUE(m_slave->Requests().empty());
            continue;
        }
        // Handled in the same pass: 67 A5, reply bytes 2 to 10, 00 01, sum.
        Bytes expected{0x67, 0xA5, 0x11, 0x22, 0x33};
        // The module time goes in as six bytes, most significant first, using shifts 40, 32, 24,
        // 16, 8 and 0.
        for (int shift = 40; shift >= 0; shift -= 8)
        {
            expected.push_back(static_cast<uint8_t>(c.moduleTimeMs >> shift));
        }
        expected.push_back(0x00);
        expected.push_back(0x01);
        expected = Command(expected);
        const std::vector<kyvsim::SRequestRecord> requests = m_slave->Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The slave got exactly one request, and it was answered by its time handler.
        EXPECT_EQ(requests[0].handler, M::kSlaveTime);
        EXPECT_EQ(requests[0].bytes, expected);
    }
    // Neither time record is acknowledged.
    EXPECT_TRUE(Acks().empty());
}

TEST_F(RecordsTest, QueuedSlaveRecordsOfTheEngine)
{
    Protocol2640_15_43 engine;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    char nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Nine timestamp bytes ending in 01 queue one slave-time record.
    EXPECT_EQ(engine.setSlaveSyncTimeStamp(nine), 0);
    // The first argument is refused and nothing is queued. The second queues one download record.
    EXPECT_EQ(engine.unpackageBootloaderDownloadCommandThrough(79), -1);
    EXPECT_EQ(engine.unpackageBootloaderDownloadCommandThrough(131072), 0);
    // The time frame is 67 A5, the nine bytes, 00 01, then the sum. 0x67 + 0xA5 + 0x01 + 0x01 =
    // 0x10E, which keeps 0x0E. The download record holds only FD FD FA.
    const std::vector<std::pair<int, Bytes>> expected = {
        {RECORD_SLAVE_TIME, {0x67, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x0E}},
        {RECORD_RADIO_DOWNLOAD, {0xFD, 0xFD, 0xFA}},
    };
    // Records are taken in the order queued, time first.
    for (const auto& e : expected)
    {
        CControlParas* taken = nullptr;
        ASSERT_EQ(queues->GetFrontRecvKyvLoraThrough(taken), 0);
        // Taking a record off the queue hands ownership to the test.
        std::unique_ptr<CControlParas> record(taken);
        EXPECT_EQ(record->m_type, e.first);
        EXPECT_TRUE(record->m_masterFrames.empty());
        ASSERT_EQ(record->m_slaveFrames.size(), 1u);
        EXPECT_EQ(record->m_slaveFrames[0], e.second);
    }
    // Exactly the two records were queued.
    EXPECT_EQ(queues->Size(AsyncQueue::SlaveCommands), 0u);
}

// The reply check of one FF frame and what it keeps in the pending set.
TEST_F(RecordsTest, ParameterRepliesKeepTheFramesValues)
{
    // 55 55 is the reply that accepts a frame. The node payload is eight bytes, and each node
    // frame puts a class byte in front of it.
    const Bytes ack{0x55, 0x55};
    const Bytes node{0x05, 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04};
    Bytes nodeB{0x01};
    nodeB.insert(nodeB.end(), node.begin(), node.end());
    Bytes nodeOther{0x03};
    nodeOther.insert(nodeOther.end(), node.begin(), node.end());
    // This snapshot is what every unchanged field is compared against.
    const CParameterKyvLora start = Pending();
    struct Case
    {
        const char* name;
        bool slave;
        bool aoa;
        Bytes frame;
        Bytes reply;
        int n;
        int result;
        std::function<void(const CParameterKyvLora&)> check;
    };
    const Case cases[] = {
        {"LoRa number", false, false, Param(0x46, {0x07}), ack, 2, 0,
         [&](const CParameterKyvLora& p) {
             EXPECT_EQ(p.m_loraNumber, 7);
             // Only the pending set changes here. The active number stays as it was.
             EXPECT_EQ(Active().m_loraNumber, start.m_loraNumber);
         }},
        {"reply 55 00", false, false, Param(0x4C, {0x0C}), {0x55, 0x00}, 2, -1,
         [&](const CParameterKyvLora& p) { EXPECT_EQ(p.m_spreadingFactor, start.m_spreadingFactor); }},
        {"failed exchange", false, false, Param(0x4C, {0x0C}), ack, -82, -1,
         [&](const CParameterKyvLora& p) { EXPECT_EQ(p.m_spreadingFactor, start.m_spreadingFactor); }},
        {"node class B", false, false, Param(0x60, nodeB), ack, 2, 0,
         [&](const CParameterKyvLora& p) { ExpectNode(p.m_nodeParasB, node); }},
        {"node class 3 keeps nothing", true, false, Param(0x60, nodeOther), ack, 2, 0,
         [&](const CParameterKyvLora& p) {
             EXPECT_EQ(p.m_nodeParasASlave.m_activeModeFre, start.m_nodeParasASlave.m_activeModeFre);
             EXPECT_EQ(p.m_nodeParasCSlave.m_led, start.m_nodeParasCSlave.m_led);
         }},
        {"node frame shorter than its value", false, false, {0xFF, 0x60, 0x02, 0x62}, ack, 2, -1,
         [&](const CParameterKyvLora& p) { EXPECT_EQ(p.m_nodeParasC.m_led, start.m_nodeParasC.m_led); }},
        {"0x84 on the master", false, false, Param(0x84, {0x05}), ack, 2, 0, [](const CParameterKyvLora&) {}},
        {"0x84 on the slave", true, false, Param(0x84, {0x05}), ack, 2, -1, [](const CParameterKyvLora&) {}},
        {"code not accepted", false, false, Param(0x50, {0x05}), ack, 2, -1, [](const CParameterKyvLora&) {}},
        {"AoA protocol version, master", false, true, Param(0x76, {0x00, 0x02}), ack, 2, 0,
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_communicationProtocolVersion, 2); }},
        {"AoA protocol version, slave", true, true, Param(0x76, {0x00, 0x03}), ack, 2, 0,
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_communicationProtocolVersionSlave, 3); }},
        {"GPS active interval", false, false, Param(0x74, {0x01, 0x2C}), ack, 2, 0,
         [](const CParameterKyvLora& p) { EXPECT_EQ(p.m_gpsActiveInterval, 300); }},
        {"direct broadcast power, slave", true, false, Param(0xA0, {0x05}), ack, 2, 0,
         [&](const CParameterKyvLora& p) {
             EXPECT_EQ(p.m_directBroadcastPwrSlave, 5);
             EXPECT_EQ(p.m_directBroadcastPwr, start.m_directBroadcastPwr);
         }},
        {"power mode, slave", true, false, Param(0x92, {0x01}), ack, 2, 0,
         [&](const CParameterKyvLora& p) {
             EXPECT_EQ(p.m_powerModeSlave, 1);
             EXPECT_EQ(p.m_powerMode, start.m_powerMode);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The stored module version is set before each case's engine is built. A version of 0x01
        // makes the 0x76 cases accepted.
        StoreModuleVersion(c.aoa ? 0x01 : 0x00);
        Protocol2640_15_43 engine;
        // The frame and the module's reply are handed in directly. n is the exchange's return, and
        // a negative value stands for a failed exchange.
        const char* frame = reinterpret_cast<const char*>(c.frame.data());
        const int frameLength = static_cast<int>(c.frame.size());
        const char* reply = reinterpret_cast<const char*>(c.reply.data());
        const int result = c.slave ? engine.unpackageSlaveSX1278(frame, frameLength, reply, c.n)
                                   : engine.unpackageMasterSX1278(frame, frameLength, reply, c.n);
        EXPECT_EQ(result, c.result);
        c.check(Pending());
    }
    // Only the reply check runs, so neither module is touched.
    EXPECT_TRUE(m_master->Requests().empty());
    EXPECT_TRUE(m_slave->Requests().empty());
}

// A firmware download record: the link runs the whole download (the module
// API's save before, its restore after); the end is reported to
// the server and the daemon restarts, or, with a served slave, the slave's
// download follows and reports both.
class DownloadRecordTest : public RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // Each wait for a boot-loader answer becomes a poll of at most 50 ms for input on the
        // link.
        SblCC2640::SetAnswerWait([](int fd, uint32_t) {
            pollfd input = {fd, POLLIN, 0};
            poll(&input, 1, 50);
        });
        // Each module gets its own ROM boot simulation, and the flag marks the slave's.
        m_masterBoot = std::make_unique<kyvsim::CModuleRomBoot>(*m_master, m_board.Root(), false);
        m_slaveBoot = std::make_unique<kyvsim::CModuleRomBoot>(*m_slave, m_board.Root(), true);
        // The restart script appends its name to the board's call log, which is what Runs counts.
        m_board.WriteFile(kRestartScript, "#!/bin/sh\necho restart_kyv.sh >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
        // The script must be executable to run.
        chmod(m_board.Path(kRestartScript).c_str(), 0755);
        // The image is written where the download reads it. The failure tests remove this file.
        m_image = TestImage(kFlash128K);
        m_board.WriteFile(kImagePath, std::string(m_image.begin(), m_image.end()));
        // A tag module: its parameters are kept.
        Store()->SetSoftWareVersion(0x41, 0x53, 0x05);
        // Engine() is this front's engine, cast to the 15_43 engine.
        m_front = ProtocolControl2640::GetInstance();
        m_front->setVersion();
        // The flag is set for the test and put back in TearDown.
        m_bootloaderBefore = StatusManager::GetInstance()->getBootloaderFlag();
        StatusManager::GetInstance()->setBootloaderFlag(true);
    }
    void TearDown() override
    {
        // The boot simulations are released before the base teardown.
        m_masterBoot.reset();
        m_slaveBoot.reset();
        SblCC2640::SetAnswerWait(nullptr);
        StatusManager::GetInstance()->setBootloaderFlag(m_bootloaderBefore);
        RecordsTest::TearDown();
    }

    Protocol2640_15_43& Engine() { return *static_cast<Protocol2640_15_43*>(m_front->Engine()); }
    // This runs one download record through the unit call, master or slave, and keeps the console
    // output in m_output for failure messages.
    int Run(bool slave)
    {
        std::unique_ptr<CControlParas> record(Record(slave, RECORD_RADIO_DOWNLOAD, {{0xFD, 0xFD, 0xFA}}));
        testing::internal::CaptureStdout();
        const int result = slave ? Engine().configSlave2640Unit(record.get()) : Engine().configMaster2640Unit(record.get());
        m_output = testing::internal::GetCapturedStdout();
        return result;
    }
    Bytes Flash(bool slave)
    {
        Bytes flash;
        (slave ? m_slaveBoot : m_masterBoot)->With([&](kyvsim::CRomBootloader& chip) { flash = chip.State().flash; });
        return flash;
    }
    static int SaveCount(kyvsim::CModuleSim& sim)
    {
        int count = 0;
        sim.WithState([&](kyvsim::SModuleState& s) { count = s.saveCount; });
        return count;
    }
    size_t Runs(const std::string& script) const
    {
        const std::vector<std::string> calls = m_board.Calls();
        // Counts exact entries equal to the script name in the board's call log.
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), script));
    }
    // The queued slave download, taken off its queue.
    static std::unique_ptr<CControlParas> QueuedSlaveRecord()
    {
        CControlParas* record = nullptr;
        // The record stays null unless the queue hands one over.
        CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLoraThrough(record);
        return std::unique_ptr<CControlParas>(record);
    }

    static constexpr const char* kImagePath = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
    ProtocolControl2640* m_front = nullptr;
    bool m_bootloaderBefore = false;
    std::unique_ptr<kyvsim::CModuleRomBoot> m_masterBoot;
    std::unique_ptr<kyvsim::CModuleRomBoot> m_slaveBoot;
    Bytes m_image;
    std::string m_output;
};

TEST_F(DownloadRecordTest, MasterAloneFlashedWrittenBackReportedAndRestarted)
{
    // This snapshot lets the test show that the store was rewritten after the download.
    const CParameterKyvLora before = Active();
    EXPECT_EQ(Run(false), 0) << m_output;
    // The master's flash now holds the image byte for byte.
    EXPECT_EQ(Flash(false), m_image);
    // The save's list read into the store before, written back and saved after.
    const CParameterKyvLora p = Active();
    const SServedModule m = ServedValues(false);
    EXPECT_EQ(p.m_loraNumber, m.loraNumber);
    EXPECT_EQ(p.m_spreadingFactor, m.spreadingFactor);
    EXPECT_EQ(p.m_frequency1, static_cast<int8_t>(m.frequency1));
    EXPECT_EQ(p.m_frequency2, static_cast<int8_t>(m.frequency2));
    EXPECT_EQ(p.m_communicationMode, m.communicationMode);
    EXPECT_EQ(p.m_cellNumHigh, m.cellHigh);
    EXPECT_EQ(p.m_cellNumLow, m.cellLow);
    ExpectNode(p.m_nodeParasA, m.nodeA);
    ExpectNode(p.m_nodeParasB, m.nodeB);
    ExpectNode(p.m_nodeParasC, m.nodeC);
    EXPECT_EQ(p.m_directedFrequency1, m.directed1);
    EXPECT_EQ(p.m_directedFrequency2, m.directed2);
    // The served number replaced the one held before the download.
    EXPECT_NE(before.m_loraNumber, Active().m_loraNumber);
    EXPECT_EQ(SaveCount(*m_master), 1);
    // The module reboot script ran once, and the daemon restart below ran once as well.
    EXPECT_EQ(Runs("reboot2640.sh"), 1u);
    ExpectOneAck(0x60, 0, 1);
    EXPECT_EQ(Runs("restart_kyv.sh"), 1u);
    // The daemon restart clears the boot-loader flag.
    EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
    EXPECT_GE(CSerialCall::GetInstance()->MasterLink()->Fd(), 0);
    EXPECT_EQ(SaveCount(*m_slave), 0);
}

TEST_F(DownloadRecordTest, FailureIsReportedAsFailure)
{
    // Without the image the download fails before the flash is written.
    std::filesystem::remove(m_board.Path(kImagePath));
    const Bytes old = Flash(false);
    EXPECT_EQ(Run(false), -1);
    EXPECT_EQ(Flash(false), old);
    // No save is sent after a failed download.
    EXPECT_EQ(SaveCount(*m_master), 0);
    ExpectOneAck(0x60, 0, 0);
    // A failure still restarts the daemon, clears the flag and reopens the link.
    EXPECT_EQ(Runs("restart_kyv.sh"), 1u);
    EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
    EXPECT_GE(CSerialCall::GetInstance()->MasterLink()->Fd(), 0);
}

TEST_F(DownloadRecordTest, ServedSlaveFollowsAndBothAreReportedOnce)
{
    struct SCase
    {
        const char* name;
        bool masterImage; // the image is there for the master's download
        int masterResult;
        int slaveResult;
        int reported;
    };
    // A failed master is still followed by the slave's download. That download returns 0, yet the
    // single report carries result 0.
    const SCase cases[] = {
        {"both flashed", true, 0, 0, 1},
        {"the master failed", false, -1, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Served anew: the modules' role replies store their own channel count.
        OpenSlave();
        if (!c.masterImage)
        {
            std::filesystem::remove(m_board.Path(kImagePath));
        }
        m_board.ClearCalls();
        EXPECT_EQ(Run(false), c.masterResult) << m_output;
        // Nothing reported yet, no restart; the slave's record waits.
        EXPECT_TRUE(Acks().empty());
        EXPECT_EQ(Runs("restart_kyv.sh"), 0u);
        EXPECT_TRUE(StatusManager::GetInstance()->getBootloaderFlag());
        std::unique_ptr<CControlParas> slaveRecord = QueuedSlaveRecord();
        ASSERT_NE(slaveRecord, nullptr);
        ASSERT_EQ(slaveRecord->m_slaveFrames.size(), 1u);
        EXPECT_EQ(slaveRecord->m_slaveFrames[0], (CControlParas::Frame{0xFD, 0xFD, 0xFA}));

        // The image is written back for the slave, since the failing case removed it.
        m_board.WriteFile(kImagePath, std::string(m_image.begin(), m_image.end()));
        m_slave->ClearRequests();
        m_master->ClearRequests();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Engine().configSlave2640Unit(slaveRecord.get()), c.slaveResult);
        m_output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Flash(true), m_image);
        // One acknowledgement, for module 1, reports both downloads.
        ExpectOneAck(0x60, 1, c.reported);
        EXPECT_EQ(Runs("restart_kyv.sh"), 1u);
        EXPECT_FALSE(StatusManager::GetInstance()->getBootloaderFlag());
        // Both links open again, and each module got its role again.
        EXPECT_GE(CSerialCall::GetInstance()->MasterLink()->Fd(), 0);
        EXPECT_GE(CSerialCall::GetInstance()->SlaveLink()->Fd(), 0);
        // The role request sent to each module shows that each got its role again.
        EXPECT_THAT(Seen(*m_master), ::testing::Contains(M::kDeviceRole));
        EXPECT_THAT(Seen(*m_slave), ::testing::Contains(M::kDeviceRole));
        // The flag is set again because the next case expects it raised.
        StatusManager::GetInstance()->setBootloaderFlag(true);
    }
}

} // namespace
} // namespace kyvtest
