/*
 * Tests CSlistNode's static lists of receive windows, downlink data and MAC commands, which are
 * ordered or matched by timestamp against a clock the tests replace. The fixture installs
 * FixedClock, which returns g_now, so polls see a now of 1000 unless a test moves g_now. It also
 * calls InitLinkNode before each test, and calls ClearAllLinkNode and sets a null clock after it.
 * Window, Command and Downlink fill the three attribute types with a timestamp, a four-byte MAC
 * made of one repeated byte, a module, a frame counter and a payload. Polls take a look-ahead in
 * clock units.
 */
#include "data_container/slist_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Tests move time by writing g_now directly.
uint64_t g_now = 1000;
uint64_t FixedClock()
{
    return g_now;
}

RegAttribute Window(uint64_t timeStamp, unsigned char id = 1, uint8_t module = 0, uint32_t frameCounter = 0)
{
    RegAttribute window;
    window.m_timeStamp = timeStamp;
    memset(window.m_mac, id, 4);
    window.m_module = module;
    window.m_frameCounter = frameCounter;
    return window;
}

MacCMDAttribute Command(uint64_t timeStamp, unsigned char tag)
{
    MacCMDAttribute command;
    command.m_timeStamp = timeStamp;
    command.m_payload[0] = tag;
    command.m_payloadLen = 1;
    return command;
}

RxDataAttribute Downlink(unsigned char id, uint8_t module, uint32_t frameCounter, uint64_t queuedAt,
                         uint32_t length = 3)
{
    RxDataAttribute data;
    memset(data.m_mac, id, 4);
    data.m_module = module;
    data.m_frameCounter = frameCounter;
    data.m_timeStamp = queuedAt;
    data.m_payloadLen = length;
    // The whole payload array is filled, so bytes past m_payloadLen are 0x5A as well.
    memset(data.m_payload, 0x5A, CSlistNode::kPayloadSize);
    return data;
}

class NodeLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = 1000;
        CSlistNode::SetClock(&FixedClock);
        // Each test starts with the lists set up here; as
        // OversizedPayloadsAndMissingListsAreRefused shows, inserts and polls fail after
        // ClearAllLinkNode until this is called again.
        CSlistNode::InitLinkNode();
    }
    void TearDown() override
    {
        CSlistNode::ClearAllLinkNode();
        CSlistNode::SetClock(nullptr);
    }
};

} // namespace

// Each list takes its 501st node and refuses the 502nd with a WARN line.
TEST_F(NodeLists, InsertsBeyond501AreRefused)
{
    const struct
    {
        const char* name;
        std::function<int()> insert;
        std::function<int()> count;
    } cases[] = {
        {"rx", [] { auto w = Window(5000); return CSlistNode::InsertRxLinkNode(&w); }, &CSlistNode::CountRxLinkNode},
        {"rx data", [] { auto d = Downlink(1, 0, 0, 0); return CSlistNode::InsertRxDataLinkNode(&d); },
         &CSlistNode::CountRxDataLinkNode},
        {"mac", [] { auto c = Command(5000, 1); return CSlistNode::InsertMacCMDLinkNode(&c); },
         &CSlistNode::CountMacCMDLinkNode},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Capture starts before the fill, so WARN lines from any insert end up in output.
        testing::internal::CaptureStdout();
        for (int i = 0; i < 500; ++i)
        {
            c.insert();
        }
        ASSERT_EQ(500, c.count());
        // The 501st insert still returns 1; the 502nd returns 0, the count stays 501 and the WARN
        // line reports that length.
        EXPECT_EQ(1, c.insert());
        EXPECT_EQ(501, c.count());
        EXPECT_EQ(0, c.insert());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, output.find("Failed!, NodeLen > 500 = 501"));
        EXPECT_EQ(501, c.count());
    }
}

