// CMqtt: the message splitter, and the client against a real mosquitto.
#include "data_container/queue.h"
#include "net/net_interface/mqtt/cmqtt.h"
#include "server/peer_client.h"
#include "support/broker.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyvtest::WaitUntil;
using Bytes = std::vector<unsigned char>;

// Serves as the gateway's client id, the peer's login and the part that names the up and down
// topics.
const std::string kMac = "001A2B3C4D5E";

// A packet of the server format: marks, length field L, then L bytes.
Bytes Packet(uint32_t lengthField, size_t bodyBytes, unsigned char mark8 = 0x28)
{
    // Layout: three marks, L big-endian in bytes 3 to 6, two more marks, then a body counting 0,
    // 1, 2 and on. Packet(11, 11) is 9 + 11 = 20 bytes, and Packet(12, 12) is 21.
    Bytes packet = {0x19, 0x18, 0x00, static_cast<unsigned char>(lengthField >> 24),
                    static_cast<unsigned char>(lengthField >> 16), static_cast<unsigned char>(lengthField >> 8),
                    static_cast<unsigned char>(lengthField), 0x49, mark8};
    for (size_t i = 0; i < bodyBytes; ++i)
    {
        packet.push_back(static_cast<unsigned char>(i));
    }
    return packet;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Pops until popQueueNetRecvData returns non-zero, so an empty queue gives an empty vector.
std::vector<NetDataType> TakeReceived()
{
    std::vector<NetDataType> packets;
    NetDataType packet;
    while (CQueue::GetInstance()->popQueueNetRecvData(packet) == 0)
    {
        packets.push_back(packet);
    }
    return packets;
}

// Empties the send queue so a packet left by an earlier test is not published here.
void DrainSend()
{
    NetDataType packet;
    while (CQueue::GetInstance()->popQueueNetSendData(packet) == 0)
    {
    }
}

TEST(MqttSplitter, CutsMessagesIntoPackets)
{
    struct Case
    {
        const char* name;
        Bytes message;
        std::vector<size_t> packetSizes;  // queued, in order
        // Measured as a difference, because one client's counter grows across all cases.
        int64_t errorGrowth;              // bytes added to error_len
    };
    const Bytes one = Packet(11, 11);
    // L is 5000, but only 1015 body bytes follow, so the packet is 9 + 1015 = 1024 bytes, which is
    // what a splitter capping L at 1015 takes.
    const Bytes capped = Packet(5000, 1015);
    // Traces: Packet(5000, 1100) is 1109 bytes, so 1024 are queued and 85 are counted as error.
    // Packet(40, 20) is 29 bytes but claims 49, so all 29 are error. A 0x18 first mark turns all
    // 31 bytes into error. Fewer than 20 bytes are held back without error, as in the 19-byte
    // cases.
    const std::vector<Case> cases = {
        {"19 bytes", Bytes(one.begin(), one.end() - 1), {}, 0},
        {"exactly 20 bytes, L = 11", one, {20}, 0},
        {"two back to back, second with 0x29", Join({Packet(12, 12), Packet(11, 11, 0x29)}), {21, 20}, 0},
        {"length field capped at 1015", Join({capped, Packet(11, 11)}), {1024, 20}, 0},
        {"capped inside a longer packet", Join({Packet(5000, 1100)}), {1024}, 85},
        {"fewer than 20 left after a packet", Join({one, Bytes(19, 0x19)}), {20}, 0},
        {"bad first mark", Join({Bytes{0x18}, Bytes(30, 0)}), {}, 31},
        {"bad mark after a packet", Join({one, Bytes(25, 0x55)}), {20}, 25},
        {"packet running past the end", Join({Packet(40, 20)}), {}, 29},
    };
    CMqtt client;
    // Clears packets left by earlier tests so the first case counts only its own.
    TakeReceived();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int64_t before = client.errorLength();
        client.pushDatasToQueue(reinterpret_cast<const char*>(c.message.data()), static_cast<int>(c.message.size()));
        const std::vector<NetDataType> packets = TakeReceived();
        ASSERT_EQ(packets.size(), c.packetSizes.size());
        size_t offset = 0;
        for (size_t i = 0; i < packets.size(); ++i)
        {
            EXPECT_EQ(packets[i].m_code, NetDataType::kNoCode);
            ASSERT_EQ(static_cast<size_t>(packets[i].m_size), c.packetSizes[i]);
            // Each packet is compared with the message slice at the running offset, so the packets
            // must come out in order and back to back.
            EXPECT_EQ(Bytes(packets[i].m_data, packets[i].m_data + packets[i].m_size),
                      Bytes(c.message.begin() + offset, c.message.begin() + offset + c.packetSizes[i]));
            offset += c.packetSizes[i];
        }
        EXPECT_EQ(client.errorLength() - before, c.errorGrowth);
    }
}

