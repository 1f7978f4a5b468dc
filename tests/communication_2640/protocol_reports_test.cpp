// Terminal report polls of the 15.43 engine against the simulated modules.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "data_container/queue.h"
#include "data_container/slist_node.h"
#include "module/tag_reports.h"
#include "protocol_fixture.h"
#include "util/sync_timer.h"

#include <vector>

namespace kyvtest {
namespace {

// A whole 88 70 frame: head, control byte, body, then the sum; byte 4 is
// the count of bytes after it unless `lengthByte` is given.
Bytes ReportFrame(uint8_t waiting, uint8_t type, uint8_t control, Bytes body, int lengthByte = -1)
{
    Bytes frame{0x88, 0x70, waiting, type, 0x00, control};
    frame.insert(frame.end(), body.begin(), body.end());
    // Byte 4 is filled only after the body is in, so it can count it. With a 20-byte 4.1 body the
    // frame is 26 bytes here, giving 22, which is the number of bytes after byte 4 once the sum is
    // added. A `lengthByte` of 0 or more replaces this, which lets a test give a length that
    // disagrees with the frame.
    frame[4] = static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(frame.size()) - 4);
    // The sum is the wrapping 8-bit total of every byte before it, head and length included, so
    // changing any earlier byte needs a matching change to the sum to keep the frame valid.
    uint8_t sum = 0;
    for (uint8_t b : frame)
    {
        sum = static_cast<uint8_t>(sum + b);
    }
    frame.push_back(sum);
    return frame;
}

constexpr uint8_t k41Control = 0xF8; // class 3, sub-class 7, kind 0

// A 4.1 body: address at frame bytes 14..17, counter in byte 9, module time
// at the end.
Bytes Body41(uint64_t moduleTime)
{
    // Each body byte is 0x10 plus its index, so copied ranges can be checked by position. The
    // address at frame bytes 14..17 reads 0x18..0x1B, and frame byte 9 is 0x13.
    Bytes body(20, 0x00);
    for (size_t i = 0; i < body.size(); ++i)
    {
        body[i] = static_cast<uint8_t>(0x10 + i);
    }
    for (int i = 0; i < 6; ++i)
    {
        // Writes the low 48 bits of the time most significant first into the last six body bytes.
        // For example, 0x0123456789AB becomes 01 23 45 67 89 AB.
        body[body.size() - 6 + static_cast<size_t>(i)] = static_cast<uint8_t>(moduleTime >> (8 * (5 - i)));
    }
    return body;
}

class ProtocolReportsTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        Store()->SetApSendProtocolVersion(19);
        Store()->ConfirmApSendProtocolVersion();
        // The receive-window list and the record queue are global, so they are emptied before each
        // test. Counts of windows and records then reflect only that test's polls.
        CSlistNode::InitLinkNode();
        CSlistNode::DeleteRxAllNode();
        std::vector<CZibInfo> drained;
        // Reading the queue into a throwaway vector is how the queue is emptied here; the result
        // is never used.
        CQueue::GetInstance()->getVectorzibInfos(drained);
    }

    static std::vector<CZibInfo> Queued()
    {
        // Each call takes the records out, so a later call sees only records queued after it; the
        // final check of the reboot-free polling test relies on this.
        std::vector<CZibInfo> records;
        CQueue::GetInstance()->getVectorzibInfos(records);
        return records;
    }
};

