// Protocol-3.1 tag-info reply 88 70: normal, special (command headers) and
// net-test frames.
#include "packet_fixture.h"

using namespace packettest;

namespace {

// Bytes 4-20: 4 not read, 5 kind 3, 6 ignored; tag id 0A 0B 0C 0D; version
// 04 18 C8 54 (parts 1 0 3 1 9 5, device type 1); battery 2, motion 3,
// alarm 5, charger 1 (BB); two entries, retry 6 (58); frame counter 12, tag
// alarm 9 (C9); LoRa number 21, cell 12 34.
const char* const kTagPart = "3A C0 00 0A 0B 0C 0D 04 18 C8 54 BB 58 C9 21 12 34";
// uuid 1, code 33: 0A00/0005; uuid 5, code 2, n=0: 00 00 00 05 -> 0A00/0000.
const char* const kEntries = "18 40 0A 00 00 05  50 80 00 00 00 05";
const char* const kPacket = "07 D0 0A"; // bytes 63-65

// 4 header bytes, 17 tag bytes and 12 entry bytes reach byte 32; the 30 zeros carry the frame to
// byte 62, so the packet bytes sit at 63-65 and the sum ends the 67-byte frame.
Bytes Normal()
{
    return Framed(67, {"88 70 01 00", kTagPart, kEntries, Zeros(30), kPacket});
}

// k = 2: headers 10 20 30 and 40 50 60.
Bytes Special()
{
    // The count byte lands at 66, and 83 bytes leave 15 bytes after it before the sum, room for
    // exactly five three-byte headers, matching the cap of five in HeaderCountsAndFixedTail.
    return Framed(83, {"88 70 01 01", kTagPart, kEntries, Zeros(30), kPacket, "02", "10 20 30 40 50 60"});
}

// Tag number C1 02 .. 03 04; battery 3, status 1, one entry (C9); retry 4,
// firmware 3, GPS and net-test bits (8F); frame counter 5, hardware 0110
// (51 95), tag alarm 15; one entry uuid 7 code 63 0001/0002; net counter
// 42; two entries announced (20), best gateway 3.
Bytes NetTest()
{
    // The tag part starts at byte 5, the net counter at 56 and the count byte (20) at 60; entries
    // run from 63, so the 94-byte frame holds five six-byte entries before the sum at 93.
    return Framed(94, {"88 70 00 03 00 C1 02 C9 8F 03 04 00 51 95", "7F C0 00 01 00 02", Zeros(36), "00 00 00 2A 20 03 00",
                       "01 C8 C9 05 CA 06 02 B0 B1 07 B2 08"});
}

CBeaconUuidTable Table()
{
    // Number 1's 23-byte run supplies its first 16 bytes as the UUID; number 5 is absent, so the
    // second entry gets zeros.
    return {{1, Range(0x10, 23)}, {7, Range(0x70, 16)}};
}

int Parse(const Bytes& frame, std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending)
{
    CPacketProtocolKyvLora codec;
    return codec.HandleKyvLoraZibInfoV5306(Table(), Chars(frame), Length(frame), records, acks, pending);
}

TEST(TagInfoV31, EnvelopeAndDataTypesGoldenTable)
{
    // Rows give name, frame, return, pending, records, acks and log fragment; pending copies byte
    // 2 even when only the length is wrong, as the With rows that keep Normal()'s 01 show, a
    // net-test frame of the wrong length gets the normal-datas text, and an empty type passes at
    // any length, even five bytes.
    RunEnvelopeCases<CZibInfo>(
        {
            {"header", With(Normal(), 1, 0x50), -1, kUntouched, 0, 0,
             "<ERROR>\t<Kyv Lora>\tV31HandleKyvLoraZibInfoV5306 header false! len = 67, header1 = ffffff88, header2 = 50\n"},
            {"bad sum", Hex("88 70 04 00 FF"), -1, 4, 0, 0,
             "<ERROR>\t<Kyv Lora>\tV31HandleKyvLoraZibInfoV5306 checksum  false!checksum_raw = ffffffff, checksum_c = fffffffc\n"},
            {"normal, one byte more", Framed(68, {"88 70 00 00"}), 0, 0, 0, 0,
             "<ERROR>\t<Kyv Lora>\tV31Unpackage Zib normal datas v5306 length false, len =68"},
            {"special, normal length", With(Normal(), 3, 1), 0, 1, 0, 0,
             "<ERROR>\t<Kyv Lora>\tV31Unpackage Zib Special datas v5306 length false, len =67"},
            {"net test, normal length", With(Normal(), 3, 3), 0, 1, 0, 0,
             "<ERROR>\t<Kyv Lora>\tV31Unpackage Zib normal datas v5306 length false, len =67"},
            {"empty type", Framed(67, {"88 70 00 02"}), 0, 0, 0, 0, "<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib v5306 empty info!"},
            {"empty type, short", Hex("88 70 00 02 FA"), 0, 0, 0, 0, "V31Unpackage Zib v5306 empty info!"},
            {"type 4", Framed(67, {"88 70 00 04"}), 0, 0, 0, 0,
             "<DEBUG>\t<Kyv Lora>\tV31Unpackage false data type v5306! data_type=4"},
            {"normal", Normal(), 0, 1, 1, 0, "V31Unpackage Zib Normal:\tMac:FFFF0A0B0C0D"},
            {"special", Special(), 0, 1, 1, 2, "V31Unpackage Zib Special:\tMac:FFFF0A0B0C0D"},
            {"net test", NetTest(), 0, 0, 1, 0, "V31Unpackage Zib Normal:\tMac:000001020304"},
        },
        Parse);
}

// Checks every field of the tag part shared by Normal() and Special(), so the two records must
// agree on all of them.
void ExpectTag(const CZibInfo& r)
{
    EXPECT_EQ(Of(r.m_mac), Hex("FF FF 0A 0B 0C 0D"));
    // The MAC begins FF FF before the four tag-id bytes, unlike the net-test record's 00 00.
    EXPECT_EQ(r.m_macValue, 0xFFFF0A0B0C0DULL);
    EXPECT_EQ(Of(r.m_version), Hex("01 00 03 01 09 05"));
    EXPECT_EQ(r.m_deviceType, 1);
    EXPECT_EQ(r.m_battery, 2);
    EXPECT_EQ(r.m_motionStatus, 3);
    EXPECT_EQ(r.m_alarmStatus, 5);
    EXPECT_EQ(r.m_chargerStatus, 1);
    EXPECT_EQ(r.m_retry, 6);
    EXPECT_EQ(r.m_frameCounter, 12);
    EXPECT_EQ(r.m_zibAlarmStatus, 9);
    EXPECT_EQ(r.m_loraNumber, 0x21);
    EXPECT_EQ(r.m_cellNumberHigh, 0x12);
    EXPECT_EQ(r.m_cellNumberLow, 0x34);
    EXPECT_EQ(r.m_packetChannel, 7);
    EXPECT_EQ(r.m_packetRssi, 0xD0);
    EXPECT_EQ(r.m_packetSnr, 10);
    EXPECT_EQ(r.m_valid, 1);
    // Not carried by these frames.
    EXPECT_EQ(r.m_workStatus, 0xFF);
    EXPECT_EQ(r.m_gpsFlag, 0xFF);
    EXPECT_EQ(r.m_netTestFlag, 0xFF);
    EXPECT_EQ(r.m_hardwareFirmware, 0xFF);
    // The first entry resolves through the table; the second's number 5 is not in it, so its UUID
    // is all zeros.
    ASSERT_EQ(r.m_ibeaconInfos.size(), 2u);
    EXPECT_EQ(r.m_ibeaconInfos[0].m_uuidNumber, 1);
    EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_uuid), Range(0x10, 16));
    EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_major), Hex("0A 00"));
    EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_minor), Hex("00 05"));
    EXPECT_EQ(r.m_ibeaconInfos[0].m_rssi, -60);
    EXPECT_EQ(r.m_ibeaconInfos[1].m_uuidNumber, 5);
    EXPECT_EQ(Of(r.m_ibeaconInfos[1].m_uuid), Bytes(16, 0));
    EXPECT_EQ(Of(r.m_ibeaconInfos[1].m_minor), Hex("00 00"));
    EXPECT_EQ(r.m_ibeaconInfos[1].m_rssi, -91);
}

