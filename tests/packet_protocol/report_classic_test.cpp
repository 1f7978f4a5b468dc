// Classic tag reports ('v' 'F', 'v' 'G') and the reports of the second
// family, the wearables and the gates: golden packets from the layout tables.
#include "report_fixture.h"

using namespace packettest;

namespace {

// The 17-byte short form of Tag 1: MAC, battery 21, status 22, retry 23, then its 8-byte time.
const std::string kTag1Head = "11 12 13 14 15 16 21 22 23 " + std::string(kTag1Time);

struct SVersionCase
{
    std::string name;
    unsigned char byte1;
    unsigned char byte2;
    std::string expected;
};

// Version byte 0 is 0x41 throughout; bytes 1 and 2 choose the layout byte and how much of the
// record follows the 17-byte head. The 'v' 'F' length counts the 20-byte header. 0x25 = 20 + 17.
// 0x29 = 20 + 21, adding hardware/firmware, channel, RSSI and SNR. 0x2A = 20 + 22, adding tag
// alarm 25. 0x2E = 20 + 22 + 4 for the counter, which is 1 on a fresh codec.
TEST(ClassicReports, TagRecordFormAndLayoutByModuleVersion)
{
    const std::vector<SVersionCase> cases = {
        {"Q 0: 17 bytes", 'Q', 0, Head("76 46", "01", "00 25", "01") + kTag1Head},
        {"R 0: layout 2", 'R', 0, Head("76 46", "02", "00 25", "01") + kTag1Head},
        {"S 0: layout 3", 'S', 0, Head("76 46", "03", "00 25", "01") + kTag1Head},
        {"S 1: 21 bytes, layout 4", 'S', 1, Head("76 46", "04", "00 29", "01") + kTag1Head + "24 26 27 28"},
        {"Q 1: layout 1", 'Q', 1, Head("76 46", "01", "00 29", "01") + kTag1Head + "24 26 27 28"},
        {"S 4: 22 bytes, layout 5", 'S', 4, Head("76 46", "05", "00 2A", "01") + kTag1Head + "24 25 26 27 28"},
        {"S 7: layout 6 and the counter", 'S', 7,
         Head("76 46", "06", "00 2E", "01") + kTag1Head + "24 25 26 27 28 00 00 00 01"},
        {"P 255: layout 1 and the counter", 'P', 255,
         Head("76 46", "01", "00 2E", "01") + kTag1Head + "24 25 26 27 28 00 00 00 01"},
    };
    for (const SVersionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto codec = ReportCodec();
        const char version[3] = {0x41, static_cast<char>(c.byte1), static_cast<char>(c.byte2)};
        const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageZib(version, {Tag1()}, out); });
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.bytes, Hex(c.expected));
        EXPECT_EQ(p.packed, 1u);
        EXPECT_NE(p.log.find("<DEBUG>\t<Kyv Lora>\tPackageZib\tMac:111213141516"), std::string::npos) << p.log;
    }
}

// The counter is incremented before it is written, so starting from 0xFFFFFFFE the first counted
// report carries FF FF FF FF. The packet is 20 + 2 * 22 + 4 = 68 bytes, with the counter written
// once, after both records.
TEST(ClassicReports, ZibCounterAdvancesPerCountedReportAndRollsOver)
{
    auto codec = ReportCodec();
    SReportCounters counters;
    counters.zib = 0xFFFFFFFEu;
    codec->SetReportCounters(counters);
    const char counted[3] = {0x41, 'S', 7};
    const char uncounted[3] = {0x41, 'S', 3};
    const std::vector<CZibInfo> two = {Tag1(), Tag2()};

    const SPacked first = Pack([&](SReportBuffer& out) { return codec->PackageZib(counted, two, out); });
    ASSERT_EQ(first.bytes.size(), 24u + 44u);
    EXPECT_EQ(Field16(first.bytes, 3), 68);
    EXPECT_EQ(first.bytes[19], 2);
    EXPECT_EQ(Bytes(first.bytes.end() - 4, first.bytes.end()), Hex("FF FF FF FF"));
    EXPECT_NE(first.log.find("<DEBUG>\t<Kyv Lora>\tPackageZib zib_udp_counter = 4294967295"), std::string::npos);

    // Version S 3 writes no counter and leaves the stored counter unchanged.
    Pack([&](SReportBuffer& out) { return codec->PackageZib(uncounted, two, out); });
    EXPECT_EQ(codec->ReportCounters().zib, 0xFFFFFFFFu);

    // The next counted report wraps from 0xFFFFFFFF to 0.
    const SPacked rolled = Pack([&](SReportBuffer& out) { return codec->PackageZib(counted, two, out); });
    EXPECT_EQ(Bytes(rolled.bytes.end() - 4, rolled.bytes.end()), Hex("00 00 00 00"));
}

