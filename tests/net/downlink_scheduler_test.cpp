// The downlink scheduler: held MAC commands and downlink data leave for
// their module with their moment appended; passed MAC commands are reported.
#include "net/server_fixture.h"

#include "communication_2640/business/MacLinkNodeCenter.h"
#include "data_container/slist_node.h"
#include "net/net_protocol/net_protocol_control.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

using kyvsim::Bytes;

namespace {

constexpr uint64_t kNow = 1700000000000ull;
// Shared by Clock and the tests: SetUp resets it to kNow, and a test moves time by assigning it,
// as the passed-command test does with kNow + 2.
uint64_t g_clock = kNow;
uint64_t Clock() { return g_clock; }

// Builds a test frame: 0x67, the code, a length byte equal to the whole frame size, the carried
// bytes 0x30, 0x31 and so on, then a sum byte. Frame(0xA2, 0) gives 67 A2 04 0D, since 0x67 + 0xA2
// + 0x04 = 0x10D and only the low byte is kept.
Bytes Frame(uint8_t code, size_t carried)
{
    Bytes frame = {0x67, code, static_cast<uint8_t>(carried + 4)};
    for (size_t i = 0; i < carried; ++i)
    {
        frame.push_back(static_cast<uint8_t>(0x30 + i));
    }
    frame.push_back(static_cast<uint8_t>(std::accumulate(frame.begin(), frame.end(), 0u)));
    return frame;
}

// The frame expected from the scheduler: the sum byte is dropped, the length byte grows by the six
// moment bytes, and a new sum closes the frame. A 16-byte frame becomes 15 + 6 + 1 = 22 bytes with
// length byte 22.
Bytes WithTime(const Bytes& frame, uint64_t moment)
{
    Bytes out(frame.begin(), frame.end() - 1);
    out[2] = static_cast<uint8_t>(frame.size() + 6);
    // Six bytes, most significant first, so only the low 48 bits of the moment are carried.
    for (int shift = 40; shift >= 0; shift -= 8)
    {
        out.push_back(static_cast<uint8_t>(moment >> shift));
    }
    out.push_back(static_cast<uint8_t>(std::accumulate(out.begin(), out.end(), 0u)));
    return out;
}

// Each test starts from a reset node store and the fake clock; the helpers store records and drain
// what the scheduler put on the send queues.
class SchedulerTest : public kyvtest::ServerProtocolTest
{
protected:
    void SetUp() override
    {
        ServerProtocolTest::SetUp();
        NetProtocolControl::GetInstance()->setNetVersion();
        CSlistNode::InitLinkNode();
        g_clock = kNow;
        // The store reads g_clock through Clock. TearDown passes nullptr, and the thread test does
        // the same so that it can time against CSyncTimer.
        CSlistNode::SetClock(&Clock);
    }
    void TearDown() override
    {
        CSlistNode::SetClock(nullptr);
        CSlistNode::InitLinkNode();
    }

    // A failed insert ends only this helper, because ASSERT_EQ returns from the void function, but
    // the failure still marks the test.
    static void AddMac(uint64_t time, uint8_t module, const Bytes& frame)
    {
        MacCMDAttribute record;
        record.m_timeStamp = time;
        record.m_module = module;
        std::copy(frame.begin(), frame.end(), record.m_payload);
        record.m_payloadLen = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(CSlistNode::InsertMacCMDLinkNode(&record), 1);
    }

    // A receive window with a time, module and frame counter. Its MAC is the one AddData uses, so
    // data is paired with it by module and counter alone.
    static void AddWindow(uint64_t time, uint8_t module, uint32_t counter)
    {
        RegAttribute window;
        window.m_timeStamp = time;
        std::fill(window.m_mac, window.m_mac + 4, 0xA5);
        window.m_module = module;
        window.m_frameCounter = counter;
        ASSERT_EQ(CSlistNode::InsertRxLinkNode(&window), 1);
    }

