// The check-and-config thread runs its cycles once per heartbeat period
// beside the thread that reads what it queues (nothing for a slave that is
// not served), and ends when its flag is cleared.
#include "configurator/config_protocol_fixture.h"
#include "configurator/configurator_api.h"

#include "support/heart_pauses.h"
#include "util/board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

TEST_F(ConfigProtocolTest, CheckAndConfigThreadAsksForStatusEveryPeriodUntilStopped)
{
    // Four channels below send-protocol 21: the slave is fitted, not served.
    UseSendProtocol(19);
    ServeSlave(true);
    CConfiguratorApi service;
    service.m_heartbeat_seconds = 1;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    std::chrono::steady_clock::time_point taken[2];
    m_output += CaptureOutput([&] {
        service.SetRunFlag(service.m_tid_flag_check, 1);
        ASSERT_EQ(service.StartThreadCheckAndConfig(), 0);
        // Two cycles: the first at once, the next a period later.
        size_t records = 0;
        for (int wait = 0; wait < 100 && records < 2; ++wait)
        {
            if (queues->WaitForEntry(AsyncQueue::MasterCommands, 100) == 0)
            {
                const size_t before = records;
                records += TakeRecords(false).size();
                for (size_t i = before; i < records && i < 2; ++i)
                {
                    taken[i] = std::chrono::steady_clock::now();
                }
            }
        }
        EXPECT_EQ(records, 2u);
        service.SetRunFlag(service.m_tid_flag_check, 0);
        EXPECT_EQ(service.JoinThreadCheckAndConfig(), 0);
    });
    EXPECT_FALSE(service.Running(CConfiguratorBase::kCheckAndConfig));
    // Each cycle's logged pause fills the period, and the thread slept what
    // it logged: the records came the first cycle's pause apart, give or
    // take what the cycles and this thread's wakes took (a quarter of the
    // period early, half of it late).
    constexpr int64_t kPeriodMs = 1000;
    std::vector<SLoggedCycle> cycles;
    std::string unreadable;
    ASSERT_TRUE(LoggedCycles(m_output, "Check And Config, ", cycles, unreadable)) << unreadable;
    EXPECT_TRUE(CyclesFillThePeriod(cycles, kPeriodMs, 500, 1));
    if (!cycles.empty())
    {
        const int64_t gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(taken[1] - taken[0]).count();
        const int64_t pauseMs = cycles[0].pauseUs / 1000;
        EXPECT_GT(gapMs, pauseMs - kPeriodMs / 4);
        EXPECT_LT(gapMs, pauseMs + kPeriodMs / 2);
    }
    EXPECT_EQ(queues->Size(AsyncQueue::SlaveCommands), 0u);
    // Started high, then low in the first cycle and high in the second.
    EXPECT_EQ(CBoard::ReadGpio(5), 1);
}

} // namespace
} // namespace kyvtest
