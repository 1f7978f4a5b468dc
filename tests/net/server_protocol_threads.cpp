// Builders of one sequence counter run in several threads at once (0x55 in
// the radio configuration and report polling threads, 0x63 in three); the
// heartbeat count is raised and cleared by two threads.
#include "net/server_fixture.h"

#include "util/logger.h"

#include <set>
#include <thread>

using kyvtest::ServerProtocolTest;

TEST_F(ServerProtocolTest, ConcurrentBuildersNeverShareASequenceNumber)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20; // 80 packets stay within the queue's 101
    const unsigned char macFrame[20] = {0x67, 0xA2, 20};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                if (t % 2 == 0)
                {
                    m_protocol->packageSendDataAck(0x55, false, 0, 0, nullptr, nullptr);
                }
                else
                {
                    m_protocol->packageSendDataAsyAck(0x63, reinterpret_cast<const char*>(macFrame), 2, 1);
                }
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    std::set<uint64_t> seen[2];
    for (const kyvtest::SentPacket& sent : Sent())
    {
        kyvsim::Packet packet;
        std::string error;
        ASSERT_TRUE(Codec().Decode(sent.bytes, packet, error)) << error;
        EXPECT_TRUE(seen[packet.code == 0x55 ? 0 : 1].insert(packet.sequence).second) << packet.sequence;
    }
    for (const std::set<uint64_t>& numbers : seen)
    {
        ASSERT_EQ(numbers.size(), size_t(kThreads / 2 * kPerThread));
        EXPECT_EQ(*numbers.begin(), 1u);
        EXPECT_EQ(*numbers.rbegin(), uint64_t(kThreads / 2 * kPerThread));
    }
}

TEST_F(ServerProtocolTest, HeartbeatCountRaisedAndClearedFromTwoThreads)
{
    const kyvsim::Bytes ack = Codec().Encode(kyvsim::MakeServerPacket(3, 1, {}, 0));
    // Singletons are first made before the worker threads, as in the daemon.
    Logger::GetInstance();
    StatusManager::GetInstance();
    std::thread beats([&] {
        for (int i = 0; i < 20; ++i)
        {
            m_protocol->packageHeartbeat();
        }
    });
    std::thread acks([&] {
        for (int i = 0; i < 20; ++i)
        {
            m_protocol->unpackageReceivedData(reinterpret_cast<const char*>(ack.data()), static_cast<int>(ack.size()));
        }
    });
    beats.join();
    acks.join();
    EXPECT_LE(m_protocol->netConnectFlag(), 20);
    Receive(kyvsim::MakeServerPacket(3, 1, {}, 0));
    EXPECT_EQ(m_protocol->netConnectFlag(), 0);
}