TEST(TagInfoV31, NormalAndSpecialRecordsFieldByField)
{
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = 0;
    TimeWindow window;
    LogCapture log;
    // Both frames share one set of vectors, so records and acks accumulate in call order.
    ASSERT_EQ(Parse(Normal(), records, acks, pending), 0);
    ASSERT_EQ(Parse(Special(), records, acks, pending), 0);
    ASSERT_EQ(records.size(), 2u);
    for (const CZibInfo& r : records)
    {
        ExpectTag(r);
        EXPECT_TRUE(window.Holds(r.m_timeStamp));
    }
    // Headers h0 h1 h2 stored h1 h0 h2 00 and the sum; the MAC only.
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("20 10 30 00 60"));
    // For the second header, 0x50 + 0x40 + 0x60 = 0xF0.
    EXPECT_EQ(Of(acks[1].m_ackHeader), Hex("50 40 60 00 F0"));
    for (const CZibInfo& ack : acks)
    {
        EXPECT_EQ(Of(ack.m_mac), Hex("FF FF 0A 0B 0C 0D"));
        EXPECT_EQ(ack.m_macValue, kEmptyMacValue);
        EXPECT_EQ(ack.m_valid, 0);
        EXPECT_EQ(ack.m_timeStamp, UINT64_MAX);
    }
    // Here PacketSNR runs straight into Beacon1 with no tab, and the next assertion expects the
    // tab form; both must occur in this one log of two frames.
    EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Normal:\tMac:FFFF0A0B0C0D\tZIB Version:010003010905"
                        "\tDevice Type:1\tBattery:2\tMotion Status:3\tBettery Charger Status:1\tBeaconNum:2\tRetry:6"
                        "\tLora Number:33\tCell Number High:18\tCell Number Low:52\tPacketChannel:7\tPacketRSSI:208"
                        "\tPacketSNR:10Beacon1:uuid number:1"))
        << log.Text();
    EXPECT_TRUE(log.Has("\tPacketSNR:10\tBeacon1:uuid number:1"));
    // The index after Header counts from 0, so 1 names the second header (40 50 60).
    EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special Header:1  50406000F0\n"));
    // The Normal or Special prefix of the lookup lines follows the frame's data type.
    EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Normal, uuid not found:\tuuid number:5"));
    EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special, uuid found:\tuuid number:1"));
}

