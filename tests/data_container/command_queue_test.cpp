/*
 * Tests the singleton CAsynchronousSendQueue: its four byte-frame queues, the socket queue, the
 * two command-record queues, the wrapping counters and the timed wait. Every test reaches the one
 * shared instance through GetInstance. The fixture therefore clears it before and after each test,
 * so entries left by one test cannot shift another's sizes or order. The Push and Take wrappers
 * give the four frame queues one call shape, so a single table-driven loop runs the same checks on
 * each. Frames carry a two-byte tag written by Buffer and read back by Tag, which shows which
 * entry came out first.
 */
#include "data_container/asynchronous_send_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Push = std::function<int(char*, int)>;
using Take = std::function<int(char*&)>;
// Every call returns the same instance, so the lambdas below and the fixture's m_queue all act on
// one shared state.
CAsynchronousSendQueue* Queue()
{
    return CAsynchronousSendQueue::GetInstance();
}
// Each wrapper forwards a heap buffer and its length to one frame queue's push; the tests never
// free what they push, so the queue takes the buffer.
const Push kPushSend = [](char* b, int n) { return Queue()->PushBackSend(b, n); };
const Push kPushThrough = [](char* b, int n) { return Queue()->PushBackSendThrough(b, n); };
const Push kPushOuter = [](char* b, int n) { return Queue()->ThreadHandlePushBackSendOuter(b, n); };
const Push kPushInner = [](char* b, int n) { return Queue()->ThreadHandlePushBackSendInner(b, n); };
// A take hands back the front buffer through the reference and returns its length, or -1 when the
// queue is empty, as the tests below check.
const Take kTakeSend = [](char*& b) { return Queue()->GetFrontSend(b); };
const Take kTakeThrough = [](char*& b) { return Queue()->GetFrontSendThrough(b); };
const Take kTakeOuter = [](char*& b) { return Queue()->ThreadHandleGetFrontSendOuter(b); };
const Take kTakeInner = [](char*& b) { return Queue()->ThreadHandleGetFrontSendInner(b); };

// Writes the tag big-endian into two bytes, so tags 0..65535 round-trip through Tag; for example,
// 257 becomes {1, 1}. The caller passes the buffer on to a queue.
char* Buffer(int tag)
{
    char* buffer = new char[2];
    buffer[0] = static_cast<char>(tag >> 8);
    buffer[1] = static_cast<char>(tag);
    return buffer;
}

int Tag(const char* buffer)
{
    // Casting each byte to unsigned char before shifting keeps a byte such as 0x80 from
    // sign-extending into a negative tag.
    return (static_cast<unsigned char>(buffer[0]) << 8) | static_cast<unsigned char>(buffer[1]);
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // Restarting the search at at + 1 also counts overlapping matches; a text without the pattern
    // gives npos at once and a count of 0.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++count;
    }
    return count;
}

class CommandQueues : public ::testing::Test
{
protected:
    // Clearing in both SetUp and TearDown keeps the singleton empty at the start of each test,
    // even when an earlier test stopped midway.
    void SetUp() override { m_queue->Clear(); }
    void TearDown() override { m_queue->Clear(); }
    CAsynchronousSendQueue* m_queue = CAsynchronousSendQueue::GetInstance();
};

} // namespace

