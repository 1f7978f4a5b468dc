// Configuration commands for the radio modules (0x53 to 0x57, 0x61) from the
// test server: the records each queues for the master or the slave, frame
// by frame, and the immediate reply; short or bad payloads queue nothing.
#include "net/server_fixture.h"

#include <sstream>

using kyvsim::Bytes;

namespace {

// One record taken off a module's command queue.
struct Queued
{
    // The record's m_type, which for these commands is 57 to 63 depending on the command.
    int kind = 0;
    std::vector<std::string> frames;
    // Compares kind and frames in queue order, so the expected vectors must list frames exactly in
    // the order the gateway queued them.
    bool operator==(const Queued& other) const { return kind == other.kind && frames == other.frames; }
};

// Lets gtest print a mismatched record, as in "kind 60: FF78057D FFFFFF".
std::ostream& operator<<(std::ostream& out, const Queued& record)
{
    out << "kind " << record.kind << ":";
    for (const std::string& frame : record.frames)
    {
        out << " " << frame;
    }
    return out;
}

// The test's own module frame: FF, command, values, sum of all after FF.
std::string Param(uint8_t command, const Bytes& values)
{
    // Example: Param(0x78, {0x05}) gives FF 78 05, then the sum 0x78 + 0x05 = 0x7D, so "FF78057D".
    // That is the base station status frame the cases expect.
    Bytes frame = {0xFF, command};
    frame.insert(frame.end(), values.begin(), values.end());
    uint8_t sum = 0;
    // The sum starts at index 1, so the leading FF is never added in.
    for (size_t i = 1; i < frame.size(); ++i)
    {
        // The cast wraps the sum modulo 256, so long frames such as the 24-value 0x64 frames still
        // end in one byte.
        sum = static_cast<uint8_t>(sum + frame[i]);
    }
    frame.push_back(sum);
    return kyvsim::Hex(frame);
}

// A literal frame with no command or sum, compared as text; it closes most expected records.
const std::string kSave = "FFFFFF";

// Only the module and the mask are set; every item field keeps the default of
// kyvsim::WirelessBlock until a test assigns it.
kyvsim::WirelessBlock Block(uint8_t module, uint32_t mask)
{
    kyvsim::WirelessBlock block;
    block.module = module;
    block.mask = mask;
    return block;
}

// One command code and payload, with the records it must leave on the master and slave queues.
struct CommandCase
{
    const char* name;
    uint8_t code;
    Bytes payload;
    std::vector<Queued> master;
    std::vector<Queued> slave;
};

class RadioConfigTest : public kyvtest::ServerProtocolTest
{
protected:
    // Module versions: hardware byte 1 = version[0], software byte 4 = version[4].
    static constexpr unsigned char kGpsPlain[6] = {0x41, 0x53, 21, 1, 0x00, 0x00};
    // Differs from kGpsPlain only in byte 0. The wireless tests use it where the bit 23 extended
    // items are parsed.
    static constexpr unsigned char kGpsExtended[6] = {0x45, 0x53, 21, 1, 0x00, 0x00};
    // Differs from kGpsPlain only in byte 4. With it, bits 20 and 21 take the interval and
    // protocol version from one GPS byte.
    static constexpr unsigned char kAoa[6] = {0x41, 0x53, 21, 1, 0x01, 0x00};

    // Builds a server packet of that code and kind, then overrides its header version. It returns
    // unpackageReceivedData's result: 0 when accepted, 2 for kind 1 and 1 for version 2, as the
    // header test shows.
    int Command(uint8_t code, const Bytes& payload, uint8_t kind = 0, uint8_t version = 1)
    {
        kyvsim::Packet packet = kyvsim::MakeServerPacket(code, kind, payload, 0);
        packet.version = version;
        return Receive(packet);
    }

