// The LAN switch listeners over loopback UDP: their replies, what they store
// in uci, the restart, and the datagrams they must not act on.
#include "net/lan_fixture.h"

#include "net/net_interface/udp_socket/mqtt_udp_socket_center.h"
#include "net/net_interface/udp_socket/tcp_udp_socket_center.h"

#include <cstdlib>
#include <memory>

using kyvtest::Datagram;
using kyvtest::HexOf;
using kyvtest::LanFixture;
using kyvtest::MqttSwitchCommand;
using kyvtest::MqttSwitchReply;
using kyvtest::ServerSwitchCommand;
using kyvtest::TestSocket;

namespace {

// An answer of the 27001 listener, with the MAC the store holds.
Datagram ServerAnswer(uint8_t kind, const Datagram& tail)
{
    unsigned char mac[6];
    CParametersConfig::GetInstance()->GetDeviceMac(mac);
    return kyvtest::ServerSwitchAnswer(Datagram(mac, mac + 6), kind, tail);
}

// A listener on a free port with its receive thread running.
template <typename Listener>
std::unique_ptr<Listener> StartListener(unsigned int& port)
{
    std::unique_ptr<Listener> listener(new Listener());
    EXPECT_EQ(listener->initRecv(0), 0);
    listener->startThread();
    EXPECT_EQ(listener->createThread(), 0);
    port = static_cast<unsigned int>(listener->LocalPort());
    return listener;
}

} // namespace

TEST_F(LanFixture, MqttSwitchToReachableBrokerStoresModeOneAndRestarts)
{
    TestSocket broker(SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(broker.Ok());
    Store("10.0.0.9", 1883, "10.0.0.7", 9000, 0);
    unsigned int port = 0;
    auto listener = StartListener<MqttUdpSocketCenter>(port);
    TestSocket client(SOCK_DGRAM, "127.0.0.1");

    client.SendTo(MqttSwitchCommand(broker.Port()), "127.0.0.1", port);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(1)));
    listener.reset(); // the command has been handled once the thread has ended

    const std::string uci = Uci();
    EXPECT_NE(uci.find(kyvtest::UciLine("SysMqttBrokerIP", "127.0.0.1")), std::string::npos) << uci;
    EXPECT_NE(uci.find(kyvtest::UciLine("SysMqttBrokerPort", std::to_string(broker.Port()))), std::string::npos);
    EXPECT_NE(uci.find(kyvtest::UciLine("SysNetConnectMode", "1")), std::string::npos);
    EXPECT_TRUE(Restarted());
    EXPECT_GE(m_sleptMs.load(), 1000u); // the reply leaves before the restart
}

// Already in force: answered at once, nothing tested, stored or restarted.
// Not reachable: answered with 0, nothing stored. Same broker in mode 0:
// the stack changes, so it is tested and switched.
TEST_F(LanFixture, MqttSwitchOutcomes)
{
    TestSocket reachable(SOCK_STREAM, "127.0.0.1");
    unsigned int closedPort = 0;
    {
        TestSocket closed(SOCK_STREAM, "127.0.0.1");
        closedPort = closed.Port();
    }
    struct Case
    {
        const char* name;
        unsigned int commandPort;
        int storedMode;
        uint8_t result;
        bool switched;
    } cases[] = {
        {"same broker, MQTT stack", reachable.Port(), 1, 1, false},
        {"unreachable broker", closedPort, 0, 0, false},
        {"same broker, configurator stack", reachable.Port(), 0, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store("127.0.0.1", reachable.Port(), "10.0.0.7", 9000, c.storedMode);
        const std::string before = Uci();
        unsigned int port = 0;
        auto listener = StartListener<MqttUdpSocketCenter>(port);
        TestSocket client(SOCK_DGRAM, "127.0.0.1");
        client.SendTo(MqttSwitchCommand(c.commandPort), "127.0.0.1", port);
        EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(c.result)));
        listener.reset();
        EXPECT_EQ(Restarted(), c.switched);
        if (!c.switched)
        {
            EXPECT_EQ(Uci(), before);
        }
    }
}

