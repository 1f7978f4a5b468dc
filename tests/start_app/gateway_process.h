#ifndef KYV_TESTS_START_APP_GATEWAY_PROCESS_H
#define KYV_TESTS_START_APP_GATEWAY_PROCESS_H

// The real kyv_gateway as a child process on the test's board root, and the
// server's side of its MQTT link (a peer client on the broker that decodes
// every packet the gateway publishes and publishes server packets).
#include "module/module_pair.h"
#include "module/tag_reports.h"
#include "server/peer_client.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"
#include "support/board_root.h"
#include "support/broker.h"
#include "support/program_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kyvtest {

using Clock = std::chrono::steady_clock;

// The sandbox's eth0.2 MAC as the daemon reads it.
const std::string kGatewayMac = "024B59560002";
const std::string kBrokerPassword = "908172";

// The bound on a daemon's start-up up to its first packet: it reads the
// whole store through the uci stand-in and asks absent modules with their
// retries, many seconds on a loaded machine.
const int kStartUpMs = 30000;

inline double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A uci store for mode 1 towards a broker on 127.0.0.1, plus further options
// (each "KEY 'VALUE'" line without the tab).
inline std::string Mode1Store(int brokerPort, const std::vector<std::string>& more = {})
{
    std::string text = "\nconfig system\n\toption SysNetConnectMode '1'\n"
                       "\toption SysMqttBrokerIP '127.0.0.1'\n"
                       "\toption SysMqttBrokerPort '" +
                       std::to_string(brokerPort) + "'\n\toption SysUpgrade '4'\n";
    for (const std::string& line : more)
    {
        text += "\toption " + line + "\n";
    }
    return text;
}

// A board script that only records its run, as its file name, among the
// board calls.
inline void InstallRecordingScript(const BoardRoot& board, const std::string& absolutePath)
{
    const std::string name = absolutePath.substr(absolutePath.rfind('/') + 1);
    board.WriteFile(absolutePath, "#!/bin/sh\nprintf '" + name + "\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
    chmod(board.Path(absolutePath).c_str(), 0755);
}

// The daemon, output in the log file; ended with SIGTERM. KYV_TEST_GATEWAY
// and KYV_TEST_RUNNER swap in another build (support/program_command.h).
class Gateway
{
public:
    explicit Gateway(const std::string& logPath)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> command = ProgramCommand(KYV_GATEWAY_BIN, "KYV_TEST_GATEWAY");
        std::vector<char*> argv = ArgumentVector(command);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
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
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    bool Alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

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
        return m_client->Connect("127.0.0.1", port, kGatewayMac, kBrokerPassword) &&
               m_client->Subscribe(kyvsim::UpTopic(kGatewayMac));
    }
    // Heartbeats get their reply from now on, so the gateway counts its
    // server link as up.
    void AnswerHeartbeats() { m_answerHeartbeats = true; }

    // The next decodable gateway packet within the time (stretched by
    // KYV_TEST_TIME_SCALE, as every wait for the daemon here).
    bool Next(kyvsim::Packet& packet, int timeoutMs) { return Receive(packet, ScaledMs(timeoutMs)); }
    // The next packet that passes the test within the time; others are passed over.
    template <class Test>
    bool NextWhere(Test test, kyvsim::Packet& packet, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(timeoutMs));
        while (Clock::now() < end)
        {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (Receive(packet, left > 0 ? left : 1) && test(packet))
            {
                return true;
            }
        }
        return false;
    }
    // The next packet that is no heartbeat, no data report, no running
    // message request and no key request (the gateway's own packets; a slow
    // start-up can send its key request twice, held and resent on connect).
    bool NextCommandPacket(kyvsim::Packet& packet, int timeoutMs)
    {
        return NextWhere(
            [](const kyvsim::Packet& p) {
                return p.code != kyvsim::code::kHeartbeat && p.code != kyvsim::code::kDataReport &&
                       p.code != kyvsim::code::kKeyRequest &&
                       !(p.code == kyvsim::code::kRunningMessage && p.kind == kyvsim::kKindRequest);
            },
            packet, timeoutMs);
    }
    // The next packet of this code (and kind).
    bool NextOf(uint8_t code, kyvsim::Packet& packet, int timeoutMs)
    {
        return NextWhere([code](const kyvsim::Packet& p) { return p.code == code; }, packet, timeoutMs);
    }
    bool NextOf(uint8_t code, uint8_t kind, kyvsim::Packet& packet, int timeoutMs)
    {
        return NextWhere([code, kind](const kyvsim::Packet& p) { return p.code == code && p.kind == kind; }, packet,
                         timeoutMs);
    }
    // A command's immediate reply and its acknowledgement, in whichever order
    // they come: the handler's thread sends the one, the module's worker the
    // other, and on a loaded machine the acknowledgement can overtake.
    bool ReplyAndAck(uint8_t code, kyvsim::Packet& reply, kyvsim::Packet& ack, int timeoutMs)
    {
        bool haveReply = false;
        bool haveAck = false;
        kyvsim::Packet packet;
        while (!(haveReply && haveAck) && NextOf(code, packet, timeoutMs))
        {
            if (packet.kind == kyvsim::kKindReply && !haveReply)
            {
                reply = packet;
                haveReply = true;
            }
            else if (packet.kind == kyvsim::kKindAsync && !haveAck)
            {
                ack = packet;
                haveAck = true;
            }
            else
            {
                return false;
            }
        }
        return haveReply && haveAck;
    }
    // Seconds at which heartbeats arrive within the time.
    std::vector<double> Heartbeats(int seconds, Clock::time_point start)
    {
        std::vector<double> at;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        kyvsim::Packet packet;
        while (Clock::now() < end)
        {
            if (Receive(packet, 100) && packet.code == kyvsim::code::kHeartbeat)
            {
                at.push_back(Since(start));
            }
        }
        return at;
    }
    bool PublishDown(const kyvsim::Bytes& bytes) { return m_client->Publish(kyvsim::DownTopic(kGatewayMac), bytes, 0); }
    // Data-report entries by report sequence, until every wanted one is in
    // or the time is over; the value is the module byte and the entry bytes.
    using Entries = std::map<uint32_t, std::pair<int, kyvsim::Bytes>>;
    bool Reports(const std::vector<uint32_t>& wanted, Entries& entries, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ScaledMs(timeoutMs));
        auto allIn = [&] {
            for (uint32_t sequence : wanted)
            {
                if (entries.count(sequence) == 0)
                {
                    return false;
                }
            }
            return true;
        };
        kyvsim::Packet packet;
        while (!allIn() && Clock::now() < end)
        {
            if (!Receive(packet, 100))
            {
                continue;
            }
            kyvsim::Heartbeat beat;
            std::string error;
            if (packet.code == kyvsim::code::kHeartbeat && kyvsim::DecodeHeartbeat(packet.payload, beat, error))
            {
                m_hardware = beat.hardware;
            }
            if (packet.code != kyvsim::code::kDataReport)
            {
                continue;
            }
            kyvsim::DataReport report;
            EXPECT_TRUE(kyvsim::DecodeDataReport(packet.payload, report, error)) << error;
            for (const kyvsim::ReportGroup& group : report.groups)
            {
                for (const kyvsim::ReportEntry& entry : group.entries)
                {
                    uint32_t sequence = 0;
                    if (kyvsim::EntrySequence(entry.data, sequence))
                    {
                        entries[sequence] = {group.module, entry.data};
                    }
                }
            }
        }
        return allIn();
    }
    // The hardware version of the last heartbeat Reports saw.
    const kyvsim::Bytes& Hardware() const { return m_hardware; }
    // A server request (long header, plain) on the down topic.
    bool Request(uint8_t code, const kyvsim::Bytes& payload)
    {
        kyvsim::Packet packet = kyvsim::MakeServerPacket(code, kyvsim::kKindRequest, payload, 0, ++m_sequence);
        return PublishDown(m_codec.Encode(packet));
    }