struct SBeaconsCase
{
    std::string name;
    unsigned char byte1;
    unsigned char byte2;
    std::vector<CZibInfo> records;
    std::string expected;
};

// For 'v' 'G' the length counts only what follows the 20-byte header. The short part is MAC,
// status, beacon count and time, 16 bytes. The GPS part is MAC, hardware/firmware, status, count,
// 13 GPS bytes and time, 30 bytes. Each BeaconHex beacon is 16 UUID bytes, 2 major, 2 minor and 1
// RSSI, 21 bytes. The P form keeps only RSSI and minor per beacon: 16 + 2 * 3 = 22 = 0x16.
TEST(ClassicReports, TagWithBeaconsGoldenByModuleVersion)
{
    const std::string partA1 = "11 12 13 14 15 16 22 03 " + std::string(kTag1Time);
    const std::string partA2 = "61 62 63 64 65 66 72 00 " + std::string(kTag2Time);
    const std::string gps = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D ";
    const std::string partB1 = "11 12 13 14 15 16 24 22 02 " + gps + kTag1Time;
    const std::string partB2 = "61 62 63 64 65 66 24 72 00 " + gps + kTag2Time;
    const std::string net1 = std::string(kNetPartHex) + "01 " + kNetTailHex + BeaconHex(1);
    const std::string net0 = std::string(kNetPartHex) + "00 " + kNetTailHex;
    // S 3 gives 30 + 21 = 51 = 0x33. A net-test record has 8 bytes of MAC, hardware/firmware and
    // status, then the beacon count, 6 counter, count and gateway bytes and the time, making 23.
    // Two 6-byte entries follow, so 'ordinary last' is 23 + 12 + 30 + 4 = 69 = 0x45.
    const std::vector<SBeaconsCase> cases = {
        // 16 + 63 + 16 = 95, 115 bytes.
        {"R", 'R', 0, {WithBeacons(Tag1(), 3), Tag2()},
         Head("76 47", "02", "00 5F", "02") + partA1 + BeaconHex(1) + BeaconHex(2) + BeaconHex(3) + partA2},
        {"Q", 'Q', 9, {WithBeacons(Tag1(), 3), Tag2()},
         Head("76 47", "02", "00 5F", "02") + partA1 + BeaconHex(1) + BeaconHex(2) + BeaconHex(3) + partA2},
        // V50: RSSI and the minor field.
        {"P", 'P', 0, {WithBeacons(Tag1(), 2)},
         Head("76 47", "01", "00 16", "01") + "11 12 13 14 15 16 22 02 " + kTag1Time + "CF D1 02 CE D2 02"},
        {"S 3", 'S', 3, {WithBeacons(Tag1(), 1)}, Head("76 47", "03", "00 33", "01") +
                                                      "11 12 13 14 15 16 24 22 01 " + gps + kTag1Time + BeaconHex(1)},
        // Last record a net-test record: layout 4; each record in its own
        // form, the ordinary one with its counter (30 + 42 + 4, 23 + 12 + 21).
        {"S 7, net test last", 'S', 7, {WithBeacons(Tag1(), 2), NetTag(1)},
         Head("76 47", "04", "00 84", "02") + partB1 + BeaconHex(1) + BeaconHex(2) + "00 00 00 01 " + net1},
        {"S 7, ordinary last", 'S', 7, {NetTag(0), Tag2()},
         Head("76 47", "07", "00 45", "02") + net0 + partB2 + "00 00 00 01"},
    };
    for (const SBeaconsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto codec = ReportCodec();
        const char version[3] = {0x41, static_cast<char>(c.byte1), static_cast<char>(c.byte2)};
        const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageZibBeacons(version, c.records, out); });
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.bytes, Hex(c.expected));
        // Every record handed in is counted as packed.
        EXPECT_EQ(p.packed, c.records.size());
    }
}

