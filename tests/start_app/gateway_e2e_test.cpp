// The real kyv_gateway in mode 1 in the sandbox, with a broker, the server's
// side on the up topic and the watchdog's port.
#include "server/peer_client.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"
#include "support/board_root.h"
#include "support/broker.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The sandbox's eth0.2 MAC as the daemon reads it.
const std::string kMac = "024B59560002";
const std::string kPassword = "908172";

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Gateway
{
public:
    explicit Gateway(const std::string& logPath)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* args[] = {KYV_GATEWAY_BIN, nullptr};
        if (posix_spawn(&m_pid, KYV_GATEWAY_BIN, &actions, nullptr, const_cast<char* const*>(args), environ) != 0)
        {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Gateway()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Alive() const
    {
        return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
    }

private:
    pid_t m_pid = -1;
};

// The server's side: every packet the gateway publishes, decoded.
class Server
{
public:
    bool Open(int port)
    {
        m_client.reset(new kyvsim::PeerClient("server-" + std::to_string(++m_generation)));
        return m_client->Connect("127.0.0.1", port, kMac, kPassword) && m_client->Subscribe(kyvsim::UpTopic(kMac));
    }
    // The next decodable gateway packet within the time.
    bool Next(kyvsim::Packet& packet, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end)
        {
            kyvsim::Bytes payload;
            std::string topic;
            if (!m_client->NextMessage(payload, topic, 100))
            {
                continue;
            }
            std::string error;
            if (m_codec.Decode(payload, packet, error))
            {
                return true;
            }
        }
        return false;
    }
    // Seconds at which heartbeats arrive within the time.
    std::vector<double> Heartbeats(int seconds, Clock::time_point start)
    {
        std::vector<double> at;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        kyvsim::Packet packet;
        while (Clock::now() < end)
        {
            if (Next(packet, 100) && packet.code == kyvsim::code::kHeartbeat)
            {
                at.push_back(Since(start));
            }
        }
        return at;
    }
    bool PublishDown(const kyvsim::Bytes& bytes) { return m_client->Publish(kyvsim::DownTopic(kMac), bytes, 0); }

private:
    std::unique_ptr<kyvsim::PeerClient> m_client;
    kyvsim::Codec m_codec;
    int m_generation = 0;
};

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