    // Drains the master queue (GetFrontRecvKyvLora) or the slave queue
    // (GetFrontRecvKyvLoraThrough) until the call stops returning 0, copying each record's frames
    // as hex.
    static std::vector<Queued> Take(bool master)
    {
        std::vector<Queued> records;
        CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
        CControlParas* paras = nullptr;
        while ((master ? queue->GetFrontRecvKyvLora(paras) : queue->GetFrontRecvKyvLoraThrough(paras)) == 0)
        {
            Queued record;
            record.kind = paras->m_type;
            // A record carries its frames in its own module's list only.
            EXPECT_TRUE((master ? paras->m_slaveFrames : paras->m_masterFrames).empty());
            for (const CControlParas::Frame& frame : master ? paras->m_masterFrames : paras->m_slaveFrames)
            {
                record.frames.push_back(kyvsim::Hex(frame));
            }
            // Each popped record belongs to the caller once taken, so it is freed after its frames
            // are copied.
            delete paras;
            records.push_back(record);
        }
        return records;
    }

    // Each command queues exactly its records and is answered whether or
    // not anything was queued.
    void RunCases(const std::vector<CommandCase>& cases)
    {
        // Both queues and the send queue are drained for every case, so records left by one case
        // cannot be counted in the next.
        for (const CommandCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Even a refused short payload returns 0 here; only header faults return nonzero.
            EXPECT_EQ(Command(c.code, c.payload), 0);
            EXPECT_EQ(Take(true), c.master);
            EXPECT_EQ(Take(false), c.slave);
            // Exactly one reply is expected, with the command's own code, including when nothing
            // was queued.
            EXPECT_EQ(Replies(), std::vector<int>{c.code});
        }
    }