TEST_F(NodeLists, OversizedPayloadsAndMissingListsAreRefused)
{
    // Length 84 is refused for both types while 83 is accepted, so 83 is the longest payload these
    // inserts take.
    RxDataAttribute data = Downlink(1, 0, 0, 0, 84);
    MacCMDAttribute command = Command(1100, 1);
    command.m_payloadLen = 84;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, CSlistNode::InsertRxDataLinkNode(&data));
    EXPECT_EQ(0, CSlistNode::InsertMacCMDLinkNode(&command));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("<WARN>\t<CSlist Node>"));
    data.m_payloadLen = 83;
    EXPECT_EQ(1, CSlistNode::InsertRxDataLinkNode(&data));

    // Once the lists are cleared, inserts and polls return 0 and counts are 0.
    CSlistNode::ClearAllLinkNode();
    RegAttribute window = Window(1100);
    EXPECT_EQ(0, CSlistNode::InsertRxLinkNode(&window));
    EXPECT_EQ(0, CSlistNode::PollingRxLinkNode(200, &window));
    EXPECT_EQ(0, CSlistNode::CountRxDataLinkNode());
}

TEST_F(NodeLists, MacCommandsKeepTimeOrderWithEqualTimesInInsertOrder)
{
    // The inserts come out of order and two share time 20; the result "bcda" shows ascending time,
    // with c before d, so equal times keep insert order.
    const std::pair<uint64_t, unsigned char> inserts[] = {{30, 'a'}, {10, 'b'}, {20, 'c'}, {20, 'd'}};
    for (const auto& insert : inserts)
    {
        MacCMDAttribute command = Command(insert.first, insert.second);
        ASSERT_EQ(1, CSlistNode::InsertMacCMDLinkNode(&command));
    }
    // All have passed: each poll hands out the first in order.
    std::string order;
    MacCMDAttribute out;
    // -1 means a command whose time has already passed was handed out; see the cases in
    // MacCommandPollHandsOutDueAndPassedCommands.
    while (CSlistNode::PollingMacCMDLinkNode(200, &out) == -1)
    {
        order += static_cast<char>(out.m_payload[0]);
    }
    EXPECT_EQ("bcda", order);
}

TEST_F(NodeLists, ReceiveWindowPollTakesWindowsOpeningInTheLookAhead)
{
    const struct
    {
        uint64_t window;
        int result;
        int left;
    } cases[] = {{1002, 0, 0}, {1003, 1, 0}, {1200, 1, 0}, {1201, 0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.window);
        CSlistNode::DeleteRxAllNode();
        RegAttribute window = Window(c.window, 7, 1, 5);
        CSlistNode::InsertRxLinkNode(&window);
        RegAttribute out;
        EXPECT_EQ(c.result, CSlistNode::PollingRxLinkNode(200, &out));
        EXPECT_EQ(c.left, CSlistNode::CountRxLinkNode());
        if (c.result == 1)
        {
            EXPECT_EQ(c.window, out.m_timeStamp);
            EXPECT_EQ(5u, out.m_frameCounter);
            EXPECT_EQ(1, out.m_module);
            EXPECT_EQ(0, memcmp(window.m_mac, out.m_mac, 4));
        }
    }
}

TEST_F(NodeLists, OpenWindowsGoOneAPollNewestFirst)
{
    RegAttribute older = Window(990, 1);
    RegAttribute newer = Window(1001, 2);
    RegAttribute later = Window(1100, 3);
    CSlistNode::InsertRxLinkNode(&later);
    CSlistNode::InsertRxLinkNode(&older);
    CSlistNode::InsertRxLinkNode(&newer);
    RegAttribute out;
    // Windows already open or opening within 2 are removed one per poll, returning 0 and handing
    // out nothing; the first poll takes newer at 1001.
    EXPECT_EQ(0, CSlistNode::PollingRxLinkNode(200, &out));
    EXPECT_EQ(2, CSlistNode::CountRxLinkNode());
    // The newer one went first; the window behind the older one waits its turn.
    EXPECT_EQ(0, CSlistNode::DeleteRxLinkNode(&newer));
    EXPECT_EQ(0, CSlistNode::PollingRxLinkNode(200, &out));
    EXPECT_EQ(1, CSlistNode::CountRxLinkNode());
    // Only the window at 1100 is left, and it is inside the look-ahead, so it is handed out.
    EXPECT_EQ(1, CSlistNode::PollingRxLinkNode(200, &out));
    EXPECT_EQ(1100u, out.m_timeStamp);
}

