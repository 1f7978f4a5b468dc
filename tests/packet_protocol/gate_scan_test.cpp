// Gate scan-data reply 88 60: trigger records, iBeacon records of scan modes
// 1 to 5, the maker's scan response.
#include "packet_fixture.h"

using namespace packettest;

namespace {

// Maker response, key 5A: d0-d2 05 03 00, battery 64, measured power C3,
// transmit power 04, interval code 120 (d22).
const char* const kMakerResponse =
    "02 01 86 43 5F 59 5A 3E 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 99 5E 22 5A 5A 5A 5A";

// The 31 response bytes of a maker beacon, coded with `key` as the wire
// table says: bytes 4-29 are d0-d25 XOR byte 30.
Bytes MakerResponse(const Bytes& version, unsigned char code, unsigned char key = 0x3C)
{
    // Builds d0-d25 in the clear. The version fills the first bytes, so it must be at most 26
    // long. d22 carries the interval code, and every other d byte stays zero.
    Bytes d(26, 0);
    std::copy(version.begin(), version.end(), d.begin());
    d[22] = code;
    // BeaconResponseProcess accepts this 02 01 86 43 header; the last checks in
    // MakerIntervalByBeaconVersion show that 44 in byte 3 is refused with -1.
    Bytes response = {0x02, 0x01, 0x86, 0x43};
    for (unsigned char b : d)
    {
        // Each d byte is sent XORed with the key. For example, code 120 (0x78) with the default
        // key 0x3C goes out as 0x44. The key itself ends the 31 bytes (4 + 26 + 1).
        response.push_back(static_cast<unsigned char>(b ^ key));
    }
    response.push_back(key);
    return response;
}

// Holds what one HandleVelkV2ScanDatas call writes through its reference arguments. pending and
// scanMode start at kUntouched (99), so a row can tell a written value from one left alone.
// sequence starts at 5, the echo most frames below carry.
struct SGate
{
    unsigned char sequence = 5;
    std::vector<CIbeaconInfo> beacons;
    std::vector<CTriggerLf> triggers;
    int pending = kUntouched;
    int scanMode = kUntouched;

    // Uses a fresh codec per call, with version bytes 62 00 01 and an empty second argument.
    // Records are appended to beacons and triggers, so reusing one SGate needs them cleared
    // between frames.
    int Parse(const Bytes& frame)
    {
        CPacketProtocolKyvLora codec;
        const Bytes version = Hex("62 00 01");
        return codec.HandleVelkV2ScanDatas(Chars(version), {}, Chars(frame), Length(frame), sequence, beacons, triggers,
                                           pending, scanMode);
    }
};

// Frame layout read from the rows: 88 60, scan mode, sequence echo, pending, trigger count, beacon
// count, then records and the 8-bit sum of all earlier bytes. Mode and pending are signed (FE
// gives -2). A matching echo advances the sequence with wrap (FF to 00). A differing echo is
// logged and adopted, but the call still returns 0. Refused frames return -1 and leave sequence,
// pending and scanMode untouched.
TEST(GateScan, EnvelopeSequenceAndCountsGoldenTable)
{
    const struct
    {
        const char* name;
        Bytes frame;
        unsigned char sequenceBefore;
        int result;
        unsigned char sequenceAfter;
        int pending;
        int scanMode;
        const char* log;
    } cases[] = {
        {"nothing, echo matches", Hex("88 60 00 05 00 00 00 ED"), 5, 0, 6, 0, 0, ""},
        {"nothing, echo differs", Hex("88 60 00 05 00 00 00 ED"), 9, 0, 5, 0, 0,
         "<ERROR>\t<Kyv Lora>\t Frame counter false! AP counter: 9, 2640 counter: 5\n"},
        {"echo wraps", Hex("88 60 00 FF 03 00 00 EA"), 0xFF, 0, 0, 3, 0, ""},
        {"seven bytes", Hex("88 60 00 05 00 00 ED"), 5, -1, 5, kUntouched, kUntouched,
         "<ERROR>\t<Kyv Lora>\tHandleVelkV2ScanDatas length false or header false! len = 7, header1 = ffffff88, header2 = 60\n"},
        {"bad sum", Hex("88 60 00 05 00 00 00 EE"), 5, -1, 5, kUntouched, kUntouched,
         "<ERROR>\t<Kyv Lora>\tHandleVelkV2ScanDatas checksum  false or length false!checksum_raw = ffffffee, checksum_c "
         "= ffffffed, len=8\n"},
        // Counts must fill the reply: a trigger announced in 8 bytes is refused.
        {"counts past the reply", Framed(8, {"88 60 01 05 00 01 00"}), 5, -1, 5, kUntouched, kUntouched,
         "HandleVelkV2ScanDatas counts false! len = 8"},
        {"bytes past the counts", Framed(15, {"88 60 01 05 00 00 00"}), 5, -1, 5, kUntouched, kUntouched, "counts false!"},
        {"negative counts", Framed(8, {"88 60 01 05 02 80 FF"}), 5, 0, 6, 2, 1, ""},
        {"signed pending and mode", Framed(8, {"88 60 FE 05 FF 00 00"}), 5, 0, 6, -1, -2, ""},
    };
    // None of these frames carries a record that gets stored, so both lists must stay empty in
    // every row.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SGate gate;
        gate.sequence = c.sequenceBefore;
        LogCapture log;
        EXPECT_EQ(gate.Parse(c.frame), c.result);
        EXPECT_EQ(gate.sequence, c.sequenceAfter);
        EXPECT_EQ(gate.pending, c.pending);
        EXPECT_EQ(gate.scanMode, c.scanMode);
        EXPECT_TRUE(gate.beacons.empty());
        EXPECT_TRUE(gate.triggers.empty());
        // An empty piece is found at position 0, so rows with "" require no particular text.
        EXPECT_TRUE(log.Has(c.log)) << log.Text();
    }
}

