// The module API object and its threads: which threads each start runs,
// stops that wait only for threads that run, one object for concurrent
// callers; exchanges of several threads on one link never interleave.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_base.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "kept_state.h"
#include "module_api_fixture.h"
#include "support/board_root.h"
#include "support/join_within.h"
#include "support/process_threads.h"
#include "support/thread_wakeups.h"
#include "support/wait_until.h"
#include "util/sync_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Names of the module API's threads that exist in the process now.
std::multiset<std::string> ModuleThreads()
{
    return kyvtest::ThreadsNamed("KyvLora");
}

// Whether the module API's threads are `expected`, waited for with a bound.
::testing::AssertionResult ModuleThreadsAre(const std::multiset<std::string>& expected)
{
    const std::multiset<std::string> names = kyvtest::ThreadsNamedOnce("KyvLora", expected);
    if (names == expected)
    {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure() << "threads:";
    for (const std::string& name : names)
    {
        failure << " " << name;
    }
    return failure;
}

void SetSendProtocolVersion(int version)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->SetApSendProtocolVersion(static_cast<signed char>(version));
    store->ConfirmApSendProtocolVersion();
}

const std::multiset<std::string> kTwoThreads{"KyvLoraSerial", "KyvLoraTimer"};
const std::multiset<std::string> kThreeThreads{"KyvLoraPolling", "KyvLoraSerial", "KyvLoraTimer"};

struct SStartCase
{
    int version;
    int workMode;
    bool polling;
};

void PrintTo(const SStartCase& c, std::ostream* out)
{
    *out << "version " << c.version << ", work mode " << c.workMode;
}

class ModuleApiStart : public ::testing::TestWithParam<SStartCase>
{
protected:
    kyvtest::BoardRoot m_board;
    kyvtest::KeptModuleApiState m_kept;
};

TEST_P(ModuleApiStart, StartsThePollingThreadOnlyForTagsFromVersion21)
{
    const SStartCase c = GetParam();
    SetSendProtocolVersion(c.version);
    CKyvLoraApi api;
    api.getCParameterKyvLora()->m_workMode = c.workMode;
    CSlistNode::InitLinkNode();
    RegAttribute window;
    ASSERT_EQ(CSlistNode::InsertRxLinkNode(&window), 1);

    ASSERT_EQ(api.StartKyvLora(), 0);
    // Without link-node polling the lists are gone: inserts are refused.
    // (With it, the polling thread may already have expired the first node,
    // whose window lies in the past, so only the insert tells.)
    EXPECT_EQ(CSlistNode::InsertRxLinkNode(&window), c.polling ? 1 : 0);
    EXPECT_EQ(api.m_tid_flag_timer, 1);
    EXPECT_EQ(api.m_tid_flag_serial, 1);
    EXPECT_EQ(api.m_tid_flag_polling, 1);
    EXPECT_EQ(api.GetKyvThreadFlagStatus(), 1);
    EXPECT_EQ(api.m_using_polling_thread_flag, c.polling ? 1 : 0);
    EXPECT_TRUE(ModuleThreadsAre(c.polling ? kThreeThreads : kTwoThreads));

    EXPECT_EQ(api.DestroyKyvLora(), 0);
    EXPECT_TRUE(ModuleThreadsAre({}));
    EXPECT_EQ(api.GetKyvThreadFlagStatus(), 0);

    // Polling once switched off stays off, whatever the version says later.
    if (!c.polling)
    {
        SetSendProtocolVersion(21);
        api.getCParameterKyvLora()->m_workMode = 1;
        ASSERT_EQ(api.StartKyvLora(), 0);
        EXPECT_TRUE(ModuleThreadsAre(kTwoThreads));
        api.DestroyKyvLora();
    }
}

INSTANTIATE_TEST_SUITE_P(VersionAndWorkMode, ModuleApiStart,
                         ::testing::Values(SStartCase{19, 1, false}, SStartCase{20, 1, false}, SStartCase{21, 1, true},
                                           SStartCase{21, 2, false}, SStartCase{22, 4, false}, SStartCase{22, 1, true}));

