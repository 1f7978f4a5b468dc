// Tag-info replies of version-0x53 modules (V53, V5301, V5302) and the
// classic dispatch by module version.
#include "packet_fixture.h"

using namespace packettest;

namespace {

// Tag number 01 02 03 04; battery 1, status 4, four entries (64); retry 2,
// firmware 5, GPS present (56); byte 10 ignored; frame counter 9, hardware
// 1001 over bytes 11-12 (9E 6A), tag alarm status 2A.
const char* const kTagPart = "C1 02 64 56 03 04 EE 9E 6A";
// Reference 0x00010010 (uuid 2, code 40); uuid 1, code 63, n=3: 05 ->
// 0001/000B; uuid 4, n=1: 01 00 11 above the reference, dropped; uuid 2,
// code 1, n=2: 00 10 -> 0001/0000. 18 bytes, so the GPS block is at 31.
const char* const kEntries = "2A 00 00 01 00 10  1F F0 05  40 10 01 00 11  20 60 00 10";
// State 1, southern latitude 22.123456, eastern longitude 113.999999, interval 30.
const char* const kGps = "60 16 01 E2 40 71 0F 42 3F 1E";
const std::string kToTail = Zeros(24); // bytes 41-64
// In the 69-byte forms these sit at bytes 65-67 as channel 0x0B, RSSI 0xC4 and SNR 7.
const char* const kPacket = "0B C4 07";

// Selects which of the three parsers of this family Parse calls.
enum class EVersion
{
    V53,
    V5301,
    V5302,
};

// normal and special are the exact accepted lengths; V5301 and V5302 share the 69-byte normal
// frame, and V5302's special frame is 16 bytes longer than its normal one, for a count byte and
// room for five three-byte headers.
struct SForm
{
    const char* name;
    EVersion version;
    size_t normal;
    size_t special;
};

const SForm kForms[] = {{"V53", EVersion::V53, 66, 69}, {"V5301", EVersion::V5301, 69, 72}, {"V5302", EVersion::V5302, 69, 85}};

CBeaconUuidTable Table()
{
    return {{2, Range(0x20, 16)}, {1, Range(0x10, 16)}};
}

// V53's normal frame ends after the GPS block, padded to 66; the others add 24 zeros and the
// packet bytes at 65-67, then the sum at 68.
Bytes Normal(const SForm& form)
{
    if (form.version == EVersion::V53)
    {
        return Framed(66, {"88 50 02 00", kTagPart, kEntries, kGps});
    }
    return Framed(69, {"88 50 02 00", kTagPart, kEntries, kGps, kToTail, kPacket});
}

// Headers h0 h1 h2 = 10 20 30 (V5302: two headers, 10 20 30 and 01 02 03).
Bytes Special(const SForm& form)
{
    // V53 puts its single header at 65-67; V5301 puts the header at 65-67 and then the packet
    // bytes; V5302 puts the packet bytes first, then a count at 68 and the headers from 69.
    switch (form.version)
    {
    case EVersion::V53:
        return Framed(69, {"88 50 02 01", kTagPart, kEntries, kGps, kToTail, "10 20 30"});
    case EVersion::V5301:
        return Framed(72, {"88 50 02 01", kTagPart, kEntries, kGps, kToTail, "10 20 30", kPacket});
    default:
        return Framed(85, {"88 50 02 01", kTagPart, kEntries, kGps, kToTail, kPacket, "02", "10 20 30 01 02 03"});
    }
}

// Net test: count 0 (60), the net-test bit and the GPS bit set (57), net
// counter 258, seven entries announced (70), best gateway 9, five entries.
Bytes NetTest()
{
    // The counter fills bytes 55-58, the count byte is 59 and the best gateway 60; entries run
    // from 62, so exactly five six-byte entries fit before the sum at 92.
    return Framed(93, {"88 50 00 03", "C1 02 60 57 03 04 EE 9E 6A", Zeros(42), "00 00 01 02 70 09 00",
                       "11 12 13 14 15 16 21 22 23 24 25 26 31 32 33 34 35 36 41 42 43 44 45 46 51 52 53 54 55 56"});
}

// Each call builds a fresh codec and table and routes the frame by version.
int Parse(EVersion version, const Bytes& frame, std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending)
{
    CPacketProtocolKyvLora codec;
    switch (version)
    {
    case EVersion::V53:
        return codec.HandleKyvLoraZibInfoV53(Table(), Chars(frame), Length(frame), records, acks, pending);
    case EVersion::V5301:
        return codec.HandleKyvLoraZibInfoV5301(Table(), Chars(frame), Length(frame), records, acks, pending);
    default:
        return codec.HandleKyvLoraZibInfoV5302(Table(), Chars(frame), Length(frame), records, acks, pending);
    }
}

// Holds for net-test frames too: their nine tag bytes differ only in the entry count and the
// net-test bit.
void ExpectTagPart(const CZibInfo& r)
{
    EXPECT_EQ(r.m_macValue, 0x01020304u);
    EXPECT_EQ(Of(r.m_mac), Hex("00 00 01 02 03 04"));
    EXPECT_EQ(r.m_battery, 1);
    EXPECT_EQ(r.m_workStatus, 4);
    EXPECT_EQ(r.m_retry, 2);
    EXPECT_EQ(r.m_valid, 1);
    EXPECT_EQ(r.m_frameCounter, 9);
    EXPECT_EQ(r.m_hardwareFirmware, 0x95);
    EXPECT_EQ(r.m_gpsFlag, 1);
}

void ExpectBeaconsAndGps(const CZibInfo& r)
{
    // Four entries are announced and the uuid-4 entry is dropped for exceeding the reference, so
    // three remain.
    ASSERT_EQ(r.m_ibeaconInfos.size(), 3u);
    const struct
    {
        int uuidNumber;
        const char* minor;
        int rssi;
    } expected[] = {{2, "00 10", -53}, {1, "00 0B", -30}, {2, "00 00", -92}};
    // Minors follow the reference minor 0x0010: minus 5 gives 0x000B for the uuid-1 entry, and
    // minus 0x10 gives 0x0000 for the last.
    for (size_t i = 0; i < 3; ++i)
    {
        const CIbeaconInfo& b = r.m_ibeaconInfos[i];
        EXPECT_EQ(b.m_uuidNumber, expected[i].uuidNumber) << i;
        // Numbers 2 and 1 map to the runs starting at 0x20 and 0x10 in Table().
        EXPECT_EQ(Of(b.m_uuid), Range(expected[i].uuidNumber == 2 ? 0x20 : 0x10, 16)) << i;
        EXPECT_EQ(Of(b.m_major), Hex("00 01")) << i;
        EXPECT_EQ(Of(b.m_minor), Hex(expected[i].minor)) << i;
        EXPECT_EQ(b.m_rssi, expected[i].rssi) << i;
    }
    EXPECT_EQ(r.m_gpsState, 1);
    EXPECT_EQ(r.m_latitudeSouth, 1);
    EXPECT_EQ(r.m_longitudeWest, 0);
    EXPECT_EQ(r.m_latitudeDegrees, 22);
    EXPECT_EQ(r.m_latitudeFraction, 123456u);
    EXPECT_EQ(Of(r.m_latitudeFractionBytes), Hex("00 01 E2 40"));
    EXPECT_EQ(r.m_longitudeDegrees, 113);
    EXPECT_EQ(r.m_longitudeFraction, 999999u);
    EXPECT_EQ(Of(r.m_longitudeFractionBytes), Hex("00 0F 42 3F"));
    EXPECT_EQ(r.m_gpsDataInterval, 30);
    // These frames carry no net-test data, so the flag stays 0xFF and the list stays empty.
    EXPECT_EQ(r.m_netTestFlag, 0xFF);
    EXPECT_TRUE(r.m_netTestInfos.empty());
}

void ExpectPacketAndDerived(EVersion version, const CZibInfo& r)
{
    // Only V53's frames lack the packet bytes; there the channel stays 0xFF while RSSI and SNR
    // stay 0x7F.
    const bool packet = version != EVersion::V53;
    EXPECT_EQ(r.m_packetChannel, packet ? 0x0B : 0xFF);
    EXPECT_EQ(r.m_packetRssi, packet ? 0xC4 : 0x7F);
    EXPECT_EQ(r.m_packetSnr, packet ? 0x07 : 0x7F);
    // Only V5302 fills motion, alarm, version and tag alarm status; the others leave them at 0xFF.
    const bool derived = version == EVersion::V5302;
    // Status 4: moving, alarm 1; version: hardware 9 at 0, firmware 5 at 2.
    EXPECT_EQ(r.m_motionStatus, derived ? 2 : 0xFF);
    EXPECT_EQ(r.m_alarmStatus, derived ? 1 : 0xFF);
    EXPECT_EQ(Of(r.m_version), derived ? Hex("09 FF 05 FF FF FF") : Bytes(6, 0xFF));
    EXPECT_EQ(r.m_zibAlarmStatus, derived ? 0x2A : 0xFF);
}

TEST(TagInfoV53, EnvelopeAndLengthsGoldenTable)
{
    for (const SForm& form : kForms)
    {
        SCOPED_TRACE(form.name);
        const std::string name = form.name;
        // "V5301" becomes "v5301", the spelling used in the log texts.
        std::string lower = "v" + name.substr(1);
        // V5301 and V5302 share a normal length, so their wrong-length frame is V53's, while V53's
        // is V5301's.
        const SForm& other = kForms[form.version == EVersion::V53 ? 1 : 0];
        // pending follows byte 2 of each frame: 03 for the short test frames, 02 for Normal() and
        // 00 for the built frames; a bare five-byte frame with a good sum returns 5 and adds
        // nothing.
        RunEnvelopeCases<CZibInfo>(
            {
                {"empty", Hex("88 50 03 00 DB"), 5, 3, 0, 0, ""},
                {"empty, bad sum", Hex("88 50 03 00 DC"), -1, 3, 0, 0,
                 "HandleKyvLoraZibInfo" + name + " checksum  false!checksum_raw = ffffffdc, checksum_c = ffffffdb\n"},
                {"short", Hex("88 50 03 00"), -1, kUntouched, 0, 0,
                 "HandleKyvLoraZibInfo" + name + " length false or header false! len = 4, header1 = ffffff88, header2 = 50\n"},
                {"empty type of any length", Framed(30, {"88 50 00 02"}), 0, 0, 0, 0, "Unpackage Zib " + lower + " empty info!"},
                {"type 4", Framed(66, {"88 50 00 04"}), 0, 0, 0, 0, "Unpackage false data type " + lower + "! data_type=4"},
                {"other member's normal frame", Normal(other), 0, 2, 0, 0,
                 "Unpackage Zib normal datas " + lower + " length false, len =" + std::to_string(other.normal)},
                {"special type, normal length", With(Normal(form), 3, 1), 0, 2, 0, 0,
                 "Unpackage Zib Special datas " + lower + " length false, len =" + std::to_string(form.normal)},
                {"net test, one byte short", Framed(92, {"88 50 00 03"}), 0, 0, 0, 0,
                 "Unpackage Zib normal datas " + lower + " length false, len =92"},
                {"normal", Normal(form), 0, 2, 1, 0, "Unpackage Zib Normal:\tMac:000001020304"},
                {"net test", NetTest(), 0, 0, 1, 0, "\tNetTestInfoFlag:1"},
            },
            [&form](const Bytes& frame, std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending) {
                return Parse(form.version, frame, records, acks, pending);
            });
        // Only V53 tells the data type before the sum test.
        LogCapture log;
        std::vector<CZibInfo> records;
        int pending = 0;
        // The return value is ignored; only the log written before the checksum test matters.
        Parse(form.version, Hex("88 50 03 00 DC"), records, records, pending);
        EXPECT_EQ(log.Has("\ndata_type = 0\tlen = 5"), form.version == EVersion::V53);
    }
}

TEST(TagInfoV53, NormalFrameFieldByField)
{
    for (const SForm& form : kForms)
    {
        SCOPED_TRACE(form.name);
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        TimeWindow window;
        LogCapture log;
        ASSERT_EQ(Parse(form.version, Normal(form), records, acks, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        const CZibInfo& r = records[0];
        ExpectTagPart(r);
        ExpectBeaconsAndGps(r);
        ExpectPacketAndDerived(form.version, r);
        EXPECT_TRUE(window.Holds(r.m_timeStamp));
        // Only the uuid-4 entry exceeds the reference, so the error line appears once, and that
        // entry is also logged as not found.
        EXPECT_EQ(log.Count("<DEBUG>\t<Kyv Lora>\tError!!!!! major_minor < minus_num!!!!!"), 1u);
        EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal, uuid not found:\tuuid number:4"));
        // The packet fields show up between BeaconNum and Beacon1 only for the forms whose frames
        // carry them.
        EXPECT_TRUE(log.Has("\tBeaconNum:4" + std::string(form.version == EVersion::V53 ? "" : "\tPacketChannel:11\tPacketRSSI:196\tPacketSNR:7") +
                            "\tBeacon1:uuid number:2"))
            << log.Text();
        EXPECT_TRUE(log.Has("\tGPSstate:1\tSouthern Latitude:22.123456\tEast Longitude:113.999999\tGPS data inteval:30"));
    }
}

TEST(TagInfoV53, GpsBlockFollowsTheBeaconList)
{
    // No beacons: the block starts at byte 13. GPS bit clear: state 0, the
    // rest empty, the bytes after the entries unread.
    const Bytes atThirteen = Framed(66, {"88 50 00 00", "C1 02 60 56 03 04 EE 9E 6A", kGps});
    const Bytes noGps = Framed(66, {"88 50 00 00", "C1 02 64 54 03 04 EE 9E 6A", kEntries, kGps});
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = 0;
    LogCapture log;
    ASSERT_EQ(Parse(EVersion::V53, atThirteen, records, acks, pending), 0);
    ASSERT_EQ(Parse(EVersion::V53, noGps, records, acks, pending), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].m_ibeaconInfos.empty());
    EXPECT_EQ(records[0].m_latitudeFraction, 123456u);
    EXPECT_EQ(records[0].m_gpsDataInterval, 30);
    EXPECT_EQ(records[1].m_ibeaconInfos.size(), 3u);
    EXPECT_EQ(records[1].m_gpsFlag, 0);
    EXPECT_EQ(records[1].m_gpsState, 0);
    // Unread GPS fields keep 0xFF and UINT32_MAX, while gpsState itself is set to 0.
    EXPECT_EQ(records[1].m_latitudeDegrees, 0xFF);
    EXPECT_EQ(records[1].m_latitudeFraction, UINT32_MAX);
    EXPECT_EQ(records[1].m_gpsDataInterval, 0xFF);
    EXPECT_TRUE(log.Has("\tBeaconNum:0\tBeacons Empty!\tGPSstate:1"));
}

TEST(TagInfoV53, SpecialFramesAndTheirAcknowledgements)
{
    // V53 and V5301: one header h0 h1 h2 = 10 20 30, stored 20 10 30 00 60;
    // the report itself only with h0 = 1.
    for (const SForm& form : {kForms[0], kForms[1]})
    {
        SCOPED_TRACE(form.name);
        // 0x10 and 0x01 show that only h0 = 1 yields a record, while the ack is made either way.
        for (unsigned char h0 : {0x10, 0x01})
        {
            std::vector<CZibInfo> records;
            std::vector<CZibInfo> acks;
            int pending = 0;
            LogCapture log;
            // Byte 65 is h0 in both the V53 and the V5301 layout.
            ASSERT_EQ(Parse(form.version, With(Special(form), 65, h0), records, acks, pending), 0);
            ASSERT_EQ(acks.size(), 1u);
            // For h0 = 0x10 the sum is 0x20 + 0x10 + 0x30 = 0x60; for h0 = 0x01 it is 0x51.
            const unsigned char sum = static_cast<unsigned char>(0x20 + h0 + 0x30);
            EXPECT_EQ(Of(acks[0].m_ackHeader), Bytes({0x20, h0, 0x30, 0x00, sum}));
            EXPECT_EQ(acks[0].m_macValue, 0x01020304u);
            EXPECT_EQ(acks[0].m_valid, 0);
            EXPECT_EQ(acks[0].m_timeStamp, UINT64_MAX);
            ASSERT_EQ(records.size(), h0 == 1 ? 1u : 0u);
            if (h0 == 1)
            {
                ExpectTagPart(records[0]);
                ExpectBeaconsAndGps(records[0]);
                ExpectPacketAndDerived(form.version, records[0]);
                EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special:\tMac:000001020304\tHeader:20013000\tBattery:1"))
                    << log.Text();
            }
            else
            {
                // Without a record, only the stored header is logged.
                EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib sepcial:\tHeader:20103000\n")) << log.Text();
            }
            // The uuid lookup runs even when no record is kept, so the entries are decoded either
            // way.
            EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special, uuid not found:\tuuid number:4"));
        }
    }
}

TEST(TagInfoV53, V5302SpecialHeaderCounts)
{
    const struct
    {
        unsigned char count;
        size_t acks;
    } cases[] = {{0x02, 2}, {0x00, 0}, {0x80, 0}, {0xFF, 0}, {0x05, 5}, {0x07, 5}, {0x7F, 5}};
    const SForm& form = kForms[2];
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.count));
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        LogCapture log;
        // Byte 68 is the header count in V5302's special frame.
        ASSERT_EQ(Parse(form.version, With(Special(form), 68, c.count), records, acks, pending), 0);
        // The report always goes in, whatever the headers.
        ASSERT_EQ(records.size(), 1u);
        ExpectTagPart(records[0]);
        ExpectBeaconsAndGps(records[0]);
        ExpectPacketAndDerived(form.version, records[0]);
        ASSERT_EQ(acks.size(), c.acks);
        if (c.acks >= 2)
        {
            EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("20 10 30 00 60"));
            // 0x02 + 0x01 + 0x03 = 0x06.
            EXPECT_EQ(Of(acks[1].m_ackHeader), Hex("02 01 03 00 06"));
            EXPECT_EQ(Of(acks[1].m_mac), Hex("00 00 01 02 03 04"));
            EXPECT_TRUE(log.Has("Unpackage Zib Special Header:1  02010300\n")) << log.Text();
        }
        // More than the frame holds: five read, said once.
        EXPECT_EQ(log.Count("header count"), c.count > 5 && c.count < 0x80 ? 1u : 0u);
        // V5302's special log shows MAC and Status like a normal report, with the packet fields
        // after BeaconNum.
        EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special:\tMac:000001020304\tBattery:1\tStatus:4\tRetry:2"
                            "\tBeaconNum:4\tPacketChannel:11"))
            << log.Text();
    }
}