TEST(TagInfoV31, VersionPartsCrossByteBoundaries)
{
    // The rows show the bit layout, most significant bit first: parts of 6, 4, 3, 4, 4 and 7 bits,
    // then a 2-bit device type; 04 18 C8 54 splits as 000001 0000 011 0001 1001 0000101 01, giving
    // 1 0 3 1 9 5 and type 1, and all ones gives 3F 0F 07 0F 0F 7F and type 3.
    const struct
    {
        const char* bytes11to14;
        const char* version;
        unsigned char deviceType;
    } cases[] = {
        {"04 18 C8 54", "01 00 03 01 09 05", 1},
        // Parts 2A 9 5 B 6 55, device type 2, the two low bits set.
        {"AA 6D B5 59", "2A 09 05 0B 06 55", 2},
        {"FF FF FF FF", "3F 0F 07 0F 0F 7F", 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes11to14);
        Bytes frame = Normal();
        const Bytes bytes = Hex(c.bytes11to14);
        // The raw copy goes around With, so byte 11 is then written again through With with its
        // own value.
        std::copy(bytes.begin(), bytes.end(), frame.begin() + 11);
        frame = With(frame, 11, frame[11]);
        std::vector<CZibInfo> records;
        int pending = 0;
        LogCapture log;
        // A normal frame produces no acks, so records can serve as both output vectors.
        ASSERT_EQ(Parse(frame, records, records, pending), 0);
        EXPECT_EQ(Of(records[0].m_version), Hex(c.version));
        EXPECT_EQ(records[0].m_deviceType, c.deviceType);
    }
}

TEST(TagInfoV31, HeaderCountsAndFixedTail)
{
    const struct
    {
        unsigned char count;
        size_t acks;
    } cases[] = {{0x00, 0}, {0x80, 0}, {0x05, 5}, {0x06, 5}, {0x7F, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.count));
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        int pending = 0;
        LogCapture log;
        // Byte 66 is the header count in Special().
        ASSERT_EQ(Parse(With(Special(), 66, c.count), records, acks, pending), 0);
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(acks.size(), c.acks);
        EXPECT_EQ(log.Count("header count"), c.count > 5 && c.count < 0x80 ? 1u : 0u);
    }

    // Seven full entries fill bytes 21-62; the packet fields stay at 63-65.
    const std::string seven = "10 40 00 01 00 40 " + std::string("11 40 00 00 00 01 ") + "11 40 00 00 00 02 " +
                              "11 40 00 00 00 03 " + "11 40 00 00 00 04 " + "11 40 00 00 00 05 " + "11 40 00 00 00 06";
    // F8 in place of 58 at byte 16 announces seven entries, and the reference entry plus six
    // difference entries fill bytes 21-62 exactly, with no padding.
    const Bytes full = Framed(67, {"88 70 00 00 3A C0 00 0A 0B 0C 0D 04 18 C8 54 BB F8 C9 21 12 34", seven, kPacket});
    std::vector<CZibInfo> records;
    int pending = 0;
    LogCapture log;
    ASSERT_EQ(Parse(full, records, records, pending), 0);
    ASSERT_EQ(records[0].m_ibeaconInfos.size(), 7u);
    // Each difference is taken from the reference, not from the previous entry: 0x0040 - 6 =
    // 0x003A for the seventh.
    EXPECT_EQ(Of(records[0].m_ibeaconInfos[6].m_minor), Hex("00 3A"));
    EXPECT_EQ(records[0].m_packetChannel, 7);
    EXPECT_EQ(records[0].m_packetSnr, 10);
}

