// Tag downlink data (0x62) and MAC commands (0x63) through the framed
// dispatcher: which frame goes at once to a module's queue and which waits in
// the node lists, with what due time on a fixed clock, the 0x63 replies, and
// the refusals of frames that cannot be carried whole.
#include "configurator/config_protocol_fixture.h"
#include "configurator/configurator_frames.h"
#include "configurator/framed_service_fixture.h"

#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/netprotocol15.1/tag_downlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kyvtest {
namespace {

using namespace kyvsim::framed;
using testing::HasSubstr;

// A beacon at a whole multiple of the 10 s interval.
constexpr uint64_t kFront = 1700000000000ull;
constexpr int kIntervalSeconds = 10;
constexpr uint64_t kOffsetMs = 300;
std::atomic<uint64_t> g_now{kFront};
std::atomic<uint64_t> g_pollNow{kFront};

uint64_t FixedNow()
{
    return g_now.load();
}
uint64_t PollNow()
{
    return g_pollNow.load();
}

Bytes WithSum(Bytes frame)
{
    frame.push_back(SerialSum8(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

// The frame the module gets: 67 code, its whole length, the bytes, the sum.
Bytes ModuleFrame(uint8_t code, const Bytes& bytes)
{
    Bytes frame = {0x67, code, static_cast<unsigned char>(bytes.size() + 4)};
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return WithSum(frame);
}

// 0x62 payload (frame offset 22 on): module, then the carried bytes (kind,
// 4 bytes, counter at frame 28, 4 bytes, address at 33 to 36, rest).
Bytes DataPayload(uint8_t module, uint8_t kind, uint8_t counter, const Bytes& address, size_t rest = 2)
{
    Bytes payload = {module, kind, 0x11, 0x12, 0x13, 0x14, counter, 0x21, 0x22, 0x23, 0x24};
    payload.insert(payload.end(), address.begin(), address.end());
    for (size_t i = 0; i < rest; ++i)
    {
        payload.push_back(static_cast<unsigned char>(0xA0 + i));
    }
    return payload;
}

// 0x63 payload (frame offset 22 on): a byte not read, module, L, the command
// (L - 2 bytes: 0x30, type, O (2), Pp, P, then numbered bytes whose frame
// offsets 34-35 are the counter, 40-43 the address, 45 the ack bits).
// The default address is a named constant: GCC 12 at -O3 reports an inlined
// brace list in a member initializer as "maybe uninitialized".
const Bytes kMacAddress = {0xC1, 0xC2, 0xC3, 0xC4};
struct MacFields
{
    uint8_t module = 0;
    int length = 23;
    uint8_t type = 2;
    uint16_t privateSlot = 20;
    uint8_t privatePeriod = 2;
    uint8_t publicPeriod = 2;
    uint16_t counter = 0x0102;
    Bytes address = kMacAddress;
    uint8_t ackBits = 2;
    size_t extra = 0; // bytes after the command
};
Bytes MacPayload(const MacFields& f)
{
    Bytes frame(22, 0);
    frame.push_back(0xEE);
    frame.push_back(f.module);
    frame.push_back(static_cast<unsigned char>(f.length));
    const size_t end = 23 + static_cast<size_t>(std::max(f.length, 46 - 23)) + f.extra;
    while (frame.size() < end)
    {
        frame.push_back(static_cast<unsigned char>(0x40 + frame.size()));
    }
    frame[25] = 0x30;
    frame[26] = f.type;
    frame[27] = static_cast<unsigned char>(f.privateSlot >> 8);
    frame[28] = static_cast<unsigned char>(f.privateSlot);
    frame[29] = f.privatePeriod;
    frame[30] = f.publicPeriod;
    frame[34] = static_cast<unsigned char>(f.counter >> 8);
    frame[35] = static_cast<unsigned char>(f.counter);
    std::copy(f.address.begin(), f.address.end(), frame.begin() + 40);
    frame[45] = f.ackBits;
    frame.resize(23 + static_cast<size_t>(std::max(f.length, 0)) + f.extra);
    return Bytes(frame.begin() + 22, frame.end());
}
// The command bytes (frame offsets 25 to 22 + L) of a payload.
Bytes Command(const Bytes& payload, int length)
{
    return Bytes(payload.begin() + 3, payload.begin() + 1 + length);
}

class TagDownlinkTest : public ConfigProtocolTest
{
protected:
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        CSlistNode::InitLinkNode();
        g_now = kFront;
        g_pollNow = kFront;
        CConfigProtocol::SetDownlinkClock(FixedNow);
        CSlistNode::SetClock(PollNow);
        CKyvLoraApi::GetInstance()->m_using_polling_thread_flag = 1;
        ServeSlave(true);
        const unsigned char offset[2] = {0x01, 0x2C};
        CaptureOutput([&] {
            for (unsigned char module : {0, 1})
            {
                CParametersConfig::GetInstance()->SetKyvLoraBeaconInterval(kIntervalSeconds, module);
                CParametersConfig::GetInstance()->SetKyvLoraBeaconTimeOffset(offset, module);
            }
        });
    }
    void TearDown() override
    {
        CConfigProtocol::SetDownlinkClock(nullptr);
        CSlistNode::SetClock(nullptr);
        CKyvLoraApi::GetInstance()->m_using_polling_thread_flag = 1;
        CSlistNode::ClearAllLinkNode();
    }

    void UseMacForm()
    {
        UseSoftwareVersion(kMacFormVersion);
        m_protocol->InitVersion();
    }

    struct Outcome
    {
        Bytes reply;
        std::string output;
    };
    Outcome Dispatch(uint8_t code, const Bytes& payload)
    {
        Bytes frame = kyvsim::Codec().Encode(MakeRequest(code, payload, 0, 9));
        Outcome outcome;
        char reply[CConfigProtocol::kReplyCapacity] = {};
        int length = 0;
        outcome.output = CaptureOutput([&] {
            m_protocol->UnpackageThrough(reinterpret_cast<char*>(frame.data()), static_cast<int>(frame.size()), reply,
                                         length, 1);
        });
        outcome.reply.assign(reply, reply + length);
        return outcome;
    }

    // The waiting MAC command due at `due`, taken as the polling thread
    // takes it 100 ms before; false when none is due then.
    static bool TakeMacDueAt(uint64_t due, MacCMDAttribute& out)
    {
        g_pollNow = due - 100;
        return CSlistNode::PollingMacCMDLinkNode(200, &out) == 1 && out.m_timeStamp == due;
    }

    // The data waiting for this tag's receive window, when the window opens.
    static bool TakeDataForWindow(const Bytes& address, uint8_t module, uint32_t counter, RxDataAttribute& out)
    {
        RegAttribute window;
        window.m_timeStamp = g_pollNow + 150;
        std::copy(address.begin(), address.end(), window.m_mac);
        window.m_frameCounter = counter;
        window.m_module = module;
        CSlistNode::InsertRxLinkNode(&window);
        RegAttribute taken;
        return CSlistNode::PollingRxLinkNode(200, &taken) == 1 && CSlistNode::PollingRxDataLinkNode(&taken, &out) == 1;
    }

    static bool NothingHeld()
    {
        return CSlistNode::CountMacCMDLinkNode() == 0 && CSlistNode::CountRxDataLinkNode() == 0;
    }
};

const Bytes kTag = {0xD1, 0xD2, 0xD3, 0xD4};

TEST_F(TagDownlinkTest, DataWaitsForTheTagOrGoesToTheModuleAtOnce)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        bool polling;
        bool held;
        bool slave;
    };
    const Case cases[] = {
        {"kind 2, polling", DataPayload(0, 2, 0x0D, kTag), true, true, false},
        {"kind 4, polling, slave by any non-zero byte", DataPayload(5, 4, 0x0D, kTag), true, true, true},
        {"kind 2, no polling thread", DataPayload(0, 2, 0x0D, kTag), false, false, false},
        {"kind 3", DataPayload(0, 3, 0x0D, kTag), true, false, false},
        {"kind 3, slave", DataPayload(1, 3, 0x0D, kTag), true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKyvLoraApi::GetInstance()->m_using_polling_thread_flag = c.polling ? 1 : 0;
        const Outcome outcome = Dispatch(0x62, c.payload);
        EXPECT_TRUE(outcome.reply.empty());
        // Frame: 67 A1, h - 19, the bytes from offset 23, the sum.
        const Bytes frame = ModuleFrame(0xA1, Bytes(c.payload.begin() + 1, c.payload.end()));
        EXPECT_EQ(frame[2], c.payload.size() + 22 - 19);
        if (c.held)
        {
            EXPECT_TRUE(TakeRecords(false).empty());
            RxDataAttribute data;
            // The counter is the low three bits of byte 28 (0x0D -> 5).
            ASSERT_TRUE(TakeDataForWindow(kTag, c.slave ? 1 : 0, 5, data));
            EXPECT_EQ(Bytes(data.m_payload, data.m_payload + data.m_payloadLen), frame);
        }
        else
        {
            EXPECT_TRUE(NothingHeld());
            const std::vector<QueuedRecord> records = TakeRecords(c.slave);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].kind, RECORD_DOWNLINK);
            EXPECT_EQ(c.slave ? records[0].slave : records[0].master, std::vector<Bytes>{frame});
            EXPECT_THAT(outcome.output, HasSubstr(std::string("<DEBUG>\t<Configurator>\t") +
                                                  (c.slave ? "Through " : "") + "Push back receive KYV-Lora datas:" +
                                                  kyvsim::Hex(frame)));
        }
    }
}

