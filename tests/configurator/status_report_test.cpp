// Gateway status reports: the classic layouts' lengths, fixed bytes and
// choices, and the framed report as the server's decoder reads it.
#include "configurator/config_protocol_fixture.h"
#include "configurator/status_report.h"

#include <gtest/gtest.h>

namespace kyvtest {
namespace {

using Builder = int (CConfigProtocol::*)(CParameterKyvLora, char*, int&);

class StatusReportTest : public ConfigProtocolTest
{
protected:
    // Calls the chosen builder through the member pointer on m_protocol, expects it to return 0
    // and appends its printed output to m_output. The length starts at -1 so that a builder that
    // never sets it still yields an empty result through std::max, not a negative range.
    Bytes Report(Builder builder, const CParameterKyvLora& set)
    {
        char out[CConfigProtocol::kReplyCapacity] = {};
        int length = -1;
        m_output += CaptureOutput([&] { EXPECT_EQ(0, (m_protocol.get()->*builder)(set, out, length)); });
        return Bytes(out, out + std::max(length, 0));
    }

    // Both send periods are set to the big-endian pair 0x01 0x2C (300), and both white-list counts
    // start at zero, so only AddWhitelist adds entries.
    static CParameterKyvLora Addresses(const std::string& publicAddress, const std::string& scanAddress)
    {
        CParameterKyvLora set;
        set.m_sendIpPublic = publicAddress;
        set.m_sendIpZibSniffer = scanAddress;
        set.m_sendFrequentPublicRaw[0] = 0x01;
        set.m_sendFrequentPublicRaw[1] = 0x2C;
        set.m_sendFrequentZibSnifferRaw[0] = 0x01;
        set.m_sendFrequentZibSnifferRaw[1] = 0x2C;
        set.m_beaconUuidWhiteListNumberRaw = 0;
        set.m_beaconUuidWhiteListNumberSlaveRaw = 0;
        return set;
    }

    // Old-form versions: family byte, software bytes 2 and 3.
    void UseClassicVersion(unsigned char family, unsigned char b2, unsigned char b3)
    {
        UseSendProtocol(18);
        CaptureOutput([&] { CParametersConfig::GetInstance()->SetSoftWareVersion(family, b2, b3); });
    }

    // Reads a big-endian 16-bit length: bytes 0x00 0x40 give 64.
    static unsigned Length16(const Bytes& frame, size_t at) { return frame[at] * 256u + frame[at + 1]; }

    // Keys run from 1 to count, and each entry is filled with its own key byte, so entry 10 holds
    // only 10s. The count is stored as an unsigned char.
    static void AddWhitelist(CParameterKyvLora& set, int count)
    {
        set.m_beaconUuidWhiteListNumberRaw = static_cast<unsigned char>(count);
        for (int key = 1; key <= count; ++key)
        {
            auto entry = std::make_shared<CBeaconUuidEntry>();
            entry->fill(static_cast<unsigned char>(key));
            set.m_beaconUuidWhiteList[static_cast<uint32_t>(key)] = entry;
        }
    }