    // The immediate replies queued since the last look: their codes, each
    // checked to be kind 1 without payload.
    std::vector<int> Replies()
    {
        std::vector<int> codes;
        for (const kyvtest::SentPacket& sent : Sent())
        {
            kyvsim::Packet packet;
            std::string error;
            // A packet that fails to decode is still counted, so its code shows up in the mismatch
            // too.
            EXPECT_TRUE(Codec().Decode(sent.bytes, packet, error)) << error;
            EXPECT_EQ(packet.kind, kyvsim::kKindReply);
            EXPECT_TRUE(packet.payload.empty()) << kyvsim::Hex(packet.payload);
            codes.push_back(packet.code);
        }
        return codes;
    }
};

// Out-of-line definitions: the arrays are passed by pointer to UseVersion, which odr-uses them
// before C++17.
constexpr unsigned char RadioConfigTest::kGpsPlain[6];
constexpr unsigned char RadioConfigTest::kGpsExtended[6];
constexpr unsigned char RadioConfigTest::kAoa[6];

TEST_F(RadioConfigTest, EntryCommandsQueueOneRecordPerEntryAndAnswerAtOnce)
{
    // Entry payloads start with a signed count byte, then fixed-size entries. The first entry byte
    // picks the module, so 0 goes to the master and 1 or 7 to the slave. A count larger than the
    // entries present, a cut entry or a negative count (0x80) queues nothing at all, though the
    // command is still answered. Example: "FF7A003CB6" is 0x7A + 0x00 + 0x3C = 0xB6.
    const std::vector<CommandCase> cases = {
        {"work mode: master access 5, slave logout", 0x54, {0x02, 0x00, 0x00, 0x05, 0x01, 0x00, 0x02},
         {{58, {"674705B3"}}}, {{58, {"674801B0"}}}},
        {"work mode 4 on a radio byte 7 (slave)", 0x54, {0x01, 0x07, 0x00, 0x04}, {}, {{58, {"674704B2"}}}},
        {"base station status", 0x56, {0x01, 0x00, 0x00, 0x05}, {{60, {"FF78057D", kSave}}}, {}},
        {"self-check interval 60 for the slave", 0x57, {0x01, 0x01, 0x00, 0x00, 0x3C}, {}, {{61, {"FF7A003CB6", kSave}}}},
        {"power", 0x61, {0x01, 0x00, 0x00, 0x02, 0x01, 0x03}, {{63, {"FF920294", "FF940195", "FF840387", kSave}}}, {}},
        {"two masters keep their order", 0x56, {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02},
         {{60, {Param(0x78, {0x01}), kSave}}, {60, {Param(0x78, {0x02}), kSave}}}, {}},
        {"no entry", 0x56, {0x00, 0x00, 0x00, 0x05}, {}, {}},
        {"negative count", 0x61, {0x80, 0x00, 0x00, 0x02, 0x01, 0x03}, {}, {}},
        {"two entries named, one there", 0x56, {0x02, 0x00, 0x00, 0x05}, {}, {}},
        {"self-check entry cut short", 0x57, {0x01, 0x00, 0x00, 0x00}, {}, {}},
        {"below the minimum", 0x54, {0x01, 0x00, 0x00}, {}, {}},
        {"power without values", 0x61, {0x01, 0x00}, {}, {}},
    };
    RunCases(cases);
}

TEST_F(RadioConfigTest, HeaderFaultsQueueNothingAndDrawNoReply)
{
    // Padding every payload to at least 30 bytes means length is never the reason these are
    // refused.
    const Bytes wireless = kyvsim::WirelessPayload({Block(0, 1u << 22)});
    const Bytes entry = {0x01, 0x00, 0x00, 0x05, 0x00};
    for (uint8_t code : {0x53, 0x54, 0x55, 0x56, 0x57, 0x61})
    {
        SCOPED_TRACE(code);
        Bytes payload = code == 0x53 ? wireless : entry;
        payload.resize(std::max<size_t>(payload.size(), 30), 0);
        // Kind 1 is refused with 2, and version 2 (next line) with 1. Neither queues a record nor
        // sends a reply.
        EXPECT_EQ(Command(code, payload, 1), 2);
        EXPECT_EQ(Command(code, payload, 0, 2), 1);
        EXPECT_TRUE(Take(true).empty());
        EXPECT_TRUE(Take(false).empty());
        EXPECT_TRUE(Replies().empty());
    }
}

TEST_F(RadioConfigTest, StationStatusReplyMovesTheCounterItsAcknowledgementUses)
{
    EXPECT_EQ(Command(0x56, {0x01, 0x00, 0x00, 0x05}), 0);
    // One 0x56 command has advanced the kSeq56 counter from 0 to 1.
    EXPECT_EQ(m_protocol->sequence(NetProtocol15_1_43::kSeq56), 1u);
    // The acknowledgement reads the same counter, so it carries sequence 2 right after the reply's
    // 1.
    m_protocol->packageAsyAckStatusConfig(true, 0);
    const std::vector<kyvtest::SentPacket> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    kyvsim::Packet reply;
    kyvsim::Packet ack;
    std::string error;
    ASSERT_TRUE(Codec().Decode(sent[0].bytes, reply, error)) << error;
    ASSERT_TRUE(Codec().Decode(sent[1].bytes, ack, error)) << error;
    EXPECT_EQ(reply.sequence, 1u);
    EXPECT_EQ(ack.sequence, 2u);
    EXPECT_EQ(reply.code, 0x56);
    EXPECT_EQ(ack.code, 0x56);
}

// ---- wireless configuration (0x53)

Bytes Padded(Bytes payload, size_t size = 30)
{
    // Zero-fills up to size; a longer payload is never cut.
    payload.resize(std::max(payload.size(), size), 0);
    return payload;
}

// Example: Bits({20, 21}) = 0x00300000.
uint32_t Bits(std::initializer_list<unsigned> bits)
{
    uint32_t mask = 0;
    for (unsigned bit : bits)
    {
        mask |= 1u << bit;
    }
    return mask;
}


// 23 bytes counting up from first, so Entry(0x10) is 0x10 to 0x26.
Bytes Entry(uint8_t first)
{
    Bytes entry(23);
    for (size_t i = 0; i < entry.size(); ++i)
    {
        entry[i] = static_cast<uint8_t>(first + i);
    }
    return entry;
}

// An entry frame is the entry's 23 bytes plus 0x01, sent as 0x64 with 24 values.
std::string EntryFrame(const Bytes& entry)
{
    Bytes values = entry;
    values.push_back(0x01);
    return Param(0x64, values);
}

// A slot byte then 23 zeros, so the sum is just 0x64 + slot.
std::string ClearingFrame(uint8_t slot)
{
    Bytes values(24, 0);
    values[0] = slot;
    return Param(0x64, values);
}

struct WirelessCase
{
    const char* name;
    const unsigned char* version;
    Bytes payload;
    std::vector<Queued> master;
    std::vector<Queued> slave;
    // Unlike the entry commands, some wireless faults draw no reply, so each case states whether
    // one is expected.
    bool replied;
};

TEST_F(RadioConfigTest, WirelessBlocksBecomeOneRecordPerModule)
{
    // 0x1234 is expected as two frames: 0x46 with the low byte 0x34 (sum 0x7A), then 0x88 with the
    // high byte 0x12 (sum 0x9A).
    kyvsim::WirelessBlock lora = Block(0, Bits({0}));
    lora.loraNumber = 0x1234;
    kyvsim::WirelessBlock rx = Block(0, Bits({22}));
    rx.rxDelay = 0x0A;
    kyvsim::WirelessBlock list = Block(0, Bits({17}));
    list.whitelist = {Entry(0x10), Entry(0x40)};
    kyvsim::WirelessBlock noList = Block(1, Bits({18}));
    noList.listCount = 3; // the entries are not part of the block without bit 17
    noList.uuidVersion = 0x05;
    kyvsim::WirelessBlock aoa = Block(0, Bits({20, 21}));
    // Only byte 0 counts in the AoA form. 0x35 is expected as 0x74 with 00 03 and 0x76 with 00 05,
    // one nibble each.
    aoa.gps = {0x35, 0xEE, 0xEE, 0xEE};
    // Bit 23 on a module without the extended items: the block ends at W+7.
    kyvsim::WirelessBlock notExtended = Block(0, Bits({22, 23}));
    // If bit 23 were read as extended here, the next block would start at the wrong byte and its
    // 0x4E frame would be lost.
    notExtended.rxDelay = 0x01;
    kyvsim::WirelessBlock after = Block(1, Bits({3}));
    after.frequency1 = 0x61;
    // Only bits 24 to 31 are set, so nothing is queued, but the command is still answered.
    kyvsim::WirelessBlock highBits = Block(0, 0xFF000000u);
    kyvsim::WirelessBlock cutList = Block(0, Bits({17}));
    cutList.listCount = 5;
    cutList.whitelist = {Entry(0x10)};
    // The count byte is checked even without bit 17, and 0x80 refuses the whole command.
    kyvsim::WirelessBlock badCount = Block(0, Bits({22}));
    badCount.listCount = 0x80;

    const Bytes cutSecond = [&] {
        Bytes payload = kyvsim::WirelessPayload({rx});
        // The payload holds one block but names two, so the first block must not be queued either.
        payload[0] = 2; // two blocks named, one there
        return payload;
    }();
    // The 0x64 slots run from 0 to 9. With two entries, slots 2 to 9 get clearing frames, giving
    // ten 0x64 frames before the save.
    std::vector<std::string> listFrames = {EntryFrame(Entry(0x10)), EntryFrame(Entry(0x40))};
    for (uint8_t slot = 2; slot < 10; ++slot)
    {
        listFrames.push_back(ClearingFrame(slot));
    }
    listFrames.push_back(kSave);

    const std::vector<WirelessCase> cases = {
        {"LoRa number: low byte, then high byte", kGpsPlain, kyvsim::WirelessPayload({lora}),
         {{57, {"FF46347A", "FF88129A", kSave}}}, {}, true},
        {"RxDelay", kGpsPlain, kyvsim::WirelessPayload({rx}), {{57, {"FF960AA0", kSave}}}, {}, true},
        {"bit 6 has no item: the save alone", kGpsPlain, kyvsim::WirelessPayload({Block(0, Bits({6}))}),
         {{57, {kSave}}}, {}, true},
        {"zero mask: nothing", kGpsPlain, kyvsim::WirelessPayload({Block(0, 0)}), {}, {}, true},
        {"bits 24 to 31 are not looked at", kGpsPlain, kyvsim::WirelessPayload({highBits}), {}, {}, true},
        {"white list of two: two entries, eight clearings", kGpsPlain, kyvsim::WirelessPayload({list}),
         {{57, listFrames}}, {}, true},
        {"no bit 17: the UUID version follows the count", kGpsPlain, kyvsim::WirelessPayload({noList}), {},
         {{57, {Param(0x98, {0x05}), kSave}}}, true},
        {"AoA form: interval and protocol version from one byte", kAoa, kyvsim::WirelessPayload({aoa}),
         {{57, {"FF74000377", "FF7600057B", kSave}}}, {}, true},
        {"bit 23 without the extended module", kGpsPlain, kyvsim::WirelessPayload({notExtended, after}),
         {{57, {Param(0x96, {0x01}), kSave}}}, {{57, {Param(0x4E, {0x61}), kSave}}}, true},
        {"no block", kGpsPlain, Padded({0x00}), {}, {}, true},
        {"negative block count", kGpsPlain, Padded({0x80}), {}, {}, true},
        {"29 bytes: refused, no reply", kGpsPlain, Bytes(29, 0), {}, {}, false},
        {"second block missing: nothing queued", kGpsPlain, cutSecond, {}, {}, false},
        {"white-list entries past the payload", kGpsPlain, kyvsim::WirelessPayload({cutList}), {}, {}, false},
        {"white-list count 128", kGpsPlain, kyvsim::WirelessPayload({badCount}), {}, {}, false},
    };
    for (const WirelessCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // UseVersion also makes a new protocol object, so each case starts with fresh counters.
        UseVersion(c.version);
        EXPECT_EQ(Command(0x53, c.payload), 0);
        EXPECT_EQ(Take(true), c.master);
        EXPECT_EQ(Take(false), c.slave);
        EXPECT_EQ(Replies(), c.replied ? std::vector<int>{0x53} : std::vector<int>{});
    }
    // Checks the frame layout itself: 0x64 + 0x02 = 0x66, after 23 zero bytes.
    EXPECT_EQ(ClearingFrame(2), "FF6402" + std::string(44, '0') + "0066");
}

TEST_F(RadioConfigTest, WirelessEveryItemInFieldOrderWithExtendedItems)
{
    UseVersion(kGpsExtended);
    kyvsim::WirelessBlock all = Block(0, Bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}));
    all.loraNumber = 0x0203;
    all.spreadingFactor = 0x0A;
    all.communicationMode = 0x02;
    all.frequency1 = 0x61;
    all.frequency2 = 0x65;
    all.directed[0] = 0x5C;
    all.directed[1] = 0x69;
    all.cellHigh = 0x11;
    all.cellLow = 0x12;
    // This is expected as 0x60 with a 0x00 placed before the eight bytes.
    all.nodeParasA = {0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03};
    all.beaconFrequency = 0x6D;
    all.beaconInterval = 0x32;
    all.beaconTimeOffset = 0x0102;
    all.whitelist = {Entry(0x80)};
    all.uuidVersion = 0x03;
    all.gpsSwitch = 0x01;
    all.gps = {0x00, 0x0A, 0x02, 0x58};
    all.rxDelay = 0x0A;
    all.extended = true;
    all.lcMode = 0x01;
    all.minReport = {0x00, 0x00, 0x3C};
    all.broadcastPower = 0x10;
    all.switchThreshold = 0xA6;
    // The slave's block starts right after the master's W+13.
    kyvsim::WirelessBlock slave = Block(1, Bits({1, 23}));
    slave.spreadingFactor = 0x0C;
    slave.extended = true;
    slave.lcMode = 0x02;
    slave.minReport = {0x00, 0x01, 0x00};
    slave.broadcastPower = 0x11;
    slave.switchThreshold = 0x90;

    std::vector<std::string> frames = {
        Param(0x46, {0x03}), Param(0x88, {0x02}), Param(0x4C, {0x0A}), Param(0x58, {0x02}), Param(0x4E, {0x61}),
        Param(0x62, {0x65}), Param(0x56, {0x5C, 0x69}), Param(0x5C, {0x11}), Param(0x5E, {0x12}),
        Param(0x60, {0x00, 0x05, 0x00, 0x05, 0x02, 0x58, 0x00, 0x00, 0x03}), Param(0x8C, {0x6D}),
        Param(0x8A, {0x32}), Param(0x8E, {0x01, 0x02}), EntryFrame(Entry(0x80))};
    // One entry fills slot 0, so slots 1 to 9 are cleared.
    for (uint8_t slot = 1; slot < 10; ++slot)
    {
        frames.push_back(ClearingFrame(slot));
    }
    for (const std::string& frame :
         {Param(0x98, {0x03}), Param(0x68, {0x01}), Param(0x74, {0x00, 0x0A}), Param(0x76, {0x02, 0x58}),
          Param(0x96, {0x0A}), Param(0x9C, {0x01}), Param(0x9E, {0x00, 0x00, 0x3C}), Param(0xA0, {0x10}),
          Param(0xA2, {0xA6}), kSave})
    {
        frames.push_back(frame);
    }

    EXPECT_EQ(Command(0x53, kyvsim::WirelessPayload({all, slave})), 0);
    EXPECT_EQ(Take(true), (std::vector<Queued>{{57, frames}}));
    EXPECT_EQ(Take(false), (std::vector<Queued>{{57,
                                                 {Param(0x4C, {0x0C}), Param(0x9C, {0x02}),
                                                  Param(0x9E, {0x00, 0x01, 0x00}), Param(0xA0, {0x11}),
                                                  Param(0xA2, {0x90}), kSave}}}));
    EXPECT_EQ(Replies(), std::vector<int>{0x53});
}

