// The network workers against the real server protocol and queues.
#include "communication_2640/business/MacLinkNodeCenter.h"
#include "configurator/parameters_config.h"
#include "data_container/queue.h"
#include "data_container/slist_node.h"
#include "net/net_interface/mqtt/cmqtt.h"
#include "net/net_business/net_workers.h"
#include "net/net_protocol/net_protocol_control.h"
#include "server/server_codec.h"
#include "server/server_payloads.h"
#include "start_app/status_manager.h"
#include "support/board_root.h"
#include "support/join_within.h"
#include "support/period_checks.h"
#include "support/slot_keys.h"
#include "support/thread_wakeups.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Packets on the net send queue, counted by queue code.
std::map<int, int> TakeSent()
{
    std::map<int, int> counts;
    NetDataType packet;
    while (CQueue::GetInstance()->popQueueNetSendData(packet) == 0)
    {
        ++counts[packet.m_code];
    }
    return counts;
}

CZibInfo Report(unsigned char fill)
{
    CZibInfo record;
    record.m_masterReport[0] = 4;
    for (int i = 1; i <= 4; ++i)
    {
        record.m_masterReport[i] = fill;
    }
    return record;
}

class NetWorkersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NetProtocolControl::GetInstance()->setNetVersion();
        TakeSent();
        StatusManager::GetInstance()->setBootloaderFlag(false);
    }
    static void End(CWorkerThread& worker)
    {
        worker.destroyThread();
    }
    kyvtest::BoardRoot m_board;
    kyvtest::SlotKeysBack m_keysBack;
};

TEST_F(NetWorkersTest, ReportsAreBuiltAtOnceAndHeartbeatsStopForTheBootLoader)
{
    DataReportingCenter reporting;
    HeartBeatCenter heartbeat;
    heartbeat.setInterval(1);
    StatusManager::GetInstance()->setBootloaderFlag(true);
    // The seven records wait for the thread's first look: how they split
    // into reports then does not depend on when the thread wakes.
    for (int i = 0; i < 7; ++i)
    {
        CQueue::GetInstance()->pushVectorzibInfos(Report(static_cast<unsigned char>(i)));
    }
    reporting.startThread();
    ASSERT_EQ(reporting.createThread(), 0);
    ASSERT_EQ(heartbeat.createThread(), 0);
    std::map<int, int> sent;
    const auto taken = [&sent](int code, int count) {
        for (const auto& packets : TakeSent())
        {
            sent[packets.first] += packets.second;
        }
        return sent[code] >= count;
    };
    // Seven records: two reports (five and two), even with the boot-loader
    // flag set; no heartbeat meanwhile.
    EXPECT_TRUE(kyvtest::WaitUntil([&] { return taken(1, 2); }, 5000));
    EXPECT_EQ(sent[1], 2);
    EXPECT_EQ(CQueue::GetInstance()->getVectorzibInfosSize(), 0);
    // A record pushed later is reported on its own.
    CQueue::GetInstance()->pushVectorzibInfos(Report(7));
    EXPECT_TRUE(kyvtest::WaitUntil([&] { return taken(1, 3); }, 5000));
    EXPECT_EQ(sent[1], 3);
    EXPECT_EQ(sent[3], 0);

    // Once the flag is cleared the heartbeats resume, a period apart: never
    // more than one for each whole second since, plus the first.
    StatusManager::GetInstance()->setBootloaderFlag(false);
    const auto cleared = std::chrono::steady_clock::now();
    EXPECT_TRUE(kyvtest::WaitUntil([&] { return taken(3, 2); }, 10000));
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 cleared).count();
    EXPECT_GE(sent[3], 2);
    EXPECT_LE(sent[3], 1 + (elapsedMs + 50) / 1000) << elapsedMs << " ms";
    End(reporting);
    End(heartbeat);
}

// The passes of the net workers, run by the test instead of their threads.
class CHeartbeatPass : public HeartBeatCenter
{
public:
    using HeartBeatCenter::pass;
};
class CParsingPass : public RecvDataParseCenter
{
public:
    using RecvDataParseCenter::pass;
};
class CReportingPass : public DataReportingCenter
{
public:
    using DataReportingCenter::pass;
};