// 37 bytes = 7 header + one 22-byte trigger + one 7-byte mode-1 beacon (MAC, RSSI) + sum. The
// trigger is read big-endian: the MAC becomes a 48-bit value, interval byte 96 (150) gives 1500,
// and counter 00 00 01 00 gives 256. RSSI C4 reads as -60, and txPower FB is logged as -5.
TEST(GateScan, TriggerAndModeOneRecords)
{
    const Bytes frame = Framed(37, {"88 60 01 05 02 01 01", "01 02 03 04 05 06 C4 11 02 03 04 55 00 07 01 96 00 00 01 00 2A FB",
                                    "A1 A2 A3 A4 A5 A6 B5"});
    SGate gate;
    // Taken before Parse, so both receive stamps must fall between this reading and the check.
    TimeWindow window;
    LogCapture log;
    ASSERT_EQ(gate.Parse(frame), 0);
    EXPECT_EQ(gate.scanMode, 1);
    EXPECT_EQ(gate.pending, 2);
    ASSERT_EQ(gate.triggers.size(), 1u);
    const CTriggerLf& t = gate.triggers[0];
    EXPECT_EQ(Of(t.m_mac), Hex("01 02 03 04 05 06"));
    EXPECT_EQ(t.m_macValue, 0x010203040506ULL);
    EXPECT_EQ(t.m_rssi, -60);
    EXPECT_EQ(t.m_hardware, 0x11);
    EXPECT_EQ(Of(t.m_firmware), Hex("02 03"));
    EXPECT_EQ(t.m_eventType, 4);
    EXPECT_EQ(t.m_battery, 0x55);
    EXPECT_EQ(Of(t.m_triggerNum), Hex("00 07"));
    EXPECT_EQ(t.m_antennaNum, 1);
    EXPECT_EQ(t.m_broadcastInterval, 1500);
    EXPECT_EQ(t.m_triggerCounter, 256u);
    EXPECT_EQ(Of(t.m_triggerCounterBytes), Hex("00 00 01 00"));
    EXPECT_EQ(t.m_bleCounter, 42);
    EXPECT_EQ(t.m_txPower, 0xFB);
    EXPECT_TRUE(window.Holds(t.m_timeStamp));
    ASSERT_EQ(gate.beacons.size(), 1u);
    const CIbeaconInfo& b = gate.beacons[0];
    EXPECT_EQ(Of(b.m_mac), Hex("A1 A2 A3 A4 A5 A6"));
    EXPECT_EQ(b.m_macValue, 0xA1A2A3A4A5A6ULL);
    EXPECT_EQ(b.m_rssi, -75);
    EXPECT_TRUE(window.Holds(b.m_timeStamp));
    // Mode 1 carries no response, so its length stays 0xFF and the beacon is not marked as the
    // maker's.
    EXPECT_EQ(b.m_responseDataLength, 0xFF);
    EXPECT_EQ(b.m_ownBeacon, 0);
    EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class2:\tMac:010203040506,Rssi:-60,Hardware:17,Firmware:0203,"
                        "EventType:4,Battery:85,TriggerNum:0007,AntennaNum:1,BroadcastInterval:1500,TriggerCnt:256,"
                        "BleCnt:42,Txpower:-5\n"))
        << log.Text();
    EXPECT_TRUE(log.Has("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class1 mode1:\tMac:A1A2A3A4A5A6,Rssi:-75\n"));
}

