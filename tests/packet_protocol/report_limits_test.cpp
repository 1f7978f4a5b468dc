// Batches larger than one packet: every packager stops at the buffer's end
// and leaves the rest for the next packet (the timer's 1024 bytes, from a
// heap buffer of exactly that size, so ASan sees any write past it).
#include "report_through_fixture.h"

#include <functional>

using namespace packettest;

namespace {

// The largest tag record: five net-test entries and seven beacons, 200 bytes.
CZibInfo WorstNetTag()
{
    CZibInfo r = NetTag(7);
    while (r.m_netTestInfos.size() < 5)
    {
        r.m_netTestInfos.push_back(r.m_netTestInfos.front());
    }
    return r;
}

CIbeaconInfo FullGateSighting(int k)
{
    CIbeaconInfo b;
    b.m_mac[5] = static_cast<unsigned char>(k);
    b.m_rssi = -k;
    b.m_adverDataLength = 31;
    b.m_responseDataLength = 31;
    return b;
}

// Packs the whole batch packet by packet as the uplink timer does; every
// packet's length field and count describe what it holds.
template <typename Record, typename PackOne>
std::vector<SPacked> PackAll(std::vector<Record> batch, PackOne pack)
{
    std::vector<SPacked> packets;
    while (!batch.empty() && packets.size() < 20)
    {
        SPacked p = Pack([&](SReportBuffer& out) { return pack(batch, out); });
        EXPECT_EQ(p.result, 0);
        if (p.result != 0 || p.packed == 0)
        {
            break;
        }
        batch.erase(batch.begin(), batch.begin() + static_cast<long>(p.packed));
        packets.push_back(p);
    }
    EXPECT_TRUE(batch.empty());
    return packets;
}

TEST(ReportLimits, NetTestBatchOfSevenSplitsAtTheBuffer)
{
    auto codec = ReportCodec();
    // Send-protocol 20 with the net-test flag: 7 x 200 bytes would need 1424.
    const std::vector<CZibInfo> batch(7, WorstNetTag());
    const std::vector<SPacked> packets = PackAll(batch, [&](const std::vector<CZibInfo>& rest, SReportBuffer& out) {
        return codec->PackageZibBeaconsNew(20, rest, out, 3);
    });
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].packed, 5u);
    EXPECT_EQ(packets[0].bytes.size(), 1024u);
    EXPECT_EQ(Field16(packets[0].bytes, 3), 1000);
    EXPECT_EQ(packets[0].bytes[19], 5);
    EXPECT_EQ(packets[1].packed, 2u);
    EXPECT_EQ(Field16(packets[1].bytes, 3), 400);
    EXPECT_EQ(packets[1].bytes[19], 2);
    EXPECT_EQ(CPacketProtocolKyvLora::WorstCaseBatch(EReportForm::ZibNetBeaconsV5306, kTimerBuffer), 5u);
}

TEST(ReportLimits, GateBatchOfAnotherScanModeSplits)
{
    auto codec = ReportCodec();
    // Fifty sightings (the batch of scan mode 1) packed in scan mode 5 with
    // full data: 71 bytes each, 14 a packet.
    std::vector<CIbeaconInfo> batch;
    for (int k = 0; k < 50; ++k)
    {
        batch.push_back(FullGateSighting(k));
    }
    const std::vector<SPacked> packets =
        PackAll(batch, [&](const std::vector<CIbeaconInfo>& rest, SReportBuffer& out) {
            return codec->PackageVelkV2Beacons(5, rest, out);
        });
    ASSERT_EQ(packets.size(), 4u);
    size_t first = 0;
    for (const SPacked& p : packets)
    {
        EXPECT_EQ(Field16(p.bytes, 4), p.bytes.size());
        EXPECT_EQ(p.bytes[20], p.packed);
        // Records follow in order, none lost or repeated.
        EXPECT_EQ(p.bytes[21 + 8], first);
        first += p.packed;
    }
    EXPECT_EQ(packets[0].packed, 14u);
    EXPECT_EQ(packets[3].packed, 8u);
    EXPECT_EQ(CPacketProtocolKyvLora::WorstCaseBatch(EReportForm::VelkV2Beacons, kTimerBuffer, 5), 14u);
    EXPECT_EQ(CPacketProtocolKyvLora::WorstCaseBatch(EReportForm::VelkV2Beacons, kTimerBuffer, 1), 143u);
}

