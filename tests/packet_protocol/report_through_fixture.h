#ifndef KYV_TESTS_PACKET_PROTOCOL_REPORT_THROUGH_FIXTURE_H
#define KYV_TESTS_PACKET_PROTOCOL_REPORT_THROUGH_FIXTURE_H

// The framed report reads the process-wide store (key state, new software
// version, the data slot's key and connection id): each test sets them on a
// fresh board root, quietly, and the data server's own codec reads back.

#include "configurator/parameters_config.h"
#include "configurator/data_upload.h"
#include "report_fixture.h"
#include "server/server_codec.h"
#include "support/board_root.h"

#include <string>

namespace packettest {

const kyvsim::Key kDataKey = kyvsim::KeyFromText("Data Slot Key 03");

class ThroughReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The framed forms: send-protocol version 21.
        CParametersConfig::GetInstance()->EditActive([](CParameterKyvLora& set) {
            set.m_apSendProtocolVersion = 21;
            set.m_apSendProtocolVersionRaw = 21;
        });
        UseKeyState(0);
        UseSoftwareVersion(0);
        Quietly([] { CParametersConfig::GetInstance()->SetAESKey(kDataKey.data(), 3); });
    }
    void TearDown() override { UseKeyState(0); }

    template <typename F>
    static void Quietly(F&& action)
    {
        LogCapture quiet;
        action();
    }
    // The store's key state (byte 2 of framed packets): 0 or 3 plain.
    static void UseKeyState(unsigned char state)
    {
        if (CParametersConfig::GetInstance()->GetAESKeyRequest() != state)
        {
            Quietly([state] { CParametersConfig::GetInstance()->SetAESKeyRequest(state); });
        }
    }
    // New software version 41 53 21 byte3 07 08: byte 3 of 1 and above
    // (signed) asks for the MAC form.
    static void UseSoftwareVersion(unsigned char byte3)
    {
        const unsigned char version[6] = {0x41, 0x53, 21, byte3, 0x07, 0x08};
        Quietly([&] { CParametersConfig::GetInstance()->SetSoftWareVersionNew(version); });
    }
    // A plain framed packet as the data server reads it.
    static kyvsim::framed::DataUpload Decoded(const Bytes& bytes)
    {
        kyvsim::Packet packet;
        kyvsim::framed::DataUpload upload;
        std::string error;
        EXPECT_TRUE(kyvsim::Codec().Decode(bytes, packet, error)) << error;
        EXPECT_TRUE(kyvsim::framed::DecodeDataUpload(packet, upload, error)) << error;
        return upload;
    }

    kyvtest::BoardRoot m_board;
};

} // namespace packettest

#endif