// Mode 2 records are a fixed 39 bytes: MAC, RSSI, a length byte and a 31-byte response slot, so 7
// + 3 × 39 + 1 = 125. The second record declares length 0. The third declares 5 but has 44 where
// 43 belongs, and each of these failures logs its own line.
TEST(GateScan, ModeTwoRecognisesTheMakersBeacons)
{
    const Bytes frame = Framed(125, {"88 60 02 05 00 00 03", "B1 B2 B3 B4 B5 B6 C0 1F", kMakerResponse,
                                     "C1 C2 C3 C4 C5 C6 C8 00", Zeros(31), "D1 D2 D3 D4 D5 D6 D0 05 02 01 86 44"});
    SGate gate;
    LogCapture log;
    ASSERT_EQ(gate.Parse(frame), 0);
    ASSERT_EQ(gate.beacons.size(), 3u);
    // Decoded from kMakerResponse with key 5A: firmware 05 03 00, battery 64, measured power C3,
    // tx 04, and code 120 with this version gives 2000 ms.
    const CIbeaconInfo& maker = gate.beacons[0];
    EXPECT_EQ(maker.m_ownBeacon, 1);
    EXPECT_EQ(Of(maker.m_firmwareVersion), Hex("05 03 00"));
    EXPECT_EQ(maker.m_battery, 0x64);
    EXPECT_EQ(maker.m_measuredPower, 0xC3);
    EXPECT_EQ(maker.m_txPower, 4);
    EXPECT_EQ(maker.m_intervalMs, 2000);
    EXPECT_EQ(maker.m_responseDataLength, 31);
    // Mode 2 keeps neither the response nor an advertisement.
    EXPECT_EQ(Of(maker.m_responseData), Bytes(31, 0xFF));
    EXPECT_EQ(maker.m_adverDataLength, 0xFF);
    // Records not recognised as the maker's keep the defaults FF FF FF, 0xFF, 0x7F and 255.
    for (size_t i : {1u, 2u})
    {
        const CIbeaconInfo& other = gate.beacons[i];
        EXPECT_EQ(other.m_ownBeacon, 0) << i;
        EXPECT_EQ(Of(other.m_firmwareVersion), Hex("FF FF FF")) << i;
        EXPECT_EQ(other.m_battery, 0xFF) << i;
        EXPECT_EQ(other.m_measuredPower, 0x7F) << i;
        EXPECT_EQ(other.m_intervalMs, 255) << i;
    }
    // The declared length is kept even when the response is rejected.
    EXPECT_EQ(gate.beacons[1].m_responseDataLength, 0);
    EXPECT_EQ(gate.beacons[2].m_responseDataLength, 5);
    EXPECT_TRUE(log.Has("class1 mode2:\tMac:B1B2B3B4B5B6,Rssi:-64,Battery:100,Txpower:4,ResponsedataLength:31,"
                        "MeasuredPower:-61,IntervalMillisecond:2000\n"))
        << log.Text();
    EXPECT_TRUE(log.Has("class1 mode2:\tMac:C1C2C3C4C5C6,Rssi:-56,This iBeacon no response data or not zelmor iBeacon!!!\n"));
    EXPECT_TRUE(log.Has("class1 mode2:\tMac:D1D2D3D4D5D6,Rssi:-48,Is not zelmor iBeacon!!!\n"));
}