TEST(MqttClient, WithoutLibraryClientNothingIsSentOrConnected)
{
    CMqtt client;
    client.pushTopic(kTopicUp, "up");
    // init was never called, so connect and send both return 100 and nothing is kept.
    EXPECT_EQ(client.connectServer(), 100);
    const char bytes[3] = {1, 2, 3};
    EXPECT_EQ(client.sendData(bytes, 3, kTopicUp, QOS1), 100);
    EXPECT_EQ(client.keptLength(), 0);
}

TEST(MqttClient, RefusedClientIdGives101)
{
    // libmosquitto refuses an empty client id without a clean session.
    CMqtt client;
    EXPECT_EQ(client.init("127.0.0.1", 1, "", "x", QOS1, false, 1), 101);
    // After the refused init there is still no library client, hence 100.
    EXPECT_EQ(client.connectServer(), 100);
}

TEST(MqttClient, PasswordIsNeverLogged)
{
    CMqtt client;
    testing::internal::CaptureStdout();
    client.setPwd("Secret-Pw-771");
    const std::string log = testing::internal::GetCapturedStdout();
    // The log must carry the label but not the value, while pwd() still returns it.
    EXPECT_EQ(log.find("Secret-Pw-771"), std::string::npos) << log;
    EXPECT_NE(log.find("set pwd:"), std::string::npos);
    EXPECT_EQ(client.pwd(), "Secret-Pw-771");
    EXPECT_EQ(std::string(CMqtt::kDefaultPassword), "908172");
}

class MqttBrokerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failing ASSERT in SetUp ends the test before any body runs when the broker did not
        // start.
        ASSERT_TRUE(m_broker.Running());
        // Both queues are cleared so leftovers are neither counted nor published.
        TakeReceived();
        DrainSend();
        m_client.pushTopic(kTopicUp, kyvsim::UpTopic(kMac));
        m_client.pushTopic(kTopicDown, kyvsim::DownTopic(kMac));
    }

    void ConnectGateway()
    {
        ASSERT_EQ(m_client.init("127.0.0.1", m_broker.Port(), kMac, kUserPassword, QOS1, false, 1), 0);
        ASSERT_EQ(m_client.connectServer(), 0);
    }

    // The server's side, subscribed to the up topic.
    bool ConnectPeer()
    {
        return m_peer.Connect("127.0.0.1", m_broker.Port(), kMac, kUserPassword) &&
               m_peer.Subscribe(kyvsim::UpTopic(kMac));
    }

    bool NextUp(kyvsim::Bytes& payload, int timeoutMs = 3000)
    {
        std::string topic;
        // A message on any other topic also gives false, not just a time-out.
        return m_peer.NextMessage(payload, topic, timeoutMs) && topic == kyvsim::UpTopic(kMac);
    }

    static constexpr const char* kUserPassword = "pw-4711";
    // Declared before the client and peer, so it is built first and torn down last.
    kyvtest::Broker m_broker{kMac, kUserPassword};
    CMqtt m_client;
    kyvsim::PeerClient m_peer{"server"};
};