// A second-family record with MAC 71..76 and battery 3. It has one beacon built from Beacon(1),
// with its own MAC, measured power, battery and temperature.
CQelInfo Qel()
{
    CQelInfo r;
    const unsigned char mac[6] = {0x71, 0x72, 0x73, 0x74, 0x75, 0x76};
    std::copy(mac, mac + 6, r.m_mac);
    r.m_battery = 3;
    CIbeaconInfo b = Beacon(1);
    const unsigned char beaconMac[6] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    std::copy(beaconMac, beaconMac + 6, b.m_mac);
    b.m_measuredPower = 0xC5;
    b.m_battery = 0x64;
    b.m_temperature = 0x19;
    r.m_ibeaconInfos.push_back(b);
    return r;
}

// The plain packet counts its header: 0x1B = 20 + 7, the MAC and battery. The beacon packet is 20
// + 36: device MAC, beacon MAC, 16 UUID bytes (the first 48 characters of BeaconHex(1)), then
// major, minor, measured power, RSSI CF (-49), battery and temperature.
TEST(ClassicReports, SecondFamilyGolden)
{
    auto codec = ReportCodec();
    const SPacked plain = Pack([&](SReportBuffer& out) { return codec->PackageQel({Qel()}, out); });
    EXPECT_EQ(plain.bytes, Hex(Head("77 46", "01", "00 1B", "01") + "71 72 73 74 75 76 03"));

    const SPacked beacons = Pack([&](SReportBuffer& out) { return codec->PackageQelBeacons({Qel()}, out); });
    EXPECT_EQ(beacons.bytes, Hex(Head("77 47", "01", "00 38", "01") + "71 72 73 74 75 76 81 82 83 84 85 86 " +
                                 BeaconHex(1).substr(0, 48) + "C1 01 D1 02 C5 CF 64 19"));
    EXPECT_NE(beacons.log.find("<DEBUG>\t<Kyv Lora>\tPackageQelBeacons, datas_size=1"), std::string::npos);
}

// Every beacon byte is first + offset: MAC 0..5, battery 6, event 7, version 8..10, trigger
// 11..12, antenna 13. RSSI -60 is written as C4, since 196 - 256 = -60.
CMW4BeaconInfo WearableBeacon(unsigned char first)
{
    CMW4BeaconInfo b;
    for (int i = 0; i < 6; ++i)
    {
        b.m_mac[i] = static_cast<unsigned char>(first + i);
    }
    b.m_battery = static_cast<unsigned char>(first + 6);
    b.m_rssi = -60;
    b.m_eventType = static_cast<unsigned char>(first + 7);
    for (int i = 0; i < 3; ++i)
    {
        b.m_version[i] = static_cast<unsigned char>(first + 8 + i);
    }
    b.m_triggerNum[0] = static_cast<unsigned char>(first + 11);
    b.m_triggerNum[1] = static_cast<unsigned char>(first + 12);
    b.m_antennaNum = static_cast<unsigned char>(first + 13);
    return b;
}

// Beacon k takes first byte 0x20 + 0x10 * (k % 8), so the pattern repeats every eight beacons.
CMW4Info Wearable(size_t beacons)
{
    CMW4Info r;
    const unsigned char mac[6] = {0x91, 0x92, 0x93, 0x94, 0x95, 0x96};
    std::copy(mac, mac + 6, r.m_mac);
    r.m_status = 0x97;
    const unsigned char counter[4] = {0x00, 0x0A, 0x0B, 0x0C};
    std::copy(counter, counter + 4, r.m_dataCounterBytes);
    r.m_deviceClass = 0;
    r.m_retry = 2;
    r.m_timeStamp = 0x0000018C00000E0FULL;
    r.m_version[0] = 0x71;
    r.m_version[1] = 0x01;
    r.m_version[2] = 0x00;
    r.m_beaconNum = static_cast<unsigned char>(beacons);
    r.m_cellNumber = 0x0C;
    r.m_loraNumber = 0x0D;
    r.m_counterHighBits = 0x01;
    r.m_packetChannel = 0x10;
    r.m_packetRssi = 0x11;
    r.m_packetSnr = 0x12;
    for (size_t k = 0; k < beacons; ++k)
    {
        r.m_mw4BeaconInfos.push_back(WearableBeacon(static_cast<unsigned char>(0x20 + 0x10 * (k % 8))));
    }
    return r;
}