    // Removes the framing with Decode before reading the report. On failure it prints the
    // decoder's error and the frame in hex, and still returns the default report.
    static kyvsim::framed::StatusReport DecodeStatus(const Bytes& frame)
    {
        kyvsim::framed::StatusReport report;
        std::string error;
        EXPECT_TRUE(kyvsim::framed::DecodeStatusReport(Decode(frame), report, error)) << error << ": " << kyvsim::Hex(frame);
        return report;
    }
};

TEST_F(StatusReportTest, ClassicLayoutsHaveTheirLengthsAndSubCodes)
{
    struct Case
    {
        const char* name;
        Builder builder;
        unsigned char family;
        unsigned char b3;
        int whitelist;
        size_t total; // with N = 7 + 4
        unsigned char subCode;
    };
    const Case cases[] = {
        {"V2", &CConfigProtocol::GetKyvLoraStatusV2, 0x41, 0, 0, 76 + 11, 1},
        {"V3 short tail", &CConfigProtocol::GetKyvLoraStatusV3, 0xA1, 4, 2, 90 + 11 + 46, 2},
        {"V3 long tail", &CConfigProtocol::GetKyvLoraStatusV3, 0xA1, 5, 2, 91 + 11 + 46, 2},
        {"wearable", &CConfigProtocol::GetKyvLoraOrvakimbleStatusV01, 0x91, 0, 0, 53 + 11, 3},
        {"gate", &CConfigProtocol::GetKyvLoraVelkV2StatusV2, 0x61, 0, 0, 32 + 11, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseClassicVersion(c.family, 0x53, c.b3);
        CParameterKyvLora set = Addresses("1.2.3.4", "host");
        AddWhitelist(set, c.whitelist);
        const Bytes frame = Report(c.builder, set);
        ASSERT_EQ(c.total, frame.size());
        EXPECT_EQ(0x49, frame[0]);
        EXPECT_EQ(0x26, frame[1]);
        EXPECT_EQ(0xD3, frame[8]);
        EXPECT_EQ(c.subCode, frame[9]);
        // The length field at bytes 10 and 11 counts what follows the first 12 bytes: for V2, 87 -
        // 12 = 75.
        EXPECT_EQ(frame.size() - 12, Length16(frame, 10));
    }
}

TEST_F(StatusReportTest, ClassicBodyFixedBytesAndNewForm)
{
    UseClassicVersion(0x41, 0x50, 0);
    // With empty addresses the V2 body is its bare 76 bytes, and its length field is 76 - 12 = 64.
    const Bytes v2 = Report(&CConfigProtocol::GetKyvLoraStatusV2, Addresses("", ""));
    ASSERT_EQ(76u, v2.size());
    EXPECT_EQ(64u, Length16(v2, 10));
    EXPECT_EQ(0, v2[14]); // n1
    EXPECT_EQ(0, v2[19]); // n2
    EXPECT_EQ(0x2C, v2[17]); // period 0x012C: low byte only
    EXPECT_EQ(0x2C, v2[22]);
    EXPECT_EQ(0, v2[45]);
    EXPECT_EQ(1, v2[54]);
    EXPECT_EQ(2, v2[63]); // class C numbered 2
    EXPECT_EQ(Bytes({0, 0}), Bytes(v2.end() - 2, v2.end()));

    // Send protocol 20 puts a head of 19 18 00 in front, with its own 16-bit length at bytes 3 and
    // 4. The classic block moves to byte 14: D3 there, sub-code 4 at 15 and the inner length at
    // 16. The extra 23 bytes of 97 + 23 are the one white-list entry.
    UseSendProtocol(20);
    CParameterKyvLora set = Addresses("", "");
    AddWhitelist(set, 1);
    const Bytes v31 = Report(&CConfigProtocol::GetKyvLoraStatusV3_1, set);
    ASSERT_EQ(97u + 23u, v31.size());
    EXPECT_EQ(Bytes({0x19, 0x18, 0x00}), Bytes(v31.begin(), v31.begin() + 3));
    EXPECT_EQ(v31.size() - 5, Length16(v31, 3));
    EXPECT_EQ(20, v31[7]);
    EXPECT_EQ(0xD3, v31[14]);
    EXPECT_EQ(4, v31[15]);
    EXPECT_EQ(v31.size() - 18, Length16(v31, 16));
    EXPECT_EQ(3, v31[69]); // class C numbered 3
    EXPECT_EQ(1, v31[89]); // white list count
    EXPECT_EQ(1, v31[90]); // entry of key 1
}

TEST_F(StatusReportTest, V3TakesTheAoaFormOnlyFromFamilyA1)
{
    CParameterKyvLora set = Addresses("", "");
    set.m_aoaInterval = 0x12;
    set.m_communicationProtocolVersion = 0x03;
    // Families A0 and A3 give different bytes at 79 to 82: A0 gives the same 00 0A 02 58 that the
    // framed report's master carries in gpsOrAoa.
    UseClassicVersion(0xA0, 0x53, 3);
    Bytes frame = Report(&CConfigProtocol::GetKyvLoraStatusV3, set);
    EXPECT_EQ(Bytes({0x00, 0x0A, 0x02, 0x58}), Bytes(frame.begin() + 79, frame.begin() + 83));
    UseClassicVersion(0xA3, 0x53, 3);
    frame = Report(&CConfigProtocol::GetKyvLoraStatusV3, set);
    EXPECT_EQ(Bytes({0x23, 0, 0, 0}), Bytes(frame.begin() + 79, frame.begin() + 83));
}

TEST_F(StatusReportTest, FramedReportDecodesFieldByField)
{
    struct Case
    {
        int channels;
        size_t blocks;
        int count;
    };
    // Each case gives a channel count, the number of module blocks it expects and the block count.
    // One channel gives no block, three give one, and six give two with a count of 3.
    const Case cases[] = {{1, 0, 0}, {3, 1, 1}, {6, 2, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        CParameterKyvLora set = Addresses("1.2.3.4", "10.0.0.9");
        // The port pair 0x13 0x88 is 0x1388, which the decoder reads as 5000.
        set.m_sendPortZibSnifferRaw[0] = 0x13;
        set.m_sendPortZibSnifferRaw[1] = 0x88;
        set.m_kyv1pChannelNumberRaw = static_cast<unsigned char>(c.channels);
        set.m_loraNumberSlaveRaw = 0x22;
        set.m_baseStationStatusRaw = 0x01;
        const Bytes frame = Report(&CConfigProtocol::GetKyvLoraStatusThrough, set);
        // Byte 19 holds 0x51, and the 8 at byte 22 is the offset where the report begins.
        EXPECT_EQ(0x51, frame[19]);
        EXPECT_EQ(8, frame[22]); // report begins after the plain head
        const kyvsim::framed::StatusReport report = DecodeStatus(frame);
        EXPECT_EQ("10.0.0.9", report.scanAddress);
        EXPECT_EQ(5000, report.scanPort);
        EXPECT_EQ(0x012C, report.scanPeriod);
        EXPECT_EQ(0, report.support4G);
        EXPECT_TRUE(report.sims.empty());
        EXPECT_EQ(c.count, report.blockCount);
        ASSERT_EQ(c.blocks, report.modules.size());
        if (c.blocks > 0)
        {
            EXPECT_EQ(1, report.modules[0].baseStation);
            EXPECT_EQ(37, report.modules[0].size);
        }
        if (c.blocks > 1)
        {
            EXPECT_EQ(0x22, report.modules[1].lora);
        }
    }
}

TEST_F(StatusReportTest, FramedReportWithSimsExtensionAndAFullWhiteList)
{
    // With this six-byte software version the framed head grows by 8 bytes, so 0x51 moves from
    // byte 19 to byte 27.
    const unsigned char version[6] = {0x45, 0x53, 21, 1, 0x00, 0x08};
    UseSoftwareVersion(version);
    CParameterKyvLora set = Addresses("", "");
    set.m_kyv1pChannelNumberRaw = 2;
    set.m_isSupport4GRaw = 1;
    // Twelve stored entries: the report carries ten.
    AddWhitelist(set, 12);
    const Bytes frame = Report(&CConfigProtocol::GetKyvLoraStatusThrough, set);
    EXPECT_EQ(0xA0, frame[17]);
    EXPECT_EQ(0x51, frame[27]);
    const kyvsim::framed::StatusReport report = DecodeStatus(frame);
    EXPECT_EQ(2u, report.sims.size());
    ASSERT_EQ(1u, report.modules.size());
    const kyvsim::framed::StatusModule& master = report.modules[0];
    ASSERT_EQ(10u, master.whitelist.size());
    EXPECT_EQ(Bytes(23, 10), master.whitelist[9]);
    EXPECT_EQ(6u, master.extension.size());
    // The master block's one-byte size is 43 plus ten entries of 23 bytes (230). The sum, 273,
    // wraps to 17 in a uint8_t.
    EXPECT_EQ(static_cast<uint8_t>(43 + 230), master.size);
    EXPECT_EQ(Bytes({0x00, 0x0A, 0x02, 0x58}), master.gpsOrAoa);
}

} // namespace
} // namespace kyvtest