TEST_F(ProtocolReportsTest, ServedFourOneReportIsQueuedWithItsBytesClockAndWindow)
{
    const uint64_t moduleTime = 0x0123456789AB;
    const Bytes frame = ReportFrame(2, 0x07, k41Control, Body41(moduleTime));
    Override(*m_master, {0x66, 0x75}, frame);
    Protocol2640_15_43 engine;

    // The waiting byte is 2, so the job reports that more is waiting. Frames with a waiting byte
    // of 0 give -1 in the other tests.
    EXPECT_EQ(engine.read2640Data(JOB_TERMINAL_REPORTS, kDeviceMaster), 0); // two more waiting

    const std::vector<CZibInfo> records = Queued();
    ASSERT_EQ(records.size(), 1u);
    const CZibInfo& r = records[0];
    const int length = frame[4];
    // Modules that append their time (version byte 3 set) keep it from the server.
    EXPECT_EQ(r.m_masterReport[0], engine.SoftwareVersion()[3] != 0 ? length - 6 : length);
    EXPECT_EQ(r.m_masterReport[1], 0x07);
    // The area holds the length byte, then the type, then `length` bytes copied from the control
    // byte (frame byte 5) onward.
    EXPECT_EQ(Bytes(r.m_masterReport + 2, r.m_masterReport + 2 + length), Bytes(frame.begin() + 5, frame.begin() + 5 + length));
    EXPECT_EQ(r.m_slaveReport[0], 0);
    EXPECT_EQ(engine.MasterErrorCount(), 0);

    // The module time also sets the synchronised clock; 5000 ms allows for the time the test
    // itself takes.
    const uint64_t now = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
    EXPECT_GE(now, moduleTime);
    EXPECT_LT(now, moduleTime + 5000);

    ASSERT_EQ(CSlistNode::CountRxLinkNode(), 1);
    RegAttribute window;
    // The stored delay is in seconds, and polling 100 ms past it lets the window come due.
    const uint64_t delayMs = static_cast<uint64_t>(Store()->GetKyvLoraRxDelay(0)) * 1000;
    ASSERT_EQ(CSlistNode::PollingRxLinkNode(static_cast<int>(delayMs) + 100, &window), 1);
    // The window opens the receive delay plus 3 ms after the module's time.
    EXPECT_EQ(window.m_timeStamp, moduleTime + delayMs + 3);
    EXPECT_EQ(Bytes(window.m_mac, window.m_mac + 4), Bytes(frame.begin() + 14, frame.begin() + 18));
    // Only the low three bits of frame byte 9 form the counter: 0x13 & 7 gives 3.
    EXPECT_EQ(window.m_frameCounter, frame[9] & 7u);
    EXPECT_EQ(window.m_module, 0);
}

struct SBadFrame
{
    const char* name;
    Bytes frame;
};

TEST_F(ProtocolReportsTest, MalformedFramesAreRejectedCountedAndNothingQueued)
{
    Bytes badSum = ReportFrame(1, 0x07, k41Control, Body41(1000));
    // Flipping every bit of the sum leaves the rest of the frame as it was, so only the sum check
    // can fail.
    badSum.back() ^= 0xFF;
    const std::vector<SBadFrame> cases = {
        {"4.1 frame shorter than its address and trailer", ReportFrame(1, 0x07, k41Control, Bytes(8, 0x01))},
        {"length byte beyond the frame", ReportFrame(1, 0x07, 0x00, Bytes(10, 0x01), 0x40)},
        {"negative length byte", ReportFrame(1, 0x07, 0x00, Bytes(10, 0x01), 0x90)},
        {"report larger than the raw area", ReportFrame(1, 0x07, 0x00, Bytes(100, 0x01))},
        {"GPS length byte beyond the frame", ReportFrame(1, 0x07, 0xFB, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x60})},
        {"bad sum", badSum},
        {"wrong header", [] { Bytes f = ReportFrame(1, 0x07, 0x00, Bytes(10, 0x01)); f[1] = 0x50; f.back() = static_cast<uint8_t>(f.back() - 0x20); return f; }()},
    };
    for (const SBadFrame& c : cases)
    {
        SCOPED_TRACE(c.name);
        Protocol2640_15_43 engine;
        std::vector<CZibInfo> records;
        int pending = 0;
        // Each case goes straight to the unpacker with module 0 and must return -1.
        EXPECT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(c.frame.data()), static_cast<int>(c.frame.size()),
                                                      records, pending, 0),
                  -1);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(pending, 1); // byte 2 is taken before the checks
    }
    // Through a poll: rejected, counted, nothing queued, no window.
    Override(*m_master, {0x66, 0x75}, cases.front().frame);
    Protocol2640_15_43 engine;
    // The poll's result stays 0 even though the frame is rejected; the failure shows only in the
    // error count.
    EXPECT_EQ(engine.getMasterTerminalDataReports(), 0);
    EXPECT_EQ(engine.MasterErrorCount(), 1);
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(CSlistNode::CountRxLinkNode(), 0);
}

