// The real kyv_gateway in mode 1 in the sandbox, with a broker, the server's
// side on the up topic and the watchdog's port.
#include "start_app/gateway_process.h"
#include "support/board_root.h"
#include "support/broker.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

using kyvtest::Clock;
using kyvtest::Gateway;
using kyvtest::kMac;
using kyvtest::kPassword;
using kyvtest::Server;
using kyvtest::Since;

TEST(GatewayEndToEnd, KeyRequestHeartbeatsWatchdogBrokerLossAndMalformedDownPackets)
{
    KYV_REQUIRE_SANDBOX();
    kyvtest::BoardRoot board;
    kyvtest::Broker broker(kMac, kPassword);
    ASSERT_TRUE(broker.Running());
    board.WriteFile("/etc/config/system", kyvtest::Mode1Config(broker.Port()));
    CSocketUdp watchdog;
    ASSERT_EQ(watchdog.InitRecv(10001), 0);
    watchdog.SetReceiveTimeout(4000);
    Server server;
    ASSERT_TRUE(server.Open(broker.Port()));

    const auto start = Clock::now();
    Gateway gateway(board.Path("/tmp/gateway.log"));
    ASSERT_TRUE(gateway.Alive());

    // The key request comes first, then heartbeats at the configured 1 s.
    kyvsim::Packet packet;
    ASSERT_TRUE(server.Next(packet, 10000)) << board.ReadFile("/tmp/gateway.log");
    EXPECT_EQ(packet.code, kyvsim::code::kKeyRequest);
    std::vector<double> beats = server.Heartbeats(4, start);
    ASSERT_GE(beats.size(), 3u);
    EXPECT_NEAR((beats.back() - beats.front()) / static_cast<double>(beats.size() - 1), 1.0, 0.3);

    // Watchdog datagrams about every 2.1 s (those already waiting are
    // taken first: their arrival time is unknown).
    char stale[4];
    watchdog.SetReceiveTimeout(20);
    int waiting = 0;
    while (watchdog.Receive(stale, sizeof(stale)) == 2)
    {
        ++waiting;
    }
    EXPECT_GE(waiting, 1);
    watchdog.SetReceiveTimeout(4000);
    std::vector<double> datagrams;
    for (int i = 0; i < 2; ++i)
    {
        char bytes[4] = {};
        ASSERT_EQ(watchdog.Receive(bytes, sizeof(bytes)), 2);
        EXPECT_EQ(std::string(bytes, 2), std::string("\x0F\x0D"));
        datagrams.push_back(Since(start));
    }
    EXPECT_NEAR(datagrams[1] - datagrams[0], 2.1, 0.4);

    // Broker gone for 10 s: the daemon stays, reconnects, and heartbeats flow again.
    broker.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ASSERT_TRUE(gateway.Alive());
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(server.Open(broker.Port()));
    beats = server.Heartbeats(5, start);
    EXPECT_GE(beats.size(), 2u) << "no heartbeat after the broker came back";

    // 200 malformed packets on the down topic: marks wrong, lengths wrong,
    // ciphertext that is not whole blocks, random bytes.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i)
    {
        kyvsim::Packet good = kyvsim::MakeServerPacket(kyvsim::code::kHeartbeat, kyvsim::kKindReply, {}, 2, 1);
        kyvsim::Bytes bytes = kyvsim::Codec().Encode(good);
        switch (i % 4)
        {
        case 0:
            bytes[1] = 0x17;
            break;
        case 1:
            bytes[6] = static_cast<uint8_t>(bytes[6] + 3);
            break;
        case 2:
            bytes.resize(bytes.size() - 5);
            break;
        default:
            bytes.assign(20 + random() % 200, 0);
            for (uint8_t& byte : bytes)
            {
                byte = static_cast<uint8_t>(random());
            }
            bytes[0] = 0x19;
            bytes[1] = 0x18;
            break;
        }
        ASSERT_TRUE(server.PublishDown(bytes));
    }
    beats = server.Heartbeats(3, start);
    EXPECT_GE(beats.size(), 2u) << "no heartbeat after the malformed packets";
    EXPECT_TRUE(gateway.Alive()) << board.ReadFile("/tmp/gateway.log");
}

} // namespace
