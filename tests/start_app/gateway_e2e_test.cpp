// The real kyv_gateway in mode 1 in the sandbox, with a broker, the server's
// side on the up topic, the watchdog's port and, for the report road, two
// simulated 15.43 modules on the board's serial ports.
#include "module/module_pair.h"
#include "start_app/gateway_process.h"
#include "support/broker.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyvtest::Clock;
using kyvtest::Gateway;
using kyvtest::Server;
using kyvtest::Since;
const std::string kMac = kyvtest::kGatewayMac;
const std::string kPassword = kyvtest::kBrokerPassword;

TEST(GatewayEndToEnd, KeyRequestHeartbeatsWatchdogBrokerLossAndMalformedDownPackets)
{
    KYV_REQUIRE_SANDBOX();
    kyvtest::BoardRoot board;
    kyvtest::Broker broker(kMac, kPassword);
    ASSERT_TRUE(broker.Running());
    board.WriteFile("/etc/config/system", "\nconfig system\n\toption SysNetConnectMode '1'\n"
                                          "\toption SysMqttBrokerIP '127.0.0.1'\n"
                                          "\toption SysMqttBrokerPort '" +
                                              std::to_string(broker.Port()) +
                                              "'\n\toption SysHeartBeat '1'\n\toption SysUpgrade '4'\n");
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
    ASSERT_TRUE(server.Next(packet, kyvtest::kStartUpMs)) << board.ReadFile("/tmp/gateway.log");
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

// Reports queued on a module: the address follows the sequence.
kyvsim::Bytes Queue(kyvsim::CModuleSim& module, uint32_t sequence)
{
    return kyvsim::QueueTagReport(module, 0xA1B2C300 + sequence, sequence);
}

// The daemon with the two modules; the tests keep their suite's name.
class GatewayEndToEndWithModules : public kyvtest::GatewayWithModules
{
};

TEST_F(GatewayEndToEndWithModules, KeyRequestFirstThenDataReportsCarryTheModulesReportBytes)
{
    const kyvsim::Bytes masterBody = Queue(modules->master, 1);
    const kyvsim::Bytes slaveBody = Queue(modules->slave, 2);

    Gateway gateway(board.Path("/tmp/gateway.log"));
    ASSERT_TRUE(gateway.Alive());

    kyvsim::Packet packet;
    ASSERT_TRUE(server.Next(packet, kyvtest::kStartUpMs)) << Log();
    EXPECT_EQ(packet.code, kyvsim::code::kKeyRequest);

    Server::Entries entries;
    ASSERT_TRUE(server.Reports({1, 2}, entries, 10000)) << Log();
    // The module that appends its time keeps it from the server.
    EXPECT_EQ(entries[1].first, 0);
    EXPECT_EQ(entries[1].second, kyvsim::ServerEntry(0x00, masterBody, true));
    EXPECT_EQ(entries[2].first, 1);
    EXPECT_EQ(entries[2].second, kyvsim::ServerEntry(0x00, slaveBody, true));
    // The gateway identified the master at start-up: its heartbeat carries
    // the module's hardware version bytes.
    kyvsim::Bytes hardware = server.Hardware();
    if (hardware.empty())
    {
        kyvsim::Packet beat;
        kyvsim::Heartbeat decoded;
        std::string error;
        ASSERT_TRUE(server.NextOf(kyvsim::code::kHeartbeat, beat, 6000));
        ASSERT_TRUE(kyvsim::DecodeHeartbeat(beat.payload, decoded, error)) << error;
        hardware = decoded.hardware;
    }
    EXPECT_EQ(hardware, kyvsim::Bytes(kyvsim::k1543Version.begin(), kyvsim::k1543Version.begin() + 2));
    EXPECT_TRUE(gateway.Alive());
}

TEST_F(GatewayEndToEndWithModules, ReportsResumeAfterASilentModuleAndFlowThroughGarbageOnThePorts)
{
    Gateway gateway(board.Path("/tmp/gateway.log"));
    ASSERT_TRUE(gateway.Alive());
    Queue(modules->master, 1);
    Server::Entries entries;
    ASSERT_TRUE(server.Reports({1}, entries, 15000)) << Log();

    // The master answers nothing for 3 s (about 35 polls time out), then
    // speaks again: its next reports arrive, and the slave's meanwhile.
    kyvsim::SReplyFault silent;
    silent.withhold = true;
    modules->master.SetFault(silent, -1);
    Queue(modules->slave, 2);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    modules->master.SetFault(kyvsim::SReplyFault(), 0);
    const kyvsim::Bytes afterSilence = Queue(modules->master, 3);
    ASSERT_TRUE(server.Reports({2, 3}, entries, 5000)) << Log();
    EXPECT_EQ(entries[3].second, kyvsim::ServerEntry(0x00, afterSilence, true));

    // Garbage on both ports for 2 s: random bytes, bare report headers and
    // headers that claim long frames, between and into the exchanges.
    std::mt19937 random(11);
    const auto garbageEnd = Clock::now() + std::chrono::seconds(2);
    int round = 0;
    while (Clock::now() < garbageEnd)
    {
        kyvsim::Bytes bytes(1 + random() % 60);
        for (uint8_t& byte : bytes)
        {
            byte = static_cast<uint8_t>(random());
        }
        if (round % 3 == 1)
        {
            bytes = {0x88, 0x70, 0x05, 0x00, 0x7F, 0x01};
        }
        else if (round % 3 == 2)
        {
            bytes = {0x88, 0x70};
        }
        (round % 2 == 0 ? modules->master : modules->slave).SendRaw(bytes);
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    ASSERT_TRUE(gateway.Alive()) << Log();
    const kyvsim::Bytes masterBody = Queue(modules->master, 4);
    const kyvsim::Bytes slaveBody = Queue(modules->slave, 5);
    ASSERT_TRUE(server.Reports({4, 5}, entries, 5000)) << Log();
    EXPECT_EQ(entries[4].second, kyvsim::ServerEntry(0x00, masterBody, true));
    EXPECT_EQ(entries[5].second, kyvsim::ServerEntry(0x00, slaveBody, true));
    EXPECT_TRUE(gateway.Alive());
}

} // namespace