// Old-form and GPS frames read nothing past their length byte but the
// fields they only log: from 7 bytes on they are records.
TEST_F(ProtocolReportsTest, ShortOldAndGpsFramesAreRecords)
{
    OpenSlave();
    struct SCase
    {
        const char* name;
        bool slave;
        Bytes frame;
        Bytes area; // length byte, type, copied bytes
    };
    // Old-form frames copy `length` bytes from the control byte, so the trailing sum is included:
    // in the 7-byte frame the length is 2 and the copy is 00 then sum 01. GPS frames (control
    // 0xFB) take the area length from the byte before the sum, so a body ending in 0x02 copies FB
    // 01, and one ending in 0x01 copies only FB.
    const std::vector<SCase> cases = {
        {"7-byte old frame", false, ReportFrame(0, 0x07, 0x00, {}), {2, 0x07, 0x00, 0x01}},
        {"10-byte old frame", true, ReportFrame(0, 0x05, 0x00, {0x0A, 0x0B, 0x0C}), {5, 0x05, 0x00, 0x0A, 0x0B, 0x0C, 0x23}},
        {"9-byte GPS frame", false, ReportFrame(0, 0x03, 0xFB, {0x01, 0x02}), {2, 0x03, 0xFB, 0x01}},
        {"9-byte slave GPS frame", true, ReportFrame(0, 0x03, 0xFB, {0x01, 0x01}), {1, 0x03, 0xFB}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Override(c.slave ? *m_slave : *m_master, {0x66, 0x75}, c.frame);
        Protocol2640_15_43 engine;
        // The waiting byte is 0 in every case, so each poll returns -1 while still queuing its
        // record.
        EXPECT_EQ(c.slave ? engine.getSlaveTerminalDataReports() : engine.getMasterTerminalDataReports(), -1);
        EXPECT_EQ(c.slave ? engine.SlaveErrorCount() : engine.MasterErrorCount(), 0);
        const std::vector<CZibInfo> records = Queued();
        ASSERT_EQ(records.size(), 1u);
        const unsigned char* area = c.slave ? records[0].m_slaveReport : records[0].m_masterReport;
        EXPECT_EQ(Bytes(area, area + c.area.size()), c.area);
        EXPECT_EQ(CSlistNode::CountRxLinkNode(), 0);
    }
}

TEST_F(ProtocolReportsTest, FourOneLengthByteBelowSixWithModuleTimeIsRejected)
{
    // A module that appends its time makes the area length L - 6: with L
    // below 6 that must not wrap into a huge length.
    const unsigned char version[6] = {0x41, 0x53, 0x15, 0x01, 0x00, 0x00};
    Store()->SetSoftWareVersionNew(version);
    Protocol2640_15_43 engine;
    ASSERT_NE(engine.SoftwareVersion()[3], 0);
    // A length byte of 5 makes L - 6 negative, so the frame must be rejected rather than copied.
    Bytes frame = ReportFrame(0, 0x07, k41Control, Body41(1000), 5);
    std::vector<CZibInfo> records;
    int pending = 0;
    EXPECT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size()), records,
                                                  pending, 0),
              -1);
    EXPECT_TRUE(records.empty());

    // A good one from the slave keeps L - 6 as the area's length byte.
    const Bytes good = ReportFrame(0, 0x07, k41Control, Body41(1000));
    EXPECT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(good.data()), static_cast<int>(good.size()), records,
                                                  pending, 1),
              0);
    ASSERT_EQ(records.size(), 1u);
    // Here the length byte is 22, so the slave area's length byte is 16, and its third byte is the
    // control byte.
    EXPECT_EQ(records[0].m_slaveReport[0], good[4] - 6);
    EXPECT_EQ(records[0].m_slaveReport[2], good[5]);
}

TEST_F(ProtocolReportsTest, SixByteReplyIsNoFailureAndShortRepliesAreFailures)
{
    Protocol2640_15_43 engine;
    std::vector<CZibInfo> records;
    int pending = 0;
    // A bare six-byte reply has length byte 1 and sum 0x88+0x70+0x01 = 0xF9. The whole reply
    // length, 6, is returned with nothing queued. One byte fewer, or a negative length, gives -1.
    const Bytes six{0x88, 0x70, 0x00, 0x00, 0x01, 0xF9};
    EXPECT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(six.data()), 6, records, pending, 0), 6);
    EXPECT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(six.data()), 5, records, pending, 0), -1);
    EXPECT_EQ(engine.unpackageTerminalDataReports(reinterpret_cast<const char*>(six.data()), -3, records, pending, 0), -1);
    EXPECT_TRUE(records.empty());
}

