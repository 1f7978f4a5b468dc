// Producers and consumers on the shared queues and node lists at once; run
// under ThreadSanitizer as well as the usual build.
#include "data_container/asynchronous_send_queue.h"
#include "data_container/net_queues.h"
#include "data_container/slist_node.h"
#include "support/join_within.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Four producers of 400 each make a total of 1600 items per kind.
constexpr int kProducers = 4;
constexpr int kPerProducer = 400;

std::chrono::steady_clock::time_point Deadline()
{
    // Every loop stops at this 20-second deadline, so an entry that never comes fails a count
    // instead of hanging the test.
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
}

} // namespace

TEST(QueueThreads, CommandRecordsAndFramesCrossThreadsIntact)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    queue->Clear();
    // records counts taken records and dropped counts those given to the handler; a dropped record
    // never reaches a consumer, so the sum must reach total.
    std::atomic<int> records{0};
    std::atomic<int> dropped{0};
    // Types 0..1599 each occur once, so if none is lost or seen twice the sum is 1600 * 1599 / 2 =
    // 1279200.
    std::atomic<long> typeSum{0};
    // A record the full queue drops comes back in its producer's thread.
    queue->SetCommandDropHandler([&](bool slave, std::unique_ptr<CControlParas> paras) {
        EXPECT_TRUE(slave);
        // This runs in a producer thread while the consumers run, which is why the counters are
        // atomic.
        typeSum += paras->m_type;
        ++dropped;
    });
    auto accounted = [&] { return records.load() + dropped.load(); };
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
    {
        threads.emplace_back([queue, p] {
            for (int i = 0; i < kPerProducer; ++i)
            {
                // Types are unique across producers: producer 1 starts at 400.
                const int type = p * kPerProducer + i;
                auto* paras = new CControlParas();
                paras->m_type = type;
                const unsigned char frame[2] = {static_cast<unsigned char>(p), static_cast<unsigned char>(i)};
                paras->AddSlaveFrame(frame, 2);
                // The record belongs to its taker from here on.
                queue->PushBackRecvKyvLoraThrough(paras);
                char* bytes = new char[4];
                // The frame's four bytes hold the type, and the inner frame queue takes the
                // buffer.
                memcpy(bytes, &type, 4);
                queue->ThreadHandlePushBackSendInner(bytes, 4);
                // Four threads increment at once; the final check expects 1600 % 256 = 64, so no
                // increment may be lost.
                queue->PlusCounter();
            }
        });
    }
    std::atomic<int> frames{0};
    const int total = kProducers * kPerProducer;
    for (int c = 0; c < 2; ++c)
    {
        threads.emplace_back([&] {
            const auto deadline = Deadline();
            // Two consumers race for the same entries, so a woken one may find the other has taken
            // it; a failed take just loops.
            while (accounted() < total && std::chrono::steady_clock::now() < deadline)
            {
                // The 10 ms limit lets the loop recheck accounted and the deadline when no entry
                // arrives.
                if (queue->WaitForEntry(AsyncQueue::SlaveCommands, 10) != 0)
                {
                    continue;
                }
                CControlParas* paras = nullptr;
                if (queue->GetFrontRecvKyvLoraThrough(paras) == 0)
                {
                    EXPECT_EQ(1u, paras->m_slaveFrames.size());
                    typeSum += paras->m_type;
                    ++records;
                    delete paras;
                }
            }
        });
    }
    threads.emplace_back([&] {
        const auto deadline = Deadline();
        // The inner frame queue drops its oldest when full, so this consumer may see fewer than
        // 1600 frames.
        while (frames.load() < total && std::chrono::steady_clock::now() < deadline)
        {
            char* bytes = nullptr;
            if (queue->WaitForEntry(AsyncQueue::SendInner, 10) == 0 &&
                queue->ThreadHandleGetFrontSendInner(bytes) == 4)
            {
                ++frames;
                delete[] bytes;
            }
            else if (accounted() == total && queue->Size(AsyncQueue::SendInner) == 0)
            {
                break; // the rest were dropped as oldest
            }
        }
    });
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // Each record was taken or dropped, once.
    EXPECT_EQ(total, accounted());
    EXPECT_EQ(static_cast<long>(total) * (total - 1) / 2, typeSum.load());
    // Frames may have been dropped, so only an upper bound is checked.
    EXPECT_LE(frames.load(), total);
    EXPECT_EQ(total % 256, queue->GetCounter());
    queue->SetCommandDropHandler(nullptr);
    queue->Clear();
}

