// The wake-up descriptor of threads that block in poll: a signal ends a wait
// whether it came before or during it, once; a readable descriptor is told
// apart from a wake-up; the UDP socket's unbounded wait uses it.
#include "support/join_within.h"
#include "util/socket_udp.h"
#include "util/wake_fd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

class WakeFdTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_pair), 0); }
    void TearDown() override
    {
        close(m_pair[0]);
        close(m_pair[1]);
    }
    int m_pair[2] = {-1, -1};
};

TEST_F(WakeFdTest, SignalEndsOneWaitWhetherGivenBeforeOrDuringIt)
{
    CWakeFd wake;
    pollfd fd{m_pair[0], POLLIN, 0};
    // Before: the wait ends at once and takes the signal.
    wake.Signal();
    wake.Signal();
    EXPECT_EQ(wake.Wait(&fd, 1, 10000), 0);
    EXPECT_EQ(fd.revents, 0);
    // Taken: data now is what ends the next wait, and it says so.
    ASSERT_EQ(write(m_pair[1], "x", 1), 1);
    EXPECT_EQ(wake.Wait(&fd, 1, 10000), 1);
    EXPECT_NE(fd.revents & POLLIN, 0);
    char byte = 0;
    ASSERT_EQ(read(m_pair[0], &byte, 1), 1);

    // During, and racing the start of the wait: never lost.
    for (int round = 0; round < 200; ++round)
    {
        std::thread waiter([&] {
            pollfd own{m_pair[0], POLLIN, 0};
            EXPECT_EQ(wake.Wait(&own, 1, -1), 0);
        });
        wake.Signal();
        kyvtest::JoinWithin([&] {
            waiter.join();
            return 0;
        });
    }
}

TEST(WakeFd, UdpSocketWaitsUntilADatagramOrTheWakeUp)
{
    CWakeFd wake;
    CSocketUdp closed;
    EXPECT_EQ(closed.WaitReadable(wake), -1);

    CSocketUdp listener;
    ASSERT_EQ(listener.InitRecv(0), 0);
    std::thread stop([&] { wake.Signal(); });
    EXPECT_EQ(listener.WaitReadable(wake), 0);
    stop.join();

    CSocketUdp sender;
    ASSERT_EQ(sender.InitIp("127.0.0.1", static_cast<unsigned>(listener.LocalPort())), 0);
    ASSERT_EQ(sender.Sendto("ping", 4), 4);
    EXPECT_EQ(listener.WaitReadable(wake), 1);
}

} // namespace
