// Tag-info reply of version-0x50 modules: 14-bit tag number, beacons of 18
// bits (13-bit id, 5-bit RSSI code) in a bit stream from byte 8.
#include "packet_fixture.h"

using namespace packettest;

namespace {

// Each call parses with a fresh codec, so nothing carries over between frames.
int ParseV50(const Bytes& frame, std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending)
{
    CPacketProtocolKyvLora codec;
    return codec.HandleKyvLoraZibInfoV50(Chars(frame), Length(frame), records, acks, pending);
}

// Battery 2, status 5, one beacon (byte 6 = 10 101 001); retry 6; slot 1 =
// id 0x1ABC, RSSI code 20.
const Bytes kNormal = Framed(25, {"88 50 00 00", "FF FF A9 C0", "D5 E5 00"});
// Tag 42, seven beacons, retry 7: slots (id, code) 0001/0, 1FFF/31,
// 1ABC/20, 0123/1, 0A0A/15, 1555/16, 0F0F/30, the stream's last two bits set.
const Bytes kSeven = Framed(25, {"88 50 01 00", "00 2A 07 E0", "00 08 3F FF FD 5E 50 24 61 50 53 EA AB 07 87 FB"});
// Special: H0 H1 H2 = 00 11 22 in bytes 24-26, H3 is the sum.
const Bytes kSpecial = Framed(28, {"88 50 00 01", "00 2A 01 20", "D5 E5 00", Zeros(13), "00 11 22"});

// Byte 3 is the data type: 00 normal (25 bytes), 01 special (28 bytes), 02 empty. A five-byte
// frame with a good sum returns 5 for type 00 or 02. Longer frames of the empty or an unknown
// type, or of a length that does not fit their type, return 0 with no record. The sum covers the
// four bytes before it: 88+50+03+00 = 0xDB.
TEST(TagInfoV50, EnvelopeAndDataTypesGoldenTable)
{
    RunEnvelopeCases<CZibInfo>(
        {
            {"empty frame", Hex("88 50 03 00 DB"), 5, 3, 0, 0, ""},
            {"empty frame, bad sum", Hex("88 50 03 00 DC"), -1, 3, 0, 0,
             "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV50 checksum  false!checksum_raw = ffffffdc, checksum_c = ffffffdb\n"},
            {"four bytes", Hex("88 50 03 00"), -1, kUntouched, 0, 0,
             "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV50 length false or header false! len = 4, header1 = ffffff88, "
             "header2 = 50\n"},
            {"header 88 51", Hex("88 51 03 00 DC"), -1, kUntouched, 0, 0, "len = 5, header1 = ffffff88, header2 = 51"},
            {"empty type, 5 bytes", Hex("88 50 03 02 DD"), 5, 3, 0, 0, ""},
            {"empty type, longer", Framed(10, {"88 50 00 02"}), 0, 0, 0, 0, "<DEBUG>\t<Kyv Lora>\tUnpackage Zib empty info!"},
            {"type 7", Framed(25, {"88 50 00 07"}), 0, 0, 0, 0,
             "<DEBUG>\t<Kyv Lora>\tUnpackage false data type! data_type=7"},
            {"special type, normal length", With(kNormal, 3, 1), 0, 0, 0, 0,
             "<ERROR>\t<Kyv Lora>\tUnpackage Zib special datas length false, len =25"},
            {"normal type, special length", With(kSpecial, 3, 0), 0, 0, 0, 0,
             "<Error>\t<Kyv Lora>\tunpackage zib normal datas length false, len =28"},
            {"normal", kNormal, 0, 0, 1, 0, "<Debug>\t<Kyv Lora>\tUnpackage zib normal:"},
            {"special, H0 = 0", kSpecial, 0, 0, 1, 1, ""},
            {"special, H0 = 5", With(kSpecial, 24, 0x05), 0, 0, 0, 1, "<DEBUG>\t<Kyv Lora>\tUnpackage Zib sepcial:\tHeader:"},
        },
        ParseV50);
}

TEST(TagInfoV50, NormalFrameFieldByField)
{
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = kUntouched;
    TimeWindow window;
    LogCapture log;
    ASSERT_EQ(ParseV50(kNormal, records, acks, pending), 0);
    ASSERT_EQ(records.size(), 1u);
    const CZibInfo& r = records[0];
    // The two top bits of byte 4 are not part of the number.
    EXPECT_EQ(r.m_macValue, 16383u);
    // The 14-bit number fills the last two of the six MAC bytes, and the rest stay zero.
    EXPECT_EQ(Of(r.m_mac), Hex("00 00 00 00 3F FF"));
    EXPECT_EQ(r.m_battery, 2);
    EXPECT_EQ(r.m_workStatus, 5);
    EXPECT_EQ(r.m_retry, 6);
    EXPECT_EQ(r.m_valid, 1);
    EXPECT_TRUE(window.Holds(r.m_timeStamp));
    // Fields the frame lacks get fixed fills: frame counter 255 and a zero ack header. Each beacon
    // gets zero major and UUID, the empty MAC value and the largest time stamp.
    EXPECT_EQ(r.m_frameCounter, 255);
    EXPECT_EQ(Of(r.m_ackHeader), Bytes(5, 0));
    ASSERT_EQ(r.m_ibeaconInfos.size(), 1u);
    const CIbeaconInfo& b = r.m_ibeaconInfos[0];
    EXPECT_EQ(Of(b.m_minor), Hex("1A BC"));
    EXPECT_EQ(Of(b.m_major), Hex("00 00"));
    // RSSI code 20 decodes as in DecodeRssi: 2 × 20 − 92 = −52.
    EXPECT_EQ(b.m_rssi, -52);
    EXPECT_EQ(Of(b.m_uuid), Bytes(16, 0));
    EXPECT_EQ(b.m_macValue, kEmptyMacValue);
    EXPECT_EQ(b.m_timeStamp, UINT64_MAX);
    // The debug line gives the beacon id in decimal: 0x1ABC = 6844.
    EXPECT_TRUE(log.Has("\tmac:000000003FFF\tbattery:2\tstatus:5\tretry:6\tbeaconnum:1\tbeacon1:6844,-52\n"))
        << log.Text();
}

TEST(TagInfoV50, SevenSlotsAndCountLimits)
{
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = 0;
    {
        LogCapture log;
        ASSERT_EQ(ParseV50(kSeven, records, acks, pending), 0);
    }
    ASSERT_EQ(records.size(), 1u);
    // Retry is the top three bits of byte 7: E0 gives 7, and C0 in kNormal gives 6.
    EXPECT_EQ(records[0].m_retry, 7);
    // The codes map as 2 × code − 92: 0 gives −92, 1 gives −90, 15 gives −62, 16 gives −60, 30
    // gives −32 and 31 gives −30.
    const struct
    {
        const char* minor;
        int rssi;
    } slots[] = {{"00 01", -92}, {"1F FF", -30}, {"1A BC", -52}, {"01 23", -90},
                 {"0A 0A", -62}, {"15 55", -60}, {"0F 0F", -32}};
    ASSERT_EQ(records[0].m_ibeaconInfos.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(Of(records[0].m_ibeaconInfos[i].m_minor), Hex(slots[i].minor)) << "slot " << i + 1;
        EXPECT_EQ(records[0].m_ibeaconInfos[i].m_rssi, slots[i].rssi) << "slot " << i + 1;
    }

    // Count 2: the set bits of slots 3 to 7 are ignored.
    const Bytes two = Framed(25, {"88 50 00 00", "00 2A 02 00", "00 08 3F FF FF FF FF FF FF FF FF FF FF FF FF FF"});
    records.clear();
    {
        LogCapture log;
        ASSERT_EQ(ParseV50(two, records, acks, pending), 0);
    }
    ASSERT_EQ(records[0].m_ibeaconInfos.size(), 2u);
    EXPECT_EQ(Of(records[0].m_ibeaconInfos[1].m_minor), Hex("1F FF"));

    // Count 0: no beacons, the empty text.
    records.clear();
    LogCapture log;
    // 0xA8 = 10 101 000 keeps kNormal's battery and status but sets the beacon count to 0.
    ASSERT_EQ(ParseV50(With(kNormal, 6, 0xA8), records, acks, pending), 0);
    EXPECT_TRUE(records[0].m_ibeaconInfos.empty());
    EXPECT_TRUE(log.Has("\tbeaconnum:0\tbeacons empty!\n")) << log.Text();
}

TEST(TagInfoV50, SpecialFrameAcknowledgementRecord)
{
    // H0 at byte 24 decides whether the special frame also yields a normal record.
    for (unsigned char h0 : {0x00, 0x05})
    {
        SCOPED_TRACE(static_cast<int>(h0));
        const Bytes frame = With(kSpecial, 24, h0);
        // H3 depends on H0, so the test reads it from the built frame.
        const unsigned char h3 = frame[27];
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        LogCapture log;
        ASSERT_EQ(ParseV50(frame, records, acks, pending), 0);
        ASSERT_EQ(acks.size(), 1u);
        // Stored H1 H2 H0 H3 and their sum; H3 is the frame's own sum.
        const Bytes header = {0x11, 0x22, h0, h3, static_cast<unsigned char>(0x11 + 0x22 + h0 + h3)};
        EXPECT_EQ(Of(acks[0].m_ackHeader), header);
        EXPECT_EQ(acks[0].m_macValue, 42u);
        EXPECT_EQ(Of(acks[0].m_mac), Hex("00 00 00 00 00 2A"));
        // This acknowledgement record is not valid and has no beacons. It carries only the tag
        // number 42 from bytes 4-5.
        EXPECT_EQ(acks[0].m_valid, 0);
        EXPECT_TRUE(acks[0].m_ibeaconInfos.empty());
        // With H0 = 0 there is an ack plus a normal record (retry 1 from byte 7 = 20, one beacon),
        // and nothing is logged. With any other H0 there is only the ack, and a debug line shows
        // H1 H2 H0 H3 in upper-case hex.
        EXPECT_EQ(records.size(), h0 == 0 ? 1u : 0u);
        if (h0 == 0)
        {
            EXPECT_EQ(records[0].m_ibeaconInfos.size(), 1u);
            EXPECT_EQ(records[0].m_retry, 1);
            EXPECT_EQ(log.Text(), "");
        }
        else
        {
            EXPECT_TRUE(log.Has("\tHeader:112205" + std::string(1, "0123456789ABCDEF"[h3 >> 4]) +
                                std::string(1, "0123456789ABCDEF"[h3 & 15]) + "\n"))
                << log.Text();
        }
    }
}

} // namespace