TEST(QueueThreads, NetPacketsAndTagRecordsCrossThreadsIntact)
{
    using Queues = CNetQueues<int>;
    Queues* queues = Queues::GetInstance();
    std::vector<std::thread> threads;
    // Each producer counts this down when it finishes; consumers stop once it is 0 and their queue
    // is empty.
    std::atomic<int> producing{kProducers};
    for (int p = 0; p < kProducers; ++p)
    {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
            {
                NetDataType message;
                // Code and bytes agree, so a torn copy shows.
                message.setData(static_cast<unsigned char>(p), 16);
                // Every byte equals p, as the code does, so the consumer can check that a message
                // arrived whole.
                memset(message.m_data, p, 16);
                queues->pushQueueNetSendData(message);
                queues->pushVectorzibInfos(i);
            }
            --producing;
        });
    }
    std::atomic<int> popped{0};
    std::atomic<int> records{0};
    for (int c = 0; c < 2; ++c)
    {
        threads.emplace_back([&] {
            NetDataType message;
            const auto deadline = Deadline();
            while (std::chrono::steady_clock::now() < deadline)
            {
                // message is reused across rounds; each successful pop replaces its code and
                // bytes.
                if (queues->waitQueueNetSendData(10) == 0 && queues->popQueueNetSendData(message) == 0)
                {
                    // An ASSERT failure returns from this lambda and ends this consumer's thread.
                    ASSERT_EQ(16, message.m_size);
                    EXPECT_EQ(std::string(16, static_cast<char>(message.m_code)), std::string(message.m_data, 16));
                    ++popped;
                }
                else if (producing.load() == 0 && queues->sizeQueueNetSendData() == 0)
                {
                    break;
                }
            }
        });
    }
    threads.emplace_back([&] {
        const auto deadline = Deadline();
        while (std::chrono::steady_clock::now() < deadline)
        {
            // taken is fresh each round, so its size is exactly what this call took.
            std::vector<int> taken;
            if (queues->waitVectorzibInfos(10) == 0)
            {
                queues->getVectorzibInfos(taken);
                records += static_cast<int>(taken.size());
            }
            else if (producing.load() == 0 && queues->getVectorzibInfosSize() == 0)
            {
                break;
            }
        }
    });
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // The queues drop their oldest when full, so counts are checked only against bounds.
    EXPECT_GT(popped.load(), 0);
    EXPECT_LE(popped.load(), kProducers * kPerProducer);
    EXPECT_LE(records.load(), kProducers * kPerProducer);
    // Consumers leave only when producing is 0 and the queue is empty, or at the deadline, so an
    // empty queue shows nothing was left behind.
    EXPECT_EQ(0u, queues->sizeQueueNetSendData());
}

namespace {

// This g_now is atomic because the scheduler advances it while producers read it.
std::atomic<uint64_t> g_now{100000};
uint64_t MovingClock()
{
    return g_now.load();
}

} // namespace

