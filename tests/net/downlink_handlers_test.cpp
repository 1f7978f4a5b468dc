// Downlink data (0x62) and MAC commands (0x63) for tags: frames queued at
// once, held in the node lists, or refused when the packet cannot hold them.
#include "net/server_fixture.h"

#include "data_container/slist_node.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <memory>
#include <numeric>

using kyvsim::Bytes;
using kyvsim::MakeServerPacket;

namespace {

// A beacon boundary on the synchronised clock (a multiple of 10 s).
constexpr uint64_t kFront = 1700000000000ull;
// The node lists read time through ListClock once SetClock is given it, so tests can set it to any
// instant.
uint64_t g_listClock = kFront;
uint64_t ListClock() { return g_listClock; }

// Builds a module frame: 0x67, code, total length (carried bytes + 4: three header bytes and the
// sum), the carried bytes, then the low byte of their sum; three carried bytes give length 7.
Bytes ModuleFrame(uint8_t code, const Bytes& carried)
{
    Bytes frame = {0x67, code, static_cast<uint8_t>(carried.size() + 4)};
    frame.insert(frame.end(), carried.begin(), carried.end());
    frame.push_back(static_cast<uint8_t>(std::accumulate(frame.begin(), frame.end(), 0u)));
    return frame;
}

// A MAC command of block length L: index 1 type, 2..3 private slot, 4 private
// period, 5 public period, 9..10 counter, 15..18 address, 20 class.
Bytes MacCommand(size_t blockLength, uint8_t type, uint8_t classType = 0)
{
    // The block length byte counts the command plus two bytes, so L gives L - 2 command bytes;
    // filling with 0x30 + i keeps every position distinct.
    Bytes command(blockLength - 2);
    for (size_t i = 0; i < command.size(); ++i)
    {
        command[i] = static_cast<uint8_t>(0x30 + i);
    }
    // Index 0 keeps its fill byte; the private slot is 0x0014, and both periods are 2.
    const uint8_t fields[6] = {command[0], type, 0, 20 /* 1000 ms */, 2, 2};
    // Copies only as many fields as fit, so a short command such as L = 7 (5 bytes) loses its
    // public period.
    std::copy(fields, fields + std::min<size_t>(6, command.size()), command.begin());
    // The class byte exists only when L > 22; L = 22 leaves 20 bytes and no index 20.
    if (command.size() > 20)
    {
        command[20] = classType;
    }
    return command;
}

// 0xEE, module number, then a length byte equal to the command size + 2.
Bytes MacPayload(uint8_t module, const Bytes& command)
{
    Bytes payload = {0xEE, module, static_cast<uint8_t>(command.size() + 2)};
    payload.insert(payload.end(), command.begin(), command.end());
    return payload;
}

class DownlinkTest : public kyvtest::ServerProtocolTest
{
protected:
    // The synchronised clock and the list clock both stand 5100 ms past a beacon front; both
    // modules get a 10 s interval with a zero offset.
    void SetUp() override
    {
        ServerProtocolTest::SetUp();
        CSlistNode::InitLinkNode();
        CSlistNode::SetClock(&ListClock);
        CSyncTimer::GetInstance()->SetTimeStamp(kFront + 5100);
        g_listClock = kFront + 5100;
        CParametersConfig* config = CParametersConfig::GetInstance();
        for (unsigned char module : {0, 1})
        {
            config->SetKyvLoraBeaconInterval(10, module);
            const unsigned char offset[2] = {0, 0};
            config->SetKyvLoraBeaconTimeOffset(offset, module);
        }
    }
    void TearDown() override
    {
        // The clock is detached before the lists are reset, so nothing later reads this file's
        // clock.
        CSlistNode::SetClock(nullptr);
        CSlistNode::InitLinkNode();
    }

    int Send(uint8_t code, const Bytes& payload, uint8_t kind = 0)
    {
        return Receive(MakeServerPacket(code, kind, payload, 0));
    }

    // Frames queued for the module, oldest first.
    static std::vector<Bytes> Queued(bool master)
    {
        std::vector<Bytes> frames;
        CControlParas* paras = nullptr;
        CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
        while ((master ? queue->GetFrontRecvKyvLora(paras) : queue->GetFrontRecvKyvLoraThrough(paras)) == 0)
        {
            std::unique_ptr<CControlParas> owned(paras);
            EXPECT_EQ(owned->m_type, 56);
            for (const CControlParas::Frame& frame : master ? owned->m_masterFrames : owned->m_slaveFrames)
            {
                frames.push_back(frame);
            }
            EXPECT_TRUE((master ? owned->m_slaveFrames : owned->m_masterFrames).empty());
        }
        return frames;
    }
};

} // namespace