// Datagrams without the command's marks get no answer; a command may end
// after its port (the last two bytes are not examined), a long one is cut
// to its 28 bytes.
TEST_F(LanFixture, MqttListenerReadsOnlyWellMarkedCommands)
{
    TestSocket broker(SOCK_STREAM, "127.0.0.1");
    Store("127.0.0.1", broker.Port(), "10.0.0.7", 9000, 1);
    unsigned int port = 0;
    auto listener = StartListener<MqttUdpSocketCenter>(port);
    TestSocket client(SOCK_DGRAM, "127.0.0.1");

    struct Bad
    {
        const char* name;
        size_t offset;
        uint8_t value;
    } bad[] = {{"byte 0", 0, 0x48}, {"byte 1", 1, 0x27}, {"byte 16", 16, 0xB4}, {"byte 17", 17, 0x01}};
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.name);
        Datagram command = MqttSwitchCommand(broker.Port(), Datagram(8, 0x11));
        command[b.offset] = b.value;
        client.SendTo(command, "127.0.0.1", port);
        // The good command sent next is the first one answered.
        client.SendTo(MqttSwitchCommand(broker.Port()), "127.0.0.1", port);
        EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(1)));
    }

    const Datagram whole = MqttSwitchCommand(broker.Port());
    client.SendTo(Datagram(whole.begin(), whole.begin() + 26), "127.0.0.1", port);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(1)));
    Datagram longer = whole;
    longer.resize(40, 0x5A);
    client.SendTo(longer, "127.0.0.1", port);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(1)));
    // Cut before the port: refused with the failure reply, nothing tested.
    client.SendTo(Datagram(whole.begin(), whole.begin() + 24), "127.0.0.1", port);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(0)));
    EXPECT_TRUE(client.Receive(300).empty());
}

// A marked command that ends before its last port byte names no port: it
// gets the failure reply (the 27001 listener no acknowledgement), and
// nothing is stored, tested or restarted, even when the port its bytes
// would read as with a zero after them is reachable.
TEST_F(LanFixture, TruncatedSwitchCommandsAreRefused)
{
    // A reachable server on a port whose low byte is 0.
    std::unique_ptr<TestSocket> reachable;
    for (unsigned int high = 0x60; high < 0xF0 && !reachable; ++high)
    {
        reachable.reset(new TestSocket(SOCK_STREAM, "127.0.0.1", high << 8));
        if (!reachable->Ok())
        {
            reachable.reset();
        }
    }
    ASSERT_TRUE(reachable);
    const unsigned int named = reachable->Port() | 0x34;
    const Datagram mqtt = MqttSwitchCommand(named);
    const Datagram server = ServerSwitchCommand(named);
    struct Case
    {
        const char* name;
        bool mqttListener;
        Datagram datagram;
        Datagram answer;
    } cases[] = {
        {"27008, 25 bytes", true, Datagram(mqtt.begin(), mqtt.begin() + 25), MqttSwitchReply(0)},
        {"27008, 18 bytes", true, Datagram(mqtt.begin(), mqtt.begin() + 18), MqttSwitchReply(0)},
        {"27001, 17 bytes", false, Datagram(server.begin(), server.begin() + 17), ServerAnswer(0x02, {0x00, 0x00})},
        {"27001, 10 bytes", false, Datagram(server.begin(), server.begin() + 10), ServerAnswer(0x02, {0x00, 0x00})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store("10.0.0.9", 1883, "10.0.0.7", 9000, c.mqttListener ? 0 : 1);
        const std::string before = Uci();
        unsigned int port = 0;
        std::unique_ptr<CUdpBase> listener;
        if (c.mqttListener)
        {
            listener = StartListener<MqttUdpSocketCenter>(port);
        }
        else
        {
            listener = StartListener<TcpUdpSocketCenter>(port);
        }
        TestSocket client(SOCK_DGRAM, "127.0.0.1");
        client.SendTo(c.datagram, "127.0.0.1", port);
        EXPECT_EQ(HexOf(client.Receive()), HexOf(c.answer));
        EXPECT_TRUE(client.Receive(300).empty());
        listener.reset();
        EXPECT_FALSE(Restarted());
        EXPECT_EQ(Uci(), before);
    }
}

TEST_F(LanFixture, ServerSwitchAcknowledgesThenStoresModeZeroAndRestarts)
{
    TestSocket server(SOCK_STREAM, "127.0.0.1");
    Store("10.0.0.9", 1883, "10.0.0.7", 9000, 1);
    unsigned int port = 0;
    auto listener = StartListener<TcpUdpSocketCenter>(port);
    TestSocket client(SOCK_DGRAM, "127.0.0.1");

    client.SendTo(ServerSwitchCommand(server.Port()), "127.0.0.1", port);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(ServerAnswer(0x01, {0x01})));
    EXPECT_EQ(HexOf(client.Receive()), HexOf(ServerAnswer(0x02, {0x01, 0x00})));
    listener.reset();

    const std::string uci = Uci();
    EXPECT_NE(uci.find(kyvtest::UciLine("SysServerIPInner", "127.0.0.1")), std::string::npos) << uci;
    EXPECT_NE(uci.find(kyvtest::UciLine("SysServerPortInner", std::to_string(server.Port()))), std::string::npos);
    EXPECT_NE(uci.find(kyvtest::UciLine("SysNetConnectMode", "0")), std::string::npos);
    EXPECT_TRUE(Restarted());
}