// Server-side inserts race the scheduling thread's polls: every command and
// downlink inserted is taken, expired or still held at the end, none twice.
TEST(QueueThreads, NodeListsSurviveInsertsDuringPolls)
{
    CSlistNode::SetClock(&MovingClock);
    CSlistNode::InitLinkNode();
    std::atomic<int> commandsIn{0};
    std::atomic<int> downlinksIn{0};
    std::atomic<int> windowsIn{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        producers.emplace_back([&, p] {
            // 100 rounds per producer; (i * 7 + p) % 300 spreads command times from now to now +
            // 299, and windows use (i * 13 + p) % 300.
            for (int i = 0; i < kPerProducer / 4; ++i)
            {
                const uint64_t now = g_now.load();
                MacCMDAttribute command;
                command.m_timeStamp = now + static_cast<uint64_t>((i * 7 + p) % 300);
                command.m_payloadLen = 1;
                RegAttribute window;
                window.m_timeStamp = now + static_cast<uint64_t>((i * 13 + p) % 300);
                // The window and downlink share MAC byte p and frame counter i, so each window can
                // match the downlink inserted with it.
                window.m_mac[0] = static_cast<unsigned char>(p);
                window.m_frameCounter = static_cast<uint32_t>(i);
                RxDataAttribute data;
                memcpy(data.m_mac, window.m_mac, 4);
                data.m_frameCounter = window.m_frameCounter;
                // Downlinks are stamped with the current time, so the age sweep below removes any
                // left unmatched once the clock has moved 1000 past them.
                data.m_timeStamp = now;
                data.m_payloadLen = 10;
                // Inserts return 1 on success and 0 when refused, so the sums count only nodes
                // that went in.
                commandsIn += CSlistNode::InsertMacCMDLinkNode(&command);
                downlinksIn += CSlistNode::InsertRxDataLinkNode(&data);
                windowsIn += CSlistNode::InsertRxLinkNode(&window);
            }
        });
    }
    int commandsOut = 0;
    int downlinksOut = 0;
    std::thread scheduler([&] {
        const auto deadline = Deadline();
        // The loop does not wait for downlinks, so some may still be held at the end, which the
        // checks allow for.
        while ((producing.load() || CSlistNode::CountRxLinkNode() + CSlistNode::CountMacCMDLinkNode() > 0) &&
               std::chrono::steady_clock::now() < deadline)
        {
            // Each round moves the clock by 5, so times up to 299 ahead fall inside the 200
            // look-ahead within about 20 rounds.
            g_now += 5;
            MacCMDAttribute command;
            RegAttribute window;
            RxDataAttribute data;
            // Any nonzero result means a command was handed out: 1 if due, -1 if already passed.
            while (CSlistNode::PollingMacCMDLinkNode(200, &command) != 0)
            {
                ++commandsOut;
            }
            while (CSlistNode::PollingRxLinkNode(200, &window) == 1)
            {
                // Each window handed out may take the downlink with its MAC and counter, adding 1.
                downlinksOut += CSlistNode::PollingRxDataLinkNode(&window, &data);
            }
            downlinksOut += CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(1000);
        }
    });
    for (std::thread& producer : producers)
    {
        producer.join();
    }
    producing = false;
    scheduler.join();
    // Each command inserted was either taken or is still listed; downlinks can also leave through
    // the age sweep.
    EXPECT_EQ(commandsIn.load(), commandsOut + CSlistNode::CountMacCMDLinkNode());
    EXPECT_EQ(downlinksIn.load(), downlinksOut + CSlistNode::CountRxDataLinkNode());
    EXPECT_GT(windowsIn.load(), 0);
    // The scheduler ends only when no windows remain, unless the deadline struck first.
    EXPECT_EQ(0, CSlistNode::CountRxLinkNode());
    CSlistNode::ClearAllLinkNode();
    CSlistNode::SetClock(nullptr);
}

