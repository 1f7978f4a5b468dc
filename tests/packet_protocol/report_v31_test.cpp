// Protocol-3.1 tag reports (layouts 7, 6, 8, 4 and 'H') and the selectors
// by send-protocol version and on/off flag: golden packets from the layout
// tables.
#include "report_fixture.h"

using namespace packettest;

namespace {

// Tag-record bytes of layout 7. The 'all' layout below repeats the run from 31 to 28 without the
// time, and with only the last four MAC bytes before it.
const std::string kLayout7Tag1 = "11 12 13 14 15 16 31 32 33 34 35 36 29 21 2A 2B 25 2C 23 2D 2E 2F 30 " +
                                 std::string(kTag1Time) + "26 27 28 ";
// Tag 2 differs from tag 1 only in its MAC and its time.
const std::string kLayout7Tag2 = "61 62 63 64 65 66 31 32 33 34 35 36 29 21 2A 2B 25 2C 23 2D 2E 2F 30 " +
                                 std::string(kTag2Time) + "26 27 28 ";
// Layout 6 record: unlike layout 7, it has no version bytes (31 to 36) after the MAC.
const std::string kClassicTag1 = "11 12 13 14 15 16 21 22 23 " + std::string(kTag1Time) + "24 25 26 27 28 ";

TEST(V31Reports, Layouts7And6ShareTheirCounter)
{
    auto codec = ReportCodec();
    // The last four bytes carry the counter big-endian. Here it is 00 00 00 01, and the layout-7
    // report that follows on the same codec carries 00 00 00 02, so layouts 6 and 7 count from one
    // store.
    const SPacked six = Pack([&](SReportBuffer& out) { return codec->PackageZibNetV5306({Tag1()}, out); });
    EXPECT_EQ(six.bytes, Hex(Head("76 46", "06", "00 2E", "01") + kClassicTag1 + "00 00 00 01"));
    EXPECT_NE(six.log.find("<DEBUG>\t<Kyv Lora>\tPackageZibNetNew zib_udp_counter = 1"), std::string::npos);

    // Two records: 20 + 68 + 4 = 92, one more than the report before.
    const SPacked seven = Pack([&](SReportBuffer& out) { return codec->PackageZibV5306({Tag1(), Tag2()}, out); });
    EXPECT_EQ(seven.bytes, Hex(Head("76 46", "07", "00 5C", "02") + kLayout7Tag1 + kLayout7Tag2 + "00 00 00 02"));
    EXPECT_NE(seven.log.find("<DEBUG>\t<Kyv Lora>\tV31PackageZib\tMac:111213141516\tVersion:313233343536"
                             "\tDeviceType:41\tBattery:33\tMotionStatus:42\tAlarmStatus:43\tZibAlarmStatus:37"),
              std::string::npos)
        << seven.log;
    EXPECT_NE(seven.log.find("<DEBUG>\t<Kyv Lora>\tV31PackageZib zib_udp_counter_new = 2"), std::string::npos);
    // beaconNew is a separate counter, and the tag-only layouts leave it at 0.
    EXPECT_EQ(codec->ReportCounters().beaconNew, 0u);
}

TEST(V31Reports, Layout8AndAllShareTheirCounter)
{
    auto codec = ReportCodec();
    // 24 + 27 + 21 = 72.
    const SPacked eight = Pack([&](SReportBuffer& out) { return codec->PackageZibBeaconsV5306({WithBeacons(Tag1(), 1)}, out); });
    // Layout 8 carries counter 1. The 'all' report built next on the same codec carries 2, so the
    // two share one counter.
    EXPECT_EQ(eight.bytes, Hex(Head("76 47", "08", "00 48", "01") + "11 12 13 14 15 16 31 32 33 34 35 36 2A 2B 25 01 26 27 28 " +
                               kTag1Time + BeaconHex(1) + "00 00 00 01"));

    // One tag, three beacons: 12 + 25 + 18 + 4 = 59, no time, the count at 11.
    const SPacked all = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsAll({WithBeacons(Tag1(), 3)}, out); });
    // The 'all' form starts 76 48, layout byte 01, then length 00 3B = 59, the gateway MAC and the
    // record count 01. Beacons follow the tag's bytes as a count (03) and three entries.
    EXPECT_EQ(all.bytes, Hex(std::string("76 48 01 00 3B ") + kMacHex + "01 " +
                             "13 14 15 16 31 32 33 34 35 36 29 21 2A 2B 25 2C 23 2D 2E 2F 30 26 27 28 03 " +
                             "01 C1 01 D1 02 CF 02 C2 01 D2 02 CE 03 C3 01 D3 02 CD " + "00 00 00 02"));
    EXPECT_NE(all.log.find("<DEBUG>\t<Kyv Lora>\tV31PackageZibAndBeaconAll udp_counter_new = 2"), std::string::npos);
}

