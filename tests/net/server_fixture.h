#ifndef KYV_TESTS_NET_SERVER_FIXTURE_H
#define KYV_TESTS_NET_SERVER_FIXTURE_H

// A server protocol object on a fresh board root, the packets it queues, and
// the test server's codec to read them with.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/queue.h"
#include "kyv_lora/device_records.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"
#include "start_app/status_manager.h"
#include "support/board_root.h"
#include "support/slot_keys.h"
#include "util/aes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kyvtest {

struct SentPacket
{
    unsigned char queueCode = 0;
    kyvsim::Bytes bytes;
};

// Everything on the net send queue, oldest first.
inline std::vector<SentPacket> TakeSentPackets()
{
    std::vector<SentPacket> packets;
    NetDataType message;
    while (CQueue::GetInstance()->popQueueNetSendData(message) == 0)
    {
        SentPacket packet;
        packet.queueCode = message.m_code;
        packet.bytes.assign(message.m_data, message.m_data + message.m_size);
        packets.push_back(packet);
    }
    return packets;
}

// The server's codec with the keys the gateway holds now.
inline kyvsim::Codec GatewayCodec()
{
    kyvsim::Codec codec;
    unsigned char key[16];
    CParametersConfig::GetInstance()->GetAESKey(key, 255);
    kyvsim::Key defaultKey;
    std::copy(key, key + 16, defaultKey.begin());
    codec.SetDefaultKey(defaultKey);
    CParametersConfig::GetInstance()->GetAESKey(key, 4);
    kyvsim::Key session;
    std::copy(key, key + 16, session.begin());
    codec.SetSessionKey(session);
    return codec;
}

class ServerProtocolTest : public ::testing::Test
{
protected:
    // Software version bytes 2 and 3 choose the header form.
    static constexpr unsigned char kLongVersion[6] = {0x41, 0x53, 21, 1, 0x07, 0x08};
    static constexpr unsigned char kShortVersion[6] = {0x41, 0x53, 21, 0, 0x07, 0x08};

    void SetUp() override
    {
        Drain();
        if (CParametersConfig::GetInstance()->GetAESKeyRequest() != 0)
        {
            SetEncryption(0);
        }
        UseVersion(kLongVersion);
    }

    // The stored encryption setting, through uci as the daemon reads it at
    // start (slow: every radio setting is read again).
    void SetEncryption(int value)
    {
        CParametersConfig* config = CParametersConfig::GetInstance();
        config->WriteConfigUnit("AESEncryptEnableValue", std::to_string(value));
        config->ReadKyvLoraParas();
        ASSERT_EQ(config->GetAESKeyRequest(), value);
    }

    // A fresh protocol object for that software version (counters from 0).
    void UseVersion(const unsigned char* version)
    {
        CParametersConfig::GetInstance()->SetSoftWareVersionNew(version);
        m_protocol.reset(new NetProtocol15_1_43());
    }

    // Everything on the net send queue, oldest first.
    std::vector<SentPacket> Sent() { return TakeSentPackets(); }

    // The one packet queued since the last look, decoded by the server's codec.
    kyvsim::Packet DecodeOnly(unsigned char* queueCode = nullptr)
    {
        const std::vector<SentPacket> sent = Sent();
        EXPECT_EQ(sent.size(), 1u);
        kyvsim::Packet packet;
        if (sent.empty())
        {
            return packet;
        }
        if (queueCode != nullptr)
        {
            *queueCode = sent[0].queueCode;
        }
        std::string error;
        EXPECT_TRUE(Codec().Decode(sent[0].bytes, packet, error)) << error << ": " << kyvsim::Hex(sent[0].bytes);
        return packet;
    }

    // The server's codec with the keys the gateway holds now.
    kyvsim::Codec Codec() { return GatewayCodec(); }

    // Hands a packet built by the server to the receive path.
    int Receive(const kyvsim::Packet& packet, const kyvsim::Codec& codec)
    {
        const kyvsim::Bytes bytes = codec.Encode(packet);
        return m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    }
    int Receive(const kyvsim::Packet& packet) { return Receive(packet, Codec()); }

    static kyvsim::Bytes Mac()
    {
        unsigned char mac[6];
        CParametersConfig::GetInstance()->GetDeviceMac(mac);
        return kyvsim::Bytes(mac, mac + 6);
    }

    static void Drain()
    {
        NetDataType message;
        while (CQueue::GetInstance()->popQueueNetSendData(message) == 0)
        {
        }
        std::vector<CZibInfo> records;
        CQueue::GetInstance()->getVectorzibInfos(records);
        CAsynchronousSendQueue::GetInstance()->Clear();
    }

    BoardRoot m_root;
    SlotKeysBack m_keysBack;
    std::unique_ptr<NetProtocol15_1_43> m_protocol;
};

} // namespace kyvtest

#endif