// Each case gives the time since the beacon front; the expected slot is counted from kFront, 0
// means no slot, and nextBeacon is set when the slot lies in the next interval, e.g. 9900 gives
// 10000 + 2000.
TEST(PingSlotTime, SlotsOnTheBeaconTimeline)
{
    using Slot = NetProtocol15_1_43::PingSlot;
    const uint64_t interval = 10000;
    struct Case
    {
        const char* name;
        Slot slot;
        uint64_t sinceFront;
        uint64_t expected; // from kFront; 0 stays 0
        bool zero;
        bool nextBeacon;
    } cases[] = {
        {"public, 4000 too close", {1, 0, 0, 2}, 5100, 6000, false, false},
        {"public, none left", {1, 0, 0, 2}, 9900, 10000 + 2000, false, true},
        {"public period 0", {1, 0, 0, 0}, 5100, 0, true, false},
        {"private, back to the first slot", {0, 20, 2, 0}, 900, 1000, false, false},
        {"private, next slot", {5, 20, 2, 0}, 1500, 3000, false, false},
        {"private, last slot of the interval", {0, 20, 2, 0}, 9900, 11000, false, false},
        {"private, none left", {0, 20, 3, 0}, 9900, 10000 + 1000, false, true},
        {"private period 0 after the slot", {0, 20, 0, 0}, 1500, 0, true, false},
        {"private period 0 before the slot", {0, 20, 0, 0}, 500, 1000, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool next = false;
        // The interval is 10000 ms, matching the 10 s beacon interval.
        const uint64_t time = NetProtocol15_1_43::PingSlotTime(c.slot, kFront + c.sinceFront, interval, &next);
        EXPECT_EQ(time, c.zero ? 0 : kFront + c.expected);
        EXPECT_EQ(next, c.nextBeacon);
    }
}

TEST_F(DownlinkTest, DataQueuedAtOnceOrHeldForTheWindow)
{
    // Kind 1 for the slave: straight to its queue, no reply.
    Bytes immediate = {0x01, 0x01, 0xAA, 0xBB};
    EXPECT_EQ(Send(0x62, immediate), 0);
    // The slave's frame is code 0xA1 carrying the payload after its module byte.
    EXPECT_EQ(Queued(false), std::vector<Bytes>{ModuleFrame(0xA1, Bytes(immediate.begin() + 1, immediate.end()))});
    EXPECT_TRUE(Queued(true).empty());

    // Kind 2 for the master: held with the tag's address and counter bits 0-2.
    Bytes held(20, 0x00);
    held[1] = 0x02;
    // 0xFD's low three bits are 101, so the held entry's counter is 5, which the window below must
    // match.
    held[6] = 0xFD;
    const uint8_t address[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    std::copy(address, address + 4, held.begin() + 11);
    EXPECT_EQ(Send(0x62, held), 0);
    EXPECT_TRUE(Queued(true).empty());
    EXPECT_EQ(CSlistNode::CountRxDataLinkNode(), 1);
    RegAttribute window;
    std::copy(address, address + 4, window.m_mac);
    window.m_module = 0;
    window.m_frameCounter = 5;
    RxDataAttribute data;
    // The poll matches the window by address, module 0 and counter 5, and hands back the stored
    // module frame.
    ASSERT_EQ(CSlistNode::PollingRxDataLinkNode(&window, &data), 1);
    EXPECT_EQ(Bytes(data.m_payload, data.m_payload + data.m_payloadLen),
              ModuleFrame(0xA1, Bytes(held.begin() + 1, held.end())));
    // Held data is stored silently: no packet goes back to the server.
    EXPECT_TRUE(Sent().empty());
}

// A server that sends downlinks for ever more tags and slots grows nothing
// without bound: each node list stops at its bound, nothing else is kept.
TEST_F(DownlinkTest, HeldDownlinksStayBoundedOverManyDistinctPackets)
{
    // The lists hold kNodeBound + 1 nodes each; three times that many distinct packets overfill
    // both.
    const int bound = CSlistNode::kNodeBound + 1;
    for (int i = 0; i < 3 * bound; ++i)
    {
        Bytes held(20, 0x00);
        held[1] = 0x02;
        held[6] = static_cast<uint8_t>(i);
        held[11] = static_cast<uint8_t>(i >> 8);
        held[12] = static_cast<uint8_t>(i);
        EXPECT_EQ(Send(0x62, held), 0);
        Bytes command = MacCommand(12, 0);
        // Slots cycle over 200 values and the module alternates, so MAC commands also differ from
        // packet to packet.
        command[2] = static_cast<uint8_t>(i % 200);
        EXPECT_EQ(Send(0x63, MacPayload(static_cast<uint8_t>(i & 1), command)), 0);
    }
    EXPECT_EQ(CSlistNode::CountRxDataLinkNode(), bound);
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), bound);
    EXPECT_TRUE(Queued(true).empty());
    EXPECT_TRUE(Queued(false).empty());
}