TEST(V31Reports, Layout4CarriesOnlyNetTestRecordsAndRepeatsTheCounter)
{
    auto codec = ReportCodec();
    // The counter is preset to 41 (0x29), so the test can show layout 4 writing it without
    // advancing it.
    SReportCounters counters;
    counters.beaconNew = 41;
    codec->SetReportCounters(counters);
    const std::string net = std::string(kNetPartHex) + "01 " + kNetTailHex + BeaconHex(1);

    // One record, two entries, one beacon: 23 + 12 + 21 = 56, 80 bytes.
    const SPacked one = Pack([&](SReportBuffer& out) { return codec->PackageZibNetBeaconsV5306({NetTag(1)}, out); });
    EXPECT_EQ(one.bytes, Hex(Head("76 47", "04", "00 38", "01") + net + "00 00 00 29"));

    // Records without net-test data are logged and left out; length and
    // count describe what was written.
    const SPacked mixed = Pack([&](SReportBuffer& out) {
        // Tag1 and Tag2 carry no net-test data, so each logs the error once, giving two lines.
        // Still, packed counts all three records, and the bytes equal the single-NetTag report.
        return codec->PackageZibNetBeaconsV5306({Tag1(), NetTag(1), WithBeacons(Tag2(), 2)}, out);
    });
    EXPECT_EQ(mixed.bytes, Hex(Head("76 47", "04", "00 38", "01") + net + "00 00 00 29"));
    EXPECT_EQ(mixed.packed, 3u);
    const std::string noNet = "<ERROR>\t<Kyv Lora>\tIn Package V31 BeaconInfo There is no net info !!!";
    const size_t first = mixed.log.find(noNet);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(mixed.log.find(noNet, first + 1), std::string::npos);
    EXPECT_EQ(codec->ReportCounters().beaconNew, 41u);
}

// Which report a selector builds: subtype and layout byte, or the framed
// marks, or the 30-byte zero packet.
struct SSelectCase
{
    bool beacons;
    unsigned char version;
    unsigned char flag;
    std::string start; // hex of the first three bytes; "" for the zero packet
};

TEST(V31Reports, SelectorsByVersionAndOnOffFlag)
{
    // Version 19 picks layout 7 or 6 by flag 0 or 3. With beacons, 19 picks 8 or 4, and 20 picks
    // 'all' or 4. Every other version in the table gives the zero packet.
    const std::vector<SSelectCase> cases = {
        {false, 19, 0, "76 46 07"}, {false, 19, 3, "76 46 06"}, {false, 20, 0, ""}, {false, 21, 0, ""},
        {false, 18, 3, ""},         {true, 19, 0, "76 47 08"},  {true, 19, 3, "76 47 04"}, {true, 20, 0, "76 48 01"},
        {true, 20, 3, "76 47 04"},  {true, 22, 0, ""},          {true, 0xF0, 0, ""},
    };
    for (const SSelectCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.beacons) + " v" + std::to_string(c.version) + " flag " + std::to_string(c.flag));
        auto codec = ReportCodec();
        const std::vector<CZibInfo> records = {NetTag(1), NetTag(0)};
        const SPacked p = Pack([&](SReportBuffer& out) {
            return c.beacons ? codec->PackageZibBeaconsNew(c.version, records, out, c.flag)
                             : codec->PackageZibNew(c.version, records, out, c.flag);
        });
        EXPECT_EQ(p.result, 0);
        // packed is 2 even when only the zero packet is written.
        EXPECT_EQ(p.packed, 2u);
        if (c.start.empty())
        {
            // Kept for the servers: 30 zero bytes answer the batch.
            EXPECT_EQ(p.bytes, Bytes(CPacketProtocolKyvLora::kUnknownVersionLength, 0));
            const std::string selector = c.beacons ? "PackageZibBeaconsNew" : "PackageZibNew";
            char line[96];
            // The version is logged as a signed byte widened to unsigned. So 0xF0 prints as
            // FFFFFFF0, and 22 prints as 16.
            std::snprintf(line, sizeof(line), "\n<ERROR>\t<Kyv Lora>\tIn %s Unknow apsendprotocolversion = 0x%2X\n",
                          selector.c_str(), static_cast<unsigned>(static_cast<signed char>(c.version)));
            EXPECT_NE(p.log.find(line), std::string::npos) << p.log;
        }
        else
        {
            EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.begin() + 3), Hex(c.start));
        }
    }
}

TEST(V31Reports, ZeroPacketNeedsItsThirtyBytes)
{
    auto codec = ReportCodec();
    // The buffer is 29 bytes, one short of kUnknownVersionLength. The zero packet is not
    // shortened: the call fails, nothing is written and no record is counted.
    const SPacked p = PackInto(29, [&](SReportBuffer& out) { return codec->PackageZibNew(20, {Tag1()}, out, 0); });
    EXPECT_EQ(p.result, -1);
    EXPECT_TRUE(p.bytes.empty());
    EXPECT_EQ(p.packed, 0u);
}

} // namespace
