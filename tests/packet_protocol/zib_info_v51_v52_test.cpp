// Tag-info replies of version-0x51 and 0x52 modules: 30-bit tag number,
// difference-coded beacon entries looked up in the UUID table; V52 adds a
// frame counter and moves the beacons three bytes on.
#include "packet_fixture.h"

using namespace packettest;

namespace {

// Tag number 01 02 03 04 (C1: the two top bits are not part of it),
// battery 3, status 2, six entries (D6); retry 5 (A0).
const char* const kTagPart = "C1 02 D6 A0 03 04";
// Reference value 0x00640064, then differences:
//   1 uuid 3, code 63: 100/100          2 uuid 15, code 0, m=2: 00 05 -> 100/95
//   3 uuid 1, code 10, m=3: 02 -> 100/98 4 uuid 0, code 32, m=0: 00 01 00 00 -> 99/100
//   5 uuid 2, m=0: FF FF FF FF, above the reference: dropped
//   6 uuid 3, code 5, m=0: the reference itself -> 0/0
const char* const kEntries = "3F C0 00 64 00 64  F0 20 00 05  12 B0 02  08 00 00 01 00 00  20 40 FF FF FF FF  31 40 00 64 00 64";

// Numbers 15 and 2, which kEntries also uses, are left out of the table, so those entries take the
// not-found path and get 16 zero bytes as their UUID.
CBeaconUuidTable Table()
{
    // Entry 1 in the white list's 23-byte form, entry 0 too short to hold a UUID.
    return {{3, Range(0x30, 16)}, {1, Range(0x10, 23)}, {0, Range(0xA0, 8)}};
}

// One row per module version: normal and special are the exact frame lengths each parser accepts
// for the two data types, and V52's are three larger for the bytes it adds after the tag part.
struct SForm
{
    const char* name;
    bool v52;
    size_t normal;
    size_t special;
};

const SForm kForms[] = {{"V51", false, 53, 57}, {"V52", true, 56, 60}};

Bytes Normal(const SForm& form)
{
    // The V52 bytes sit between the tag part and the entries, so every entry lands three bytes
    // later than in V51 while the entry bytes themselves stay identical.
    return Framed(form.normal, {"88 50 00 00", kTagPart, form.v52 ? "00 A7 00" : "", kEntries});
}

// Header bytes H0 H1 H2 H3 = h0 11 22 33 just before the sum.
Bytes Special(const SForm& form, unsigned char h0)
{
    // The four header bytes follow the entries and 11 zero bytes: 4 + 6 + 31 + 11 puts them at
    // bytes 52-55 for V51, and the sum at 56 ends the 57-byte frame.
    Bytes frame = Framed(form.special, {"88 50 00 01", kTagPart, form.v52 ? "00 A7 00" : "", kEntries, Zeros(11), "00 11 22 33"});
    // Byte normal-1 is the first of those header bytes (52 for V51, 55 for V52), so h0 replaces
    // the leading 00; per the golden table, H0 = 0 yields a record and an ack, H0 = 1 only the
    // ack.
    return With(frame, form.normal - 1, h0);
}

// Each call builds a fresh codec and table, then hands the frame to the V51 or V52 parser
// according to the form.
int Parse(const SForm& form, const Bytes& frame, std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending)
{
    CPacketProtocolKyvLora codec;
    return form.v52 ? codec.HandleKyvLoraZibInfoV52(Table(), Chars(frame), Length(frame), records, acks, pending)
                    : codec.HandleKyvLoraZibInfoV51(Table(), Chars(frame), Length(frame), records, acks, pending);
}

void ExpectBeacons(const CZibInfo& r)
{
    const struct
    {
        int uuidNumber;
        Bytes uuid;
        const char* major;
        const char* minor;
        int rssi;
    } expected[] = {
        {3, Range(0x30, 16), "00 64", "00 64", -30}, {15, Bytes(16, 0), "00 64", "00 5F", -93},
        {1, Range(0x10, 16), "00 64", "00 62", -83}, {0, Bytes(16, 0), "00 63", "00 64", -61},
        {3, Range(0x30, 16), "00 00", "00 00", -88},
    };
    // Six entries are announced but entry 5 is dropped, so exactly five beacons remain, kept in
    // wire order.
    ASSERT_EQ(r.m_ibeaconInfos.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const CIbeaconInfo& b = r.m_ibeaconInfos[i];
        EXPECT_EQ(b.m_uuidNumber, expected[i].uuidNumber);
        EXPECT_EQ(Of(b.m_uuid), expected[i].uuid);
        EXPECT_EQ(Of(b.m_major), Hex(expected[i].major));
        EXPECT_EQ(Of(b.m_minor), Hex(expected[i].minor));
        EXPECT_EQ(b.m_rssi, expected[i].rssi);
        // Beacon entries carry no MAC or time of their own; the parser leaves kEmptyMacValue and
        // UINT64_MAX in them.
        EXPECT_EQ(b.m_macValue, kEmptyMacValue);
        EXPECT_EQ(b.m_timeStamp, UINT64_MAX);
    }
}

TEST(TagInfoV51V52, EnvelopeAndDataTypesGoldenTable)
{
    for (const SForm& form : kForms)
    {
        SCOPED_TRACE(form.name);
        const std::string v = form.v52 ? "52" : "51";
        // Rows read as name, frame, expected return, pending value, record count, ack count and
        // log fragment; pending follows byte 2 of the frame (07 in the bad-sum row) and stays
        // kUntouched when the header check fails, while a bare five-byte frame with a good sum
        // returns 5 and adds nothing.
        RunEnvelopeCases<CZibInfo>(
            {
                {"empty frame", Hex("88 50 00 02 DA"), 5, 0, 0, 0, ""},
                {"bad sum", Hex("88 50 07 00 E0"), -1, 7, 0, 0,
                 "HandleKyvLoraZibInfoV" + v + " checksum  false!checksum_raw = ffffffe0, checksum_c = ffffffdf\n"},
                {"header", Hex("89 50 07 00 E0"), -1, kUntouched, 0, 0,
                 "HandleKyvLoraZibInfoV" + v + " length false or header false! len = 5, header1 = ffffff89"},
                {"other version's normal length", Normal(kForms[form.v52 ? 0 : 1]), 0, 0, 0, 0,
                 "<ERROR>\t<Kyv Lora>\tUnpackage Zib normal datas v2 length false, len =" +
                     std::to_string(kForms[form.v52 ? 0 : 1].normal)},
                {"special type, normal length", With(Normal(form), 3, 1), 0, 0, 0, 0,
                 (form.v52 ? "Unpackage Zib special datas v52 length false, len ="
                           : "Unpackage Zib special datas v2 length false, len =") +
                     std::to_string(form.normal)},
                {"empty type", Framed(20, {"88 50 00 02"}), 0, 0, 0, 0, "Unpackage Zib v" + v + " empty info!"},
                {"type 9", Framed(20, {"88 50 00 09"}), 0, 0, 0, 0, "Unpackage false data type v" + v + "! data_type=9"},
                {"normal", Normal(form), 0, 0, 1, 0, "Unpackage Zib Normal:"},
                {"special, H0 = 0", Special(form, 0), 0, 0, 1, 1, "Unpackage Zib sepcial:\tMac:000001020304\tHeader:11220033"},
                {"special, H0 = 1", Special(form, 1), 0, 0, 0, 1, "Unpackage Zib sepcial:\tHeader:11220133\n"},
            },
            [&form](const Bytes& frame, std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending) {
                return Parse(form, frame, records, acks, pending);
            });
    }
}

TEST(TagInfoV51V52, NormalFrameFieldByField)
{
    for (const SForm& form : kForms)
    {
        SCOPED_TRACE(form.name);
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        TimeWindow window;
        LogCapture log;
        // V51 and V52 run the same assertions, since only the three V52 bytes separate their
        // normal frames.
        ASSERT_EQ(Parse(form, Normal(form), records, acks, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        const CZibInfo& r = records[0];
        // The tag number fills only the low four bytes of the six-byte MAC, so m_mac starts with
        // 00 00.
        EXPECT_EQ(r.m_macValue, 0x01020304u);
        EXPECT_EQ(Of(r.m_mac), Hex("00 00 01 02 03 04"));
        EXPECT_EQ(r.m_battery, 3);
        EXPECT_EQ(r.m_workStatus, 2);
        EXPECT_EQ(r.m_retry, 5);
        EXPECT_EQ(r.m_valid, 1);
        // V52: bits 7-4 of byte 11 (A7); V51 carries none.
        EXPECT_EQ(r.m_frameCounter, form.v52 ? 10 : 255);
        EXPECT_TRUE(window.Holds(r.m_timeStamp));
        // A normal frame leaves the ack header as five zeros and the GPS flag at 0xFF.
        EXPECT_EQ(Of(r.m_ackHeader), Bytes(5, 0));
        EXPECT_EQ(r.m_gpsFlag, 0xFF);
        ExpectBeacons(r);

        // Entries 1, 3 and 6 (numbers 3, 1, 3) are the ones logged as found.
        EXPECT_EQ(log.Count("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal, uuid found:"), 3u);
        EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal, uuid not found:\tuuid number:15\tuuid:" +
                            std::string(32, '0')));
        // Only entry 5's difference exceeds the reference, so the error line appears exactly once.
        EXPECT_EQ(log.Count("<DEBUG>\t<Kyv Lora>\tError!!!!! major_minor < minus_num!!!!!\n"), 1u);
        EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal:\tMac:000001020304\tBattery:3\tStatus:2\tRetry:5"
                            "\tBeaconNum:6\tBeacon1:uuid number:3\tuuid:303132333435363738393A3B3C3D3E3F\tmajor:100"
                            "\tminor100\trssi:-30\tBeacon2:uuid number:15"))
            << log.Text();
        // Beacon labels number the kept list, so the sixth wire entry is logged as Beacon5 and no
        // Beacon6 follows.
        EXPECT_TRUE(log.Has("\tBeacon5:uuid number:3\tuuid:303132333435363738393A3B3C3D3E3F\tmajor:0\tminor0\trssi:-88\n"));
        EXPECT_FALSE(log.Has("\tBeacon6"));
    }
}