TEST_F(TagDownlinkTest, DataThatCannotBeCarriedWholeIsRefused)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        bool taken;
    };
    // A waiting frame fills a node's 83 bytes at most (h = 102); one sent
    // at once its length byte's 255 (h = 274).
    const Case cases[] = {
        {"held, 83-byte frame", DataPayload(0, 2, 1, kTag, 83 - 4 - 14), true},
        {"held, 84-byte frame", DataPayload(0, 2, 1, kTag, 84 - 4 - 14), false},
        {"held, no tag address", Bytes{0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
        {"at once, 255-byte frame", DataPayload(0, 3, 1, kTag, 255 - 4 - 14), true},
        {"at once, 256-byte frame", DataPayload(0, 3, 1, kTag, 256 - 4 - 14), false},
        {"no kind byte", Bytes{0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Dispatch(0x62, c.payload);
        const bool taken = !NothingHeld() || !TakeRecords(false).empty();
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(outcome.output.find("<ERROR>\t<Configurator>\tAck Terminal") == std::string::npos, c.taken)
            << outcome.output;
        CSlistNode::InitLinkNode();
    }
}

TEST_F(TagDownlinkTest, DirectCommandsAndReceiveWindowCommands)
{
    // L = 23: a 25-byte frame 67 A2 19 ... S, queued at once.
    MacFields direct;
    direct.length = 23;
    Bytes payload = MacPayload(direct);
    Outcome outcome = Dispatch(0x63, payload);
    std::vector<QueuedRecord> records = TakeRecords(false);
    ASSERT_EQ(records.size(), 1u);
    const Bytes frame = ModuleFrame(0xA2, Command(payload, 23));
    ASSERT_EQ(frame.size(), 25u);
    EXPECT_EQ(frame[2], 0x19);
    EXPECT_EQ(records[0].kind, RECORD_DOWNLINK);
    EXPECT_EQ(records[0].master, std::vector<Bytes>{frame});
    EXPECT_THAT(outcome.output,
                HasSubstr("<DEBUG>\t<Configurator>\tPush back receive Directly Download Mac datas:" + kyvsim::Hex(frame)));
    ASSERT_EQ(outcome.reply.size(), 22u);
    Reply reply;
    std::string error;
    ASSERT_TRUE(DecodeReply(Decode(outcome.reply), reply, error)) << error;
    EXPECT_EQ(reply.code, 0x63);
    EXPECT_TRUE(reply.result.empty());

    // RxDelay with ack bits 1 goes at once (slave); with bits 2 it waits for
    // the window of the tag and counter of bytes 40-43 and 34-35.
    MacFields window;
    window.type = 3;
    window.module = 1;
    window.ackBits = 1;
    outcome = Dispatch(0x63, MacPayload(window));
    EXPECT_EQ(TakeRecords(true).size(), 1u);
    EXPECT_THAT(outcome.output, HasSubstr("Slave Push back receive Directly Download Mac datas:"));
    window.ackBits = 2;
    payload = MacPayload(window);
    outcome = Dispatch(0x63, payload);
    EXPECT_TRUE(TakeRecords(true).empty());
    EXPECT_THAT(outcome.output,
                HasSubstr("<INFO>\t<Configurator>\t In Slave RxDelay Mac ReceiveTimeStamp(CurrentTimeStamp) = " +
                          std::to_string(kFront) + "\n"));
    EXPECT_EQ(outcome.reply.size(), 22u);
    RxDataAttribute data;
    ASSERT_TRUE(TakeDataForWindow(window.address, 1, 0x0102, data));
    EXPECT_EQ(Bytes(data.m_payload, data.m_payload + data.m_payloadLen), ModuleFrame(0xA2, Command(payload, 23)));

    // Type 7 for the slave: its line and nothing else.
    MacFields unknown;
    unknown.type = 7;
    unknown.module = 1;
    outcome = Dispatch(0x63, MacPayload(unknown));
    EXPECT_TRUE(outcome.reply.empty());
    EXPECT_TRUE(TakeRecords(true).empty());
    EXPECT_THAT(outcome.output, HasSubstr("<DEBUG>\t<Configurator>\tSlave In Mac Command Uknow ping_slot_type = 7\n"));
}

// Each ping-slot class lands at its slot plus the beacon offset (300 ms) on
// the fixed clock; only the master takes the interval's first private slot
// however near.
TEST_F(TagDownlinkTest, PingSlotCommandsAreDueAtTheirSlot)
{
    struct Case
    {
        const char* name;
        MacFields fields;
        uint64_t sinceFront;
        uint64_t slot; // from kFront
        const char* line;
    };
    auto fields = [](uint8_t type, uint8_t module, uint8_t privatePeriod, uint8_t publicPeriod) {
        MacFields f;
        f.type = type;
        f.module = module;
        f.privatePeriod = privatePeriod;
        f.publicPeriod = publicPeriod;
        return f;
    };
    const Case cases[] = {
        {"public: 4000 is within 200 ms", fields(1, 0, 0, 2), 3900, 6000,
         " In Master Public PingSlot FrontBeaconTime = "},
        {"public: none left", fields(1, 1, 0, 2), 9900, 12000,
         " In Slave Public PingSlot NextPublicPingSlotPeriod go to next Beacon Interval !"},
        {"private, master before the first slot", fields(0, 0, 2, 0), 900, 1000,
         " In Master Private PingSlot Mac = C1C2C3C4\tFrontBeaconTime = "},
        {"private, slave before the first slot", fields(0, 1, 2, 0), 900, 3000,
         " In Slave Private PingSlot FrontBeaconTime = "},
        {"private acknowledged, next slot", fields(5, 0, 2, 0), 1500, 3000,
         " In Master Private PingSlot Need Ack FrontBeaconTime = "},
        {"private: none left", fields(0, 1, 3, 0), 9900, 11000,
         " In Slave Private PingSlot NextPrivatePingSlotPeriod go to next Beacon Interval !"},
        {"private period 0, master before the slot", fields(0, 0, 0, 0), 500, 1000, "\tPrivate_Ping_Slot_Period = 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_now = kFront + c.sinceFront;
        const Bytes payload = MacPayload(c.fields);
        const Outcome outcome = Dispatch(0x63, payload);
        EXPECT_THAT(outcome.output, HasSubstr(c.line));
        EXPECT_THAT(outcome.output, HasSubstr("\tMacCMDdata.TimeStamp = " + std::to_string(kFront + c.slot + kOffsetMs)));
        EXPECT_TRUE(TakeRecords(c.fields.module != 0).empty());
        MacCMDAttribute command;
        ASSERT_TRUE(TakeMacDueAt(kFront + c.slot + kOffsetMs, command));
        EXPECT_EQ(command.m_module, c.fields.module);
        EXPECT_EQ(Bytes(command.m_payload, command.m_payload + command.m_payloadLen),
                  ModuleFrame(0xA2, Command(payload, c.fields.length)));
        EXPECT_EQ(outcome.reply.size(), 22u);
    }
}

// A zero period leaves no slot: the command is due at the offset alone,
// already passed, and the servers get the expiry acknowledgement (result 2).
TEST_F(TagDownlinkTest, CommandWithoutSlotIsDueAtOnceAndExpires)
{
    MacFields f;
    f.type = 0;
    f.module = 1;
    f.privatePeriod = 0;
    g_now = kFront + 500;
    Dispatch(0x63, MacPayload(f));
    MacCMDAttribute command;
    g_pollNow = kFront + 500;
    ASSERT_EQ(CSlistNode::PollingMacCMDLinkNode(200, &command), -1);
    EXPECT_EQ(command.m_timeStamp, kOffsetMs);
    TakeSendQueue();
    CaptureOutput([&] {
        EXPECT_EQ(m_protocol->TxDownLinkDatasAck(command.m_payload, static_cast<int>(command.m_payloadLen), 2, 1), 0);
    });
    const std::vector<Bytes> sent = TakeSendQueue();
    ASSERT_EQ(sent.size(), 1u);
    DownlinkAck ack;
    std::string error;
    ASSERT_TRUE(DecodeDownlinkAck(Decode(sent[0]), ack, error)) << error;
    EXPECT_EQ(ack.result, 2);
}

// The MAC form's answer of types 5 and 6: the result byte and the command's
// tail from offset 31 (L + 23 bytes); refusals answer result 1.
TEST_F(TagDownlinkTest, AcknowledgedTypesAnswerTheirResultInTheMacForm)
{
    UseMacForm();
    struct Case
    {
        const char* name;
        uint8_t type;
        int length;
        int beaconInterval;
        size_t extra; // packet bytes after the command
        size_t replySize;
        uint8_t result;
        bool taken;
    };
    const Case cases[] = {
        {"type 5, L = 30", 5, 30, kIntervalSeconds, 0, 53, 0, true},
        {"type 6, L = 8", 6, 8, kIntervalSeconds, 0, 31, 0, true},
        {"type 6, L = 7: no tail to echo", 6, 7, kIntervalSeconds, 0, 31, 1, false},
        {"type 5, L = 1", 5, 1, kIntervalSeconds, 8, 31, 1, false},
        {"type 5, L past the packet", 5, 12, kIntervalSeconds, 0, 31, 1, false},
        {"type 5, L = 82: an 84-byte frame", 5, 82, kIntervalSeconds, 0, 105, 1, false},
        {"type 5, no beacon interval", 5, 30, 0, 0, 53, 1, false},
        {"type 2, L = 1: no result byte", 2, 1, kIntervalSeconds, 8, 30, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CaptureOutput([&] {
            CParametersConfig::GetInstance()->SetKyvLoraBeaconInterval(static_cast<signed char>(c.beaconInterval), 0);
        });
        MacFields f;
        f.type = c.type;
        f.length = c.length;
        f.extra = c.extra;
        Bytes payload = MacPayload(f);
        if (std::string(c.name) == "type 5, L past the packet")
        {
            payload.resize(payload.size() - 1);
        }
        const Outcome outcome = Dispatch(0x63, payload);
        ASSERT_EQ(outcome.reply.size(), c.replySize);
        Reply reply;
        std::string error;
        ASSERT_TRUE(DecodeReply(Decode(outcome.reply), reply, error)) << error;
        if (c.type == 5 || c.type == 6)
        {
            ASSERT_FALSE(reply.result.empty());
            EXPECT_EQ(reply.result[0], c.result);
            EXPECT_EQ(reply.result.size(), c.replySize - 30);
            if (c.length >= 8 && payload.size() >= static_cast<size_t>(1 + c.length))
            {
                // Frame bytes 31 to 22 + L.
                EXPECT_EQ(Bytes(reply.result.begin() + 1, reply.result.end()),
                          Bytes(payload.begin() + 9, payload.begin() + 1 + c.length));
            }
        }
        const bool taken = !NothingHeld() || !TakeRecords(false).empty();
        EXPECT_EQ(taken, c.taken);
        CSlistNode::InitLinkNode();
    }
}

// A slave module that is not served is sent nothing: no downlink is queued
// or held for it, each is refused with one warning line, and an
// acknowledged MAC command answers "refused".
TEST_F(TagDownlinkTest, SlaveNotServedTakesNoDownlink)
{
    ServeSlave(false);
    UseMacForm();
    auto mac = [](uint8_t type, uint8_t ackBits) {
        MacFields f;
        f.module = 1;
        f.type = type;
        f.ackBits = ackBits;
        return MacPayload(f);
    };
    struct Case
    {
        const char* name;
        uint8_t code;
        Bytes payload;
        bool answered; // the MAC form's result byte
    };
    const Case cases[] = {
        {"data at once", 0x62, DataPayload(1, 3, 1, kTag), false},
        {"data for the window", 0x62, DataPayload(1, 2, 1, kTag), false},
        {"MAC command at once, acknowledged", 0x63, mac(6, 2), true},
        {"MAC command at its slot, acknowledged", 0x63, mac(5, 2), true},
        {"MAC command for the window", 0x63, mac(3, 2), false},
    };
    const std::string warning = "<WARN>\t<Configurator>\tSlave module not served: record of kind 56 dropped\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Dispatch(c.code, c.payload);
        EXPECT_TRUE(TakeRecords(true).empty());
        EXPECT_TRUE(NothingHeld());
        const size_t first = outcome.output.find(warning);
        EXPECT_NE(first, std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find(warning, first + 1), std::string::npos);
        EXPECT_TRUE(TakeSendQueue(true).empty());
        if (c.answered)
        {
            Reply reply;
            std::string error;
            ASSERT_TRUE(DecodeReply(Decode(outcome.reply), reply, error)) << error;
            ASSERT_FALSE(reply.result.empty());
            EXPECT_EQ(reply.result[0], 1);
        }
    }
    // The master is served as before.
    Dispatch(0x62, DataPayload(0, 3, 1, kTag));
    EXPECT_EQ(TakeRecords(false).size(), 1u);
}

TEST_F(TagDownlinkTest, FullListRefusesTheNodeAndTypeFiveSaysSo)
{
    UseMacForm();
    MacCMDAttribute filler;
    filler.m_timeStamp = kFront + 60000;
    filler.m_payloadLen = 4;
    while (CSlistNode::InsertMacCMDLinkNode(&filler) == 1)
    {
    }
    MacFields f;
    f.type = 5;
    f.length = 8;
    const Outcome outcome = Dispatch(0x63, MacPayload(f));
    ASSERT_EQ(outcome.reply.size(), 31u);
    EXPECT_EQ(outcome.reply[30], 1);
}

// The road from a server: the framed peer's 0x63 reaches the receive thread,
// the reply comes back on its connection, and the command waits for its slot.
TEST_F(FramedServiceTest, ServerDownlinkRequestsWaitInTheNodeLists)
{
    CSlistNode::InitLinkNode();
    g_now = kFront + 3900;
    CConfigProtocol::SetDownlinkClock(FixedNow);
    CSlistNode::SetClock(PollNow);
    CaptureOutput([] { CParametersConfig::GetInstance()->SetKyvLoraBeaconInterval(kIntervalSeconds, 0); });
    ASSERT_EQ(OpenWithKey(CSocketTcp::kOuterKey), 0);
    ASSERT_EQ(OpenWithKey(CSocketTcp::kDataKey), 0);
    m_output += CaptureOutput([&] {
        StartReceiving();
        MacFields f;
        f.type = 1;
        ASSERT_TRUE(Server(1).SendRequest(0x63, MacPayload(f)));
        ASSERT_TRUE(Server(1).WaitForCode(0x63, kDirectionResponse, 10000));
        ASSERT_TRUE(Server(3).SendRequest(0x62, DataPayload(0, 2, 3, kTag)));
        for (int i = 0; i < 500 && CSlistNode::CountRxDataLinkNode() == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        StopReceiving();
    });
    MacCMDAttribute command;
    const uint64_t offset = static_cast<uint64_t>(CParametersConfig::GetInstance()->GetKyvLoraBeaconTimeOffset(0));
    // Not yet within the 200 ms the polling thread looks ahead; then due.
    g_pollNow = kFront + 6000 + offset - 250;
    EXPECT_EQ(CSlistNode::PollingMacCMDLinkNode(200, &command), 0) << m_output;
    g_pollNow = kFront + 6000 + offset - 100;
    ASSERT_EQ(CSlistNode::PollingMacCMDLinkNode(200, &command), 1) << m_output;
    EXPECT_EQ(command.m_timeStamp, kFront + 6000 + offset);
    RxDataAttribute data;
    RegAttribute window;
    window.m_timeStamp = kFront + 100;
    std::copy(kTag.begin(), kTag.end(), window.m_mac);
    window.m_frameCounter = 3;
    CSlistNode::InsertRxLinkNode(&window);
    g_pollNow = kFront;
    RegAttribute taken;
    ASSERT_EQ(CSlistNode::PollingRxLinkNode(200, &taken), 1);
    ASSERT_EQ(CSlistNode::PollingRxDataLinkNode(&taken, &data), 1);
    EXPECT_EQ(data.m_payload[0], 0x67);
    EXPECT_EQ(data.m_payload[1], 0xA1);
    CConfigProtocol::SetDownlinkClock(nullptr);
    CSlistNode::SetClock(nullptr);
    CSlistNode::ClearAllLinkNode();
}

} // namespace
} // namespace kyvtest