TEST_F(RadioConfigTest, WirelessUnknownModuleStopsTheBlocksButKeepsThoseBefore)
{
    kyvsim::WirelessBlock rx = Block(0, Bits({22}));
    rx.rxDelay = 0x0A;
    Bytes payload = kyvsim::WirelessPayload({rx});
    // Four blocks are named, but only the first is a valid master block.
    payload[0] = 4;
    // Module 2 is neither master (0) nor slave (1), so the parsing stops here.
    payload.push_back(0x02); // the second block's module byte
    payload.resize(60, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Command(0x53, payload), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "<Error>\t<Configurator>\tIn Through Config wireless parameters, Uknow Device Node Number!\n";
    size_t lines = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
    {
        ++lines;
    }
    // The error line is printed for the unknown block and for each of the two blocks still counted
    // after it.
    EXPECT_EQ(lines, 3u); // once for each remaining count
    // The block parsed before the unknown one is still queued, and the command is answered.
    EXPECT_EQ(Take(true), (std::vector<Queued>{{57, {"FF960AA0", kSave}}}));
    EXPECT_TRUE(Take(false).empty());
    EXPECT_EQ(Replies(), std::vector<int>{0x53});
}

// ---- terminal commands (0x55)

TEST_F(RadioConfigTest, TerminalGroupsBecomeOneRecordOfReadyFramesEach)
{
    kyvsim::TerminalRecord tag;
    tag.field = {0x01, 0x02, 0x03, 0x04};
    tag.second = 0x05;
    tag.data = {0xAA, 0xBB};
    tag.trailer = {0x0A, 0x0B, 0x0C, 0x0D};
    kyvsim::TerminalRecord longer = tag;
    longer.data = {0x11, 0x22, 0x33};
    const Bytes head = {0x66, 0x6C};
    // The record's bytes are queued as is, head first, with no FF and no sum added.
    const std::string tagFrame = "666C" "01020304" "05" "AABB" "0A0B0C0D";
    const std::string longerFrame = "666C" "01020304" "05" "112233" "0A0B0C0D";

    Bytes cutData = kyvsim::TerminalPayload(head, {{0, {tag}}});
    // This offset is the data length byte of the first record; 0x20 runs past the payload.
    cutData[1 + 5 + 5] = 0x20; // L past the payload
    Bytes negative = kyvsim::TerminalPayload(head, {{0, {tag}}});
    negative[1 + 5 + 5] = 0x80;

    const std::vector<CommandCase> cases = {
        {"one group, one 13-byte frame", 0x55, Padded(kyvsim::TerminalPayload(head, {{0, {tag}}}), 14),
         {{59, {tagFrame}}}, {}},
        {"two groups: the second right after the first, same head", 0x55,
         kyvsim::TerminalPayload(head, {{0, {tag, longer}}, {1, {longer}}}), {{59, {tagFrame, longerFrame}}},
         {{59, {longerFrame}}}},
        {"a group without records queues nothing for it", 0x55,
         Padded(kyvsim::TerminalPayload(head, {{0, {}}, {1, {tag}}}), 14), {}, {{59, {tagFrame}}}},
        {"data length past the payload", 0x55, Padded(cutData, 14), {}, {}},
        {"negative data length", 0x55, Padded(negative, 14), {}, {}},
        {"second group missing", 0x55, [&] {
             Bytes payload = kyvsim::TerminalPayload(head, {{0, {tag}}});
             // Names a second group that the payload does not hold, so even the first group is not
             // queued.
             payload[0] = 2;
             return payload;
         }(), {}, {}},
        {"below 14 bytes", 0x55, Bytes(13, 0x01), {}, {}},
    };
    RunCases(cases);
}

} // namespace
