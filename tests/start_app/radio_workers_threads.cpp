// The worker pattern and the radio workers, driven against a counting radio front.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "start_app/radio_front.h"
#include "start_app/radio_workers.h"
#include "start_app/status_manager.h"
#include "support/board_root.h"
#include "support/join_within.h"
#include "support/period_checks.h"
#include "support/thread_wakeups.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts the calls of each job and whether SIGALRM was blocked in the caller.
struct CountingFront
{
    std::atomic<int> calls[4]{};
    std::atomic<int> alarmOpen{0};

    CountingFront()
    {
        SRadioFrontOps ops;
        ops.read2640Data = [this](int job, int) {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (!sigismember(&mask, SIGALRM))
            {
                ++alarmOpen;
            }
            if (job == CRadioFront::kCommands)
            {
                // Carry the queued records out as the engine does (the
                // slave's run, or dropped when the slave is not served).
                CControlParas* record = nullptr;
                while (CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLora(record) == 0 ||
                       CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLoraThrough(record) == 0)
                {
                    delete record;
                }
            }
            // Counted once done: a record pushed after the count waits for
            // the next call, not for the end of this one's drain.
            ++calls[job];
            return 0;
        };
        CRadioFront::Install(ops);
    }
    ~CountingFront() { CRadioFront::Install(SRadioFrontOps()); }
};

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void End(CWorkerThread& worker)
{
    worker.destroyThread();

}

TEST(RadioWorkers, ReportPollingRunsEvery10MsWithSigalrmBlockedAndStopsForTheBootLoader)
{
    kyvtest::BoardRoot board;
    CountingFront front;
    TerminalDataReportCenter polling;
    GetKYVStatusCenter status;
    status.setInterval(1);
    const auto polls = [&front] { return front.calls[CRadioFront::kPollReports].load(); };
    // Once the polling thread has begun two more pauses, a pass that read
    // the flags before they changed has ended.
    const auto passEnded = [] {
        const long before = kyvtest::ThreadWakeUps("TerminalDataRep");
        return kyvtest::WaitUntil([&] { return kyvtest::ThreadWakeUps("TerminalDataRep") >= before + 2; }, 5000);
    };
    const auto started = std::chrono::steady_clock::now();
    polling.startThread();
    status.startThread();
    ASSERT_EQ(polling.createThread(), 0);
    ASSERT_EQ(status.createThread(), 0);
    // A second creation never starts a second loop on the same object.
    EXPECT_NE(polling.createThread(), 0);
    // Half a second's polls; never more than one per 10 ms, however long
    // they took to come.
    EXPECT_TRUE(kyvtest::WaitUntil([&] { return polls() >= 50; }, 10000));
    const int polled = polls();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(polled, 1 + elapsedMs / 10) << elapsedMs << " ms";
    EXPECT_EQ(front.alarmOpen.load(), 0);

    StatusManager::GetInstance()->setBootloaderFlag(true);
    const int statusBefore = front.calls[CRadioFront::kRunMessage].load();
    EXPECT_TRUE(passEnded());
    const int frozen = polls();
    Sleep(1100);
    EXPECT_EQ(polls(), frozen);
    // The status worker goes on while the boot-loader flag is set.
    EXPECT_TRUE(kyvtest::WaitUntil(
        [&] { return front.calls[CRadioFront::kRunMessage].load() >= std::max(2, statusBefore + 1); }, 10000));
    StatusManager::GetInstance()->setBootloaderFlag(false);

    polling.stopThread();
    EXPECT_TRUE(passEnded());
    const int stopped = polls();
    Sleep(100);
    EXPECT_EQ(polls(), stopped);
    End(polling);
    End(status);
}

// The passes of the periodic radio workers, run by the test instead of
// their threads.
class CPollingPass : public TerminalDataReportCenter
{
public:
    using TerminalDataReportCenter::pass;
};
class CStatusPass : public GetKYVStatusCenter
{
public:
    using GetKYVStatusCenter::pass;
};

// Each pass asks for the rest of its period: the report poll 10 ms, the run
// message 10 s unless set otherwise.
TEST(RadioWorkers, PassesAskForTheirPeriods)
{
    kyvtest::BoardRoot board;
    CountingFront front;
    CPollingPass polling;
    polling.startThread();
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&polling] { return polling.pass(); }, 10000));
    EXPECT_EQ(front.calls[CRadioFront::kPollReports].load(), 1);

    CStatusPass status;
    status.startThread();
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&status] { return status.pass(); }, 10000000));
    status.setInterval(1);
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&status] { return status.pass(); }, 1000000));
    EXPECT_EQ(front.calls[CRadioFront::kRunMessage].load(), 2);
}