TEST_F(LanFixture, ServerSwitchOutcomes)
{
    TestSocket reachable(SOCK_STREAM, "127.0.0.1");
    unsigned int closedPort = 0;
    {
        TestSocket closed(SOCK_STREAM, "127.0.0.1");
        closedPort = closed.Port();
    }
    struct Case
    {
        const char* name;
        unsigned int commandPort;
        uint8_t result;
    } cases[] = {{"same server, configurator stack", reachable.Port(), 1}, {"unreachable server", closedPort, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Store("10.0.0.9", 1883, "127.0.0.1", reachable.Port(), 0);
        const std::string before = Uci();
        unsigned int port = 0;
        auto listener = StartListener<TcpUdpSocketCenter>(port);
        TestSocket client(SOCK_DGRAM, "127.0.0.1");
        Datagram bad = ServerSwitchCommand(c.commandPort);
        bad[9] = 0x01;
        client.SendTo(bad, "127.0.0.1", port);
        client.SendTo(ServerSwitchCommand(c.commandPort), "127.0.0.1", port);
        EXPECT_EQ(HexOf(client.Receive()), HexOf(ServerAnswer(0x01, {0x01})));
        EXPECT_EQ(HexOf(client.Receive()), HexOf(ServerAnswer(0x02, {c.result, 0x00})));
        listener.reset();
        EXPECT_FALSE(Restarted());
        EXPECT_EQ(Uci(), before);
    }
}

// Only the board itself and its own LAN may switch the stack. The sandbox's
// Ethernet interface gets a LAN address and its peer a routed one.
TEST_F(LanFixture, CommandsFromOutsideTheLanAreDropped)
{
    KYV_REQUIRE_SANDBOX();
    // Own network namespace: these addresses exist only in the sandbox.
    std::system("ip addr add 198.51.100.1/24 dev eth0.2 2>/dev/null");
    std::system("ip addr add 203.0.113.9/32 dev kyvpeer0 2>/dev/null");
    TestSocket broker(SOCK_STREAM, "127.0.0.1");
    Store("127.0.0.1", broker.Port(), "127.0.0.1", broker.Port(), 1);

    unsigned int mqttPort = 0;
    auto mqtt = StartListener<MqttUdpSocketCenter>(mqttPort);
    unsigned int tcpPort = 0;
    auto tcp = StartListener<TcpUdpSocketCenter>(tcpPort);

    TestSocket outsider(SOCK_DGRAM, "203.0.113.9");
    ASSERT_TRUE(outsider.Ok());
    outsider.SendTo(MqttSwitchCommand(broker.Port()), "203.0.113.9", mqttPort);
    outsider.SendTo(ServerSwitchCommand(broker.Port()), "203.0.113.9", tcpPort);
    EXPECT_TRUE(outsider.Receive(500).empty());

    TestSocket lanHost(SOCK_DGRAM, "198.51.100.1");
    ASSERT_TRUE(lanHost.Ok());
    lanHost.SendTo(MqttSwitchCommand(broker.Port()), "198.51.100.1", mqttPort);
    EXPECT_EQ(HexOf(lanHost.Receive()), HexOf(MqttSwitchReply(1)));
    mqtt.reset();
    tcp.reset();
    EXPECT_FALSE(Restarted());
}

// A port that cannot be bound is a failure, and the thread of a listener
// without a socket ends instead of spinning.
TEST_F(LanFixture, BindFailureFailsAndTheThreadEnds)
{
    TestSocket holder(SOCK_DGRAM, "0.0.0.0");
    ASSERT_TRUE(holder.Ok());
    std::unique_ptr<MqttUdpSocketCenter> listener(new MqttUdpSocketCenter());
    EXPECT_EQ(listener->initRecv(holder.Port()), -1);
    EXPECT_EQ(listener->LocalPort(), -1);
    listener->startThread();
    EXPECT_EQ(listener->createThread(), 0);
    EXPECT_EQ(listener->receive1(), -1);
    EXPECT_EQ(listener->sendTo(reinterpret_cast<const unsigned char*>("x"), 1), -1);
    listener.reset(); // ends and joins the thread
}