// Each byte-frame queue: a push onto 100 entries drops nothing, a push onto
// 101 drops (and frees) the oldest with one line; 101 stay.
TEST_F(CommandQueues, FrameQueuesDropTheirOldestBeyondTheBound)
{
    const struct
    {
        const char* name;
        AsyncQueue queue;
        Push push;
        Take take;
        const char* dropLine;
    } cases[] = {
        {"send", AsyncQueue::Send, kPushSend, kTakeSend, "PushBackSend remove outoff buffer datas: 0000"},
        {"through", AsyncQueue::SendThrough, kPushThrough, kTakeThrough,
         "Through PushBackSend remove outoff buffer datas: 0000"},
        {"outer", AsyncQueue::SendOuter, kPushOuter, kTakeOuter,
         "Thread Handle Push Back Send Outer remove outoff buffer datas: 0000\tsize = 101"},
        {"inner", AsyncQueue::SendInner, kPushInner, kTakeInner,
         "Thread Handle Push Back Send Inner remove outoff buffer datas: 0000\tsize = 101"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // These 100 pushes and the one below bring the queue to 101 with no drop line, so the
        // bound only bites at the 102nd push.
        for (int i = 0; i < 100; ++i)
        {
            c.push(Buffer(i), 2);
        }
        // The drop lines are written to stdout, so gtest's capture is how the test sees them.
        testing::internal::CaptureStdout();
        c.push(Buffer(100), 2);
        EXPECT_EQ(0u, Count(testing::internal::GetCapturedStdout(), "remove outoff"));
        EXPECT_EQ(101u, m_queue->Size(c.queue));

        testing::internal::CaptureStdout();
        // The 102nd push still returns 0 and the size stays 101, because the oldest entry, tag 0,
        // is removed; hence the drop line ends with its bytes "0000", and the outer and inner
        // lines also report size 101.
        EXPECT_EQ(0, c.push(Buffer(101), 2));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(1u, Count(output, "remove outoff"));
        EXPECT_EQ(1u, Count(output, c.dropLine)) << output;
        EXPECT_EQ(101u, m_queue->Size(c.queue));

        char* buffer = nullptr;
        // Tag 0 was dropped, so the front is now tag 1, the second one pushed; the taker owns the
        // buffer and frees it with delete[].
        ASSERT_EQ(2, c.take(buffer));
        EXPECT_EQ(1, Tag(buffer));
        delete[] buffer;
        // Clearing here makes the next case start from empty queues.
        m_queue->Clear();
    }
}

TEST_F(CommandQueues, TakesFromEmptyQueuesLeaveTheOutParametersAlone)
{
    // The out-parameter starts pointing at a local marker, so the test can see that a failed take
    // leaves it untouched.
    char marker = 0;
    char* buffer = &marker;
    for (const Take& take : {kTakeSend, kTakeThrough, kTakeOuter, kTakeInner})
    {
        EXPECT_EQ(-1, take(buffer));
        EXPECT_EQ(&marker, buffer);
    }
    char key = 42;
    // The socket queue and the two command queues keep the same rule: -1 on empty, with the
    // buffer, key and record pointer left as they were.
    EXPECT_EQ(-1, m_queue->GetSocketDatasQueue(buffer, &key));
    EXPECT_EQ(&marker, buffer);
    EXPECT_EQ(42, key);
    CControlParas sentinel;
    CControlParas* paras = &sentinel;
    EXPECT_EQ(-1, m_queue->GetFrontRecvKyvLora(paras));
    EXPECT_EQ(-1, m_queue->GetFrontRecvKyvLoraThrough(paras));
    EXPECT_EQ(&sentinel, paras);
}

TEST_F(CommandQueues, SocketFrameLengthComesFromItsHeader)
{
    const struct
    {
        uint32_t field;
        int length;
    } cases[] = {{0, 9}, {1015, 1024}, {1016, 1024}, {0xFFFFFFFFu, 1024}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        // Bytes 3..6 hold a big-endian 32-bit field that the loop writes. The cases show the
        // returned length is that field plus 9, capped at 1024: 0 gives 9, 1015 gives 1024, and
        // 1016 or 0xFFFFFFFF also give 1024.
        char* packet = new char[9]{0x19, 0x18, 2, 0, 0, 0, 0, 0x49, 0x28};
        for (int i = 0; i < 4; ++i)
        {
            // With i = 0 the shift is 24, so packet[3] gets the top byte and the field is stored
            // most significant byte first.
            packet[3 + i] = static_cast<char>(c.field >> (24 - 8 * i));
        }
        // The second argument comes back as the key, and the very pointer pushed comes back as
        // taken, which is why the test frees it after the take.
        m_queue->PushSocketDatasQueue(packet, 3);
        char* taken = nullptr;
        char key = 0;
        EXPECT_EQ(c.length, m_queue->GetSocketDatasQueue(taken, &key));
        EXPECT_EQ(packet, taken);
        EXPECT_EQ(3, key);
        delete[] taken;
    }
}

// A command queue keeps its records in order up to its bound; each push onto
// a full one drops the oldest with one WARN line and hands it to the drop
// handler, out of the queue's lock (a handler that pushes would deadlock
// otherwise); without a handler the record is freed.
TEST_F(CommandQueues, CommandQueuesKeepTheirOrderUpToTheBoundThenDropTheOldest)
{
    struct Case
    {
        const char* name;
        bool slave;
        bool handler;
    };
    // The cases cover both command queues, plus the path with no handler, where dropped records
    // are freed and dropped must stay empty.
    const Case cases[] = {{"master", false, true}, {"slave", true, true}, {"master without a handler", false, false}};
    constexpr int kPushed = 1000;
    // Pushing 1000 records onto a queue bounded at kCommandBound drops the first 1000 - bound of
    // them, in push order.
    const int bound = static_cast<int>(CAsynchronousSendQueue::kCommandBound);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_queue->Clear();
        std::vector<int> dropped;
        if (c.handler)
        {
            // The handler gets the record through a unique_ptr, so it is freed when the lambda
            // returns; the Size call inside it would block if the queue still held its lock.
            m_queue->SetCommandDropHandler([&](bool slave, std::unique_ptr<CControlParas> paras) {
                EXPECT_EQ(c.slave, slave);
                dropped.push_back(paras->m_type);
                // The queue's lock is free again.
                EXPECT_GE(m_queue->Size(c.slave ? AsyncQueue::SlaveCommands : AsyncQueue::MasterCommands), 1u);
            });
        }
        else
        {
            m_queue->SetCommandDropHandler(nullptr);
        }
        testing::internal::CaptureStdout();
        for (int i = 0; i < kPushed; ++i)
        {
            auto* paras = new CControlParas();
            paras->m_type = i;
            const unsigned char frame[3] = {0xAA, static_cast<unsigned char>(i), 0x55};
            // Each record carries one three-byte frame whose middle byte is the low byte of i; the
            // check at the end reads it back.
            c.slave ? paras->AddSlaveFrame(frame, 3) : paras->AddMasterFrame(frame, 3);
            c.slave ? m_queue->PushBackRecvKyvLoraThrough(paras) : m_queue->PushBackRecvKyvLora(paras);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string line = std::string("<WARN>\t<Configurator>\t") +
                                 (c.slave ? "PushBackRecvKyvLoraThrough" : "PushBackRecvKyvLora") +
                                 " remove outoff buffer record of kind ";
        EXPECT_EQ(static_cast<size_t>(kPushed - bound), Count(out, line));
        // The first drop is record 0 with its one frame, and the size reported with it is 500.
        EXPECT_NE(out.find(line + "0 (1 frames)\tsize = 500\n"), std::string::npos);
        std::vector<int> oldest;
        // The c.handler condition leaves oldest empty in the no-handler case, matching a dropped
        // vector that nothing filled.
        for (int i = 0; c.handler && i < kPushed - bound; ++i)
        {
            oldest.push_back(i);
        }
        EXPECT_EQ(oldest, dropped);
        EXPECT_EQ(static_cast<size_t>(bound),
                  m_queue->Size(c.slave ? AsyncQueue::SlaveCommands : AsyncQueue::MasterCommands));
        // The survivors are the last bound records pushed, taken in push order; each taken record
        // belongs to the test and is deleted here.
        for (int i = kPushed - bound; i < kPushed; ++i)
        {
            CControlParas* paras = nullptr;
            ASSERT_EQ(0, c.slave ? m_queue->GetFrontRecvKyvLoraThrough(paras) : m_queue->GetFrontRecvKyvLora(paras));
            ASSERT_EQ(i, paras->m_type);
            const auto& frames = c.slave ? paras->m_slaveFrames : paras->m_masterFrames;
            ASSERT_EQ(1u, frames.size());
            // frames[0][1] is the middle byte set to i at push time, so a match shows the frame
            // stayed with its own record.
            EXPECT_EQ(static_cast<unsigned char>(i), frames[0][1]);
            delete paras;
        }
    }
    m_queue->SetCommandDropHandler(nullptr);
    // A null record is carried like any other.
    m_queue->PushBackRecvKyvLoraThrough(nullptr);
    CControlParas sentinel;
    CControlParas* paras = &sentinel;
    // Taking the null record returns 0 and writes nullptr through the reference, unlike the empty
    // case, which returns -1 and writes nothing.
    EXPECT_EQ(0, m_queue->GetFrontRecvKyvLoraThrough(paras));
    EXPECT_EQ(nullptr, paras);
}

TEST_F(CommandQueues, CountersWrapAfter255)
{
    // The loop steps the counter from whatever value it holds to 254; the next two increments then
    // show 255 and the wrap to 0.
    while (m_queue->GetCounter() != 254)
    {
        m_queue->PlusCounter();
    }
    m_queue->PlusCounter();
    EXPECT_EQ(255, m_queue->GetCounter());
    m_queue->PlusCounter();
    EXPECT_EQ(0, m_queue->GetCounter());
    // The through counter moves on its own: the wrap of the other counter does not touch it.
    m_queue->PlusCounterThrough();
    EXPECT_EQ(1, m_queue->GetCounterThrough());
}

TEST_F(CommandQueues, WaitForEntryWakesOnAPushAndTimesOut)
{
    // With nothing queued, the wait returns -1 once its time limit runs out.
    EXPECT_EQ(-1, m_queue->WaitForEntry(AsyncQueue::SlaveCommands, 20));
    // The producer pushes after 30 ms, so the wait below has to be ended by the push, well before
    // its 5000 limit.
    std::thread producer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m_queue->PushBackRecvKyvLoraThrough(new CControlParas());
    });
    EXPECT_EQ(0, m_queue->WaitForEntry(AsyncQueue::SlaveCommands, 5000));
    producer.join();
    // An entry of another queue does not satisfy the wait.
    EXPECT_EQ(-1, m_queue->WaitForEntry(AsyncQueue::MasterCommands, 10));
}