TEST(RadioWorkers, ConfigurationWaitsForRecordsInsteadOfPolling)
{
    kyvtest::BoardRoot board;
    CountingFront front;
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    queues->Clear();
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetKyv1pChannelNumber(2);
    auto config = std::make_unique<Config2640Center>();
    config->startThread();
    ASSERT_EQ(config->createThread(), 0);
    // Nothing queued: no pass reached the radio protocol, and the thread slept.
    EXPECT_TRUE(kyvtest::SleepsWhileIdle("Config2640Cente"));
    EXPECT_EQ(front.calls[CRadioFront::kCommands].load(), 0);

    auto carriedOut = [&](int count) {
        const auto pushed = std::chrono::steady_clock::now();
        while (front.calls[CRadioFront::kCommands].load() < count &&
               std::chrono::steady_clock::now() - pushed < std::chrono::seconds(5))
        {
            Sleep(1);
        }
        return front.calls[CRadioFront::kCommands].load() == count;
    };
    queues->PushBackRecvKyvLora(new CControlParas());
    EXPECT_TRUE(carriedOut(1));
    EXPECT_EQ(queues->Size(AsyncQueue::MasterCommands), 0u);
    // A slave record ends the wait whatever the channel count: below four
    // the pass drops it, so none waits for a master record to come.
    queues->PushBackRecvKyvLoraThrough(new CControlParas());
    EXPECT_TRUE(carriedOut(2));
    store->SetKyv1pChannelNumber(4);
    queues->PushBackRecvKyvLoraThrough(new CControlParas());
    EXPECT_TRUE(carriedOut(3));
    EXPECT_EQ(queues->Size(AsyncQueue::SlaveCommands), 0u);
    // A stop ends the wait at once.
    kyvtest::JoinWithin([&] {
        config.reset();
        return 0;
    });
    store->SetKyv1pChannelNumber(2);
    queues->Clear();
}

TEST(RadioWorkers, ConcurrentGetInstanceCreatesOneObject)
{
    std::vector<std::thread> threads;
    std::atomic<TerminalDataReportCenter*> seen[8] = {};
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back([&seen, i] { seen[i] = TerminalDataReportCenter::GetInstance(); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (auto& one : seen)
    {
        EXPECT_EQ(one.load(), seen[0].load());
    }
}

// A pass worker that keeps the times its passes start.
class CStampedWorker : public CPassWorker
{
public:
    static constexpr int64_t kPauseMs = 200;
    CStampedWorker() : CPassWorker("StampedWorker", true) {}
    ~CStampedWorker() override { JoinThread(); }
    std::vector<kyvtest::SWake> Wakes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return kyvtest::WakesBetween(m_starts, kPauseMs);
    }

protected:
    int64_t pass() override
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_starts.push_back(now);
        return kPauseMs * 1000;
    }

private:
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_starts;
};

// A pass worker's thread sleeps what each pass asks for: never less, and
// mostly not half of it more.
TEST(WorkerPattern, TheThreadPausesWhatEachPassAsksFor)
{
    CStampedWorker worker;
    ASSERT_EQ(worker.createThread(), 0);
    EXPECT_TRUE(kyvtest::WaitUntil([&worker] { return worker.Wakes().size() >= 6; }, 10000));
    worker.destroyThread();
    EXPECT_TRUE(kyvtest::WakesKeepTheirPauses(worker.Wakes(), CStampedWorker::kPauseMs, 6));
}

TEST(WorkerPattern, DriftCompensatedPause)
{
    struct Case
    {
        const char* name;
        int64_t periodUs;
        uint64_t startMs;
        uint64_t endMs;
        int64_t pauseUs;
    };
    const uint64_t t = 1700000000000ULL;
    const uint64_t hour = 3600000ULL;
    const Case cases[] = {
        {"300 ms pass of 10 s", 10000000, t, t + 300, 9700000},
        {"2 ms pass of 10 s", 10000000, t, t + 2, 9998000},
        {"10.5 s pass of 10 s", 10000000, t, t + 10500, 1000},
        {"pass of the whole period", 10000000, t, t + 10000, 1000},
        {"remainder of exactly 1 ms", 10000000, t, t + 9999, 1000},
        {"clock stepped an hour forward", 10000000, t, t + hour, 1000},
        {"clock stepped an hour back", 10000000, t, t - hour, 1000},
        {"period 0", 0, t, t, 1000},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CWorkerThread::DriftPauseUs(c.periodUs, c.startMs, c.endMs), c.pauseUs) << c.name;
    }
    EXPECT_EQ(PeriodUs(0.01f), 10000);
    EXPECT_EQ(PeriodUs(0.001), 1000);
}

} // namespace