private:
    bool Receive(kyvsim::Packet& packet, int timeoutMs)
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
                if (m_answerHeartbeats && packet.code == kyvsim::code::kHeartbeat && packet.kind == kyvsim::kKindRequest)
                {
                    kyvsim::Packet reply = kyvsim::MakeServerPacket(packet.code, kyvsim::kKindReply, {}, packet.encryption,
                                                                    ++m_sequence);
                    reply.mac = packet.mac;
                    PublishDown(m_codec.Encode(reply));
                }
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<kyvsim::PeerClient> m_client;
    kyvsim::Codec m_codec;
    int m_generation = 0;
    uint64_t m_sequence = 0;
    bool m_answerHeartbeats = false;
    kyvsim::Bytes m_hardware;
};

// The daemon's board with the two simulated modules (master on ttyS1, slave
// on ttyS2, four channels unless a test sets `channels` first) and the
// server's side ready; each test starts the daemon itself.
class GatewayWithModules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        broker = std::make_unique<Broker>(kGatewayMac, kBrokerPassword);
        ASSERT_TRUE(broker->Running());
        board.WriteFile("/etc/config/system", Mode1Store(broker->Port(), {"SysHeartBeat '5'"}));
        modules = std::make_unique<kyvsim::CModulePair>(board.Root(), channels);
        ASSERT_TRUE(modules->Ok());
        ASSERT_TRUE(server.Open(broker->Port()));
    }
    std::string Log() const { return board.ReadFile("/tmp/gateway.log"); }

    uint8_t channels = 4;
    BoardRoot board;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<kyvsim::CModulePair> modules;
    Server server;
};

// The daemon's output file on the test's output (for a failed test).
inline void PrintDaemonOutput(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::cout << "---- daemon output ----\n" << text.str() << "-----------------------\n";
}

} // namespace kyvtest

#endif