class ModuleApiThreads : public ::testing::Test
{
protected:
    kyvtest::KeptModuleApiState m_kept;
};

TEST_F(ModuleApiThreads, SerialThreadStopsAndRestartsAlone)
{
    kyvtest::BoardRoot board;
    SetSendProtocolVersion(19);
    CKyvLoraApi api;
    ASSERT_EQ(api.StartKyvLora(), 0);

    EXPECT_EQ(api.DestroyKyvLoraSerial(), 0);
    EXPECT_EQ(api.GetKyvThreadFlagStatus(), 0);
    EXPECT_EQ(api.m_tid_flag_timer, 1);
    EXPECT_TRUE(ModuleThreadsAre(std::multiset<std::string>{"KyvLoraTimer"}));

    EXPECT_EQ(api.StartKyvLoraSerial(), 0);
    EXPECT_EQ(api.GetKyvThreadFlagStatus(), 1);
    EXPECT_TRUE(ModuleThreadsAre(kTwoThreads));

    // A start of threads that run starts no second one.
    EXPECT_EQ(api.StartKyvLora(), 0);
    EXPECT_EQ(api.StartKyvLoraSerial(), 0);
    EXPECT_TRUE(ModuleThreadsAre(kTwoThreads));
    api.DestroyKyvLora();
    EXPECT_TRUE(ModuleThreadsAre({}));
}

TEST_F(ModuleApiThreads, SerialThreadThatEndedWithoutAJoinIsStartedAgain)
{
    kyvtest::BoardRoot board;
    SetSendProtocolVersion(19);
    CKyvLoraApi api;
    ASSERT_EQ(api.StartKyvLora(), 0);
    // A stop racing a start: the flag cleared, the loop ended, no join.
    api.m_tid_flag_serial = 0;
    ASSERT_TRUE(kyvtest::WaitUntil([] { return ModuleThreads().count("KyvLoraSerial") == 0; }, 10000));

    EXPECT_EQ(api.StartKyvLoraSerial(), 0);
    EXPECT_TRUE(ModuleThreadsAre(kTwoThreads));
    api.DestroyKyvLora();
    EXPECT_TRUE(ModuleThreadsAre({}));
}

// The polling thread sleeps while the link-node lists are empty: a MAC
// command listed wakes it (and is taken at its time), and a stop ends it.
TEST_F(ModuleApiThreads, PollingThreadSleepsUntilANodeIsListed)
{
    kyvtest::BoardRoot board;
    SetSendProtocolVersion(21);
    CKyvLoraApi api;
    api.getCParameterKyvLora()->m_workMode = 1;
    CSlistNode::InitLinkNode();
    ASSERT_EQ(api.StartKyvLora(), 0);
    ASSERT_TRUE(ModuleThreadsAre(kThreeThreads));
    EXPECT_TRUE(kyvtest::SleepsWhileIdle("KyvLoraPolling"));

    MacCMDAttribute command;
    command.m_timeStamp = CSyncTimer::GetInstance()->GetCurrentTimeStamp() + 100;
    const unsigned char frame[] = {0x67, 0xA2, 0x06, 0x01, 0x02, 0x0A};
    std::copy(std::begin(frame), std::end(frame), command.m_payload);
    command.m_payloadLen = sizeof(frame);
    ASSERT_EQ(CSlistNode::InsertMacCMDLinkNode(&command), 1);
    EXPECT_TRUE(kyvtest::WaitUntil([] { return CSlistNode::CountMacCMDLinkNode() == 0; }, 10000));

    kyvtest::JoinWithin([&] { return api.DestroyKyvLora(); });
    EXPECT_TRUE(ModuleThreadsAre({}));
    CAsynchronousSendQueue::GetInstance()->Clear();
}

