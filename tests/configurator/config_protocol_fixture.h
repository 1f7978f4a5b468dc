#ifndef KYV_TEST_CONFIGURATOR_CONFIG_PROTOCOL_FIXTURE_H
#define KYV_TEST_CONFIGURATOR_CONFIG_PROTOCOL_FIXTURE_H

// A configurator protocol object over the process-wide store on a fresh
// board root, with what it queues and the server's codec to read its frames.
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "configurator/store_fixture.h"
#include "data_container/asynchronous_send_queue.h"
#include "server/server_codec.h"
#include "support/board_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kyvtest {

using Bytes = std::vector<unsigned char>;

// Software version new forms: bytes 2 and 3 choose the framed MAC form.
constexpr unsigned char kMacFormVersion[6] = {0x41, 0x53, 21, 1, 0x07, 0x08};
constexpr unsigned char kPlainFormVersion[6] = {0x41, 0x53, 21, 0, 0x07, 0x08};
constexpr unsigned char kGatewayMac[6] = {0x02, 0x4B, 0x59, 0x56, 0x00, 0x02};

struct QueuedRecord
{
    int kind = 0;
    std::vector<Bytes> master;
    std::vector<Bytes> slave;
};

inline std::vector<QueuedRecord> TakeRecords(bool slave)
{
    std::vector<QueuedRecord> records;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    CControlParas* record = nullptr;
    while ((slave ? queues->GetFrontRecvKyvLoraThrough(record) : queues->GetFrontRecvKyvLora(record)) == 0)
    {
        records.push_back({record->m_type, record->m_masterFrames, record->m_slaveFrames});
        delete record;
    }
    return records;
}

// Everything on the send queue (the frames forwarded to the servers), or on
// the pass-through send queue.
inline std::vector<Bytes> TakeSendQueue(bool through = false)
{
    std::vector<Bytes> frames;
    char* frame = nullptr;
    int length = 0;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    while ((length = through ? queues->GetFrontSendThrough(frame) : queues->GetFrontSend(frame)) >= 0)
    {
        frames.emplace_back(frame, frame + length);
        delete[] frame;
    }
    return frames;
}

class ConfigProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CAsynchronousSendQueue::GetInstance()->Clear();
        // The store outlives a test when cases run in one process.
        if (CParametersConfig::GetInstance()->GetAESKeyRequest() != 0)
        {
            CaptureOutput([] { CParametersConfig::GetInstance()->SetAESKeyRequest(0); });
        }
        UseSendProtocol(21);
        UseSoftwareVersion(kPlainFormVersion);
        m_protocol.reset(new CConfigProtocol());
        const unsigned char lan[4] = {192, 168, 1, 20};
        m_protocol->Init(kGatewayMac, lan, 10);
    }

    static void UseSendProtocol(unsigned char version)
    {
        CParametersConfig::GetInstance()->EditActive([version](CParameterKyvLora& set) {
            set.m_apSendProtocolVersion = version;
            set.m_apSendProtocolVersionRaw = version;
        });
    }

    // Four channels (the slave is served from send-protocol 21 on) or two.
    static void ServeSlave(bool served)
    {
        CaptureOutput([served] {
            CParametersConfig::GetInstance()->SetKyv1pChannelNumber(served ? 4 : 2);
            CParametersConfig::GetInstance()->ConfirmKyv1pChannelNumber();
        });
    }

    // The store's new-form versions (hardware byte 1 = version[0]); the
    // protocol object takes them at its next refresh.
    static void UseSoftwareVersion(const unsigned char* version)
    {
        CaptureOutput([&] { CParametersConfig::GetInstance()->SetSoftWareVersionNew(version); });
    }

    // A frame built into a buffer by one of the builders.
    template <typename Build>
    Bytes Built(Build&& build)
    {
        char out[CConfigProtocol::kBuiltFrameMax + 16] = {};
        int length = -1;
        m_output += CaptureOutput([&] { build(out, length); });
        return length > 0 ? Bytes(out, out + length) : Bytes();
    }

    // Decoded by the server's own codec (plain frames: key state 0).
    static kyvsim::Packet Decode(const Bytes& frame)
    {
        Bytes sealed = frame;
        // The length field is written when the service seals a frame.
        const uint32_t rest = static_cast<uint32_t>(sealed.size() - 9);
        for (int i = 0; i < 4; ++i)
        {
            sealed[3 + i] = static_cast<unsigned char>(rest >> (24 - 8 * i));
        }
        kyvsim::Packet packet;
        std::string error;
        EXPECT_TRUE(kyvsim::Codec().Decode(sealed, packet, error)) << error << ": " << kyvsim::Hex(sealed);
        return packet;
    }

    BoardRoot m_board;
    std::unique_ptr<CConfigProtocol> m_protocol;
    std::string m_output;
};

} // namespace kyvtest

#endif
