// Module frame -> reply parser -> report packager -> golden packet: frames
// built by the module simulator from what the devices reported, packets
// written from the report layout tables with those values. The receive time
// a parser stamps is its clock's; the tests set it to a known value.
#include "module/packet_reports.h"
#include "report_through_fixture.h"

using namespace packettest;
using kyvsim::ETagForm;

namespace {

constexpr uint64_t kReceived = 0x0000018C00000A0BULL; // kTag1Time

template <typename Record>
void StampTimes(std::vector<Record>& records)
{
    for (Record& r : records)
    {
        r.m_timeStamp = kReceived;
    }
}

std::vector<CZibInfo> ParseTags(const char* version, const CBeaconUuidTable& table, const std::vector<Bytes>& frames)
{
    CPacketProtocolKyvLora parser;
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    LogCapture quiet;
    for (const Bytes& frame : frames)
    {
        int pending = 0;
        const int result = version[1] == 0x70 ? parser.HandleKyvLoraZibInfoV5306(table, Chars(frame), Length(frame),
                                                                                  records, acks, pending)
                                              : parser.HandleKyvLoraZibInfo(version, table, Chars(frame),
                                                                            Length(frame), records, acks, pending);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(records.size(), frames.size());
    StampTimes(records);
    return records;
}

kyvsim::SBeaconEntry Entry(uint8_t uuid, uint8_t code, uint16_t major, uint16_t minor)
{
    kyvsim::SBeaconEntry e;
    e.uuidNumber = uuid;
    e.rssiCode = code;
    e.major = major;
    e.minor = minor;
    return e;
}

// UUID 1 is 10..1F in the table, UUID 5 is not there (zero); RSSI codes 33
// and 2 decode to -60 (C4) and -91 (A5).
CBeaconUuidTable Table()
{
    return {{1, Range(0x10, 23)}, {7, Range(0x70, 16)}};
}
const std::string kUuid1 = "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F ";
const std::string kUuidZero = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";

TEST(ReportRoundTrip, V53FramesToTheClassicBeaconReport)
{
    kyvsim::STagInfo normal;
    normal.tag = 0x00010203;
    normal.battery = 2;
    normal.status = 3;
    normal.retry = 1;
    normal.firmware = 3;
    normal.hardware = 5;
    normal.beacons = {Entry(1, 33, 0x0A00, 0x0005), Entry(5, 2, 0x0A00, 0x0001)};
    kyvsim::SGpsBlock gps;
    gps.state = 1;
    gps.south = true;
    gps.latitudeDegrees = 22;
    gps.latitudeFraction = 0x123456;
    gps.longitudeDegrees = 113;
    gps.longitudeFraction = 0x0ABCDE;
    normal.gps = gps;

    kyvsim::STagInfo net;
    net.type = 3;
    net.tag = 0x00040506;
    net.battery = 1;
    net.status = 2;
    net.retry = 3;
    net.firmware = 1;
    net.hardware = 6;
    net.netCounter = 0x2A;
    net.bestGateway = 3;
    net.netEntries = {{1, 0xC8, 0xC9, 5, 0xCA, 6}, {2, 0xB0, 0xB1, 7, 0xB2, 8}};
    net.beacons = {Entry(7, 63, 1, 2)};

    const char version[3] = {0x41, 'S', 7};
    const std::vector<CZibInfo> records = ParseTags(
        version, Table(), {kyvsim::TagInfoFrame(ETagForm::V5302, normal), kyvsim::TagInfoFrame(ETagForm::V5302, net)});
    auto codec = ReportCodec();
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageZibBeacons(version, records, out); });