// Mode 3 records take 71 bytes: MAC, RSSI, response length and its 31-byte slot, then
// advertisement length and its slot (7 + 71 + 1 = 79). UUID, major and minor come from the
// advertisement, while battery, interval and ownership still come from the response.
TEST(GateScan, ModeThreeTakesTheAdvertisement)
{
    // Advertisement: flags, the iBeacon prefix, UUID 50..5F, major 000A,
    // minor 000B, measured power C5 (it wins over the response's C3).
    const Bytes frame = Framed(79, {"88 60 03 05 00 00 01", "B1 B2 B3 B4 B5 B6 C0 1F", kMakerResponse,
                                    "1E 02 01 06 1A FF 4C 00 02 15 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 00 0A 00 0B C5 00"});
    SGate gate;
    LogCapture log;
    ASSERT_EQ(gate.Parse(frame), 0);
    ASSERT_EQ(gate.beacons.size(), 1u);
    const CIbeaconInfo& b = gate.beacons[0];
    EXPECT_EQ(Of(b.m_uuid), Range(0x50, 16));
    EXPECT_EQ(Of(b.m_major), Hex("00 0A"));
    EXPECT_EQ(Of(b.m_minor), Hex("00 0B"));
    EXPECT_EQ(b.m_measuredPower, 0xC5);
    // The length 1E (30) is stored, but the advertisement bytes are not, so that slot stays 0xFF.
    EXPECT_EQ(b.m_adverDataLength, 0x1E);
    EXPECT_EQ(Of(b.m_adverData), Bytes(31, 0xFF));
    EXPECT_EQ(b.m_ownBeacon, 1);
    EXPECT_EQ(b.m_intervalMs, 2000);
    EXPECT_TRUE(log.Has("class1 mode3:\tAdverdataLength:30,Mac:B1B2B3B4B5B6,Rssi:-64,UUID:505152535455565758595A5B5C5D5E5F,"
                        "Major:000A,Minor:000B,Battery:100"))
        << log.Text();
}

// Mode 4 records are MAC, RSSI, a length A and a 31-byte slot (39 bytes). Mode 5 adds a response
// length L and its slot before A (71 bytes). Only min(length, 31) bytes are copied, and the rest
// of each stored array stays 0xFF.
TEST(GateScan, ModesFourAndFiveKeepTheRawDataWithinTheirSlots)
{
    // Mode 4: A = 3, then A = 0x40, more than the 31-byte slot: cut to 31.
    const Bytes four = Framed(86, {"88 60 04 05 00 00 02", "B1 B2 B3 B4 B5 B6 C0 03 0A 0B 0C", Zeros(28),
                                   "C1 C2 C3 C4 C5 C6 C0 40 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 "
                                   "79 7A 7B 7C 7D 7E"});
    // Mode 5: L = 2 and A = 1; then L = FF, A = 20: both cut to 31.
    const Bytes five = Framed(150, {"88 60 05 05 00 00 02", "B1 B2 B3 B4 B5 B6 C0 02 D1 D2", Zeros(29), "01 E1", Zeros(30),
                                    "C1 C2 C3 C4 C5 C6 C0 FF", Zeros(31), "20"});
    SGate gate;
    LogCapture log;
    ASSERT_EQ(gate.Parse(four), 0);
    ASSERT_EQ(gate.beacons.size(), 2u);
    Bytes adver(31, 0xFF);
    adver[0] = 0x0A;
    adver[1] = 0x0B;
    adver[2] = 0x0C;
    EXPECT_EQ(gate.beacons[0].m_adverDataLength, 3);
    EXPECT_EQ(Of(gate.beacons[0].m_adverData), adver);
    EXPECT_EQ(gate.beacons[1].m_adverDataLength, 31);
    EXPECT_EQ(Of(gate.beacons[1].m_adverData), Range(0x60, 31));
    EXPECT_TRUE(log.Has("class1 mode4:\tMac:B1B2B3B4B5B6,Rssi:-64,AdverdataLength:3,Adverdata:0A0B0C\n")) << log.Text();

    // Records are appended, so the list is cleared. sequence is now 6 while this frame echoes 05,
    // which Parse logs and still accepts.
    gate.beacons.clear();
    // log.Has above has already ended the first capture, so this one can start.
    LogCapture fiveLog;
    ASSERT_EQ(gate.Parse(five), 0);
    ASSERT_EQ(gate.beacons.size(), 2u);
    Bytes response(31, 0xFF);
    response[0] = 0xD1;
    response[1] = 0xD2;
    Bytes one(31, 0xFF);
    one[0] = 0xE1;
    EXPECT_EQ(gate.beacons[0].m_responseDataLength, 2);
    EXPECT_EQ(Of(gate.beacons[0].m_responseData), response);
    EXPECT_EQ(gate.beacons[0].m_adverDataLength, 1);
    EXPECT_EQ(Of(gate.beacons[0].m_adverData), one);
    // D1 D2 is not a maker response, so the beacon is not marked as the maker's.
    EXPECT_EQ(gate.beacons[0].m_ownBeacon, 0);
    EXPECT_EQ(gate.beacons[1].m_responseDataLength, 31);
    EXPECT_EQ(Of(gate.beacons[1].m_responseData), Bytes(31, 0));
    EXPECT_EQ(gate.beacons[1].m_adverDataLength, 31);
    EXPECT_TRUE(fiveLog.Has("class1 mode5:\tMac:B1B2B3B4B5B6,Rssi:-64,ResponsedataLength:2,Responsedata:D1D2,AdverdataLength:1,"
                        "Adverdata:E1\n"));
}

