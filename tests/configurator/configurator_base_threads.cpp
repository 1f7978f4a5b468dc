// The service's thread machinery: a thread being joined may start a thread
// of another kind (as the receive thread starts a download) without waiting
// for its joiner.
#include "configurator/configurator_base.h"

#include "support/join_within.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Its receive thread starts a timer thread once the test begins joining it. Every other thread
// body returns 0 at once. The destructor joins the timer thread, so the thread started during the
// join is waited for before the object goes.
class CStartsTimerWhileJoined : public CConfiguratorBase
{
public:
    ~CStartsTimerWhileJoined() override { JoinThreadTimer(); }
    int ThreadAPSystemUpgradeDownload() override { return 0; }
    int ThreadBootloaderThrough() override { return 0; }
    int ThreadBootloaderNew() override { return 0; }
    int ThreadBootloader() override { return 0; }
    int ThreadTimer() override { return 0; }
    int ThreadTimerInnerHeart() override { return 0; }
    int ThreadTimerDataHeart() override { return 0; }
    int ThreadCheckAndConfig() override { return 0; }
    int ThreadHandle() override { return 0; }
    int ThreadHandleOuter() override { return 0; }
    int ThreadHandleInner() override { return 0; }
    int ThreadSearch() override { return 0; }
    int ThreadInit() override { return 0; }
    // Spins until the test sets m_joining, then sleeps so JoinThreadReceiveDatas is already
    // blocked. Only then does it start the timer and record whether StartThreadTimer returned 0.
    // If starting the timer had to wait for the joiner, neither thread could finish.
    int ThreadReceiveDatas() override
    {
        while (!m_joining)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Let the joiner reach pthread_join first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_timerStarted = StartThreadTimer() == 0;
        return 0;
    }
    int Unpackage(char*, int&, char*, int&) override { return 0; }

    // Both flags are atomic because one thread writes each flag while the other thread reads it.
    std::atomic<bool> m_joining{false};
    std::atomic<bool> m_timerStarted{false};
};

TEST(ConfiguratorThreads, JoinedThreadMayStartAThreadOfAnotherKind)
{
    CStartsTimerWhileJoined service;
    ASSERT_EQ(service.StartThreadReceiveDatas(), 0);
    service.m_joining = true;
    // The join must return 0 through JoinWithin. By then the receive thread must already have
    // started its timer.
    EXPECT_EQ(kyvtest::JoinWithin([&] { return service.JoinThreadReceiveDatas(); }), 0);
    EXPECT_TRUE(service.m_timerStarted);
}

} // namespace