namespace {

// One blocking wait for work of a shared container: what is waited for,
// how work arrives, how a stop reaches the waiters, and how it is emptied.
struct SBlockingWait
{
    const char* name;
    std::function<bool(const std::function<bool()>& stopped)> wait; // true: work came
    std::function<void()> push;
    std::function<void()> wake;
    std::function<void()> empty;
};

// Builds one entry for each blocking wait the containers offer: the frame queues, the net send,
// receive and record waits, and the two node-list waits.
std::vector<SBlockingWait> BlockingWaits()
{
    using Queues = CNetQueues<int>;
    CAsynchronousSendQueue* frames = CAsynchronousSendQueue::GetInstance();
    Queues* net = Queues::GetInstance();
    auto frame = [] {
        // The frame is four zero bytes, and the queue takes it.
        char* bytes = new char[4]();
        return bytes;
    };
    auto emptyNet = [net] {
        NetDataType packet;
        // Pops from either queue until both are empty; the records are then taken into a vector
        // that is discarded.
        while (net->popQueueNetSendData(packet) == 0 || net->popQueueNetRecvData(packet) == 0)
        {
        }
        std::vector<int> records;
        net->getVectorzibInfos(records);
    };
    auto resetNodes = [] {
        CSlistNode::ClearAllLinkNode();
        // Clearing and then re-initialising leaves the lists present and empty for the next
        // insert.
        CSlistNode::InitLinkNode();
    };
    return {
        {"frame queues", [frames](const std::function<bool()>& s) {
             // This one wait covers both the outer and inner frame queues, so a push to the inner
             // one ends it.
             return frames->WaitForEntry(AsyncQueue::SendOuter, AsyncQueue::SendInner, s) == 0; },
         [frames, frame] { frames->ThreadHandlePushBackSendInner(frame(), 4); }, [frames] { frames->Wake(); },
         [frames] { frames->Clear(); }},
        {"net send queue", [net](const std::function<bool()>& s) { return net->waitQueueNetSendData(s) == 0; },
         [net] {
             NetDataType packet;
             packet.setData(1, 4);
             net->pushQueueNetSendData(packet);
         },
         [net] { net->wakeWaiters(); }, emptyNet},
        {"net receive queue", [net](const std::function<bool()>& s) { return net->waitQueueNetRecvData(s) == 0; },
         [net] {
             NetDataType packet;
             packet.setData(1, 4);
             net->pushQueueNetRecvData(packet);
         },
         [net] { net->wakeWaiters(); }, emptyNet},
        {"tag records", [net](const std::function<bool()>& s) { return net->waitVectorzibInfos(s) == 0; },
         [net] { net->pushVectorzibInfos(7); }, [net] { net->wakeWaiters(); }, emptyNet},
        {"timed nodes", [](const std::function<bool()>& s) { return CSlistNode::WaitForTimedNode(s); },
         [] {
             MacCMDAttribute command;
             command.m_payloadLen = 1;
             CSlistNode::InsertMacCMDLinkNode(&command);
         },
         [] { CSlistNode::Wake(); }, resetNodes},
        // Downlink data alone counts only for the wait on any node.
        {"any node", [](const std::function<bool()>& s) { return CSlistNode::WaitForAnyNode(s); },
         [] {
             RxDataAttribute data;
             data.m_payloadLen = 10;
             CSlistNode::InsertRxDataLinkNode(&data);
         },
         [] { CSlistNode::Wake(); }, resetNodes},
    };
}

} // namespace

// Threads that only wait for work block without a time bound: work ends the
// wait, and so does a stop given just before or while it waits (a lost
// wake-up would hang the join).
TEST(QueueThreads, BlockingWaitsEndOnWorkOrOnAStop)
{
    for (const SBlockingWait& c : BlockingWaits())
    {
        SCOPED_TRACE(c.name);
        // Each case starts empty, so the wait blocks until the push.
        c.empty();
        std::atomic<bool> stop{false};
        auto stopped = [&stop] { return stop.load(); };
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = c.wait(stopped) ? 1 : 0; });
        // The sleep lets the waiter block before the push arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.push();
        kyvtest::JoinWithin([&] {
            waiter.join();
            return 0;
        });
        // 1 shows that the push, not a stop, ended the wait.
        EXPECT_EQ(result.load(), 1);
        c.empty();

        // Across 100 rounds, stop may be set before the thread calls wait or while it is waiting;
        // either way the wait must return false.
        for (int round = 0; round < 100; ++round)
        {
            stop = false;
            result = -1;
            std::thread stopping([&] { result = c.wait(stopped) ? 1 : 0; });
            // Setting stop before wake means a waiter that rechecks stopped on waking sees true.
            stop = true;
            c.wake();
            kyvtest::JoinWithin([&] {
                stopping.join();
                return 0;
            });
            ASSERT_EQ(result.load(), 0) << "round " << round;
        }
    }
    // Leaves the node lists cleared after the last case.
    CSlistNode::ClearAllLinkNode();
}