// For mode 6 each beacon record still takes 7 bytes (7 + 14 + 1 = 22) and logs one error. Nothing
// is stored, and the call returns 0 with scanMode 6 written.
TEST(GateScan, UnknownScanModeSkipsItsRecords)
{
    const Bytes frame = Framed(22, {"88 60 06 05 00 00 02", "A1 A2 A3 A4 A5 A6 B5 B1 B2 B3 B4 B5 B6 B0"});
    SGate gate;
    LogCapture log;
    ASSERT_EQ(gate.Parse(frame), 0);
    EXPECT_EQ(gate.scanMode, 6);
    EXPECT_TRUE(gate.beacons.empty());
    EXPECT_EQ(log.Count("<ERROR>\t<Kyv Lora> VelkV2 datas scan mode false! scanmode:6\n"), 2u);
}

// The interval depends on the version as well as the code. 120 gives 2000 ms with 05 03 00 but
// 1200 with 03 04 03. 200 gives 6000 with 12 00 00 but 2000 with 06 03 00 or 05 04 00.
TEST(GateScan, MakerIntervalByBeaconVersion)
{
    const struct
    {
        const char* version;
        unsigned char code;
        int interval;
    } cases[] = {
        {"05 03 00", 120, 2000}, {"03 04 03", 120, 1200}, {"05 03 00", 100, 1000}, {"03 04 03", 100, 1000},
        {"03 03 01", 101, 1050}, {"07 00 00", 255, 8750}, {"12 00 00", 200, 6000}, {"06 03 00", 200, 2000},
        {"05 04 00", 200, 2000}, {"08 01 00", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.version) + " / " + std::to_string(c.code));
        CIbeaconInfo record;
        const Bytes response = MakerResponse(Hex(c.version), c.code);
        // BeaconResponseProcess is called directly on the 31 coded bytes and returns 0 for a maker
        // response.
        ASSERT_EQ(CPacketProtocolKyvLora::BeaconResponseProcess(response.data(), 31, record), 0);
        EXPECT_EQ(Of(record.m_firmwareVersion), Hex(c.version));
        EXPECT_EQ(record.m_intervalMs, c.interval);
    }
    const Bytes maker = MakerResponse(Hex("05 03 00"), 120);
    CIbeaconInfo untouched;
    // A length of 0 and a fourth byte of 44 are both refused with -1, and the refused record keeps
    // ownBeacon 0 and intervalMs 255.
    EXPECT_EQ(CPacketProtocolKyvLora::BeaconResponseProcess(maker.data(), 0, untouched), -1);
    Bytes marked = maker;
    marked[3] = 0x44;
    EXPECT_EQ(CPacketProtocolKyvLora::BeaconResponseProcess(marked.data(), 31, untouched), -1);
    EXPECT_EQ(untouched.m_ownBeacon, 0);
    EXPECT_EQ(untouched.m_intervalMs, 255);
}

} // namespace
