// The LAN listeners' receive threads block in their receive: no wake-ups
// while no datagram comes (working or stopped), a command still answered at
// once, and a destroyed listener's thread ends without a datagram.
#include "net/lan_fixture.h"

#include "net/net_interface/udp_socket/mqtt_udp_socket_center.h"
#include "support/join_within.h"
#include "support/thread_wakeups.h"

#include <memory>
#include <string>

using kyvtest::HexOf;
using kyvtest::LanFixture;
using kyvtest::MqttSwitchCommand;
using kyvtest::MqttSwitchReply;
using kyvtest::TestSocket;

TEST_F(LanFixture, ListenerSleepsUntilADatagramOrAFlagChange)
{
    TestSocket broker(SOCK_STREAM, "127.0.0.1");
    ASSERT_TRUE(broker.Ok());
    // Already in force: answered 1 at once, nothing else done.
    Store("127.0.0.1", broker.Port(), "10.0.0.7", 9000, 1);
    std::unique_ptr<MqttUdpSocketCenter> listener(new MqttUdpSocketCenter());
    ASSERT_EQ(listener->initRecv(0), 0);
    const unsigned int port = static_cast<unsigned int>(listener->LocalPort());
    const std::string thread = "LanUdp" + std::to_string(port);
    ASSERT_EQ(listener->createThread(), 0);

    // Stopped, then working: asleep either way.
    EXPECT_TRUE(kyvtest::SleepsWhileIdle(thread));
    listener->startThread();
    EXPECT_TRUE(kyvtest::SleepsWhileIdle(thread));

    TestSocket client(SOCK_DGRAM, "127.0.0.1");
    client.SendTo(MqttSwitchCommand(broker.Port()), "127.0.0.1", port);
    EXPECT_EQ(HexOf(client.Receive()), HexOf(MqttSwitchReply(1)));

    kyvtest::JoinWithin([&] {
        listener.reset();
        return 0;
    });
}
