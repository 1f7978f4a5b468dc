#ifndef KYV_TESTS_NET_LAN_FIXTURE_H
#define KYV_TESTS_NET_LAN_FIXTURE_H

// A LAN listener on a free loopback port, a store loaded from a fresh uci
// file, a recording restart script, instant board waits, and the tools a
// test needs to talk to the listener: a UDP client bound to a chosen local
// address and a TCP server that makes the reachability test pass.
#include "configurator/parameters_config.h"
#include "configurator/store_fixture.h"
#include "support/board_root.h"
#include "util/board.h"
#include "util/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kyvtest {

using Datagram = std::vector<uint8_t>;

// A bound socket that closes itself.
class TestSocket
{
public:
    TestSocket(int type, const char* address, unsigned int port = 0)
    {
        m_fd = socket(AF_INET, type, 0);
        sockaddr_in local = MakeIpv4Address(Ipv4FromText(address), port);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        {
            CloseDescriptor(m_fd);
        }
        if (m_fd >= 0 && type == SOCK_STREAM)
        {
            listen(m_fd, 4);
        }
    }
    ~TestSocket() { CloseDescriptor(m_fd); }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    unsigned int Port() const
    {
        sockaddr_in bound{};
        socklen_t size = sizeof(bound);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size);
        return ntohs(bound.sin_port);
    }
    void SendTo(const Datagram& bytes, const char* address, unsigned int port) const
    {
        const sockaddr_in to = MakeIpv4Address(Ipv4FromText(address), port);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    // The next datagram, empty when none came within the wait. A poll, not a
    // receive time-out: a signal ends a timed receive early (the SIGCHLD of a
    // board command the listener ran, while the spawning thread blocked it),
    // where a poll goes on for the rest of its time.
    Datagram Receive(int waitMs = 5000) const
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (poll(&entry, 1, waitMs) != 1)
        {
            return Datagram();
        }
        uint8_t buffer[256];
        const ssize_t count = recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        return count > 0 ? Datagram(buffer, buffer + count) : Datagram();
    }

private:
    int m_fd = -1;
};

inline std::string HexOf(const Datagram& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// LAN switch commands and answers, by their tables: the MQTT switch (port
// 27008) and the server switch (port 27001), both naming 127.0.0.1.
const Datagram kLanRequestId = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

inline Datagram MqttSwitchCommand(unsigned int port, const Datagram& id = kLanRequestId)
{
    Datagram command(28, 0x00);
    command[0] = 0x49;
    command[1] = 0x26;
    std::copy(id.begin(), id.end(), command.begin() + 2);
    command[10] = 0xEE; // not examined
    command[16] = 0xB5;
    command[17] = 0x00;
    command[20] = 127;
    command[21] = 0;
    command[22] = 0;
    command[23] = 1;
    command[24] = static_cast<uint8_t>(port >> 8);
    command[25] = static_cast<uint8_t>(port & 0xFF);
    return command;
}

inline Datagram MqttSwitchReply(uint8_t result, const Datagram& id = kLanRequestId)
{
    Datagram reply = {0x70, 0x02, 0x01};
    reply.insert(reply.end(), id.begin(), id.end());
    reply.push_back(result);
    reply.push_back(0x00);
    return reply;
}

inline Datagram ServerSwitchCommand(unsigned int port)
{
    Datagram command(20, 0x00);
    command[0] = 0x49;
    command[1] = 0x26;
    command[8] = 0xB5;
    command[9] = 0x00;
    command[12] = 127;
    command[15] = 1;
    command[16] = static_cast<uint8_t>(port >> 8);
    command[17] = static_cast<uint8_t>(port & 0xFF);
    return command;
}

// Acknowledgement (kind 1, tail 01) or reply (kind 2, tail result 00).
inline Datagram ServerSwitchAnswer(const Datagram& mac, uint8_t kind, const Datagram& tail)
{
    Datagram answer = {0x49, 0x26};
    answer.insert(answer.end(), mac.begin(), mac.end());
    answer.push_back(0xB5);
    answer.push_back(kind);
    answer.insert(answer.end(), tail.begin(), tail.end());
    return answer;
}

// A restart script on the board that records its run as "restart_kyv.sh".
inline void InstallRestartScript(const BoardRoot& root)
{
    root.WriteFile("/home/zelmor_kyv/restart_kyv.sh",
                   "#!/bin/sh\nprintf 'restart_kyv.sh\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
    chmod(root.Path("/home/zelmor_kyv/restart_kyv.sh").c_str(), 0755);
}

class LanFixture : public ::testing::Test
{
protected:
    static constexpr const char* kRestartCall = "restart_kyv.sh";

    void SetUp() override
    {
        CBoard::SetSleepHook([this](uint32_t ms) { m_sleptMs += ms; });
        InstallRestartScript(m_root);
    }
    void TearDown() override { CBoard::SetSleepHook(nullptr); }

    // Stored broker, inner server and stack, as the daemon reads them at start.
    void Store(const std::string& broker, unsigned int brokerPort, const std::string& inner, unsigned int innerPort,
               int mode)
    {
        WriteUciStore(m_root, {{"SysMqttBrokerIP", broker},
                               {"SysMqttBrokerPort", std::to_string(brokerPort)},
                               {"SysServerIPInner", inner},
                               {"SysServerPortInner", std::to_string(innerPort)},
                               {"SysNetConnectMode", std::to_string(mode)}});
        CParametersConfig* config = CParametersConfig::GetInstance();
        config->ReadSystemParas();
        config->ReadMqttParas();
        m_root.ClearCalls();
    }

    std::string Uci() const { return m_root.ReadFile("/etc/config/system"); }
    bool Restarted() const
    {
        for (const std::string& call : m_root.Calls())
        {
            if (call == kRestartCall)
            {
                return true;
            }
        }
        return false;
    }

    BoardRoot m_root;
    // Board waits asked for by the listener's thread.
    std::atomic<uint32_t> m_sleptMs{0};
};

} // namespace kyvtest

#endif
