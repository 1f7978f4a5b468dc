/*
 * Tests NetDataType, a message with a code, a size and a byte buffer it owns, and the CNetQueues
 * singleton. That singleton holds a send queue and a receive queue of such messages, plus a store
 * of records of its template type. Message builds a message from a string, and Bytes reads its
 * buffer back as a string so tests can compare contents.
 */
#include "data_container/net_queues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TestRecord
{
    int m_id = 0;
    std::vector<int> m_beacons;
};
using TestQueues = CNetQueues<TestRecord>;

NetDataType Message(unsigned char code, const std::string& bytes)
{
    NetDataType message;
    // setData copies the bytes, as CopiesOwnTheirBytes shows, so the temporary string may go out
    // of scope.
    message.setData(code, static_cast<int>(bytes.size()), bytes.data());
    return message;
}

std::string Bytes(const NetDataType& message)
{
    return std::string(message.m_data, static_cast<size_t>(message.m_size));
}

} // namespace

TEST(NetDataType, CopiesOwnTheirBytes)
{
    NetDataType original = Message(1, "report");
    NetDataType copy(original);
    // Overwriting the original after copying shows that the copy has a buffer of its own.
    original.setData(2, 3, "new");
    EXPECT_EQ("report", Bytes(copy));
    EXPECT_EQ(1, copy.m_code);
    EXPECT_NE(original.m_data, copy.m_data);

    // Assigning over held bytes leaves only the new ones.
    copy = original;
    EXPECT_EQ("new", Bytes(copy));
    EXPECT_EQ(2, copy.m_code);
    // Self-assignment through a reference, which clang does not flag.
    const NetDataType& self = copy;
    copy = self;
    EXPECT_EQ("new", Bytes(copy));

    NetDataType moved(std::move(copy));
    EXPECT_EQ("new", Bytes(moved));
    // A moved-from message gives up its buffer, leaving a null pointer that its destructor has
    // nothing to free for.
    EXPECT_EQ(nullptr, copy.m_data);

    NetDataType empty;
    empty.deleteData();
    // A default message has code 255, size 0 and no buffer, and deleteData on it keeps that state.
    EXPECT_EQ(255, empty.m_code);
    EXPECT_EQ(0, empty.m_size);
    EXPECT_EQ(nullptr, empty.m_data);

    NetDataType zeros;
    // With no source pointer, setData allocates size bytes set to zero; a negative size leaves
    // size 0 and no buffer.
    zeros.setData(7, 4);
    EXPECT_EQ(std::string(4, '\0'), Bytes(zeros));
    zeros.setData(7, -1, "x");
    EXPECT_EQ(0, zeros.m_size);
    EXPECT_EQ(nullptr, zeros.m_data);
}

TEST(NetQueues, PacketQueuesHoldAtMostOneBeyondTheBound)
{
    TestQueues* queues = TestQueues::GetInstance();
    using PushFn = int (TestQueues::*)(const NetDataType&);
    using PopFn = int (TestQueues::*)(NetDataType&);
    const struct
    {
        const char* name;
        PushFn push;
        PopFn pop;
    } cases[] = {{"send", &TestQueues::pushQueueNetSendData, &TestQueues::popQueueNetSendData},
                 {"receive", &TestQueues::pushQueueNetRecvData, &TestQueues::popQueueNetRecvData}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The pushes of "0".."100" and then "101" make 102; the queue keeps 101 and loses the
        // first, "0", so pops run from "1" to "101".
        for (int i = 0; i <= 100; ++i)
        {
            (queues->*c.push)(Message(1, std::to_string(i)));
        }
        (queues->*c.push)(Message(1, "101"));
        NetDataType popped;
        std::vector<std::string> order;
        // A pop returns 0 while entries remain and -1 once the queue is empty, which ends the
        // loop.
        while ((queues->*c.pop)(popped) == 0)
        {
            order.push_back(Bytes(popped));
        }
        ASSERT_EQ(101u, order.size());
        EXPECT_EQ("1", order.front());
        EXPECT_EQ("101", order.back());
        // A pop from the empty queue leaves the argument as it was.
        EXPECT_EQ(-1, (queues->*c.pop)(popped));
        EXPECT_EQ("101", Bytes(popped));
    }
}

TEST(NetQueues, PoppedMessageOutlivesThePushedOne)
{
    TestQueues* queues = TestQueues::GetInstance();
    {
        NetDataType pushed = Message(3, "heartbeat");
        // The pushed message is destroyed at the end of this block, yet the popped one must still
        // hold the bytes.
        queues->pushQueueNetRecvData(pushed);
    }
    NetDataType popped;
    ASSERT_EQ(0, queues->popQueueNetRecvData(popped));
    EXPECT_EQ("heartbeat", Bytes(popped));
    EXPECT_EQ(3, popped.m_code);
}

TEST(NetQueues, TagRecordsDropTheFirstBeyond1000AndAreTakenAllAtOnce)
{
    TestQueues* queues = TestQueues::GetInstance();
    // Of 1002 records pushed, the first, id 0, is dropped, leaving ids 1..1001.
    for (int i = 0; i < 1002; ++i)
    {
        queues->pushVectorzibInfos(TestRecord{i, {i, i}});
    }
    EXPECT_EQ(1001, queues->getVectorzibInfosSize());
    std::list<TestRecord> taken = {TestRecord{-2, {}}, TestRecord{-1, {}}};
    // getVectorzibInfos appends every held record after what the list already has and empties the
    // store: 2 + 1001 = 1003.
    EXPECT_EQ(0, queues->getVectorzibInfos(taken));
    ASSERT_EQ(1003u, taken.size());
    EXPECT_EQ(-2, taken.front().m_id);
    EXPECT_EQ(1, std::next(taken.begin(), 2)->m_id);
    EXPECT_EQ((std::vector<int>{1001, 1001}), taken.back().m_beacons);
    EXPECT_EQ(0, queues->getVectorzibInfosSize());
}

TEST(NetQueues, ConsumersWaitForAnEntryWithATimeOut)
{
    TestQueues* queues = TestQueues::GetInstance();
    EXPECT_EQ(-1, queues->waitQueueNetSendData(10));
    EXPECT_EQ(-1, queues->waitVectorzibInfos(10));
    std::thread producer([queues] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queues->pushQueueNetSendData(Message(1, "up"));
        queues->pushVectorzibInfos(TestRecord{});
    });
    EXPECT_EQ(0, queues->waitQueueNetSendData(5000));
    EXPECT_EQ(0, queues->waitVectorzibInfos(5000));
    producer.join();
    EXPECT_EQ(-1, queues->waitQueueNetRecvData(10));
    // getMaxBufferNumbe reports 100, while the packet queues hold up to 101 entries.
    EXPECT_EQ(100, queues->getMaxBufferNumbe());
}