// Lengths the packet cannot back, or frames a node cannot hold with the time
// the scheduler appends, are refused; the largest fitting ones pass.
TEST_F(DownlinkTest, DataLengthsAgainstPacketAndNode)
{
    // A queued frame of 252 payload bytes is 251 + 4 = 255 bytes, the largest its one-byte length
    // can hold; 253 would need 256.
    struct Case
    {
        const char* name;
        size_t payload;
        uint8_t kind;
        bool taken;
    } cases[] = {
        {"module byte only", 1, 1, false},      {"held, no address", 14, 2, false},
        {"held, smallest", 15, 4, true},         {"held, largest", 74, 2, true},
        {"held, one too many", 75, 2, false},    {"queued, largest", 252, 1, true},
        {"queued, one too many", 253, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes payload(c.payload, 0x11);
        payload[0] = 0;
        if (c.payload > 1)
        {
            // Kind sits at index 1; held kinds need 15 bytes so that the address at 11..14 is
            // present, and kind 4 is held like kind 2.
            payload[1] = c.kind;
        }
        EXPECT_EQ(Send(0x62, payload), 0);
        // A frame counts as taken whether it went to the queue or to a node, so each case expects
        // exactly one or none.
        const size_t stored = Queued(true).size() + static_cast<size_t>(CSlistNode::CountRxDataLinkNode());
        EXPECT_EQ(stored, c.taken ? 1u : 0u);
        // The lists are cleared between cases so that one case's node does not count in the next.
        CSlistNode::InitLinkNode();
    }
}

TEST_F(DownlinkTest, MacCommandsByPingSlotType)
{
    // 30 bytes leave room for the class byte, so type 3 can be checked with class 0 and class 1.
    const size_t L = 30;
    struct Case
    {
        const char* name;
        uint8_t type;
        uint8_t classType;
        // Types 0, 1 and 5 go to the MAC list, 2, 4 and 6 straight to the slave, 3 to the data
        // list unless its class is 1, and type 7 gets no reply.
        bool queued, mac, rxData, replied;
    } cases[] = {
        {"private slot", 0, 0, false, true, false, true},   {"public slot", 1, 0, false, true, false, true},
        {"direct", 2, 0, true, false, false, true},         {"receive window", 3, 0, false, false, true, true},
        {"receive window class 1", 3, 1, true, false, false, true}, {"direct 4", 4, 0, true, false, false, true},
        {"private with ack", 5, 0, false, true, false, true}, {"direct with ack", 6, 0, true, false, false, true},
        {"unknown type", 7, 0, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes command = MacCommand(L, c.type, c.classType);
        EXPECT_EQ(Send(0x63, MacPayload(1, command)), 0);
        const std::vector<Bytes> queued = Queued(false);
        EXPECT_EQ(queued, c.queued ? std::vector<Bytes>{ModuleFrame(0xA2, command)} : std::vector<Bytes>{});
        EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), c.mac ? 1 : 0);
        EXPECT_EQ(CSlistNode::CountRxDataLinkNode(), c.rxData ? 1 : 0);
        const std::vector<kyvtest::SentPacket> sent = Sent();
        EXPECT_EQ(sent.size(), c.replied ? 1u : 0u);
        CSlistNode::InitLinkNode();
    }
}