TEST(TagInfoV53, V5302StatusGivesMotionAndAlarm)
{
    // Odd statuses give 0xFF for both fields; status 0 gives 0 and 0, and statuses 2, 4 and 6 give
    // motion 2 with alarm 0, 1 and 2.
    const struct
    {
        int status;
        unsigned char motion;
        unsigned char alarm;
    } cases[] = {{0, 0, 0}, {1, 0xFF, 0xFF}, {2, 2, 0}, {3, 0xFF, 0xFF}, {4, 2, 1}, {5, 0xFF, 0xFF}, {6, 2, 2}, {7, 0xFF, 0xFF}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        std::vector<CZibInfo> records;
        int pending = 0;
        LogCapture log;
        // Byte 6 holds battery in bits 7-6, status in bits 5-3 and the entry count in bits 2-0;
        // 0x44 keeps battery 1 and four entries, so status 4 rebuilds the original 0x64.
        const Bytes frame = With(Normal(kForms[2]), 6, static_cast<unsigned char>(0x44 | c.status << 3));
        ASSERT_EQ(Parse(EVersion::V5302, frame, records, records, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].m_motionStatus, c.motion);
        EXPECT_EQ(records[0].m_alarmStatus, c.alarm);
    }
}

TEST(TagInfoV53, NetTestFrames)
{
    for (const SForm& form : kForms)
    {
        SCOPED_TRACE(form.name);
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        LogCapture log;
        ASSERT_EQ(Parse(form.version, NetTest(), records, acks, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        const CZibInfo& r = records[0];
        ExpectTagPart(r);
        EXPECT_TRUE(r.m_ibeaconInfos.empty());
        // The GPS bit is set, yet no block is read and no GPS field but the flag written.
        EXPECT_EQ(r.m_gpsState, 0xFF);
        EXPECT_EQ(r.m_latitudeDegrees, 0xFF);
        EXPECT_EQ(r.m_netTestFlag, 1);
        // 00 00 01 02 read most significant byte first gives 258.
        EXPECT_EQ(r.m_netTestFrameCounter, 258u);
        EXPECT_EQ(Of(r.m_netTestFrameCounterBytes), Hex("00 00 01 02"));
        // netTestCount keeps the announced seven even though only five entries are stored.
        EXPECT_EQ(r.m_netTestCount, 7);
        EXPECT_EQ(r.m_netTestBestGatewayNum, 9);
        EXPECT_EQ(r.m_packetChannel, 0xFF);
        EXPECT_EQ(r.m_motionStatus, 0xFF);
        // Only V5302 fills the tag alarm status here as well.
        EXPECT_EQ(r.m_zibAlarmStatus, form.version == EVersion::V5302 ? 0x2A : 0xFF);
        // Seven announced, five read; wire order gateway, directed RSSI, tag
        // RSSI, tag SNR, gateway RSSI, gateway SNR.
        ASSERT_EQ(r.m_netTestInfos.size(), 5u);
        const CNetTestInfo& e = r.m_netTestInfos[4];
        EXPECT_EQ(e.m_gatewayNum, 0x51);
        EXPECT_EQ(e.m_netRssi, 0x52);
        EXPECT_EQ(e.m_tagRxRssi, 0x53);
        EXPECT_EQ(e.m_tagRxSnr, 0x54);
        EXPECT_EQ(e.m_gatewayRxRssi, 0x55);
        EXPECT_EQ(e.m_gatewayRxSnr, 0x56);
        EXPECT_TRUE(log.Has("\n Net counter:258\t All number:7\t Best gateway num:9"));
        EXPECT_TRUE(log.Has("\n Netnum: 5\t Gateway number:81\t Net RSSI:82\t Zib RX RSSI:83\t Zib RX SNR:84"
                            "\t Kyv RX RSSI:85\t Kyv RX SNR:86"));
    }

    // No entries announced: none read. Flag 0: the net lines go, the entries stay.
    std::vector<CZibInfo> records;
    int pending = 0;
    LogCapture log;
    // 0x0F has an upper nibble of 0, so no entries are read.
    ASSERT_EQ(Parse(EVersion::V53, With(NetTest(), 59, 0x0F), records, records, pending), 0);
    // 57 to 56 at byte 7 clears the net-test bit, and 0x20 announces two entries, which are still
    // stored.
    ASSERT_EQ(Parse(EVersion::V53, With(With(NetTest(), 7, 0x56), 59, 0x20), records, records, pending), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].m_netTestInfos.empty());
    EXPECT_EQ(records[1].m_netTestFlag, 0);
    EXPECT_EQ(records[1].m_netTestInfos.size(), 2u);
    // Only the first of the two frames logs the net counter.
    EXPECT_EQ(log.Count("Net counter:"), 1u);
}

TEST(TagInfoDispatch, ModuleVersionPicksTheParser)
{
    // Byte 1 picks 50 to 53 and byte 0 plays no part; under 53, byte 2 picks V53 for 00, V5301 for
    // 01 and V5302 for any other value, and 54 or 4F match no parser.
    const struct
    {
        const char* version;
        const char* parser; // "" for none
    } cases[] = {
        {"41 50 00", "V50"},   {"00 51 09", "V51"},   {"00 52 00", "V52"},   {"53 53 00", "V53"},
        {"53 53 01", "V5301"}, {"53 53 02", "V5302"}, {"53 53 FF", "V5302"}, {"41 53 02", "V5302"},
        {"53 54 00", ""},      {"53 4F 00", ""},
    };
    CPacketProtocolKyvLora codec;
    // Each parser stops at this bad sum after storing byte 2 (3) in pending, so its log line shows
    // which parser ran.
    const Bytes badSum = Hex("88 50 03 00 DC");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        const Bytes version = Hex(c.version);
        // records starts with one element, so the size check after the call shows nothing was
        // appended or cleared.
        std::vector<CZibInfo> records(1);
        std::vector<CZibInfo> acks;
        int pending = kUntouched;
        LogCapture log;
        EXPECT_EQ(codec.HandleKyvLoraZibInfo(Chars(version), Table(), Chars(badSum), Length(badSum), records, acks, pending), -1);
        if (*c.parser == '\0')
        {
            // An unmatched version touches neither pending nor the log.
            EXPECT_EQ(pending, kUntouched);
            EXPECT_EQ(log.Text(), "");
        }
        else
        {
            EXPECT_EQ(pending, 3);
            EXPECT_TRUE(log.Has("HandleKyvLoraZibInfo" + std::string(c.parser) + " checksum  false!")) << log.Text();
        }
        EXPECT_EQ(records.size(), 1u);
    }

    // A V53 frame through the dispatcher: a record for 53 00, none for 53 01.
    const Bytes v53 = Normal(kForms[0]);
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = 0;
    LogCapture log;
    EXPECT_EQ(codec.HandleKyvLoraZibInfo(Chars(Hex("53 53 00")), Table(), Chars(v53), Length(v53), records, acks, pending), 0);
    EXPECT_EQ(codec.HandleKyvLoraZibInfo(Chars(Hex("53 53 01")), Table(), Chars(v53), Length(v53), records, acks, pending), 0);
    EXPECT_EQ(records.size(), 1u);
}

} // namespace
