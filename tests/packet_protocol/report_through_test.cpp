// The framed report (send-protocol version 21): golden plain packets of both
// head forms, the groups, and the sealed packet read back by the data
// server's own decoder with the slot key.
#include "report_through_fixture.h"

using namespace packettest;

namespace {

// Raw areas as the protocol-15 adapter leaves them: length L, then L bytes
// (the frame's data-kind byte and its payload).
CZibInfo Raw(const Bytes& master, const Bytes& slave)
{
    CZibInfo r = Tag1();
    r.m_masterReport[0] = static_cast<unsigned char>(master.size());
    std::copy(master.begin(), master.end(), r.m_masterReport + 1);
    r.m_slaveReport[0] = static_cast<unsigned char>(slave.size());
    std::copy(slave.begin(), slave.end(), r.m_slaveReport + 1);
    return r;
}

TEST_F(ThroughReports, PlainFormGolden)
{
    UseSoftwareVersion(0x99); // byte 3 negative as a signed byte: no MAC block
    auto codec = ReportCodec();
    const std::vector<CZibInfo> records = {Raw(Hex("07 01 02"), {}), Raw({}, Hex("08 09")), Raw(Hex("0A"), {}),
                                           Raw({}, {})};
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsThrough(records, out); });
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.packed, 4u);
    // 19 18, state 0, length 32, 49 28, sequence 1, control 40, 0; code 1,
    // request, version 1, two groups: master (total 4, two payloads), slave.
    EXPECT_EQ(p.bytes, Hex("19 18 00 00 00 00 20 49 28 00 00 00 00 00 00 00 01 40 00 01 00 01 02 "
                           "00 04 02 00 03 07 01 02 01 01 0A "
                           "01 02 01 00 02 08 09"));
    EXPECT_EQ(p.log.find("Before Encrypt"), std::string::npos) << "the plain dump is a debug line";
}

TEST_F(ThroughReports, MacFormCarriesGatewayMacAndDataConnectionId)
{
    UseSoftwareVersion(1); // 21 and 1
    const uint16_t id = static_cast<uint16_t>(CParametersConfig::GetInstance()->GetSocketConnectID(3));
    auto codec = ReportCodec();
    const std::vector<CZibInfo> records = {Raw(Hex("07 01 02"), {})};
    const SPacked first = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsThrough(records, out); });
    EXPECT_EQ(first.bytes, Hex("19 18 00 00 00 00 1E 49 28 00 00 00 00 00 00 00 01 60 00 " + std::string(kMacHex) +
                               Hex2(id >> 8) + " " + Hex2(id) + " 01 00 01 01 00 03 01 00 03 07 01 02"));
    // The codec's own counter: the next report carries 2.
    const SPacked second = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsThrough(records, out); });
    EXPECT_EQ(Bytes(second.bytes.begin() + 9, second.bytes.begin() + 17), Hex("00 00 00 00 00 00 00 02"));
}

TEST_F(ThroughReports, GroupsAndTheirTotals)
{
    UseSoftwareVersion(0);
    auto codec = ReportCodec();
    const Bytes full(CZibInfo::kRawReportPayloadMax, 0x5A);

    // Three master reports of 98 bytes: the total is kept in one byte (294 - 256).
    kyvsim::framed::DataUpload upload = Decoded(
        Pack([&](SReportBuffer& out) {
            return codec->PackageZibAndBeaconsThrough({Raw(full, {}), Raw(full, {}), Raw(full, {})}, out);
        }).bytes);
    ASSERT_EQ(upload.groups.size(), 1u);
    EXPECT_EQ(upload.groups[0].kind, 0);
    EXPECT_EQ(upload.groups[0].total, 38);
    EXPECT_EQ(upload.groups[0].payloads, std::vector<Bytes>(3, full));

    // A slave report before a master one: the master group still comes first.
    upload = Decoded(Pack([&](SReportBuffer& out) {
                         return codec->PackageZibAndBeaconsThrough({Raw({}, Hex("31 32")), Raw(Hex("21"), Hex("33"))}, out);
                     }).bytes);
    ASSERT_EQ(upload.groups.size(), 2u);
    EXPECT_EQ(upload.groups[0].kind, 0);
    EXPECT_EQ(upload.groups[0].payloads, std::vector<Bytes>{Hex("21")});
    EXPECT_EQ(upload.groups[1].kind, 1);
    EXPECT_EQ(upload.groups[1].payloads, (std::vector<Bytes>{Hex("31 32"), Hex("33")}));

    // No report in any record: zero groups, the packet ends at the count.
    const SPacked empty = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsThrough({Raw({}, {})}, out); });
    EXPECT_EQ(empty.bytes.size(), 23u);
    EXPECT_EQ(empty.bytes.back(), 0);
    EXPECT_TRUE(Decoded(empty.bytes).groups.empty());
}

TEST_F(ThroughReports, SealedWithTheDataKeyAndReadByTheServer)
{
    UseSoftwareVersion(1);
    UseKeyState(2);
    auto codec = ReportCodec();
    codec->SetDebug(true);
    const std::vector<CZibInfo> records = {Raw(Hex("07 01 02 03"), Hex("08")), Raw(Hex("09 0A"), {})};
    const SPacked p = Pack([&](SReportBuffer& out) { return codec->PackageZibAndBeaconsThrough(records, out); });
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.bytes[2], 2);
    EXPECT_EQ((p.bytes.size() - 9) % 16, 0u);
    // The plain packet went to the debug line before it was sealed.
    EXPECT_NE(p.log.find("<DEBUG>\t<Kyv Lora>\tBefore Encrypt Package Through data = 191802000000004928"
                         "000000000000000160"),
              std::string::npos)
        << p.log;

    kyvsim::Codec server;
    server.SetSessionKey(kDataKey);
    kyvsim::Packet packet;
    std::string error;
    ASSERT_TRUE(server.Decode(p.bytes, packet, error)) << error;
    EXPECT_EQ(packet.sequence, 1u);
    EXPECT_EQ(packet.flags, 0x60);
    EXPECT_EQ(packet.mac, Hex(kMacHex));
    EXPECT_EQ(packet.connectionId, static_cast<uint16_t>(CParametersConfig::GetInstance()->GetSocketConnectID(3)));
    kyvsim::framed::DataUpload upload;
    ASSERT_TRUE(kyvsim::framed::DecodeDataUpload(packet, upload, error)) << error;
    ASSERT_EQ(upload.groups.size(), 2u);
    EXPECT_EQ(upload.groups[0].payloads, (std::vector<Bytes>{Hex("07 01 02 03"), Hex("09 0A")}));
    EXPECT_EQ(upload.groups[1].payloads, std::vector<Bytes>{Hex("08")});

    // Sealed with the slot's key, not the default one.
    kyvsim::Codec stranger;
    stranger.SetSessionKey(kyvsim::kDefaultKey);
    kyvsim::framed::DataUpload garbled;
    EXPECT_FALSE(stranger.Decode(p.bytes, packet, error) && kyvsim::framed::DecodeDataUpload(packet, garbled, error));
}

} // namespace