TEST_F(MqttBrokerTest, DownMessagesReachTheReceiveQueueAndQueuedPacketsGoUp)
{
    // The broker admits only the gateway's user; the peer logs in with it too.
    ConnectGateway();
    ASSERT_TRUE(ConnectPeer());
    const Bytes two = Join({Packet(12, 12), Packet(11, 11, 0x29)});
    // The subscription stands once the connect callback has run.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Publishing inside the wait repeats the message until it lands, since early copies
            // may arrive before the subscription. Duplicates can pile up, hence ASSERT_GE.
            m_peer.Publish(kyvsim::DownTopic(kMac), kyvsim::Bytes(two.begin(), two.end()), 1);
            return CQueue::GetInstance()->sizeQueueNetRecvData() >= 2;
        },
        5000));
    std::vector<NetDataType> received = TakeReceived();
    ASSERT_GE(received.size(), 2u);
    // 21 and 20 bytes, as Packet(12, 12) and Packet(11, 11, 0x29) build them.
    EXPECT_EQ(received[0].m_size, 21);
    EXPECT_EQ(received[1].m_size, 20);

    m_client.startThread();
    ASSERT_EQ(m_client.createThread(), 0);
    for (unsigned char code : {1, 2, 3})
    {
        NetDataType packet;
        const char bytes[4] = {static_cast<char>(code), 9, 8, 7};
        packet.setData(code, 4, bytes);
        // The client's thread pops these and publishes each on the up topic. The peer gets only
        // the four data bytes, in queue order.
        CQueue::GetInstance()->pushQueueNetSendData(packet);
    }
    for (unsigned char code : {1, 2, 3})
    {
        kyvsim::Bytes payload;
        ASSERT_TRUE(NextUp(payload));
        EXPECT_EQ(payload, (kyvsim::Bytes{code, 9, 8, 7}));
    }
    // destroyThread asks the thread to end and joinThread waits for it.
    m_client.destroyThread();
    m_client.joinThread();
}

TEST_F(MqttBrokerTest, PacketHeldWhileTheBrokerIsDownGoesUpAfterReconnection)
{
    ConnectGateway();
    const char first[4] = {1, 1, 1, 1};
    // Connected: a publish goes through.
    ASSERT_TRUE(WaitUntil([&] { return m_client.sendData(first, 4, kTopicUp, QOS0) == 0; }, 5000));

    m_broker.Stop();
    const char second[5] = {2, 2, 2, 2, 2};
    const char third[6] = {3, 3, 3, 3, 3, 3};
    // A return of 4 marks the publish that met the lost link, and its 5 bytes are kept.
    ASSERT_TRUE(WaitUntil([&] { return m_client.sendData(second, 5, kTopicUp, QOS0) == 4; }, 5000));
    EXPECT_EQ(m_client.keptLength(), 5);
    // Only the last packet that met a lost link is held. A publish during
    // one of the library's reconnect attempts is taken as sent: send until
    // the link is met lost.
    EXPECT_TRUE(WaitUntil([&] { return m_client.sendData(third, 6, kTopicUp, QOS0) == 4; }, 5000));
    // The third packet replaced the second, so 6 bytes are now kept.
    EXPECT_EQ(m_client.keptLength(), 6);

    ASSERT_TRUE(m_broker.Start());
    ASSERT_TRUE(ConnectPeer());
    // The gateway reconnects on its own; the connect callback sends the held
    // packet (the peer may miss it if it subscribed late, so look at the kept copy too).
    ASSERT_TRUE(WaitUntil([&] { return m_client.keptLength() == 0; }, 15000));
    kyvsim::Bytes payload;
    // Skips the first packet or repeats until a 6-byte payload arrives. If none comes within 2 s,
    // payload holds the last one read and the check below fails.
    while (NextUp(payload, 2000))
    {
        if (payload.size() == 6)
        {
            break;
        }
    }
    EXPECT_EQ(payload, kyvsim::Bytes(6, 3));
}

} // namespace