TEST_F(ProtocolReportsTest, SlaveFourOneFrameUsesTheSlaveDelayAndDeviceAndTheJobReturnsTheSlaveResult)
{
    OpenSlave();
    const uint64_t moduleTime = 0x00AB00CD0000;
    // The master has more waiting but sends the old form, so it queues a record and opens no
    // window.
    Override(*m_master, {0x66, 0x75}, ReportFrame(3, 0x07, 0x00, Bytes(10, 0x01))); // older form, more waiting
    Override(*m_slave, {0x66, 0x75}, ReportFrame(0, 0x07, k41Control, Body41(moduleTime)));
    Protocol2640_15_43 engine;

    // The job runs the master then the slave, and returns the slave's -1 because the slave's
    // waiting byte is 0.
    EXPECT_EQ(engine.read2640Data(JOB_TERMINAL_REPORTS, kDeviceMaster), -1); // the slave had nothing more

    const std::vector<CZibInfo> records = Queued();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].m_masterReport[0], 0);
    EXPECT_EQ(records[0].m_slaveReport[0], 0);
    EXPECT_NE(records[1].m_slaveReport[0], 0);
    EXPECT_EQ(records[1].m_masterReport[0], 0);
    // Only the 4.1 frame registers a window.
    ASSERT_EQ(CSlistNode::CountRxLinkNode(), 1);
    RegAttribute window;
    // The slave's window uses the delay stored at index 1 and is tagged as module 1.
    const uint64_t delayMs = static_cast<uint64_t>(Store()->GetKyvLoraRxDelay(1)) * 1000;
    ASSERT_EQ(CSlistNode::PollingRxLinkNode(static_cast<int>(delayMs) + 100, &window), 1);
    EXPECT_EQ(window.m_timeStamp, moduleTime + delayMs + 3);
    EXPECT_EQ(window.m_module, 1);
}

TEST_F(ProtocolReportsTest, ModuleFramedReportIsQueuedAndItsEmptyRepliesAreNoFailures)
{
    // The module frames the reply itself here (no override): one queued 4.1
    // report, then as many "nothing waiting" replies as would reboot it if
    // they counted as failures.
    StoreModuleVersion(0x01);
    kyvsim::STagReport report;
    report.sequence = 7;
    report.moduleTimeMs = 0x0123456789AB;
    const Bytes body = kyvsim::TagReportBody41(report);
    m_master->WithState([&](kyvsim::SModuleState& s) { s.newTagReports = {body}; });
    Protocol2640_15_43 engine;

    EXPECT_EQ(engine.getMasterTerminalDataReports(), -1); // nothing more waiting
    const std::vector<CZibInfo> records = Queued();
    ASSERT_EQ(records.size(), 1u);
    const unsigned char* area = records[0].m_masterReport;
    EXPECT_EQ(Bytes(area + 1, area + 1 + area[0]), kyvsim::ServerEntry(0x00, body, engine.SoftwareVersion()[3] != 0));

    // One more than the 100 counted failures that lead to a reboot in the last test; empty replies
    // must not count towards it.
    for (int i = 0; i < 101; ++i)
    {
        ASSERT_EQ(engine.getMasterTerminalDataReports(), -1);
    }
    EXPECT_EQ(engine.MasterErrorCount(), 0);
    EXPECT_TRUE(RebootCalls().empty());
    EXPECT_TRUE(Queued().empty());
}

TEST_F(ProtocolReportsTest, TheHundredAndFirstFailedPollRebootsTheModule)
{
    Bytes badSum = ReportFrame(0, 0x07, 0x00, Bytes(2, 0x01));
    badSum.back() ^= 0xFF; // a failure
    Override(*m_master, {0x66, 0x75}, badSum);
    Protocol2640_15_43 engine;
    // The first 100 failed polls are only counted.
    for (int i = 0; i < 100; ++i)
    {
        engine.getMasterTerminalDataReports();
    }
    EXPECT_EQ(engine.MasterErrorCount(), 100);
    EXPECT_TRUE(RebootCalls().empty());
    // The 101st failure triggers one reboot call and resets the count to 0.
    engine.getMasterTerminalDataReports();
    EXPECT_EQ(engine.MasterErrorCount(), 0);
    EXPECT_EQ(RebootCalls().size(), 1u);
    EXPECT_TRUE(Queued().empty());
}

} // namespace
} // namespace kyvtest