TEST_F(ModuleApiThreads, StopsWithoutAStartWaitForNothing)
{
    kyvtest::BoardRoot board;
    CKyvLoraApi api;
    EXPECT_EQ(api.DestroyKyvLoraSerial(), 0);
    EXPECT_EQ(api.DestroyKyvLora(), 0);
    EXPECT_EQ(api.JoinThreadPolling(), 0);
    EXPECT_EQ(api.m_using_polling_thread_flag, 1);
    EXPECT_EQ(api.GetKyvThreadFlagStatus(), 0);
}

TEST_F(ModuleApiThreads, DestroyedObjectEndsItsThreads)
{
    kyvtest::BoardRoot board;
    SetSendProtocolVersion(21);
    {
        CKyvLoraApi api;
        api.getCParameterKyvLora()->m_workMode = 1;
        ASSERT_EQ(api.StartKyvLora(), 0);
        ASSERT_TRUE(ModuleThreadsAre(kThreeThreads));
    }
    EXPECT_TRUE(ModuleThreadsAre({}));
}

// A serial thread that starts the timer thread (as a socket reset does)
// just while another thread joins it.
class CStartsTimerWhileJoined : public CKyvLoraBase
{
public:
    ~CStartsTimerWhileJoined() override
    {
        m_run = false;
        JoinThreadTimer();
    }
    int ThreadTimer() override
    {
        while (m_run)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }
    int ThreadSerial() override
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
    int ThreadPolling() override { return 0; }

    std::atomic<bool> m_joining{false};
    std::atomic<bool> m_run{true};
    std::atomic<bool> m_timerStarted{false};
};

TEST_F(ModuleApiThreads, JoinedThreadMayStartAThreadOfAnotherKind)
{
    CStartsTimerWhileJoined base;
    ASSERT_EQ(base.StartThreadSerial(), 0);
    base.m_joining = true;
    EXPECT_EQ(kyvtest::JoinWithin([&] { return base.JoinThreadSerial(); }), 0);
    EXPECT_TRUE(base.m_timerStarted);
}

TEST_F(ModuleApiThreads, ConcurrentCallersGetOneObject)
{
    std::vector<CKyvLoraApi*> seen(8, nullptr);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        callers.emplace_back([&seen, i] { seen[i] = CKyvLoraApi::GetInstance(); });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (CKyvLoraApi* api : seen)
    {
        EXPECT_EQ(api, seen[0]);
    }
}

} // namespace

// ---- one link, several threads ---------------------------------------------

namespace kyvtest {
namespace {

TEST_F(ModuleApiTest, ReadsFromTwoThreadsNeverShareTheLine)
{
    m_master->WithState([](kyvsim::SModuleState& s) {
        s.registers[0x4C] = {0x07};
        s.registers[0x8C] = {0x6E};
    });
    constexpr int kReads = 12;
    std::atomic<int> failed{0};
    std::thread first([&] {
        for (int i = 0; i < kReads; ++i)
        {
            failed += m_api->ReadSpreadingFactor() != 0;
        }
    });
    std::thread second([&] {
        for (int i = 0; i < kReads; ++i)
        {
            failed += m_api->ReadBeaconFreq(0) != 0;
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(failed, 0);
    const auto requests = m_master->Requests();
    ASSERT_EQ(requests.size(), 2u * kReads);
    for (const auto& record : requests)
    {
        EXPECT_FALSE(record.overlapped) << record.handler;
    }
    EXPECT_EQ(Active().m_spreadingFactor, 7);
    EXPECT_EQ(Active().m_beaconFreq, 0x6E);
}

TEST_F(ModuleApiTest, CloseAndReopenWaitForTheExchangeOnTheLine)
{
    m_master->WithState([](kyvsim::SModuleState& s) { s.registers[0x4C] = {0x07}; });
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 10; ++i)
        {
            m_api->ReadSpreadingFactor();
        }
        done = true;
    });
    while (!done)
    {
        m_api->closeMasterSerial();
        m_api->MasterLink()->Init();
    }
    reader.join();
    for (const auto& record : m_master->Requests())
    {
        EXPECT_FALSE(record.overlapped);
    }
    // The link is open and serves as before.
    EXPECT_EQ(m_api->ReadSpreadingFactor(), 0);
}

} // namespace
} // namespace kyvtest