    // GPS part (B): hardware 5 / firmware 3 = 53, status, 2 beacons, state
    // 1, east, 113 (71), south, 22 (16), fractions, time; beacons; counter.
    // Net-test part (C): hardware 6 / firmware 1 = 61, status, 1 beacon,
    // counter, 2 reported, best gateway 3, time; entries as sent; beacon.
    EXPECT_EQ(p.bytes, Hex(Head("76 47", "04", "00 84", "02") + "00 00 00 01 02 03 53 03 02 01 00 71 01 16 " +
                           "00 0A BC DE 00 12 34 56 " + kTag1Time + kUuid1 + "0A 00 00 05 C4 " + kUuidZero +
                           "0A 00 00 01 A5 " + "00 00 00 01 " + "00 00 00 04 05 06 61 02 01 00 00 00 2A 02 03 " +
                           kTag1Time + "01 C8 C9 05 CA 06 02 B0 B1 07 B2 08 " +
                           "70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F 00 01 00 02 E2"));
}

kyvsim::STagInfo V31Tag()
{
    kyvsim::STagInfo info;
    info.tag = 0x0A0B0C0D;
    info.versionParts = {1, 0, 3, 1, 9, 5};
    info.deviceType = 1;
    info.battery = 2;
    info.motion = 3;
    info.alarm = 5;
    info.charger = 1;
    info.retry = 6;
    info.frameCounter = 12;
    info.tagAlarm = 9;
    info.loraNumber = 0x21;
    info.cellHigh = 0x12;
    info.cellLow = 0x34;
    info.beacons = {Entry(1, 33, 0x0A00, 0x0005), Entry(5, 2, 0x0A00, 0x0000)};
    info.channel = 0x07;
    info.rssi = 0xD0;
    info.snr = 0x0A;
    return info;
}

TEST(ReportRoundTrip, ProtocolThreeOneFramesToLayout8AndAllInOne)
{
    const char version[3] = {0x41, 0x70, 0};
    const std::vector<CZibInfo> records = ParseTags(version, Table(), {kyvsim::TagInfoFrame(ETagForm::V31, V31Tag())});
    auto codec = ReportCodec();
    const std::string beacons = kUuid1 + "0A 00 00 05 C4 " + kUuidZero + "0A 00 00 00 A5 ";

    // Layout 8: motion 3, alarm 5, tag alarm 9, 2 beacons, packet, time.
    const SPacked eight = Pack([&](SReportBuffer& out) { return codec->PackageZibBeaconsNew(19, records, out, 0); });
    EXPECT_EQ(eight.bytes, Hex(Head("76 47", "08", "00 5D", "01") + "FF FF 0A 0B 0C 0D 01 00 03 01 09 05 03 05 09 02 07 D0 0A " +
                               kTag1Time + beacons + "00 00 00 01"));

    // 'H': the tag's 32-bit number, version, type 1, battery 2, motion 3,
    // alarm 5, tag alarm 9, charger 1, retry 6, frame counter 12, LoRa and
    // cell numbers, packet, 2 beacons by UUID index.
    const SPacked all = Pack([&](SReportBuffer& out) { return codec->PackageZibBeaconsNew(20, records, out, 0); });
    EXPECT_EQ(all.bytes, Hex(std::string("76 48 01 00 35 ") + kMacHex + "01 " +
                             "0A 0B 0C 0D 01 00 03 01 09 05 01 02 03 05 09 01 06 0C 21 12 34 07 D0 0A 02 " +
                             "01 0A 00 00 05 C4 05 0A 00 00 00 A5 " + "00 00 00 02"));
}

