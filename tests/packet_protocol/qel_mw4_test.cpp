// Second-family reply 89 50 and wearable reply 91 01.
#include "packet_fixture.h"

using namespace packettest;

namespace {

// Number 5, device 12 34 56, beacon MAC A1..A6, UUID 40..4F, major 0007,
// minor 0102, measured power C5, RSSI B0, battery 64, temperature 19,
// own battery 2 (80).
Bytes Qel(unsigned char pending)
{
    // Byte 2, the 00 after the 89 50 header, is overwritten by With with the pending count under
    // test. Next to the 4-byte empty reply, 40 is the only frame length these cases show the
    // parser taking a record from.
    return With(Framed(40, {"89 50 00 00 05 12 34 56 A1 A2 A3 A4 A5 A6 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F",
                            "00 07 01 02 C5 B0 64 19 80"}),
                2, pending);
}

// A fresh codec decodes each frame, so no state carries from one case to the next.
int ParseQel(const Bytes& frame, CQelInfo& record, int& pending)
{
    CPacketProtocolKyvLora codec;
    return codec.HandleKyvLoraQelInfo(Chars(frame), Length(frame), record, pending);
}

// Each row fixes the return value, the pending count written, whether the record was filled and a
// piece of the log. The returns seen are 4 for the empty reply, 5 when nothing is waiting, 0 for a
// decoded record and -1 for any rejected frame. On -1, pending keeps its starting value.
TEST(SecondFamily, RepliesGoldenTable)
{
    const struct
    {
        const char* name;
        Bytes frame;
        int result;
        int pending;
        bool filled;
        const char* log;
    } cases[] = {
        {"empty", Hex("89 50 07 E0"), 4, kUntouched, false, ""},
        {"empty, bad sum", Hex("89 50 07 E1"), -1, kUntouched, false,
         "<ERROR>\t<Kyv Lora>\tHandleKyvLoraQelInfo checksum  false or length false!checksum_raw = ffffffe1, checksum_c = "
         "ffffffe0, len=4\n"},
        {"nothing waiting", Qel(0), 5, 0, false, ""},
        {"one record", Qel(1), 0, 1, true, "<DEBUG>\t<Kyv Lora>\tUnpackage Qel Normal:\tMac:000000123456\tNumber:5"},
        {"pending is signed", Qel(0xFF), 0, -1, true, ""},
        {"other length, good sum", Framed(20, {"89 50 01"}), -1, kUntouched, false, "len=20\n"},
        {"bad sum", BadSum(Qel(1)), -1, kUntouched, false, "checksum  false or length false!"},
        {"header", Hex("89 51 07 E1"), -1, kUntouched, false,
         "<ERROR>\t<Kyv Lora>\tHandleKyvLoraQelInfo length false or header false! len = 4, header1 = ffffff89, header2 = 51\n"},
        {"three bytes", Hex("89 50 07"), -1, kUntouched, false, "len = 3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CQelInfo record;
        // 77 is a marker. A parse that fills the record sets m_number to 5 from the frame, so this
        // value tells a filled record from one left alone.
        record.m_number = 77;
        // The starting value shows whether the parser wrote pending at all.
        int pending = kUntouched;
        LogCapture log;
        EXPECT_EQ(ParseQel(c.frame, record, pending), c.result);
        // Pending is read as a signed byte: byte 2 = FF comes back as -1. A count of 0 returns 5
        // and leaves the record unfilled.
        EXPECT_EQ(pending, c.pending);
        EXPECT_EQ(record.m_number, c.filled ? 5 : 77);
        EXPECT_EQ(record.m_ibeaconInfos.size(), c.filled ? 1u : 0u);
        EXPECT_TRUE(log.Has(c.log)) << log.Text();
    }
}

// Decodes the Qel(1) frame and checks every field against the byte layout written above Qel.
TEST(SecondFamily, RecordFieldByField)
{
    CQelInfo record;
    int pending = 0;
    TimeWindow window;
    LogCapture log;
    ASSERT_EQ(ParseQel(Qel(1), record, pending), 0);
    // The three device bytes 12 34 56 give both a number and a six-byte MAC padded on the left
    // with zeros.
    EXPECT_EQ(record.m_macValue, 0x123456u);
    EXPECT_EQ(Of(record.m_mac), Hex("00 00 00 12 34 56"));
    EXPECT_EQ(record.m_number, 5);
    EXPECT_EQ(record.m_battery, 2);
    // The timestamp must fall inside the window opened before the parse.
    EXPECT_TRUE(window.Holds(record.m_timeStamp));
    ASSERT_EQ(record.m_ibeaconInfos.size(), 1u);
    const CIbeaconInfo& b = record.m_ibeaconInfos[0];
    EXPECT_EQ(Of(b.m_mac), Hex("A1 A2 A3 A4 A5 A6"));
    EXPECT_EQ(b.m_macValue, 0xA1A2A3A4A5A6ULL);
    EXPECT_EQ(Of(b.m_uuid), Range(0x40, 16));
    EXPECT_EQ(Of(b.m_major), Hex("00 07"));
    EXPECT_EQ(Of(b.m_minor), Hex("01 02"));
    EXPECT_EQ(b.m_measuredPower, 0xC5);
    // RSSI B0 is read signed: 0xB0 = 176, and 176 - 256 = -80.
    EXPECT_EQ(b.m_rssi, -80);
    EXPECT_EQ(b.m_battery, 0x64);
    EXPECT_EQ(b.m_temperature, 0x19);
    EXPECT_TRUE(window.Holds(b.m_timeStamp));
    // The reply carries no UUID number or TX power, so the record is expected to hold 0 and 0x7F
    // there.
    EXPECT_EQ(b.m_uuidNumber, 0);
    EXPECT_EQ(b.m_txPower, 0x7F);
    // The log prints measured power signed (0xC5 = -59), and battery and temperature in decimal
    // (0x64 = 100, 0x19 = 25).
    EXPECT_TRUE(log.Has("\tQEL Battery:2\tBeacon:Mac:A1A2A3A4A5A6,UUID:404142434445464748494A4B4C4D4E4F,Major:0007,"
                        "Minor:0102,MeasurePower:-59,Rssi:-80,Battery:100,Temperature:25\n"))
        << log.Text();
}

// Pending 2, normal record: cell 0C, LoRa 0D, version 10 20 30, device
// 81 02 03 04, coding 1, status 5 retry 3 (2B), two beacons, wearable (04),
// two-bit field 2, upload counter 3, frame counter 9 (B9), data counter
// 01 02 03. Beacon 1: antenna 1, version and event, battery 2, six MAC
// bytes (F6), A = FF, B = 80, event 05 00 09. Beacon 2: battery 1, one
// difference byte 05 (09), A = 00, B = 3C. Packet 0B C4 07.
const char* const kRecordHead = "91 01 00 40 00 0C 0D 10 20 30 81 02 03 04 01 2B 04 B9 01 02 03";
// Two beacons, with a gap of spaces between them. The first carries its full six-byte MAC; the
// second carries a single difference byte, 05.
const char* const kBeacons = "F6 11 22 33 44 55 66 FF 80 05 00 09  09 05 00 3C";
const char* const kPacket = "0B C4 07";

Bytes Wearable(const std::string& beacons)
{
    // The frame length is the 21-byte record head, plus the beacon bytes, plus 4; for kBeacons
    // that is 21 + 16 + 4 = 41. Callers that append beacon bytes get the length kept in step.
    const size_t length = Hex(kRecordHead).size() + Hex(beacons).size() + 4;
    return Framed(length, {kRecordHead, beacons, kPacket});
}

// Normal records are appended to records and acknowledgement records to acks. pending takes its
// count from byte 3.
int ParseWearable(const Bytes& frame, std::vector<CMW4Info>& records, std::vector<CMW4Info>& acks, int& pending)
{
    CPacketProtocolKyvLora codec;
    return codec.HandleKyvLoraMW4InfoV01(Chars(frame), Length(frame), records, acks, pending);
}

TEST(Wearable, RepliesGoldenTable)
{
    // The rows agree that byte 3 holds the pending count in its top three bits and the reply type
    // in its low five. 0x62 gives pending 3 and type 2 (empty, returns 5); 0x40 gives pending 2
    // and type 0 (a record); 0x21 gives pending 1 and type 1 (acknowledgements); 0xE2 gives
    // pending 7. Type 5 is turned away with 0. The two numbers after pending count the records and
    // acknowledgements produced.
    RunEnvelopeCases<CMW4Info>(
        {
            {"empty", Hex("91 01 00 62 F4"), 5, 3, 0, 0, "<DEBUG>\t<Kyv Lora>\tUnpackage MW4/Kyv empty info!"},
            {"type 5", Framed(30, {"91 01 00 05"}), 0, 0, 0, 0,
             "<DEBUG>\t<Kyv Lora>\tUnpackage false data type OrvaKimble V01! data_type=5"},
            {"bad sum: pending already handed back", Hex("91 01 00 E2 00"), -1, 7, 0, 0,
             "<ERROR>\t<Kyv Lora>\tHandleKyvLoraMW4InfoV01 checksum false! checksum_data = 00, checksum_check = 74\n"},
            {"header", Hex("91 02 00 E2 75"), -1, kUntouched, 0, 0,
             "HandleKyvLoraMW4InfoV01 length false or header false! len = 5, header1 = ffffff91, header2 = 02"},
            {"four bytes", Hex("91 01 00 E2"), -1, kUntouched, 0, 0, "len = 4"},
            // Under 25 bytes the fixed and packet fields are not all there.
            {"short record", Framed(24, {"91 01 00 40"}), -1, 2, 0, 0,
             "HandleKyvLoraMW4InfoV01 normal data length false! len = 24"},
            {"smallest record", Framed(25, {"91 01 00 40"}), 0, 2, 1, 0, "no algorithm"},
            {"record", Wearable(kBeacons), 0, 2, 1, 0, "<DEBUG>\t<Kyv Lora>\tUnpackage MW4 Normal:  Mac:000081020304"},
            {"acknowledgements", Framed(19, {"91 01 00 21", "81 02 03 04 10 20 30", "00 00 00 05 01 02 03"}), 0, 1, 0, 2,
             "<DEBUG>\t<Kyv Lora>\tUnpackage MW4/Kyv Mac: 000081020304Header: 10302000"},
        },
        ParseWearable);
}

// Decodes the frame built from kRecordHead and kBeacons and checks each field against the layout
// written above kRecordHead.
TEST(Wearable, RecordAndBeaconsFieldByField)
{
    std::vector<CMW4Info> records;
    std::vector<CMW4Info> acks;
    int pending = 0;
    TimeWindow window;
    LogCapture log;
    ASSERT_EQ(ParseWearable(Wearable(kBeacons), records, acks, pending), 0);
    ASSERT_EQ(records.size(), 1u);
    const CMW4Info& r = records[0];
    EXPECT_EQ(r.m_cellNumber, 0x0C);
    EXPECT_EQ(r.m_loraNumber, 0x0D);
    EXPECT_EQ(Of(r.m_version), Hex("10 20 30"));
    EXPECT_EQ(r.m_macValue, 0x81020304u);
    EXPECT_EQ(Of(r.m_mac), Hex("00 00 81 02 03 04"));
    // Byte 15 = 0x2B splits into status 5 and retry 3: 0x2B = 5 * 8 + 3.
    EXPECT_EQ(r.m_status, 5);
    EXPECT_EQ(r.m_retry, 3);
    // Byte 16 = 04 gives two beacons and device class 0. The edge cases below set it to 02, 00, 06
    // and 05 to change the count and the class.
    EXPECT_EQ(r.m_beaconNum, 2);
    EXPECT_EQ(r.m_deviceClass, 0);
    // Byte 17 = 0xB9 = 1011 1001. Its top two bits give 2, the next two give upload counter 3, and
    // the low four give frame counter 9.
    EXPECT_EQ(r.m_counterHighBits, 2);
    EXPECT_EQ(r.m_uploadCounter, 3);
    // Data counter bytes 01 02 03 give 0x010203 = 66051, the value in the log.
    EXPECT_EQ(r.m_dataCounter, 0x010203u);
    EXPECT_EQ(Of(r.m_dataCounterBytes), Hex("00 01 02 03"));
    EXPECT_EQ(r.m_packetChannel, 0x0B);
    EXPECT_EQ(r.m_packetRssi, 0xC4);
    EXPECT_EQ(r.m_packetSnr, 0x07);
    // A normal record leaves the acknowledgement header all zero.
    EXPECT_EQ(Of(r.m_ackHeader), Bytes(5, 0));
    EXPECT_TRUE(window.Holds(r.m_timeStamp));
    ASSERT_EQ(r.m_mw4BeaconInfos.size(), 2u);
    const CMW4BeaconInfo& first = r.m_mw4BeaconInfos[0];
    EXPECT_EQ(Of(first.m_mac), Hex("11 22 33 44 55 66"));
    EXPECT_EQ(first.m_macValue, 0x112233445566ULL);
    EXPECT_EQ(first.m_battery, 2);
    EXPECT_EQ(Of(first.m_version), Hex("77 08 07"));
    // The first beacon's B byte, 0x80, comes out as RSSI -128.
    EXPECT_EQ(first.m_rssi, -128);
    EXPECT_EQ(first.m_eventType, 5);
    EXPECT_EQ(Of(first.m_triggerNum), Hex("00 09"));
    EXPECT_EQ(first.m_antennaNum, 1);
    EXPECT_TRUE(window.Holds(first.m_timeStamp));
    // Each later MAC is a difference from the one before.
    const CMW4BeaconInfo& second = r.m_mw4BeaconInfos[1];
    // The second MAC adds the difference byte to the first: 0x66 + 0x05 = 0x6B, with the other
    // five bytes carried over.
    EXPECT_EQ(Of(second.m_mac), Hex("11 22 33 44 55 6B"));
    EXPECT_EQ(second.m_battery, 1);
    // Fields the second beacon does not carry come out as all FF.
    EXPECT_EQ(Of(second.m_version), Hex("FF FF FF"));
    EXPECT_EQ(second.m_rssi, -68);
    EXPECT_EQ(second.m_eventType, 0xFF);
    EXPECT_EQ(Of(second.m_triggerNum), Hex("FF FF"));
    EXPECT_EQ(second.m_antennaNum, 0xFF);
    EXPECT_TRUE(log.Has(", Status:5, CellNum:12, LoraNum:13, Retry:3, BeaconNum:2, UploadCounter:3, FrameCounter:9, "
                        "DataCounter:66051, PacketChannel:11, PacketRSSI:196, PacketSNR:7"))
        << log.Text();
    EXPECT_TRUE(log.Has("Beacon 1 : Mac: 112233445566, Battery: 2, Version: 770807, Rssi: -128, EventType: 5, "
                        "TriggerNum: 0009, AntennaNum: 1\n"));
}

// Each row rewrites one byte of the record head or the beacon bytes and lists the MACs expected.
TEST(Wearable, BeaconListEdges)
{
    struct SCase
    {
        const char* name;
        Bytes frame;
        std::vector<std::string> macs;
    };
    const SCase cases[] = {
        // A difference that carries past the sixth byte stays in the number only.
        {"carry", Wearable("06 FF FF FF FF FF FF 00 00  01 02 00 00"), {"FF FF FF FF FF FF", "00 00 00 00 00 01"}},
        // Stops after the announced count, whatever bytes remain.
        {"count", With(Wearable(kBeacons), 16, 0x02), {"11 22 33 44 55 66"}},
        // BeaconNum 0: the count is tested after a beacon, so one is read.
        {"count zero", With(Wearable(kBeacons), 16, 0x00), {"11 22 33 44 55 66"}},
        // A third beacon announcing seven MAC bytes would run into the packet fields.
        {"crossing the tail", With(Wearable(std::string(kBeacons) + " 07"), 16, 0x06), {"11 22 33 44 55 66", "11 22 33 44 55 6B"}},
        // Coding 0 and unknown codings read no beacon.
        {"coding 0", With(Wearable(kBeacons), 14, 0), {}},
        {"coding 2", With(Wearable(kBeacons), 14, 2), {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<CMW4Info> records;
        std::vector<CMW4Info> acks;
        int pending = 0;
        LogCapture log;
        ASSERT_EQ(ParseWearable(c.frame, records, acks, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(records[0].m_mw4BeaconInfos.size(), c.macs.size());
        for (size_t i = 0; i < c.macs.size(); ++i)
        {
            EXPECT_EQ(Of(records[0].m_mw4BeaconInfos[i].m_mac), Hex(c.macs[i])) << i;
        }
        // 0x0B is the first packet byte after the beacons. Reading it back in every row shows the
        // beacon loop stopped where the tail begins.
        EXPECT_EQ(records[0].m_packetChannel, 0x0B);
        if (std::string(c.name) == "carry")
        {
            // FFFFFFFFFFFF + 2 = 0x1000000000001. The number keeps the carry into a seventh byte,
            // while the six MAC bytes wrap to 00 00 00 00 00 01.
            EXPECT_EQ(records[0].m_mw4BeaconInfos[1].m_macValue, 0x1000000000001ULL);
        }
    }
}

TEST(Wearable, RelayRecordsAndAcknowledgementLists)
{
    std::vector<CMW4Info> records;
    std::vector<CMW4Info> acks;
    int pending = 0;
    {
        LogCapture log;
        // Byte 16 = 05: the set low bit gives device class 1. That record is logged as KYV,
        // without the MW4 version or the packet fields.
        ASSERT_EQ(ParseWearable(With(Wearable(kBeacons), 16, 0x05), records, acks, pending), 0);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].m_deviceClass, 1);
        EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage KYV Normal:  Mac:000081020304, Status:5")) << log.Text();
        EXPECT_FALSE(log.Has("MW4Version"));
        EXPECT_FALSE(log.Has("PacketChannel"));
    }
    // Length 19: (19 - 5) / 7 = 2 records; header bytes 10 20 30 -> 10 30 20 00 60.
    LogCapture log;
    // A second parse into the same vectors. records is not cleared, so it still holds the one
    // relay record afterwards.
    ASSERT_EQ(ParseWearable(Framed(19, {"91 01 00 21", "81 02 03 04 10 20 30", "00 00 00 05 01 02 03"}), records, acks, pending), 0);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].m_macValue, 0x81020304u);
    EXPECT_EQ(Of(acks[0].m_mac), Hex("00 00 81 02 03 04"));
    // The header reorders the three version bytes as first, third, second, adds 00, and ends with
    // their sum: 0x10 + 0x20 + 0x30 = 0x60. For 01 02 03 the sum is 06.
    EXPECT_EQ(Of(acks[0].m_ackHeader), Hex("10 30 20 00 60"));
    EXPECT_EQ(Of(acks[1].m_mac), Hex("00 00 00 00 00 05"));
    EXPECT_EQ(Of(acks[1].m_ackHeader), Hex("01 03 02 00 06"));
    // Acknowledgement records carry timestamp 0 and status 0xFF.
    EXPECT_EQ(acks[1].m_timeStamp, 0u);
    EXPECT_EQ(acks[1].m_status, 0xFF);
    EXPECT_EQ(records.size(), 1u);
}

TEST(Wearable, ModuleVersionPicksTheParser)
{
    const struct
    {
        const char* version;
        bool parsed;
    } cases[] = {{"91 01 00", true}, {"9F 01 07", true}, {"99 01 00", false}, {"A1 01 00", false}, {"91 02 00", false}};
    CPacketProtocolKyvLora codec;
    const Bytes reply = Hex("91 01 00 62 F4");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        std::vector<CMW4Info> records;
        std::vector<CMW4Info> acks;
        int pending = kUntouched;
        LogCapture log;
        // The three module-version bytes decide whether the reply is decoded. 91 01 00 and 9F 01
        // 07 are decoded: the empty reply returns 5 with pending 3. 99, A1 and 91 02 return -1,
        // leave pending alone and log nothing.
        EXPECT_EQ(codec.HandleKyvLoraMW4Info(Chars(Hex(c.version)), Chars(reply), Length(reply), records, acks, pending),
                  c.parsed ? 5 : -1);
        EXPECT_EQ(pending, c.parsed ? 3 : kUntouched);
        EXPECT_EQ(log.Text().empty(), !c.parsed);
    }
}

} // namespace