// The plain packet counts its header: 56 = 20 + 5 + 31, where 0x1F = 31 is the record's own
// length. That record is 13 bytes of MAC, status, data counter, class and retry, then the 8-byte
// time, then 10 bytes of version, beacon count, cell, LoRa, high bits and the three packet bytes.
TEST(ClassicReports, WearableGolden)
{
    auto codec = ReportCodec();
    const std::string time = "00 00 01 8C 00 00 0E 0F ";
    const SPacked plain = Pack([&](SReportBuffer& out) { return codec->PackageMW4({Wearable(2)}, out); });
    EXPECT_EQ(plain.bytes, Hex(Head("78 46", "01", "00 38", "01") + "1F 00 00 00 00 " +
                               "91 92 93 94 95 96 97 00 0A 0B 0C 00 02 " + time + "71 01 00 02 0C 0D 01 10 11 12"));
    EXPECT_NE(plain.log.find("<DEBUG>\t<Kyv Lora>\tPackageMW4\tMac:919293949596"), std::string::npos);

    // One device, two beacons: length 21 + 30 = 51, 76 bytes.
    const SPacked beacons = Pack([&](SReportBuffer& out) { return codec->PackageMW4Beacons({Wearable(2)}, out); });
    // Each beacon is 15 bytes: MAC, battery, RSSI C4, event, version, trigger and antenna, in that
    // order.
    EXPECT_EQ(beacons.bytes,
              Hex(Head("78 47", "01", "00 33", "01") + "15 00 00 00 00 " + "91 92 93 94 95 96 97 71 01 00 00 02 0F " +
                  time + "20 21 22 23 24 25 26 C4 27 28 29 2A 2B 2C 2D " + "30 31 32 33 34 35 36 C4 37 38 39 3A 3B 3C 3D"));
    EXPECT_NE(beacons.log.find("<DEBUG>\t<Kyv Lora>\tPackageMW4BeaconsInfo: "), std::string::npos);
    EXPECT_NE(beacons.log.find("<DEBUG>\t<Kyv Lora>\tPackageMW4Beacons2"), std::string::npos);
}

// Only the low 16 bits of m_intervalMs (03E8) reach the packet, and RSSI -40 is written as D8.
CIbeaconInfo GateBeacon()
{
    CIbeaconInfo b;
    const unsigned char mac[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    std::copy(mac, mac + 6, b.m_mac);
    b.m_rssi = -40;
    b.m_measuredPower = 0xC5;
    b.m_txPower = 0x04;
    b.m_battery = 0x64;
    b.m_intervalMs = 0x103E8; // low 16 bits 03E8
    const unsigned char version[3] = {0x07, 0x01, 0x02};
    std::copy(version, version + 3, b.m_firmwareVersion);
    for (int i = 0; i < 16; ++i)
    {
        b.m_uuid[i] = static_cast<unsigned char>(0xE0 + i);
    }
    b.m_major[0] = 0x12;
    b.m_major[1] = 0x34;
    b.m_minor[0] = 0x56;
    b.m_minor[1] = 0x78;
    b.m_adverDataLength = 3;
    b.m_adverData[0] = 0xAA;
    b.m_adverData[1] = 0xBB;
    b.m_adverData[2] = 0xCC;
    b.m_responseDataLength = 2;
    b.m_responseData[0] = 0xDD;
    b.m_responseData[1] = 0xEE;
    return b;
}

// The 21-byte gate header: three fixed bytes, scan mode, two-byte length, the codec's MAC, the
// clock, and record count 01.
std::string GateHead(const std::string& mode, const std::string& length)
{
    return "85 46 01 " + mode + " " + length + " " + kMacHex + kNowHex + "01 ";
}

// The length counts the header. Mode 1 writes RSSI and MAC: 21 + 7 = 0x1C. Mode 2 adds measured
// power, TX power, battery, interval and firmware: 21 + 15 = 0x24. Mode 3 adds UUID, major and
// minor: 21 + 35 = 0x38. Mode 4 writes RSSI, advertising length, MAC and data: 21 + 11 = 0x20.
// Mode 5 adds the response length and data: 21 + 14 = 0x23.
TEST(ClassicReports, GateSightingsGoldenByScanMode)
{
    const std::string mac = "A1 A2 A3 A4 A5 A6 ";
    const std::string maker = "D8 C5 04 64 03 E8 07 01 02 " + mac;
    const std::vector<std::pair<int, std::string>> cases = {
        {1, GateHead("01", "00 1C") + "D8 " + mac},
        {2, GateHead("02", "00 24") + maker},
        {3, GateHead("03", "00 38") + maker + "E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF 12 34 56 78"},
        {4, GateHead("04", "00 20") + "D8 03 " + mac + "AA BB CC"},
        {5, GateHead("05", "00 23") + "D8 03 02 " + mac + "AA BB CC DD EE"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        auto codec = ReportCodec();
        const SPacked p =
            Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Beacons(c.first, {GateBeacon()}, out); });
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.bytes, Hex(c.second));
    }
}