TEST(ReportLimits, WearableWithTooManyBeaconsIsCutToWhatFits)
{
    auto codec = ReportCodec();
    CMW4Info crowded;
    for (int k = 0; k < 100; ++k)
    {
        crowded.m_mw4BeaconInfos.push_back(CMW4BeaconInfo());
    }
    CMW4Info next;
    next.m_mac[0] = 0x42;
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageMW4Beacons({crowded, next}, out); });
    EXPECT_EQ(p.result, 0);
    // 25 + 21 + 65 x 15 = 1021: the device alone, 65 beacons, counted as such.
    EXPECT_EQ(p.packed, 1u);
    EXPECT_EQ(p.bytes.size(), 1021u);
    EXPECT_EQ(p.bytes[25 + 11], 65);
    EXPECT_EQ(Field16(p.bytes, 3), 21 + 65 * 15);
    EXPECT_NE(p.log.find("<WARN>\t<Kyv Lora>\tPackageMW4Beacons: 000000000000 reported 100 beacons, 65 fit"),
              std::string::npos)
        << p.log;
}

TEST_F(ThroughReports, FramedBatchSplitsAndEachPacketIsSealed)
{
    UseSoftwareVersion(1);
    UseKeyState(2);
    auto codec = ReportCodec();
    CZibInfo both = Tag1();
    both.m_masterReport[0] = both.m_slaveReport[0] = CZibInfo::kRawReportPayloadMax;
    const std::vector<SPacked> packets =
        PackAll(std::vector<CZibInfo>(5, both), [&](const std::vector<CZibInfo>& rest, SReportBuffer& out) {
            return codec->PackageZibAndBeaconsThrough(rest, out);
        });
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].packed, 4u);
    kyvsim::Codec server;
    server.SetSessionKey(kDataKey);
    for (const SPacked& p : packets)
    {
        kyvsim::Packet packet;
        kyvsim::framed::DataUpload upload;
        std::string error;
        ASSERT_TRUE(server.Decode(p.bytes, packet, error)) << error;
        ASSERT_TRUE(kyvsim::framed::DecodeDataUpload(packet, upload, error)) << error;
        ASSERT_EQ(upload.groups.size(), 2u);
        EXPECT_EQ(upload.groups[1].payloads.size(), p.packed);
    }
}

// A buffer that cannot take a packet: nothing written, nothing to send.
TEST(ReportLimits, BufferTooSmallLeavesNothingToSend)
{
    auto codec = ReportCodec();
    const char version[3] = {0x41, 'S', 7};
    using Packager = std::function<int(SReportBuffer&)>;
    const std::vector<std::pair<int, Packager>> cases = {
        {19, [&](SReportBuffer& out) { return codec->PackageQel({CQelInfo()}, out); }},
        {23, [&](SReportBuffer& out) { return codec->PackageZib(version, {Tag1()}, out); }},
        {40, [&](SReportBuffer& out) { return codec->PackageZibBeacons(version, {WorstNetTag()}, out); }},
        {45, [&](SReportBuffer& out) { return codec->PackageMW4Beacons({CMW4Info()}, out); }},
        {27, [&](SReportBuffer& out) { return codec->PackageVelkV2Triggers({CTriggerLf()}, out); }},
        {15, [&](SReportBuffer& out) { return codec->PackageZibAndBeaconsAll({Tag1()}, out); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        const SPacked p = PackInto(c.first, c.second);
        EXPECT_EQ(p.result, -1);
        EXPECT_TRUE(p.bytes.empty());
        EXPECT_EQ(p.packed, 0u);
        EXPECT_EQ(p.whole, Bytes(static_cast<size_t>(c.first), 0));
    }
    EXPECT_EQ(codec->ReportCounters().zib, 0u) << "a refused report draws no number";
}

} // namespace
