#ifndef KYV_TESTS_START_APP_GATEWAY_PROCESS_H
#define KYV_TESTS_START_APP_GATEWAY_PROCESS_H

// The real kyv_gateway as a child process, and the server's side of the
// broker that reads what it publishes.
#include "server/peer_client.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace kyvtest {

using Clock = std::chrono::steady_clock;

// The sandbox's eth0.2 MAC as the daemon reads it.
const std::string kMac = "024B59560002";
const std::string kPassword = "908172";

inline double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The board's uci file for the daemon in mode 1 with the broker on that port
// and a 1 s heartbeat.
inline std::string Mode1Config(int brokerPort)
{
    return "\nconfig system\n\toption SysNetConnectMode '1'\n\toption SysMqttBrokerIP '127.0.0.1'\n"
           "\toption SysMqttBrokerPort '" +
           std::to_string(brokerPort) + "'\n\toption SysHeartBeat '1'\n\toption SysUpgrade '4'\n";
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
    // The next packet of that code and kind within the time; others are passed over.
    bool NextOf(uint8_t code, uint8_t kind, kyvsim::Packet& packet, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end)
        {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (Next(packet, std::max(left, 1)) && packet.code == code && packet.kind == kind)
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

} // namespace kyvtest

#endif