    // Data carries no time of its own; it leaves with the moment of the window that takes it.
    static void AddData(uint8_t module, uint32_t counter, const Bytes& frame)
    {
        RxDataAttribute data;
        std::fill(data.m_mac, data.m_mac + 4, 0xA5);
        data.m_module = module;
        data.m_frameCounter = counter;
        std::copy(frame.begin(), frame.end(), data.m_payload);
        data.m_payloadLen = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(CSlistNode::InsertRxDataLinkNode(&data), 1);
    }

    // Drains the master queue or the through queue until the getter stops returning 0, deleting
    // each entry, and collects that side's frames from every entry. Module 0 records arrive on the
    // master queue and module 1 records on the through queue.
    static std::vector<Bytes> Queued(bool master)
    {
        std::vector<Bytes> frames;
        CControlParas* paras = nullptr;
        CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
        while ((master ? queue->GetFrontRecvKyvLora(paras) : queue->GetFrontRecvKyvLoraThrough(paras)) == 0)
        {
            std::unique_ptr<CControlParas> owned(paras);
            EXPECT_EQ(owned->m_type, 56);
            for (const CControlParas::Frame& frame : master ? owned->m_masterFrames : owned->m_slaveFrames)
            {
                frames.push_back(frame);
            }
        }
        return frames;
    }

    MacLinkNodeCenter m_scheduler;
};

} // namespace

TEST(SchedulerFrame, MomentInsertedBeforeANewSum)
{
    const Bytes frame = Frame(0xA2, 8);
    // Six distinct bytes, so a moment written in the wrong order or cut short would not match.
    const uint64_t moment = 0x0123456789ABull;
    const std::vector<unsigned char> out = MacLinkNodeCenter::WithMoment(frame.data(), frame.size(), moment);
    EXPECT_EQ(Bytes(out.begin(), out.end()), WithTime(frame, moment));
    EXPECT_EQ(out[2], frame.size() + 6);
    // A node's 83 bytes bound the frame with its time; no frame is shorter than 4.
    EXPECT_EQ(MacLinkNodeCenter::WithMoment(Frame(0xA1, 73).data(), 77, moment).size(), 83u);
    // 78 bytes would need 84 with the moment, one past the bound, so the result is empty rather
    // than cut.
    EXPECT_TRUE(MacLinkNodeCenter::WithMoment(Frame(0xA1, 74).data(), 78, moment).empty());
    EXPECT_TRUE(MacLinkNodeCenter::WithMoment(frame.data(), 3, moment).empty());
}

// The pause is the period in microseconds less the pass time given in milliseconds. 8 ms of a
// 10000 us period leaves 2000 us, while 9 ms, 12 ms and a clock that went back 5 ms all get 1000
// us.
TEST(SchedulerPause, PeriodLessThePass)
{
    const std::pair<int64_t, int64_t> cases[] = {{0, 10000}, {8, 2000}, {9, 1000}, {12, 1000}, {-5, 1000}};
    for (const auto& c : cases)
    {
        const uint64_t start = 100000;
        EXPECT_EQ(CWorkerThread::DriftPauseUs(MacLinkNodeCenter::kPeriodUs, start, start + c.first), c.second)
            << c.first;
    }
}

// A command 150 ms ahead is due within one pass. A module 1 command goes to the through queue
// only, and nothing is sent to the server.
TEST_F(SchedulerTest, DueMacCommandLeavesWithItsTime)
{
    const Bytes frame = Frame(0xA2, 12);
    AddMac(kNow + 150, 1, frame);
    m_scheduler.RunPass();
    EXPECT_EQ(Queued(false), std::vector<Bytes>{WithTime(frame, kNow + 150)});
    EXPECT_TRUE(Queued(true).empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SchedulerTest, PassedMacCommandIsReportedExpired)
{
    const Bytes frame = Frame(0xA2, 12); // command bytes 6 .. L-3 are frame bytes 9 .. n-2
    AddMac(kNow + 1, 0, frame);
    AddMac(kNow - 5000, 0, frame); // a period of 0 left it in the past
    // After two passes only the kNow + 1 record is left, so the passed one was taken and reported
    // rather than queued.
    m_scheduler.RunPass();
    m_scheduler.RunPass();
    kyvsim::Packet first = DecodeOnly();
    kyvsim::AsyncAck ack;
    std::string error;
    ASSERT_TRUE(kyvsim::DecodeAsyncAck(first, ack, error)) << error;
    EXPECT_EQ(first.code, 0x63);
    EXPECT_EQ(first.kind, 1);
    EXPECT_EQ(ack.status, 2);
    EXPECT_EQ(ack.commandBytes, Bytes(frame.begin() + 9, frame.end() - 1));
    // 1 ms ahead is neither due nor passed; once passed it is reported.
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 1);
    // Two ms later the kNow + 1 record has also passed. It is reported too, and the master queue
    // still gets nothing.
    g_clock = kNow + 2;
    m_scheduler.RunPass();
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(Queued(true).empty());
}

