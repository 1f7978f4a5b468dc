// The configurator protocol object: packet forms, header writers, the framed
// head and its two counters, the search datagram and the key request.
#include "configurator/config_protocol_fixture.h"

#include "server/server_payloads.h"

#include <gtest/gtest.h>

namespace kyvtest {
namespace {

// The MAC form by software version bytes 2 and 3 read as signed bytes.
TEST_F(ConfigProtocolTest, MacFormChosenBySignedVersionBytes)
{
    struct Case
    {
        unsigned char major;
        unsigned char minor;
        bool macForm;
    };
    // The MAC form needs major 22 or above, or major 21 with minor 1 or above. 0x95 and 0x81 read
    // as signed bytes are -107 and -127, so both fail.
    const Case cases[] = {{21, 1, true}, {22, 9, true}, {20, 5, false}, {21, 0, false}, {0x95, 1, false},
                          {21, 0x81, false}};
    for (const Case& c : cases)
    {
        const unsigned char version[6] = {0x41, 0x53, c.major, c.minor, 0, 0};
        UseSoftwareVersion(version);
        // The key request is built in the framed form, so its size and flags show which header was
        // chosen.
        const Bytes frame = Built([&](char* out, int& len) { m_protocol->ApRequestAESKeyThrough(out, len, 1); });
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        EXPECT_EQ(m_protocol->IsMacForm(), c.macForm);
        ASSERT_EQ(frame.size(), c.macForm ? 37u : 29u);
        const size_t code = c.macForm ? 27 : 19;
        EXPECT_EQ(frame[code], 0x02);
        EXPECT_EQ(frame[17], c.macForm ? 0x60 : 0x40);
        const kyvsim::Packet packet = Decode(frame);
        EXPECT_EQ(packet.LongHeader(), c.macForm);
        if (c.macForm)
        {
            EXPECT_EQ(packet.mac, Bytes(kGatewayMac, kGatewayMac + 6));
            // The MAC form header carries the gateway MAC and a zero connection id.
            EXPECT_EQ(packet.connectionId, 0);
        }
    }
}

TEST_F(ConfigProtocolTest, KeyRequestBytesPerSlotAlwaysPlain)
{
    // Even with encryption switched on the request itself goes in plain.
    CaptureOutput([] { CParametersConfig::GetInstance()->SetAESKeyRequest(2); });
    const Bytes outer = Built([&](char* out, int& len) { m_protocol->ApRequestAESKeyThrough(out, len, 1); });
    const Bytes inner = Built([&](char* out, int& len) { m_protocol->ApRequestAESKeyThrough(out, len, 2); });
    const Bytes data = Built([&](char* out, int& len) { m_protocol->ApRequestAESKeyThrough(out, len, 3); });
    // The expected request has state byte 2 at 0, four length bytes that are zero until sealed,
    // and 49 28. Bytes 9 to 16 hold sequence 1, then come the 0x40 flags, code 02, the MAC, and
    // the slot answer 01.
    const Bytes expected = {0x19, 0x18, 0x00, 0, 0, 0, 0, 0x49, 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0x40, 0x00,
                            0x02, 0x00, 0x01, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02, 0x01};
    EXPECT_EQ(outer, expected);
    EXPECT_EQ(inner.back(), 0x01);
    EXPECT_EQ(data.back(), 0x00);
    // One counter for every frame but heartbeats.
    EXPECT_EQ(inner[16], 2);
    EXPECT_EQ(data[16], 3);
    kyvsim::KeyRequest request;
    std::string error;
    ASSERT_TRUE(kyvsim::DecodeKeyRequest(Decode(data).payload, request, error)) << error;
    EXPECT_EQ(request.mac, Bytes(kGatewayMac, kGatewayMac + 6));
    // Other frames keep the stored state.
    Bytes header(9);
    m_protocol->CopyHeaderThrough(reinterpret_cast<char*>(header.data()));
    // The header copy carries the stored key-request state 2 at byte 2, unlike the request itself.
    EXPECT_EQ(header, (Bytes{0x19, 0x18, 0x02, 0, 0, 0, 0, 0x49, 0x28}));
}

TEST_F(ConfigProtocolTest, TwoCountersEachStartingAtOne)
{
    const Bytes beat = Built([&](char* out, int& len) { m_protocol->GetHeartThrough(out, len); });
    const Bytes key = Built([&](char* out, int& len) { m_protocol->ApRequestAESKeyThrough(out, len, 1); });
    // Heartbeats use their own counter, so both first frames carry 1.
    EXPECT_EQ(Decode(beat).sequence, 1u);
    EXPECT_EQ(Decode(key).sequence, 1u);
    // A result between two heartbeats leaves the heartbeat counter alone.
    Built([&](char* out, int& len) { m_protocol->GetThroughAck(57, out, len, 0, true); });
    const Bytes second = Built([&](char* out, int& len) { m_protocol->GetHeartThrough(out, len); });
    EXPECT_EQ(Decode(second).sequence, 2u);
    // The result drew 2 from the uplink counter, so the next draw gives 3.
    EXPECT_EQ(m_protocol->NextSequence(CConfigProtocol::Counter::Uplink), 3u);
}

TEST_F(ConfigProtocolTest, ClassicAndNewHeaders)
{
    Bytes classic(8);
    m_protocol->CopyHeader(reinterpret_cast<char*>(classic.data()));
    EXPECT_EQ(classic, (Bytes{0x49, 0x26, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02}));
    UseSendProtocol(20);
    Bytes form(14);
    m_protocol->CopyHeaderNew(reinterpret_cast<char*>(form.data()));
    // The new header is 14 bytes with the send protocol at byte 7; the classic header is 8 bytes
    // with no version.
    EXPECT_EQ(form, (Bytes{0x19, 0x18, 0, 0, 0, 0x49, 0x27, 20, 0x02, 0x4B, 0x59, 0x56, 0x00, 0x02}));
    EXPECT_EQ(m_protocol->GetMacText(), "024B59560002");
}

TEST_F(ConfigProtocolTest, SearchDatagram)
{
    // Byte 8 is code B5 and byte 9 sub-code 0. Bytes 12 to 15 are the IP, and bytes 16 and 17 are
    // the port in big-endian order: 0x69 × 256 + 0x78 = 27000.
    const Bytes good = {0x49, 0x26, 1, 2, 3, 4, 5, 6, 0xB5, 0x00, 9, 9, 0x0A, 0x00, 0x00, 0x05, 0x69, 0x78, 7, 7};
    struct Case
    {
        const char* name;
        Bytes datagram;
        int result;
    };
    Bytes subCode = good;
    subCode[9] = 1;
    Bytes code = good;
    code[8] = 0xB4;
    Bytes mark = good;
    mark[1] = 0x27;
    Bytes longer = good;
    longer.push_back(0);
    // Only an exact 20-byte datagram with the 49 26 mark, code B5 and sub-code 0 is accepted.
    const Case cases[] = {{"good", good, 0},
                          {"sub-code 1", subCode, -1},
                          {"code B4", code, -1},
                          {"mark", mark, -1},
                          {"21 bytes", longer, -1},
                          {"19 bytes", Bytes(good.begin(), good.end() - 1), -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char ip[4] = {9, 9, 9, 9};
        unsigned int port = 1;
        const int length = static_cast<int>(c.datagram.size());
        EXPECT_EQ(m_protocol->UnpackageSearch(reinterpret_cast<const char*>(c.datagram.data()), length, ip, port),
                  c.result);
        if (c.result == 0)
        {
            EXPECT_EQ(Bytes(ip, ip + 4), (Bytes{0x0A, 0x00, 0x00, 0x05}));
            EXPECT_EQ(port, 27000u);
        }
        else
        {
            // On rejection the ip and port outputs keep their prior values.
            EXPECT_EQ(Bytes(ip, ip + 4), (Bytes{9, 9, 9, 9}));
            EXPECT_EQ(port, 1u);
        }
    }
}

TEST_F(ConfigProtocolTest, InitVersionTakesTheFormOfTheSendProtocol)
{
    // Below 19 only the old forms are read; the new ones keep 0xFF.
    CaptureOutput([] { CParametersConfig::GetInstance()->SetSoftWareVersion(0x62, 0x53, 0x05); });
    UseSendProtocol(18);
    CConfigProtocol fresh;
    // A new object is not VelkV2 until InitVersion reads the stored versions.
    EXPECT_FALSE(fresh.IsVelkV2());
    fresh.InitVersion();
    EXPECT_TRUE(fresh.IsVelkV2());
    EXPECT_FALSE(fresh.IsMacForm());
    // From 19 the new forms, and the old overwritten from them.
    UseSoftwareVersion(kMacFormVersion);
    UseSendProtocol(19);
    fresh.InitVersion();
    EXPECT_TRUE(fresh.IsMacForm());
    EXPECT_FALSE(fresh.IsVelkV2());
    unsigned char hw[2];
    fresh.GetHwVersion(hw);
    // hw[1] comes from the new-form version byte 0 (0x41 in kMacFormVersion), which overwrote the
    // old 0x62.
    EXPECT_EQ(hw[1], 0x41);
}

} // namespace
} // namespace kyvtest