TEST(TagInfoV51V52, NoBeaconsAndSpecialFrames)
{
    for (const SForm& form : kForms)
    {
        SCOPED_TRACE(form.name);
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        {
            // Count 0: the entries' bytes play no part.
            LogCapture log;
            // D6 to D0 clears the entry count held in the low three bits of byte 6, leaving
            // battery 3 and status 2 in the bits above.
            ASSERT_EQ(Parse(form, With(Normal(form), 6, 0xD0), records, acks, pending), 0);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_TRUE(records[0].m_ibeaconInfos.empty());
            EXPECT_TRUE(log.Has("\tBeaconNum:0\tBeacons Empty!\n")) << log.Text();
        }
        records.clear();
        LogCapture log;
        ASSERT_EQ(Parse(form, Special(form, 0), records, acks, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        // A special frame with H0 = 0 yields both a full record and one ack.
        ASSERT_EQ(acks.size(), 1u);
        ExpectBeacons(records[0]);
        EXPECT_EQ(records[0].m_frameCounter, form.v52 ? 10 : 255);
        // Stored H1 H2 H0 H3 and their sum.
        EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("11 22 00 33 66"));
        EXPECT_EQ(acks[0].m_macValue, 0x01020304u);
        EXPECT_EQ(Of(acks[0].m_mac), Hex("00 00 01 02 03 04"));
        // The ack holds the record's MAC, but valid stays 0 and the time stamp stays UINT64_MAX.
        EXPECT_EQ(acks[0].m_valid, 0);
        EXPECT_EQ(acks[0].m_timeStamp, UINT64_MAX);
        // A missing entry in a special frame has the special text.
        // Entries 2 (uuid 15), 4 (short entry) and the dropped 5 (uuid 2).
        EXPECT_EQ(log.Count("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special, uuid not found:"), 3u);
        EXPECT_FALSE(log.Has("Normal, uuid not found"));
        // In the special log the header takes the place the MAC has in the normal one, just before
        // the battery.
        EXPECT_TRUE(log.Has("\tHeader:11220033\tBattery:3\tStatus:2\tRetry:5\tBeaconNum:6\tBeacon1:")) << log.Text();
    }
}

} // namespace