TEST_F(DownlinkTest, PublicSlotStoredWithBeaconOffsetAndLongReplyOfType5)
{
    // The existing comment reads 0x012C as 300 ms, so the stored time is the public slot at 6000
    // plus 300.
    const unsigned char offset[2] = {0x01, 0x2C}; // 300 ms
    CParametersConfig::GetInstance()->SetKyvLoraBeaconTimeOffset(offset, 0);
    const Bytes publicCommand = MacCommand(12, 1);
    EXPECT_EQ(Send(0x63, MacPayload(0, publicCommand)), 0);
    MacCMDAttribute record;
    ASSERT_EQ(CSlistNode::PollingMacCMDLinkNode(2000, &record), 1);
    EXPECT_EQ(record.m_timeStamp, kFront + 6000 + 300);
    EXPECT_EQ(record.m_module, 0);
    EXPECT_EQ(Bytes(record.m_payload, record.m_payload + record.m_payloadLen), ModuleFrame(0xA2, publicCommand));
    // Drops the reply to the type-1 command, so DecodeOnly below sees only the type-5 reply.
    Sent();

    const Bytes command = MacCommand(12, 5);
    EXPECT_EQ(Send(0x63, MacPayload(0, command)), 0);
    kyvsim::Packet reply = DecodeOnly();
    EXPECT_EQ(reply.code, 0x63);
    EXPECT_EQ(reply.kind, 1);
    Bytes expected = {0x00};
    // With L = 12 the command has 10 bytes, so the reply carries status 0 and bytes 6 to 9.
    expected.insert(expected.end(), command.begin() + 6, command.end()); // command bytes 6 .. L-3
    EXPECT_EQ(reply.payload, expected);
}

TEST_F(DownlinkTest, Type5ReportsARefusedStore)
{
    const Bytes command = MacCommand(12, 5);
    // A full list.
    MacCMDAttribute filler;
    filler.m_payloadLen = 10;
    // Inserts until the list refuses, so the next store must fail.
    while (CSlistNode::InsertMacCMDLinkNode(&filler) == 1)
    {
    }
    EXPECT_EQ(Send(0x63, MacPayload(0, command)), 0);
    EXPECT_EQ(DecodeOnly().payload.at(0), 1);

    // A beacon interval of 0 has no timeline: not stored, reported.
    CSlistNode::InitLinkNode();
    // With a beacon interval of 0, type 5 is neither stored nor silently dropped: status 1 comes
    // back.
    CParametersConfig::GetInstance()->SetKyvLoraBeaconInterval(0, 0);
    EXPECT_EQ(Send(0x63, MacPayload(0, command)), 0);
    EXPECT_EQ(DecodeOnly().payload.at(0), 1);
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 0);

    // The short header carries no status.
    UseVersion(kShortVersion);
    EXPECT_EQ(Send(0x63, MacPayload(0, command)), 0);
    const std::vector<kyvtest::SentPacket> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The short header's reply is 22 bytes in all and has no status byte.
    EXPECT_EQ(sent[0].bytes.size(), 22u);
}

TEST_F(DownlinkTest, MacBlocksOutsideThePacketOrTooShortAreRefused)
{
    struct Case
    {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"no length byte", {0xEE, 0x00}},
        {"block past the packet", [] {
             Bytes p = MacPayload(0, MacCommand(12, 2));
             p[2] = 40;
             return p;
         }()},
        {"slot type without its fields", MacPayload(0, MacCommand(7, 0))},
        {"window without its class byte", MacPayload(0, MacCommand(22, 3))},
        {"held command too long for a node", MacPayload(0, MacCommand(76, 0))},
        {"type byte missing", {0xEE, 0x00, 0x03, 0x10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(0x63, c.payload), 0);
        EXPECT_TRUE(Sent().empty());
        EXPECT_TRUE(Queued(true).empty());
        EXPECT_EQ(CSlistNode::CountMacCMDLinkNode() + CSlistNode::CountRxDataLinkNode(), 0);
    }
    // The longest held command fits with its time.
    EXPECT_EQ(Send(0x63, MacPayload(0, MacCommand(75, 0))), 0);
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 1);
}

TEST_F(DownlinkTest, WrongKindOrVersionIsRefusedUnanswered)
{
    // Kind 1 on either code returns 2 without a reply.
    EXPECT_EQ(Send(0x63, MacPayload(0, MacCommand(12, 6)), 1), 2);
    EXPECT_EQ(Send(0x62, {0, 1, 2}, 1), 2);
    kyvsim::Packet packet = MakeServerPacket(0x63, 0, MacPayload(0, MacCommand(12, 6)), 0);
    // A packet version of 2 returns 1; neither refusal queues a frame or sends a reply.
    packet.version = 2;
    EXPECT_EQ(Receive(packet), 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Queued(true).empty());
}
