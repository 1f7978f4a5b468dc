// Server requests that become module records or gateway settings: the
// framed wireless groups, the module entry requests, the terminal commands,
// the three classic wireless forms and the framed gateway settings.
#include "configurator/config_protocol_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kyvtest {
namespace {

// New hardware byte 1 (0x46 and up: the LC settings) and new software byte 4
// (1 and up: the AoA form) with the plain framed form.
constexpr unsigned char kGpsVersion[6] = {0x41, 0x53, 21, 0, 0x00, 0x08};
// Differs from kGpsVersion only at index 4, so a case that switches between the two changes only
// how the AoA and GPS flag bits are read.
constexpr unsigned char kAoaVersion[6] = {0x41, 0x53, 21, 0, 0x02, 0x08};
// Differs from kGpsVersion only at index 0, which is what makes the parser read a 13-byte group
// tail and emit the LC frames.
constexpr unsigned char kNewerGpsVersion[6] = {0x46, 0x53, 21, 0, 0x00, 0x08};

// Every non-empty expected master list ends with this three-byte save frame. Exceptions: a classic
// request with no flag set, and the 0x67 work-mode frames.
Bytes Save()
{
    return {0xFF, 0xFF, 0xFF};
}

// One node group of the framed wireless request: 28 bytes to the white list,
// the entries when bit 17 is set, then 7 (or 13) tail bytes.
struct Group
{
    // Written to byte 0 of the group. 0 routes the group to the master record and 1 to the slave
    // record; the limits test shows 2 is logged as an unknown node.
    unsigned char node = 0;
    // Only the low 24 bits are encoded, high byte first, into head bytes 2 to 4. For example,
    // 0x020000 becomes 02 00 00.
    uint32_t flags = 0;
    // Tests set fields by index here: the LoRa number at 5 and 6, a byte at 7, node parameters at
    // 15 to 22 and the white-list count at 27. Bytes 0 and 2 to 4 are overwritten by Encode.
    Bytes head = Bytes(28, 0);
    Bytes entries;
    // Only the first 7 bytes are sent unless longTail is set. Any replacement tail must therefore
    // keep at least 13 bytes for long groups and at least 7 for short ones.
    Bytes tail = Bytes(13, 0);
    bool longTail = false;

