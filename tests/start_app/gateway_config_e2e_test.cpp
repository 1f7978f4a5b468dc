// The real kyv_gateway in mode 1 in the sandbox: the server's gateway
// configuration commands through a real broker, and the LAN switch commands
// on UDP 27008 (started by the entry) and 27001 (started by the mode-1
// start-up). Effects are read from the uci stand-in's file and the board
// calls; the restart script is a stand-in that records its run.
#include "start_app/gateway_process.h"

#include "module/module_sim.h"
#include "module/protocol_15_43_handlers.h"
#include "net/lan_fixture.h"
#include "support/broker.h"
#include "support/wait_until.h"
#include "util/board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {
namespace {

constexpr unsigned int kMqttSwitchPort = 27008;
constexpr unsigned int kServerSwitchPort = 27001;
const char* const kRestartCall = "restart_kyv.sh";
constexpr int kMasterFeedLine = 5;

// The value uci holds for a key of system.@system[0]; "-" when none.
std::string UciValue(const BoardRoot& board, const std::string& key)
{
    const std::string text = board.ReadFile("/etc/config/system");
    const std::string mark = "\toption " + key + " '";
    const size_t at = text.find(mark);
    if (at == std::string::npos)
    {
        return "-";
    }
    const size_t start = at + mark.size();
    return text.substr(start, text.find('\'', start) - start);
}

int CallCount(const BoardRoot& board, const std::string& name)
{
    int count = 0;
    for (const std::string& call : board.Calls())
    {
        count += call == name ? 1 : 0;
    }
    return count;
}

// Waits up to `timeoutMs` for the call count to reach `count`.
bool WaitForCalls(const BoardRoot& board, const std::string& name, int count, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (CallCount(board, name) < count && Clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return CallCount(board, name) >= count;
}

// The restart script stand-in that also writes its own descriptor table
// (ls -l of /proc/PID/fd) to restart_fds.log before it records its run.
void InstallFdRecordingRestartScript(const BoardRoot& board)
{
    board.WriteFile("/home/zelmor_kyv/restart_kyv.sh",
                    "#!/bin/sh\nls -l /proc/$$/fd >> \"$KYV_BOARD_ROOT/restart_fds.log\"\n"
                    "printf 'restart_kyv.sh\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
    chmod(board.Path("/home/zelmor_kyv/restart_kyv.sh").c_str(), 0755);
}

// A board root with a recording restart script and a broker; Start writes
// the mode-1 store, opens the server's side and starts the daemon, and
// returns once the key request came (the start-up has passed both LAN
// listeners and the MQTT client is connected).
class GatewayConfigEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KYV_REQUIRE_SANDBOX();
        ASSERT_TRUE(m_broker.Running());
        InstallRestartScript(m_board);
    }

    void Start(const std::vector<std::string>& storeOptions = {})
    {
        m_board.WriteFile("/etc/config/system", Mode1Store(m_broker.Port(), storeOptions));
        ASSERT_TRUE(m_server.Open(m_broker.Port()));
        m_gateway.reset(new Gateway(m_board.Path("/tmp/gateway.log")));
        kyvsim::Packet packet;
        ASSERT_TRUE(m_server.Next(packet, 15000)) << Log();
        ASSERT_EQ(packet.code, kyvsim::code::kKeyRequest);
    }
    std::string Log() const { return m_board.ReadFile("/tmp/gateway.log"); }

    BoardRoot m_board;
    Broker m_broker{kGatewayMac, kBrokerPassword};
    Server m_server;
    std::unique_ptr<Gateway> m_gateway;
};

struct Expected
{
    uint8_t kind;
    std::string payloadHex;
};

struct CommandCase
{
    const char* name;
    uint8_t code;
    kyvsim::Bytes payload;
    std::vector<Expected> packets;   // immediate reply, then the acknowledgement; none: ignored
    std::map<std::string, std::string> stored; // uci values afterwards
    std::vector<std::string> kept;   // uci keys that keep their value
    int encryptionAfter;             // encryption byte of the gateway's packets from now on
    int restarts;                    // restart script runs so far
};

kyvsim::Bytes Text(const std::string& text)
{
    return kyvsim::Bytes(text.begin(), text.end());
}

kyvsim::Bytes HeartbeatAddressPayload()
{
    kyvsim::Bytes payload{8};
    const kyvsim::Bytes outer = Text("10.0.0.8");
    payload.insert(payload.end(), outer.begin(), outer.end());
    payload.insert(payload.end(), {0x1F, 0x90, 11}); // 8080
    const kyvsim::Bytes inner = Text("192.168.1.5");
    payload.insert(payload.end(), inner.begin(), inner.end());
    payload.insert(payload.end(), {0x23, 0x28}); // 9000
    return payload;
}

// A 4G board (the master module says so in its role reply) with frp open.
// Each command of the table is published from the server's side; its reply
// and acknowledgement are decoded there, and its effect read from uci. A command
// that must be ignored is followed by a radio close mode request (0x58 00,
// answered 01 00): its reply must be the next packet the server gets.
TEST_F(GatewayConfigEndToEnd, ServerCommandsThroughTheBroker)
{
    InstallRecordingScript(m_board, "/home/zelmor_kyv/turn_led.sh");
    m_board.WriteFile("/home/log.txt", "4G log of the last run\n");
    kyvsim::CModuleSim master(m_board.Path("/dev/ttyS1"));
    ASSERT_TRUE(master.Ok());
    kyvsim::CProtocol1543Module master1543(master);
    master1543.With([](kyvsim::SProtocol1543State& state, kyvsim::SModuleState&) { state.support4G = 1; });
    m_server.AnswerHeartbeats();
    Start({"SysHeartBeat '2'", "AESEncryptEnableValue '0'", "AutoOrNormalMode '0'", "SysOpenFrp '1'"});
    // The module's role request raises the master's feed line (the start-up
    // may still be at it when the first packet is in).
    EXPECT_TRUE(kyvtest::WaitUntil([] { return CBoard::ReadGpio(kMasterFeedLine) == 1; }, 5000))
        << CBoard::ReadGpio(kMasterFeedLine);

    const std::vector<std::string> heartbeatAddressKeys = {"SysServerIPOuter", "SysServerPortOuter", "SysServerIPInner",
                                                           "SysServerPortInner"};
    const kyvsim::Bytes address = HeartbeatAddressPayload();
    const CommandCase cases[] = {
        {"select MQTT stack", 0x70, {0x01}, {{1, "01"}, {2, "0100"}}, {{"SysNetConnectMode", "1"}}, {}, 0, 0},
        {"select protocol without its byte", 0x70, {}, {}, {}, {"SysNetConnectMode"}, 0, 0},
        {"encryption on", 0x67, {0xF0}, {{1, ""}}, {{"AESEncryptEnableValue", "2"}}, {}, 2, 0},
        {"auto mode with versions", 0x59, {0x01, 0x02, 0x13, 0x00, 0x01, 0x02}, {{1, "0100"}},
         {{"AutoOrNormalMode", "1"}, {"ApSendProtocolVersion", "19"}}, {}, 2, 0},
        {"auto mode without payload", 0x59, {}, {{1, "0000"}}, {}, {"AutoOrNormalMode", "ApSendProtocolVersion"}, 2, 0},
        {"encryption switch without its byte", 0x67, {}, {}, {}, {"AESEncryptEnableValue"}, 2, 0},
        {"network mode 05 02", 0x64, {0x05, 0x02}, {{1, "0100"}}, {{"EthernetOr4GNet", "1"}, {"SIMChoseOrder", "2"}},
         {}, 2, 0},
        {"network mode with one byte", 0x64, {0x00}, {{1, "0000"}}, {}, {"EthernetOr4GNet", "SIMChoseOrder"}, 2, 0},
        {"heartbeat address", 0x69, address, {{1, "01" + kyvsim::Hex(address)}},
         {{"SysServerIPOuter", "10.0.0.8"},
          {"SysServerPortOuter", "8080"},
          {"SysServerIPInner", "192.168.1.5"},
          {"SysServerPortInner", "9000"}},
         {}, 2, 0},
        {"heartbeat address of 9 bytes", 0x69, kyvsim::Bytes(address.begin(), address.begin() + 9), {{1, "0000"}}, {}, heartbeatAddressKeys, 2, 0},
        {"encryption off", 0x67, {0x00}, {{1, ""}}, {{"AESEncryptEnableValue", "0"}}, {}, 0, 0},
        {"select configurator stack", 0x70, {0x00}, {{1, "01"}, {2, "0100"}}, {{"SysNetConnectMode", "0"}}, {}, 0, 1},
    };
    for (const CommandCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> before;
        for (const std::string& key : c.kept)
        {
            before[key] = UciValue(m_board, key);
        }
        ASSERT_TRUE(m_server.Request(c.code, c.payload));
        std::vector<Expected> packets = c.packets;
        uint8_t code = c.code;
        if (packets.empty())
        {
            ASSERT_TRUE(m_server.Request(0x58, {0x00}));
            packets = {{1, "0100"}};
            code = 0x58;
        }
        for (const Expected& expected : packets)
        {
            kyvsim::Packet packet;
            ASSERT_TRUE(m_server.NextCommandPacket(packet, 5000)) << Log();
            ASSERT_EQ(packet.code, code);
            ASSERT_EQ(packet.kind, expected.kind);
            EXPECT_EQ(kyvsim::Hex(packet.payload), expected.payloadHex);
            EXPECT_EQ(packet.encryption, c.encryptionAfter);
        }
        for (const auto& value : c.stored)
        {
            EXPECT_EQ(UciValue(m_board, value.first), value.second) << value.first;
        }
        for (const auto& value : before)
        {
            EXPECT_EQ(UciValue(m_board, value.first), value.second) << value.first;
        }
        if (c.restarts > 0)
        {
            EXPECT_TRUE(WaitForCalls(m_board, kRestartCall, c.restarts, 3000));
        }
        EXPECT_EQ(CallCount(m_board, kRestartCall), c.restarts);
    }

    // The heartbeat carries the mode and the versions 0x59 stored.
    kyvsim::Packet packet;
    kyvsim::Heartbeat heartbeat;
    std::string error;
    for (int i = 0; i < 50 && packet.code != kyvsim::code::kHeartbeat; ++i)
    {
        m_server.Next(packet, 100);
    }
    ASSERT_EQ(packet.code, kyvsim::code::kHeartbeat);
    ASSERT_TRUE(kyvsim::DecodeHeartbeat(packet.payload, heartbeat, error)) << error;
    EXPECT_EQ(heartbeat.autoOrNormal, 1);
    EXPECT_EQ(heartbeat.sendProtocolVersion, 0x13);
    EXPECT_EQ(kyvsim::Hex(heartbeat.through), "000102");

    // The rest of the mode-1 start-up ran: with 4G the old 4G log is gone,
    // with frp open the LED script ran, and the system check's first pass
    // (10 s after its start) lowers the master's feed line.
    EXPECT_FALSE(m_board.Exists("/home/log.txt"));
    EXPECT_EQ(CallCount(m_board, "turn_led.sh"), 1);
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (CBoard::ReadGpio(kMasterFeedLine) != 0 && Clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(CBoard::ReadGpio(kMasterFeedLine), 0);
    EXPECT_TRUE(m_gateway->Alive());
}

// The entry's 27008 listener and the start-up's 27001 listener of the
// running daemon: a command from outside the LAN is dropped, a truncated one
// refused; a command from the board itself naming a reachable address is
// answered, stored and followed by the restart script.
TEST_F(GatewayConfigEndToEnd, LanSwitchCommandsReachTheDaemon)
{
    InstallFdRecordingRestartScript(m_board);
    Start();
    const std::string storeBefore = m_board.ReadFile("/etc/config/system");

    // A routed address in the sandbox's own namespace: not the LAN.
    std::system("ip addr add 203.0.113.9/32 dev kyvpeer0 2>/dev/null");
    TestSocket newBroker(SOCK_STREAM, "127.0.0.1");
    TestSocket newServer(SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(newBroker.Ok() && newServer.Ok());
    TestSocket outsider(SOCK_DGRAM, "203.0.113.9");
    ASSERT_TRUE(outsider.Ok());
    outsider.SendTo(MqttSwitchCommand(newBroker.Port()), "203.0.113.9", kMqttSwitchPort);
    outsider.SendTo(ServerSwitchCommand(newServer.Port()), "203.0.113.9", kServerSwitchPort);
    EXPECT_TRUE(outsider.Receive(1000).empty());
    EXPECT_EQ(m_board.ReadFile("/etc/config/system"), storeBefore);

    TestSocket client(SOCK_DGRAM, "127.0.0.1");
    // Cut before its last port byte: refused, nothing stored or restarted.
    const Datagram command = MqttSwitchCommand(newBroker.Port());
    client.SendTo(Datagram(command.begin(), command.begin() + 25), "127.0.0.1", kMqttSwitchPort);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(0))) << Log();
    EXPECT_EQ(m_board.ReadFile("/etc/config/system"), storeBefore);
    EXPECT_EQ(CallCount(m_board, kRestartCall), 0);

    client.SendTo(command, "127.0.0.1", kMqttSwitchPort);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(1))) << Log();
    EXPECT_TRUE(WaitForCalls(m_board, kRestartCall, 1, 3000));
    EXPECT_EQ(UciValue(m_board, "SysMqttBrokerIP"), "127.0.0.1");
    EXPECT_EQ(UciValue(m_board, "SysMqttBrokerPort"), std::to_string(newBroker.Port()));
    EXPECT_EQ(UciValue(m_board, "SysNetConnectMode"), "1");

    const Datagram mac = {0x02, 0x4B, 0x59, 0x56, 0x00, 0x02};
    client.SendTo(ServerSwitchCommand(newServer.Port()), "127.0.0.1", kServerSwitchPort);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(ServerSwitchAnswer(mac, 0x01, {0x01})));
    EXPECT_EQ(HexOf(client.Receive()), HexOf(ServerSwitchAnswer(mac, 0x02, {0x01, 0x00})));
    EXPECT_TRUE(WaitForCalls(m_board, kRestartCall, 2, 3000));
    EXPECT_EQ(UciValue(m_board, "SysServerIPInner"), "127.0.0.1");
    EXPECT_EQ(UciValue(m_board, "SysServerPortInner"), std::to_string(newServer.Port()));
    EXPECT_EQ(UciValue(m_board, "SysNetConnectMode"), "0");
    EXPECT_TRUE(m_gateway->Alive());

    // The daemon held its listeners, server and broker connections while
    // the script ran; the script holds none of them.
    const std::string fds = m_board.ReadFile("/restart_fds.log");
    EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

} // namespace
} // namespace kyvtest