TEST_F(NodeLists, MacCommandPollHandsOutDueAndPassedCommands)
{
    const struct
    {
        uint64_t at;
        int result;
    } cases[] = {{1000, -1}, {999, -1}, {1002, 1}, {1200, 1}, {1001, 0}, {1201, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.at);
        CSlistNode::DeleteMacCMDAllNode();
        MacCMDAttribute command = Command(c.at, 9);
        CSlistNode::InsertMacCMDLinkNode(&command);
        MacCMDAttribute out;
        EXPECT_EQ(c.result, CSlistNode::PollingMacCMDLinkNode(200, &out));
        EXPECT_EQ(c.result == 0 ? 1 : 0, CSlistNode::CountMacCMDLinkNode());
    }
    // A command due in under 2 ms is stepped over, not blocking the next.
    CSlistNode::DeleteMacCMDAllNode();
    MacCMDAttribute soon = Command(1001, 1);
    MacCMDAttribute due = Command(1050, 2);
    CSlistNode::InsertMacCMDLinkNode(&soon);
    CSlistNode::InsertMacCMDLinkNode(&due);
    MacCMDAttribute out;
    // The command at 1001 stays in the list, while the one at 1050, tag 2, is handed out.
    EXPECT_EQ(1, CSlistNode::PollingMacCMDLinkNode(200, &out));
    EXPECT_EQ(2, out.m_payload[0]);
}

TEST_F(NodeLists, DownlinksMatchTheirWindowAndExpire)
{
    RxDataAttribute otherModule = Downlink(4, 1, 7, 5000);
    RxDataAttribute otherCounter = Downlink(4, 0, 8, 5000);
    RxDataAttribute match = Downlink(4, 0, 7, 5000, 5);
    match.m_payload[0] = 0x11;
    // All three share MAC byte 4; only match agrees with the window in both module and frame
    // counter.
    for (RxDataAttribute* data : {&match, &otherModule, &otherCounter})
    {
        CSlistNode::InsertRxDataLinkNode(data);
    }
    RegAttribute window = Window(1100, 4, 0, 7);
    RxDataAttribute out;
    // The match is handed out once and removed, so a second poll with the same window finds
    // nothing, and the other two remain.
    ASSERT_EQ(1, CSlistNode::PollingRxDataLinkNode(&window, &out));
    EXPECT_EQ(5u, out.m_payloadLen);
    EXPECT_EQ(0x11, out.m_payload[0]);
    EXPECT_EQ(0, CSlistNode::PollingRxDataLinkNode(&window, &out));
    EXPECT_EQ(2, CSlistNode::CountRxDataLinkNode());

    // The downlinks were queued at 5000; with an age limit of 3000, time 7999 removes none, and
    // 8000 removes one per call, so two calls clear both and a third returns 0.
    g_now = 7999;
    EXPECT_EQ(0, CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(3000));
    g_now = 8000;
    EXPECT_EQ(1, CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(3000));
    EXPECT_EQ(1, CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(3000));
    EXPECT_EQ(0, CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(3000));
}

TEST_F(NodeLists, DeleteFindsMacCommandsByPayloadPrefix)
{
    MacCMDAttribute command = Command(1100, 0x21);
    command.m_payload[1] = 0x22;
    command.m_payloadLen = 2;
    CSlistNode::InsertMacCMDLinkNode(&command);
    // The probe's one-byte payload equals the stored command's first byte; with another module the
    // delete fails, so the module is part of the match too.
    MacCMDAttribute probe = Command(0, 0x21);
    probe.m_module = 1;
    EXPECT_EQ(0, CSlistNode::DeleteMacCMDLinkNode(&probe));
    probe.m_module = 0;
    EXPECT_EQ(1, CSlistNode::DeleteMacCMDLinkNode(&probe));
    EXPECT_EQ(0, CSlistNode::CountMacCMDLinkNode());
}