TEST(TagInfoV31, NetTestRecordFieldByField)
{
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    // Starting at kUntouched proves the parser writes byte 2 (00) into pending.
    int pending = kUntouched;
    LogCapture log;
    ASSERT_EQ(Parse(NetTest(), records, acks, pending), 0);
    EXPECT_EQ(pending, 0);
    ASSERT_EQ(records.size(), 1u);
    const CZibInfo& r = records[0];
    // 00 00 before the four bytes: another number than the same tag's normal record.
    EXPECT_EQ(r.m_macValue, 0x01020304u);
    EXPECT_EQ(Of(r.m_mac), Hex("00 00 01 02 03 04"));
    EXPECT_EQ(r.m_battery, 3);
    EXPECT_EQ(r.m_workStatus, 1);
    EXPECT_EQ(r.m_retry, 4);
    EXPECT_EQ(r.m_hardwareFirmware, 0x63);
    EXPECT_EQ(r.m_gpsFlag, 1);
    // A GPS flag of 1 does not make the parser fill gpsState for this frame.
    EXPECT_EQ(r.m_gpsState, 0xFF);
    EXPECT_EQ(r.m_netTestFlag, 1);
    EXPECT_EQ(r.m_frameCounter, 5);
    EXPECT_EQ(r.m_zibAlarmStatus, 0x15);
    EXPECT_EQ(r.m_valid, 1);
    ASSERT_EQ(r.m_ibeaconInfos.size(), 1u);
    EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_uuid), Range(0x70, 16));
    EXPECT_EQ(Of(r.m_ibeaconInfos[0].m_minor), Hex("00 02"));
    EXPECT_EQ(r.m_netTestFrameCounter, 42u);
    EXPECT_EQ(Of(r.m_netTestFrameCounterBytes), Hex("00 00 00 2A"));
    // The upper four bits of byte 60 give the announced count: 0x20 is two, and 0x70 below is
    // seven.
    EXPECT_EQ(r.m_netTestCount, 2);
    EXPECT_EQ(r.m_netTestBestGatewayNum, 3);
    ASSERT_EQ(r.m_netTestInfos.size(), 2u);
    EXPECT_EQ(r.m_netTestInfos[1].m_gatewayNum, 2);
    EXPECT_EQ(r.m_netTestInfos[1].m_netRssi, 0xB0);
    EXPECT_EQ(r.m_netTestInfos[1].m_tagRxRssi, 0xB1);
    EXPECT_EQ(r.m_netTestInfos[1].m_tagRxSnr, 7);
    EXPECT_EQ(r.m_netTestInfos[1].m_gatewayRxRssi, 0xB2);
    EXPECT_EQ(r.m_netTestInfos[1].m_gatewayRxSnr, 8);
    // Net-test records carry neither packet fields nor a version, so both keep 0xFF.
    EXPECT_EQ(r.m_packetChannel, 0xFF);
    EXPECT_EQ(Of(r.m_version), Bytes(6, 0xFF));
    EXPECT_TRUE(log.Has("eff_num:1"));
    EXPECT_TRUE(log.Has("\tNetTestInfoFlag:1\tBeacon1:uuid number:7"));
    EXPECT_TRUE(log.Has("\n Netnum: 2\t Gateway number:2\t Net RSSI:176"));

    // Seven announced: five read. Flag 0: no net lines, the entries stay.
    records.clear();
    LogCapture quiet;
    // Byte 8 going from 8F to 8E clears the net-test bit; 0x70 at byte 60 announces seven entries,
    // but the 30 entry bytes hold only five.
    ASSERT_EQ(Parse(With(With(NetTest(), 8, 0x8E), 60, 0x70), records, acks, pending), 0);
    EXPECT_EQ(records[0].m_netTestInfos.size(), 5u);
    EXPECT_EQ(records[0].m_netTestFlag, 0);
    EXPECT_FALSE(quiet.Has("Net counter"));
}

} // namespace
