// Key requests of another thread while the receive thread answers a stream
// of server requests on the same slot: every request gets its reply and every
// key request its key, whoever reads the slot. The threads that wait for
// work sleep until it comes, a slot reopened under them or a stop.
#include "configurator/framed_service_fixture.h"
#include "support/join_within.h"
#include "support/thread_wakeups.h"
#include "support/wait_until.h"
#include "util/socket_udp.h"

#include <gtest/gtest.h>

#include <thread>

namespace kyvtest {
namespace {

const int kRequests = 30;
const int kKeyRequests = 15;

TEST_F(FramedServiceTest, KeyRequestsBesideTheReceiveThread)
{
    ASSERT_EQ(OpenWithKey(3), 0);
    int failedKeys = 0;
    m_output += CaptureOutput([&] {
        StartReceiving();
        std::thread keys([&] {
            for (int i = 0; i < kKeyRequests; ++i)
            {
                failedKeys += m_service->RequestAESKey(3) != 0 ? 1 : 0;
            }
        });
        for (int i = 0; i < kRequests; ++i)
        {
            // The network mode request on a gateway without 4G: answered 00 00.
            ASSERT_TRUE(Server(3).SendRequest(0x64, {0x01, 0x01}));
        }
        keys.join();
        kyvtest::WaitUntil([&] { return Server(3).CountOf(0x64, 1) >= size_t(kRequests); }, 10000);
        StopReceiving();
    });
    EXPECT_EQ(failedKeys, 0);
    EXPECT_EQ(Server(3).CountOf(0x64, 1), size_t(kRequests));
    EXPECT_EQ(Server(3).CountOf(0x02, 0), size_t(kKeyRequests + 1));
    EXPECT_EQ(m_output.find("In AES GET Respond"), std::string::npos);
}

// The receive thread blocks in poll on the slots: a request wakes it, a slot
// reopened under it is polled (the new connection's key reply comes through
// it), and a stop ends it.
TEST_F(FramedServiceTest, ReceiveThreadSleepsUntilDataAReopenedSlotOrAStop)
{
    ASSERT_EQ(OpenWithKey(3), 0);
    auto answered = [&](size_t count) {
        kyvtest::WaitUntil([&] { return Server(3).CountOf(0x64, 1) >= count; }, 10000);
        return Server(3).CountOf(0x64, 1) == count;
    };
    int reopened = -1;
    m_output += CaptureOutput([&] {
        StartReceiving();
        EXPECT_TRUE(SleepsWhileIdle("CfgReceive"));
        ASSERT_TRUE(Server(3).SendRequest(0x64, {0x01, 0x01}));
        EXPECT_TRUE(answered(1));
        reopened = m_service->OpenSlot(3) == 0 ? m_service->RequestAESKey(3) : -1;
        ASSERT_TRUE(Server(3).SendRequest(0x64, {0x01, 0x01}));
        EXPECT_TRUE(answered(2));
        JoinWithin([&] {
            StopReceiving();
            return 0;
        });
    });
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(Server(3).CountOf(0x02, 0), 2u);
}

// The forwarding threads wait on their queues and the search thread in its
// receive; a stop of their run flags ends each at once.
TEST_F(FramedServiceTest, ForwardingAndSearchThreadsSleepUntilWorkOrAStop)
{
    CSocketUdp probe;
    ASSERT_EQ(probe.InitRecv(0), 0);
    CConfiguratorApi::SetSearchPort(probe.LocalPort());
    probe.Close();
    m_output += CaptureOutput([&] {
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 1);
        m_service->SetRunFlag(m_service->m_tid_flag_search, 1);
        ASSERT_EQ(m_service->StartThreadHandle(), 0);
        ASSERT_EQ(m_service->StartThreadHandleOuter(), 0);
        ASSERT_EQ(m_service->StartThreadHandleInner(), 0);
        ASSERT_EQ(m_service->StartThreadSearch(), 0);
        for (const char* thread : {"CfgHandle", "CfgHandleOuter", "CfgHandleInner", "CfgSearch"})
        {
            EXPECT_TRUE(SleepsWhileIdle(thread));
        }
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 0);
        m_service->SetRunFlag(m_service->m_tid_flag_search, 0);
        JoinWithin([&] {
            return m_service->JoinThreadHandle() + m_service->JoinThreadHandleOuter() +
                   m_service->JoinThreadHandleInner() + m_service->JoinThreadSearch();
        });
    });
    CConfiguratorApi::SetSearchPort(0);
}

} // namespace
} // namespace kyvtest