    // A group without entries encodes to 28 + 7 = 35 bytes, or 41 with a long tail. The next group
    // of a payload starts right after it.
    Bytes Encode() const
    {
        Bytes out = head;
        out[0] = node;
        out[2] = static_cast<unsigned char>(flags >> 16);
        out[3] = static_cast<unsigned char>(flags >> 8);
        out[4] = static_cast<unsigned char>(flags);
        out.insert(out.end(), entries.begin(), entries.end());
        // The tail length must match what the parser expects for the module version in use. If it
        // does not, the following group is read from the wrong offset.
        out.insert(out.end(), tail.begin(), tail.begin() + (longTail ? 13 : 7));
        return out;
    }
};

// One count byte, then the encoded groups back to back. The result is padded with zeros to padTo
// because a 29-byte payload is refused outright. One bare group gives 1 + 35 = 36 bytes, so no
// padding is added.
Bytes Payload(const std::vector<Group>& groups, size_t padTo = 30)
{
    Bytes out{static_cast<unsigned char>(groups.size())};
    for (const Group& group : groups)
    {
        const Bytes bytes = group.Encode();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (out.size() < padTo)
    {
        out.resize(padTo, 0);
    }
    return out;
}

// Builds a 27-byte frame: FF 64, the slot, 23 zeros and a checksum. The checksum is the low byte
// of the sum of every byte after FF, so slot 3 gives 0x67.
Bytes WhitelistClear(unsigned char slot)
{
    Bytes frame{0xFF, 0x64, slot};
    frame.resize(26, 0);
    frame.push_back(static_cast<unsigned char>(0x64 + slot));
    return frame;
}

class CommandRequestsTest : public ConfigProtocolTest
{
protected:
    // Every test starts with the plain GPS version and with the slave served, so slave groups
    // reach the slave queue unless a test turns serving off.
    void SetUp() override
    {
        ConfigProtocolTest::SetUp();
        UseSoftwareVersion(kGpsVersion);
        ServeSlave(true);
    }

    // Appends the parser's log output to m_output instead of replacing it. Log checks made after a
    // loop can therefore match a line from any earlier case, unless a test clears m_output itself.
    template <typename Parse>
    int Run(Parse&& parse, const Bytes& payload)
    {
        int result = 0;
        m_output += CaptureOutput(
            [&] { result = parse(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size())); });
        return result;
    }
    int Wireless(const Bytes& payload)
    {
        return Run([this](const char* p, int n) { return m_protocol->UnpackageKyvLoraWirelessParasThrough(p, n); },
                   payload);
    }
};

// Each case is followed by a known second group. Its record only comes out right if the parser
// consumed exactly the bytes of the first group.
TEST_F(CommandRequestsTest, FramedWirelessGroupFrames)
{
    struct Case
    {
        const char* name;
        const unsigned char* version;
        Group group;
        std::vector<Bytes> frames;
    };
    // Flag bit 0 with head bytes 5 and 6. Byte 6 (0x02) goes into the 0x46 frame, 0x46 + 0x02 =
    // 0x48, and byte 5 into the 0x88 frame.
    Group lora;
    lora.flags = 0x000001;
    lora.head[5] = 0x01;
    lora.head[6] = 0x02;
    // Bit 17 with a white-list count of 0 at head[27]. This clears all ten slots, 0 to 9, before
    // the save.
    Group list;
    list.flags = 0x020000;
    std::vector<Bytes> cleared;
    for (unsigned char slot = 0; slot < 10; ++slot)
    {
        cleared.push_back(WhitelistClear(slot));
    }
    cleared.push_back(Save());
    // Two 23-byte entries: a slot byte, then 22 data bytes. The set frames carry 0x01 where the
    // clearing frames carry 0. For slot 7 the checksum is (0x64 + 7 + 22 × 0x11 + 1) mod 256 = 482
    // mod 256 = 0xE2.
    Group twoEntries = list;
    twoEntries.head[27] = 2;
    twoEntries.entries = Bytes(46, 0x11);
    twoEntries.entries[0] = 0x07; // an entry's first byte is its slot
    twoEntries.entries[23] = 0x08;
    std::vector<Bytes> setTwo;
    for (unsigned char slot : {0x07, 0x08})
    {
        Bytes frame{0xFF, 0x64, slot};
        frame.insert(frame.end(), 22, 0x11);
        frame.push_back(0x01);
        frame.push_back(static_cast<unsigned char>(0x64 + slot + 22 * 0x11 + 1));
        setTwo.push_back(frame);
    }
    // Clearing resumes at slot 2, the entry count, not after the highest slot sent (8). Slots 2 to
    // 6 are therefore cleared even though entries named 7 and 8.
    for (unsigned char slot = 2; slot < 10; ++slot)
    {
        setTwo.push_back(WhitelistClear(slot));
    }
    setTwo.push_back(Save());
    Group listFlagClear; // count without bit 17: no entries, UUID version at 28
    listFlagClear.flags = 0x040000;
    listFlagClear.head[27] = 3;
    listFlagClear.tail[0] = 0x09;
    // Bit 20 in the AoA form splits tail[2] into its nibbles. The high nibble 5 goes to the 0x74
    // frame and the low nibble 3 to the 0x76 frame. Both checksums come to 0x79.
    Group aoa;
    aoa.flags = 0x100000;
    aoa.tail[2] = 0x53;
    Group aoaSleepOnly;
    aoaSleepOnly.flags = 0x200000;
    // Bits 20 and 21 together in the GPS form send tail bytes 2 and 3 to the 0x74 frame and bytes
    // 4 and 5 to the 0x76 frame. For example, 0x76 + 3 + 4 = 0x7D.
    Group gps;
    gps.flags = 0x300000;
    gps.tail = {0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0};
    // Bit 23 maps tail[7] to 0x9C, tail[8..10] to 0x9E, tail[11] to 0xA0 and tail[12] to 0xA2. The
    // 0x9E checksum is (0x9E + 0x01 + 0xF4) mod 256 = 0x93.
    Group lc;
    lc.flags = 0x800000;
    lc.longTail = true;
    lc.tail = {0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x01, 0xF4, 0x05, 0x06};
    // Same flags with the short tail for the older version: nothing but the save comes out. The
    // next group must still be found 35 bytes on.
    Group lcOld = lc;
    lcOld.longTail = false;
    // Bit 9 copies head bytes 15 to 22 after FF 60 00. The checksum is 0x60 + (1 + ... + 8) = 0x60
    // + 36 = 0x84.
    Group nodeParas;
    nodeParas.flags = 0x000200;
    for (int i = 0; i < 8; ++i)
    {
        nodeParas.head[15 + i] = static_cast<unsigned char>(i + 1);
    }

    const Case cases[] = {
        {"LoRa number: low byte, then high", kGpsVersion, lora,
         {{0xFF, 0x46, 0x02, 0x48}, {0xFF, 0x88, 0x01, 0x89}, Save()}},
        {"empty white list clears ten slots", kGpsVersion, list, cleared},
        {"two entries, then cleared slots", kGpsVersion, twoEntries, setTwo},
        {"count without bit 17", kGpsVersion, listFlagClear, {{0xFF, 0x98, 0x09, 0xA1}, Save()}},
        {"class A node parameters", kGpsVersion, nodeParas,
         {{0xFF, 0x60, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x84}, Save()}},
        {"AoA form splits one byte", kAoaVersion, aoa, {{0xFF, 0x74, 0x00, 0x05, 0x79}, {0xFF, 0x76, 0x00, 0x03, 0x79}, Save()}},
        {"AoA form: bit 21 selects nothing", kAoaVersion, aoaSleepOnly, {Save()}},
        {"GPS form: two intervals", kGpsVersion, gps,
         {{0xFF, 0x74, 0x01, 0x02, 0x77}, {0xFF, 0x76, 0x03, 0x04, 0x7D}, Save()}},
        {"LC settings on newer modules", kNewerGpsVersion, lc,
         {{0xFF, 0x9C, 0x01, 0x9D}, {0xFF, 0x9E, 0x00, 0x01, 0xF4, 0x93}, {0xFF, 0xA0, 0x05, 0xA5}, {0xFF, 0xA2, 0x06, 0xA8}, Save()}},
        {"LC settings ignored on older modules", kGpsVersion, lcOld, {Save()}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set per case because the version decides both the tail length and how bits 20 and 21 are
        // read. A case inherits nothing from the one before it.
        UseSoftwareVersion(c.version);
        // A second group after the first shows where the first one ended.
        Group next;
        next.flags = 0x000002;
        next.head[7] = 0x0C;
        EXPECT_EQ(Wireless(Payload({c.group, next})), 0);
        const std::vector<QueuedRecord> records = TakeRecords(false);
        // One record per group, in payload order. The tested group's record always comes first.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].kind, RECORD_WIRELESS);
        EXPECT_EQ(records[0].master, c.frames);
        EXPECT_TRUE(records[0].slave.empty());
        EXPECT_EQ(records[1].master, (std::vector<Bytes>{{0xFF, 0x4C, 0x0C, 0x58}, Save()}));
    }
    // Matches only the start of the log line for the first case's first frame, FF 46 02 48 written
    // as hex.
    EXPECT_NE(m_output.find("<DEBUG>\t<Configurator>\tPush back receive KYV-Lora datas:FF46024"), std::string::npos);
}

TEST_F(CommandRequestsTest, FramedWirelessGroupsGoToTheirModules)
{
    Group master;
    master.flags = 0x000002;
    Group slave = master;
    slave.node = 1;
    Group silent; // no flag: nothing queued, the next group at g+35
    // The flagless middle group queues nothing. The slave group is only found if the parser still
    // skips the middle group's 35 bytes.
    EXPECT_EQ(Wireless(Payload({master, silent, slave})), 0);
    ASSERT_EQ(TakeRecords(false).size(), 1u);
    const std::vector<QueuedRecord> slaves = TakeRecords(true);
    ASSERT_EQ(slaves.size(), 1u);
    EXPECT_TRUE(slaves[0].master.empty());
    // head[7] is 0 here, so the 0x4C frame carries 00 and its checksum is 0x4C itself.
    EXPECT_EQ(slaves[0].slave, (std::vector<Bytes>{{0xFF, 0x4C, 0x00, 0x4C}, Save()}));
    EXPECT_NE(m_output.find("<DEBUG>\t<Configurator>\tSlave Push back receive KYV-Lora datas:FF4C004C"), std::string::npos);
}

TEST_F(CommandRequestsTest, FramedWirelessPayloadLimits)
{
    Group master;
    master.flags = 0x000002;
    // Dropping the last byte cuts only the second group. The first group's record is already
    // queued and stays there even though the call returns -1.
    Bytes truncated = Payload({master, master});
    truncated.resize(truncated.size() - 1);
    // A white-list count of 128 is refused with nothing queued, even with the payload padded to
    // 400 bytes.
    Group bigList;
    bigList.flags = 0x020000;
    bigList.head[27] = 0x80;
    // Node 2 at byte 1 makes the first of three groups unknown. The case expects no records at all
    // and a result of 0.
    Bytes unknownFirst = Payload({master, master, master});
    unknownFirst[1] = 2;
    struct Case
    {
        const char* name;
        Bytes payload;
        int result;
        size_t queued;
    };
    const Case cases[] = {
        {"29 bytes", Bytes(29, 0), -1, 0},
        {"30 bytes, no group", Bytes(30, 0), 0, 0},
        {"count 0x80", [] { Bytes b(36, 0); b[0] = 0x80; b[5] = 2; return b; }(), 0, 0},
        {"second group cut: the first stays", truncated, -1, 1},
        {"white-list count 128", Payload({bigList}, 400), -1, 0},
        {"unknown node first: no group", unknownFirst, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the count after the loop only sees the last case, the three-group
        // payload. Reordering the cases would change that count.
        m_output.clear();
        EXPECT_EQ(Wireless(c.payload), c.result);
        EXPECT_EQ(TakeRecords(false).size(), c.queued);
        EXPECT_TRUE(TakeRecords(true).empty());
    }
    // The unknown node's line comes once per group left.
    const std::string line = "<Error>\t<Configurator>\tIn Through Config wireless parameters, Uknow Device Node Number!\n";
    size_t count = 0;
    for (size_t at = m_output.find(line); at != std::string::npos; at = m_output.find(line, at + 1))
    {
        ++count;
    }
    EXPECT_EQ(count, 3u);
}

TEST_F(CommandRequestsTest, SlaveRecordsForAnUnservedSlaveFailAtOnce)
{
    // With the slave not served, a slave group is not queued for the slave. A failed result goes
    // to the pass-through send queue instead.
    ServeSlave(false);
    Group slave;
    slave.node = 1;
    slave.flags = 0x000002;
    EXPECT_EQ(Wireless(Payload({slave})), 0);
    EXPECT_TRUE(TakeRecords(true).empty());
    // The failed result of kind 57 goes on the pass-through send queue.
    char* frame = nullptr;
    // The queue hands back a buffer allocated with new[] that the caller must delete[], as done
    // below.
    const int length = CAsynchronousSendQueue::GetInstance()->GetFrontSendThrough(frame);
    ASSERT_GT(length, 0);
    const Bytes result(frame, frame + length);
    delete[] frame;
    // Code 0x53, direction 2, version 1, slave, failed.
    EXPECT_EQ(Bytes(result.end() - 6, result.end()), (Bytes{0x53, 0x02, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_NE(m_output.find("Slave module not served: record of kind 57 dropped"), std::string::npos);
}

// Byte 1 of each payload picks the module: 0 gives a master record, while 1 and 0x7F give a slave
// record. The 0x67 frames sum every byte, including 0x67, for example 0x67 + 0x47 + 0x05 = 0xB3.
// The FF frames sum only the bytes after FF.
TEST_F(CommandRequestsTest, ModuleEntryRequests)
{
    using Parser = int (CConfigProtocol::*)(const char*, const int&);
    struct Case
    {
        const char* name;
        Parser parse;
        Bytes payload;
        int kind;
        std::vector<Bytes> masterFrames; // empty: no master record
        std::vector<Bytes> slaveFrames;  // empty: no slave record
    };
    const Case cases[] = {
        {"work mode 2 cancels", &CConfigProtocol::UnpackageKyvLoraWorkModeThrough, {1, 0, 0, 2}, RECORD_WORKING_MODE,
         {{0x67, 0x48, 0x01, 0xB0}}, {}},
        {"work mode 5 activates, slave by 0x7F", &CConfigProtocol::UnpackageKyvLoraWorkModeThrough, {1, 0x7F, 0, 5},
         RECORD_WORKING_MODE, {}, {{0x67, 0x47, 0x05, 0xB3}}},
        {"base station status", &CConfigProtocol::UnpackageBaseStationStatusThrough, {1, 0, 0, 0x10},
         RECORD_BASE_STATION_STATUS, {{0xFF, 0x78, 0x10, 0x88}, Save()}, {}},
        {"self-check interval", &CConfigProtocol::UnpackageSelfCheckIntervalThrough, {1, 1, 0, 0x02, 0x58},
         RECORD_SELF_CHECK, {}, {{0xFF, 0x7A, 0x02, 0x58, 0xD4}, Save()}},
        {"power", &CConfigProtocol::UnpackagePowerModeThrough, {1, 0, 0, 0x01, 0x02, 0x03}, RECORD_POWER,
         {{0xFF, 0x92, 0x01, 0x93}, {0xFF, 0x94, 0x02, 0x96}, {0xFF, 0x84, 0x03, 0x87}, Save()}, {}},
        {"one terminal command", &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough,
         {1, 0, 0, 0x66, 0x6C, 1, 0xA1, 0xA2, 0xA3, 0xA4, 0x09, 2, 0xD1, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4}, RECORD_TAG_COMMAND,
         {{0x66, 0x6C, 0xA1, 0xA2, 0xA3, 0xA4, 0x09, 0xD1, 0xD2, 0xE1, 0xE2, 0xE3, 0xE4}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run([&](const char* p, int n) { return (m_protocol.get()->*c.parse)(p, n); }, c.payload), 0);
        const std::vector<QueuedRecord> masters = TakeRecords(false);
        const std::vector<QueuedRecord> slaves = TakeRecords(true);
        ASSERT_EQ(masters.size(), c.masterFrames.empty() ? 0u : 1u);
        ASSERT_EQ(slaves.size(), c.slaveFrames.empty() ? 0u : 1u);
        // Exactly one queue holds a record in every case, so whichever is non-empty is the one
        // checked.
        const QueuedRecord& record = masters.empty() ? slaves[0] : masters[0];
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(masters.empty() ? record.slave : record.master, masters.empty() ? c.slaveFrames : c.masterFrames);
    }
    EXPECT_NE(m_output.find("<DEBUG>\t<Configurator>\tThrough Push back receive KYV-Lora datas:FF7A0258D4"),
              std::string::npos);
    EXPECT_NE(m_output.find("<DEBUG>\t<Configurator>\tSlave Push back receive KYV-Lora datas:674705B3"),
              std::string::npos);
}

TEST_F(CommandRequestsTest, ModuleEntryRequestsRefuseWhatDoesNotFit)
{
    using Parser = int (CConfigProtocol::*)(const char*, const int&);
    struct Case
    {
        const char* name;
        Parser parse;
        Bytes payload;
        int result;
        size_t records;
    };
    const Case cases[] = {
        {"work mode of 3 bytes", &CConfigProtocol::UnpackageKyvLoraWorkModeThrough, {1, 0, 0}, -1, 0},
        {"two work modes, one given", &CConfigProtocol::UnpackageKyvLoraWorkModeThrough, {2, 0, 0, 5}, -1, 0},
        {"count 0", &CConfigProtocol::UnpackageBaseStationStatusThrough, {0, 0, 0, 0}, 0, 0},
        {"count 0x80", &CConfigProtocol::UnpackageSelfCheckIntervalThrough, {0x80, 0, 0, 0}, 0, 0},
        {"power of 1 byte", &CConfigProtocol::UnpackagePowerModeThrough, {1}, -1, 0},
        {"power entry cut", &CConfigProtocol::UnpackagePowerModeThrough, {1, 0, 0, 1, 2}, -1, 0},
        {"terminal of 13 bytes", &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough, Bytes(13, 1), -1, 0},
        {"terminal entry without commands", &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough,
         {1, 0, 0, 0x66, 0x6C, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
        {"terminal data length past the end", &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough,
         {1, 0, 0, 0x66, 0x6C, 1, 1, 2, 3, 4, 5, 60, 0, 0}, -1, 0},
        {"terminal negative data length", &CConfigProtocol::UnpackageKyvLoraUnifiedCommandAPTransmitThrough,
         {1, 0, 0, 0x66, 0x6C, 1, 1, 2, 3, 4, 5, 0xF0, 0, 0, 0, 0, 0, 0}, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run([&](const char* p, int n) { return (m_protocol.get()->*c.parse)(p, n); }, c.payload), c.result);
        const std::vector<QueuedRecord> records = TakeRecords(false);
        EXPECT_EQ(records.size(), c.records);
        if (!records.empty())
        {
            EXPECT_EQ(records[0].kind, RECORD_TAG_COMMAND);
            EXPECT_TRUE(records[0].master.empty());
        }
        EXPECT_TRUE(TakeRecords(true).empty());
    }
}

// The classic wireless forms: the flag word after the 12-byte classic head
// (or the 18-byte new head for V53 from version 19), the master only.
TEST_F(CommandRequestsTest, ClassicWirelessForms)
{
    using Parser = int (CConfigProtocol::*)(const char*, const int&);
    struct Case
    {
        const char* name;
        Parser parse;
        unsigned char version;
        Bytes packet;
        int result;
        int kind;
        std::vector<Bytes> frames;
    };
    // Writes the flag word high byte first at base, then the given bytes at base + offset. Classic
    // requests use base 12, and V53 from version 19 uses base 18.
    auto packet = [](size_t size, size_t base, uint16_t flags, std::initializer_list<std::pair<size_t, unsigned char>> at) {
        Bytes out(size, 0);
        out[base] = static_cast<unsigned char>(flags >> 8);
        out[base + 1] = static_cast<unsigned char>(flags);
        for (const auto& byte : at)
        {
            out[base + byte.first] = byte.second;
        }
        return out;
    };
    // For V53 the entry's slot comes from its position, 0, not from its data. Its checksum is
    // (0x64 + 22 × 0x22 + 1) mod 256 = 849 mod 256 = 0x51. Slots 1 to 9 are then cleared.
    std::vector<Bytes> v53Frames = {{0xFF, 0x46, 0x07, 0x4D}, {0xFF, 0x68, 0x01, 0x69}};
    {
        Bytes entry{0xFF, 0x64, 0x00};
        entry.insert(entry.end(), 22, 0x22);
        entry.push_back(0x01);
        entry.push_back(static_cast<unsigned char>(0x64 + 22 * 0x22 + 1));
        v53Frames.push_back(entry);
        for (unsigned char slot = 1; slot < 10; ++slot)
        {
            v53Frames.push_back(WhitelistClear(slot));
        }
        v53Frames.push_back(Save());
    }
    // 18 head bytes, 48 setting bytes and one 22-byte entry make 88 bytes. Flags 0x0801 select the
    // LoRa number at offset 2, the 0x68 byte at 42 and the entry count at 47.
    Bytes v53 = packet(18 + 48 + 22, 18, 0x0801, {{2, 0x07}, {42, 0x01}, {47, 1}});
    std::fill(v53.begin() + 18 + 48, v53.end(), 0x22);

    const Case cases[] = {
        {"classic: LoRa number and class C", &CConfigProtocol::UnpackageKyvLoraWirelessParas, 18,
         packet(52, 12, 0x0201, {{2, 0x07}, {27, 0x02}}), 0, RECORD_WIRELESS_CLASSIC,
         {{0xFF, 0x46, 0x07, 0x4D}, {0xFF, 0x60, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x62}, Save()}},
        {"classic: no flag, no save", &CConfigProtocol::UnpackageKyvLoraWirelessParas, 18, packet(52, 12, 0, {}), 0,
         RECORD_WIRELESS_CLASSIC, {}},
        {"classic under 52 bytes", &CConfigProtocol::UnpackageKyvLoraWirelessParas, 18, packet(51, 12, 1, {}), -1, 0, {}},
        {"wearable: node parameters and directed frequency", &CConfigProtocol::UnpackageKyvLoraOrvaKimbleWirelessParasV01,
         18, packet(40, 12, 0x0240, {{8, 0x01}, {26, 0x12}, {27, 0x34}}), 0, RECORD_WIRELESS_WEARABLE,
         {{0xFF, 0x7C, 0x01, 0, 0, 0, 0, 0, 0x7D}, {0xFF, 0x56, 0x12, 0x34, 0x9C}, Save()}},
        {"V53 at v 19: the new head, one entry", &CConfigProtocol::UnpackageKyvLoraWirelessParasV53, 19, v53, 0,
         RECORD_WIRELESS_V53, v53Frames},
        {"V53 entries past the end", &CConfigProtocol::UnpackageKyvLoraWirelessParasV53, 19,
         packet(18 + 48 + 21, 18, 1, {{47, 1}}), -1, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The send-protocol version decides whether the V53 parser uses the 12-byte or the 18-byte
        // head. It is therefore set before each case.
        UseSendProtocol(c.version);
        EXPECT_EQ(Run([&](const char* p, int n) { return (m_protocol.get()->*c.parse)(p, n); }, c.packet), c.result);
        const std::vector<QueuedRecord> records = TakeRecords(false);
        // A successful call queues one record even when no flag is set and its frame list is
        // empty.
        ASSERT_EQ(records.size(), c.result == 0 ? 1u : 0u);
        if (!records.empty())
        {
            EXPECT_EQ(records[0].kind, c.kind);
            EXPECT_EQ(records[0].master, c.frames);
        }
    }
}

// The framed gateway settings: what they store and persist, and that a
// payload that does not hold what it names changes nothing.
TEST_F(CommandRequestsTest, GatewaySettings)
{
    using Parser = int (CConfigProtocol::*)(const char*, const int&);
    // Encodes one destination: a length byte, the address text and the tail bytes that follow it.
    auto text = [](const std::string& address, std::initializer_list<unsigned char> tail) {
        Bytes out{static_cast<unsigned char>(address.size())};
        out.insert(out.end(), address.begin(), address.end());
        out.insert(out.end(), tail);
        return out;
    };
    // Tail 0x1F 0x90 is port 31 × 256 + 144 = 8080, and 0x1F 0x91 is 8081. In the data destination
    // case, 0x27 0x1A is 10010 and 0x00 0x0A is an interval of 10.
    Bytes servers = text("10.0.0.7", {0x1F, 0x90});
    const Bytes inner = text("inner.example-1", {0x1F, 0x91});
    servers.insert(servers.end(), inner.begin(), inner.end());
    // Text the parser does not take as an address must be refused for the outer server, leaving
    // the inner one unused as well.
    Bytes shellText = text("a;reboot", {0x1F, 0x90});
    shellText.insert(shellText.end(), inner.begin(), inner.end());
    struct Case
    {
        const char* name;
        Parser parse;
        Bytes payload;
        int result;
        std::vector<std::pair<std::string, std::string>> persisted;
    };
    const Case cases[] = {
        {"data destination", &CConfigProtocol::UnpackageKyvLoraSendDestination,
         text("192.168.5.9", {0x27, 0x1A, 0x00, 0x0A}), 0,
         {{"KyvLoraPbZibSnifferSendip", "192.168.5.9"}, {"KyvLoraPbZibSnifferSendport", "10010"},
          {"KyvLoraPbZibSnifferSendfrequent", "10"}}},
        {"data destination of 9 bytes", &CConfigProtocol::UnpackageKyvLoraSendDestination, text("1.2.3.4", {0x27}), -1, {}},
        {"data destination text past the end", &CConfigProtocol::UnpackageKyvLoraSendDestination,
         [] { Bytes b(12, '1'); b[0] = 20; return b; }(), -1, {}},
        {"data destination no address", &CConfigProtocol::UnpackageKyvLoraSendDestination,
         text("$(reboot)", {0x27, 0x1A, 0x00, 0x0A}), -1, {}},
        {"server destinations", &CConfigProtocol::UnpackageKyvSendLocalAndCloudDestination, servers, 0,
         {{"SysServerIPOuter", "10.0.0.7"}, {"SysServerPortOuter", "8080"}, {"SysServerIPInner", "inner.example-1"},
          {"SysServerPortInner", "8081"}}},
        {"server destinations, outer no address", &CConfigProtocol::UnpackageKyvSendLocalAndCloudDestination,
         shellText, -1, {}},
        {"server destinations cut", &CConfigProtocol::UnpackageKyvSendLocalAndCloudDestination,
         Bytes(servers.begin(), servers.end() - 1), -1, {}},
        {"close mode", &CConfigProtocol::UnpackageConfigOpenOrClose2640ModeThrough, {2}, 0, {{"Close2640Mode", "2"}}},
        {"close mode empty", &CConfigProtocol::UnpackageConfigOpenOrClose2640ModeThrough, {}, -1, {}},
        {"auto mode 0", &CConfigProtocol::UnpackageAutoOrNormalModeThrough, {0, 1, 19}, 0, {{"AutoOrNormalMode", "0"}}},
        {"auto mode 1 with a version", &CConfigProtocol::UnpackageAutoOrNormalModeThrough, {1, 1, 22}, 0,
         {{"AutoOrNormalMode", "1"}, {"ApSendProtocolVersion", "22"}}},
        {"auto mode 1 without its version", &CConfigProtocol::UnpackageAutoOrNormalModeThrough, {1, 1}, -1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string before = m_board.ReadFile("/etc/config/system");
        EXPECT_EQ(Run([&](const char* p, int n) { return (m_protocol.get()->*c.parse)(p, n); }, c.payload), c.result);
        const std::string after = m_board.ReadFile("/etc/config/system");
        // Only failing cases are checked for an unchanged file. A successful case may rewrite any
        // key.
        if (c.result != 0)
        {
            EXPECT_EQ(after, before);
        }
        for (const auto& key : c.persisted)
        {
            EXPECT_NE(after.find(UciLine(key.first, key.second)), std::string::npos) << key.first;
        }
    }
    // Mode 0 stored no send-protocol version.
    EXPECT_EQ(m_board.ReadFile("/etc/config/system").find(UciLine("ApSendProtocolVersion", "19")), std::string::npos);
}

} // namespace
} // namespace kyvtest