TEST(ReportRoundTrip, GateFrameToSightingAndTriggerReports)
{
    kyvsim::SGateBeacon beacon;
    beacon.mac = 0xA1A2A3A4A5A6ULL;
    beacon.rssi = -40;
    // Maker data: version 07 01 02, battery 100, transmit power 4, interval
    // code 100 (1000 ms); the advertisement's power -59 wins.
    beacon.response = kyvsim::MakerResponse({7, 1, 2}, 100, -61, 4, 100);
    std::array<uint8_t, 16> uuid{};
    for (size_t i = 0; i < uuid.size(); ++i)
    {
        uuid[i] = static_cast<uint8_t>(0xE0 + i);
    }
    beacon.advertisement = kyvsim::IBeaconAdvertisement(uuid, 0x1234, 0x5678, -59);
    kyvsim::SGateTrigger trigger;
    trigger.mac = 0xB1B2B3B4B5B6ULL;
    trigger.rssi = -50;
    trigger.hardware = 7;
    trigger.firmware = 0x0102;
    trigger.eventType = 2;
    trigger.battery = 3;
    trigger.triggerNum = 0x0A0B;
    trigger.antenna = 1;
    trigger.intervalUnits = 10; // 100 ms
    trigger.counter = 0x0102;
    trigger.bleCounter = 5;
    trigger.txPower = 4;

    const Bytes frame = kyvsim::GateFrame(3, 0, {trigger}, {beacon});
    CPacketProtocolKyvLora parser;
    std::vector<CIbeaconInfo> sightings;
    std::vector<CTriggerLf> triggers;
    unsigned char sequence = 0;
    int pending = 0;
    int mode = 0;
    {
        LogCapture quiet;
        ASSERT_EQ(parser.HandleVelkV2ScanDatas("", {}, Chars(frame), Length(frame), sequence, sightings, triggers,
                                               pending, mode),
                  0);
    }
    StampTimes(sightings);
    StampTimes(triggers);
    auto codec = ReportCodec();
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Beacons(mode, sightings, out); });
    EXPECT_EQ(p.bytes, Hex("85 46 01 03 00 38 " + std::string(kMacHex) + kNowHex + "01 " +
                           "D8 C5 04 64 03 E8 07 01 02 A1 A2 A3 A4 A5 A6 " +
                           "E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF 12 34 56 78"));
    const SPacked t = Pack([&](SReportBuffer& out) { return codec->PackageVelkV2Triggers(triggers, out); });
    EXPECT_EQ(t.bytes, Hex("85 46 01 11 00 2C " + std::string(kMacHex) + kNowHex + "01 " +
                           "CE 04 03 02 05 01 00 64 0A 0B 00 00 01 02 07 01 02 B1 B2 B3 B4 B5 B6"));
}

TEST_F(ThroughReports, ModuleFramesThroughTheFramedReportToTheDataServer)
{
    UseSoftwareVersion(1);
    UseKeyState(2);
    // What the protocol-15 adapter keeps of a master and a slave frame: the
    // data-kind byte (frame byte 3) and the payload from byte 5, sum left off.
    const Bytes master = kyvsim::TagInfoFrame(ETagForm::V31, V31Tag());
    kyvsim::STagInfo other = V31Tag();
    other.tag = 0x01020304;
    other.type = 1;
    other.headers = {{0x10, 0x20, 0x30, 0}};
    const Bytes slave = kyvsim::TagInfoFrame(ETagForm::V31, other);
    std::vector<CZibInfo> records(2);
    {
        LogCapture quiet;
        records[0].SetRawReport(0, master.data(), Length(master), Length(master) - 6);
        records[1].SetRawReport(1, slave.data(), Length(slave), Length(slave) - 6);
    }
    auto codec = ReportCodec();
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsThrough(records, out); });

    kyvsim::Codec server;
    server.SetSessionKey(kDataKey);
    kyvsim::Packet packet;
    kyvsim::framed::DataUpload upload;
    std::string error;
    ASSERT_TRUE(server.Decode(p.bytes, packet, error)) << error;
    ASSERT_TRUE(kyvsim::framed::DecodeDataUpload(packet, upload, error)) << error;
    // A payload is the L bytes after the area's length byte: the data-kind
    // byte and the first L - 1 payload bytes.
    auto kept = [](const Bytes& frame) {
        const size_t stored = frame.size() - 6;
        Bytes bytes{frame[3]};
        bytes.insert(bytes.end(), frame.begin() + 5, frame.begin() + 5 + static_cast<long>(stored) - 1);
        return bytes;
    };
    ASSERT_EQ(upload.groups.size(), 2u);
    EXPECT_EQ(upload.groups[0].payloads, std::vector<Bytes>{kept(master)});
    EXPECT_EQ(upload.groups[1].payloads, std::vector<Bytes>{kept(slave)});
    EXPECT_EQ(upload.groups[1].total, kept(slave).size());
}

} // namespace