// Two records with the same time and module leave one per pass, a before b, in the order they were
// stored.
TEST_F(SchedulerTest, EqualTimesLeaveOnePerPassInStoreOrder)
{
    const Bytes a = Frame(0xA2, 10);
    const Bytes b = Frame(0xA2, 11);
    AddMac(kNow + 100, 0, a);
    AddMac(kNow + 100, 0, b);
    m_scheduler.RunPass();
    EXPECT_EQ(Queued(true), std::vector<Bytes>{WithTime(a, kNow + 100)});
    m_scheduler.RunPass();
    EXPECT_EQ(Queued(true), std::vector<Bytes>{WithTime(b, kNow + 100)});
}

TEST_F(SchedulerTest, WindowTakesOnlyDataOfItsModuleAndCounter)
{
    const Bytes data = Frame(0xA1, 16);
    AddData(1, 3, data);
    // The master's window and a window of another counter take nothing.
    AddWindow(kNow + 100, 0, 3);
    m_scheduler.RunPass();
    AddWindow(kNow + 100, 1, 4);
    m_scheduler.RunPass();
    EXPECT_TRUE(Queued(true).empty());
    EXPECT_TRUE(Queued(false).empty());
    // Both non-matching windows are used up, while the data stays stored for a later window.
    EXPECT_EQ(CSlistNode::CountRxLinkNode(), 0);
    // The slave's window of that counter does, with the window's moment.
    AddWindow(kNow + 120, 1, 3);
    m_scheduler.RunPass();
    EXPECT_EQ(Queued(false), std::vector<Bytes>{WithTime(data, kNow + 120)});
    EXPECT_EQ(CSlistNode::CountRxDataLinkNode(), 0);
}

TEST_F(SchedulerTest, ThreadHandsOnADueCommand)
{
    // Back to the real timer, so the thread's own timing decides when the command is due.
    CSlistNode::SetClock(nullptr);
    const uint64_t now = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
    const Bytes frame = Frame(0xA2, 10);
    AddMac(now + 300, 0, frame);
    // The thread is brought up by startThread then createThread and taken down by destroyThread.
    // WaitForEntry waits with a limit of 3000 rather than sleeping a fixed time.
    m_scheduler.startThread();
    ASSERT_EQ(m_scheduler.createThread(), 0);
    EXPECT_EQ(CAsynchronousSendQueue::GetInstance()->WaitForEntry(AsyncQueue::MasterCommands, 3000), 0);
    EXPECT_EQ(Queued(true), std::vector<Bytes>{WithTime(frame, now + 300)});

    // With nothing left to time the thread sleeps until an insert: a command
    // stored then still leaves with its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const uint64_t later = CSyncTimer::GetInstance()->GetCurrentTimeStamp() + 150;
    AddMac(later, 1, frame);
    EXPECT_EQ(CAsynchronousSendQueue::GetInstance()->WaitForEntry(AsyncQueue::SlaveCommands, 3000), 0);
    m_scheduler.destroyThread();
    // Read after destroyThread, so no further pass runs while the queue is drained.
    EXPECT_EQ(Queued(false), std::vector<Bytes>{WithTime(frame, later)});
}