TEST(ClassicReports, GateDataLengthsStayInTheirSlots)
{
    auto codec = ReportCodec();
    // Advertising lengths 10 and 31: 21 + 18 + 39 = 78.
    std::vector<CIbeaconInfo> two(2, GateBeacon());
    two[0].m_adverDataLength = 10;
    two[1].m_adverDataLength = 31;
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Beacons(4, two, out); });
    // Field16 at offset 4 reads the length, which equals the whole packet size.
    EXPECT_EQ(Field16(p.bytes, 4), 78);
    EXPECT_EQ(p.bytes.size(), 78u);

    // Lengths are read signed and kept within the 31-byte slots: the empty
    // value FF (a record of a mode without the data) carries none, 40 is cut.
    CIbeaconInfo odd = GateBeacon();
    odd.m_adverDataLength = 40;
    odd.m_responseDataLength = 0xFF;
    const SPacked cut = Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Beacons(5, {odd}, out); });
    // The mode 5 record puts RSSI at 21, advertising length 31 at 22 and response length 0 at 23.
    // Six MAC bytes and 31 data bytes follow: 21 + 9 + 31 = 61.
    ASSERT_EQ(cut.bytes.size(), 21u + 9u + 31u);
    EXPECT_EQ(cut.bytes[22], 31);
    EXPECT_EQ(cut.bytes[23], 0);
    EXPECT_EQ(Field16(cut.bytes, 4), 61);
}

TEST(ClassicReports, GateScanModeOutsideOneToFiveLeavesNothingToSend)
{
    for (int mode : {0, 6, -1})
    {
        SCOPED_TRACE(mode);
        auto codec = ReportCodec();
        const SPacked p =
            Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Beacons(mode, {GateBeacon()}, out); });
        // Pack starts with length -7 and packed 99. Modes 0, 6 and -1 must reset both to 0, return
        // -1, and leave every byte of the buffer zero.
        EXPECT_EQ(p.result, -1);
        EXPECT_TRUE(p.bytes.empty());
        EXPECT_EQ(p.packed, 0u);
        EXPECT_EQ(p.whole, Bytes(kTimerBuffer, 0));
    }
}

TEST(ClassicReports, GateTriggersGolden)
{
    CTriggerLf t;
    t.m_rssi = -50;
    t.m_txPower = 0x04;
    t.m_battery = 0x03;
    t.m_eventType = 0x02;
    t.m_bleCounter = 0x105;
    t.m_antennaNum = 0x01;
    t.m_broadcastInterval = 0x12345;
    t.m_triggerNum[0] = 0x0A;
    t.m_triggerNum[1] = 0x0B;
    const unsigned char counter[4] = {0x00, 0x00, 0x01, 0x02};
    std::copy(counter, counter + 4, t.m_triggerCounterBytes);
    t.m_hardware = 0x07;
    t.m_firmware[0] = 0x01;
    t.m_firmware[1] = 0x02;
    const unsigned char mac[6] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
    std::copy(mac, mac + 6, t.m_mac);
    auto codec = ReportCodec();
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Triggers({t}, out); });
    // The trigger packet is 0x2C = 21 + 23 bytes. It holds RSSI -50 as CE, TX power, battery,
    // event, the low byte of m_bleCounter (05), antenna, and the low 16 bits of the broadcast
    // interval (23 45). Then come the trigger number, counter bytes, hardware, firmware and MAC.
    EXPECT_EQ(p.bytes, Hex(GateHead("11", "00 2C") + "CE 04 03 02 05 01 23 45 0A 0B 00 00 01 02 07 01 02 B1 B2 B3 B4 B5 B6"));
}

} // namespace