// Each heartbeat pass asks for the rest of its period, whether it sent a
// heartbeat or the boot-loader flag held it back; a stored period out of
// range is the default.
TEST_F(NetWorkersTest, AHeartbeatPassAsksForTheRestOfItsPeriod)
{
    struct SCase
    {
        int seconds; // 0: never set
        bool bootLoader;
        int64_t periodUs;
        int heartbeats;
    };
    const SCase cases[] = {
        {0, false, 10000000, 1}, {1, false, 1000000, 1}, {3, false, 3000000, 1},
        {-1, false, 10000000, 1}, {1, true, 1000000, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.seconds << " s" << (c.bootLoader ? ", boot loader" : ""));
        CHeartbeatPass heartbeat;
        if (c.seconds != 0)
        {
            heartbeat.setInterval(c.seconds);
        }
        StatusManager::GetInstance()->setBootloaderFlag(c.bootLoader);
        EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&heartbeat] { return heartbeat.pass(); }, c.periodUs));
        EXPECT_EQ(TakeSent()[3], c.heartbeats);
    }
    StatusManager::GetInstance()->setBootloaderFlag(false);
}

// Parsing pauses 10 ms after a packet and while stopped, reporting 100 ms
// after a report and while stopped. (A working pass with nothing queued
// waits for work instead.)
TEST_F(NetWorkersTest, ParsingAndReportingPassesAskForTheirPeriods)
{
    CParsingPass parsing;
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&parsing] { return parsing.pass(); }, 10000));
    NetDataType packet;
    packet.setData(NetDataType::kNoCode, 3, "\x01\x02\x03");
    CQueue::GetInstance()->pushQueueNetRecvData(packet);
    parsing.startThread();
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&parsing] { return parsing.pass(); }, 10000));
    EXPECT_EQ(CQueue::GetInstance()->sizeQueueNetRecvData(), 0u);

    CReportingPass reporting;
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&reporting] { return reporting.pass(); }, 100000));
    CQueue::GetInstance()->pushVectorzibInfos(Report(1));
    reporting.startThread();
    EXPECT_TRUE(kyvtest::PauseFillsThePeriod([&reporting] { return reporting.pass(); }, 100000));
    EXPECT_EQ(TakeSent()[1], 1);
}

TEST_F(NetWorkersTest, ParsingTakesReceivedPacketsOnlyWhileWorking)
{
    RecvDataParseCenter parsing;
    ASSERT_EQ(parsing.createThread(), 0);
    // A key reply, encrypted with the default key: parsing it installs the session key.
    const kyvsim::Key session = kyvsim::KeyFromText("Kiwi Lantern 007");
    const kyvsim::Bytes bytes = kyvsim::Codec().Encode(kyvsim::MakeKeyReply(session));
    NetDataType packet;
    packet.setData(NetDataType::kNoCode, static_cast<int>(bytes.size()), reinterpret_cast<const char*>(bytes.data()));
    CQueue::GetInstance()->pushQueueNetRecvData(packet);
    Sleep(150);
    EXPECT_EQ(CQueue::GetInstance()->sizeQueueNetRecvData(), 1u);

    parsing.startThread();
    unsigned char key[16] = {};
    EXPECT_TRUE(kyvtest::WaitUntil(
        [&] {
            CParametersConfig::GetInstance()->GetAESKey(key, 4);
            return CQueue::GetInstance()->sizeQueueNetRecvData() == 0 &&
                   std::equal(session.begin(), session.end(), key);
        },
        5000));
    End(parsing);
}

// The workers that only wait for work (received packets, tag records,
// timed downlink nodes) sleep while there is none, and a stop ends them at
// once however long they waited.
TEST_F(NetWorkersTest, IdleWorkersSleepUntilWorkOrAStop)
{
    std::vector<CZibInfo> records;
    CQueue::GetInstance()->getVectorzibInfos(records);
    CSlistNode::InitLinkNode();
    struct SCase
    {
        const char* thread;
        std::function<CWorkerThread*()> make;
    };
    const SCase cases[] = {
        {"RecvDataParseCe", [] { return new RecvDataParseCenter(); }},
        {"DataReportingCe", [] { return new DataReportingCenter(); }},
        {"MacLinkNodeCent", [] { return new MacLinkNodeCenter(); }},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.thread);
        std::unique_ptr<CWorkerThread> worker(c.make());
        worker->startThread();
        ASSERT_EQ(worker->createThread(), 0);
        Sleep(50);
        EXPECT_TRUE(kyvtest::SleepsWhileIdle(c.thread));
        kyvtest::JoinWithin([&] {
            worker.reset();
            return 0;
        });
    }
    // The publish thread on an empty send queue, and its stop.
    CMqtt client;
    ASSERT_EQ(client.createThread(), 0);
    client.startThread();
    Sleep(50);
    EXPECT_TRUE(kyvtest::SleepsWhileIdle("CMqtt"));
    client.destroyThread();
    kyvtest::JoinWithin([&] {
        client.joinThread();
        return 0;
    });
    CSlistNode::ClearAllLinkNode();
}

} // namespace
