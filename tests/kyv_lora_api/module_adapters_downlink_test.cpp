// The protocol 3.1 and 15 tag-info adapters (conversion to the classic form,
// the tag protocol version gate, raw storage per module, the clock and the
// receive window of a 4.1 report) and the downlink polling pass (due MAC
// commands and window data released with their moment, expired commands
// answered, short nodes dropped).
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_ap_through_v15.h"
#include "kyv_lora/kyv_lora_api/app_kyv_lora_v3_1.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kept_state.h"
#include "module/tag_reports.h"
#include "support/board_root.h"
#include "util/sync_timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Sums the first count bytes modulo 256. Callers pass size − 1 to check a frame's last byte, or
// the full size before appending it.
uint8_t Sum(const Bytes& bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum;
}

// SetUp builds a fresh CKyvLoraApi after the board root and kept state. m_api is declared last, so
// it is destroyed first.
class AdapterTest : public ::testing::Test
{
protected:
    void SetUp() override { m_api = std::make_unique<CKyvLoraApi>(); }

    BoardRoot m_board;
    KeptModuleApiState m_kept;
    std::unique_ptr<CKyvLoraApi> m_api;
};

TEST_F(AdapterTest, Protocol31FrameBecomesClassicWithoutByte4AndANewSum)
{
    // Each byte 0x10 + i is distinct, so shifted copies can be told apart.
    Bytes reply(20);
    for (size_t i = 0; i < reply.size(); ++i)
    {
        reply[i] = static_cast<uint8_t>(0x10 + i);
    }
    reply[5] = 0x80; // class 2
    const Bytes classic = CAppKyvLoraV3_1::ClassicFrame(reply.data(), static_cast<int>(reply.size()));
    // 20 − 1 = 19, since byte 4 is dropped.
    ASSERT_EQ(classic.size(), 19u);
    EXPECT_EQ(classic[0], 0x88);
    EXPECT_EQ(classic[1], 0x50);
    EXPECT_EQ(classic[2], reply[2]);
    EXPECT_EQ(classic[3], reply[3]);
    // Reply bytes 5 to 18 become classic bytes 4 to 17, and the sum is recomputed over the first
    // 18.
    EXPECT_EQ(Bytes(classic.begin() + 4, classic.end() - 1), Bytes(reply.begin() + 5, reply.end() - 1));
    EXPECT_EQ(classic.back(), Sum(classic, 18));
}

TEST_F(AdapterTest, Protocol31TagVersionBelow49IsRefusedWithoutTouchingPending)
{
    CAppKyvLoraV3_1& adapter = *m_api->m_app_kyv_lora_v3_1;
    const struct
    {
        uint8_t byte13;
        bool parsed; // reached the 3.1 parser, which hands back byte 2
    } cases[] = {{0x00, false}, {0x80, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.byte13);
        Bytes reply(30, 0);
        reply[0] = 0x88;
        reply[1] = 0x70;
        reply[2] = 5;
        reply[5] = 0xC0; // class 3
        reply[12] = 0x18;
        reply[13] = c.byte13;
        std::vector<CZibInfo> records;
        std::vector<CZibInfo> acks;
        // 77 marks that pending was not written. A parsed frame hands back byte 2, which is 5
        // here.
        int pending = 77;
        const int result = adapter.HandleKyvLoraZibInfoV3_1(CBeaconUuidTable(), reply.data(), 30, records, acks, pending);
        // The parsed row's result is left unchecked.
        if (!c.parsed)
        {
            EXPECT_EQ(result, 0);
        }
        EXPECT_EQ(pending, c.parsed ? 5 : 77);
        EXPECT_TRUE(records.empty());
    }
    // Empty and short replies; a class-3 frame too short for its version.
    std::vector<CZibInfo> records;
    std::vector<CZibInfo> acks;
    int pending = 77;
    const Bytes shortNew = {0x88, 0x70, 0x01, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00};
    // A six-byte length is handed back as 6. Five bytes give -1, and so do nine bytes, which are
    // too few for class 3 (0xC0 in byte 5).
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV3_1(CBeaconUuidTable(), shortNew.data(), 6, records, acks, pending), 6);
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV3_1(CBeaconUuidTable(), shortNew.data(), 5, records, acks, pending), -1);
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV3_1(CBeaconUuidTable(), shortNew.data(), 9, records, acks, pending), -1);
    EXPECT_EQ(pending, 77);
}

// An 88 70 frame around a body, with its sum.
Bytes ThroughFrame(uint8_t pending, const Bytes& body)
{
    // Byte 4 is the body length plus one. A 20-byte body gives 21 there and a 26-byte frame: 5
    // head bytes, 20 body bytes, 1 sum.
    Bytes frame{0x88, 0x70, pending, 0x00, static_cast<uint8_t>(body.size() + 1)};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(Sum(frame, frame.size()));
    return frame;
}

TEST_F(AdapterTest, Protocol15ReportGoesRawToItsModulesAreaAndMovesTheClock)
{
    // Reports are filed into the link lists, which must exist first; two receive nodes are counted
    // afterwards.
    ASSERT_EQ(CSlistNode::InitLinkNode(), 0);
    CAppKyvLoraApThroughV15& adapter = *m_api->m_app_kyv_lora_ap_through_v15;
    for (unsigned char module : {0, 1})
    {
        SCOPED_TRACE(int(module));
        kyvsim::STagReport report;
        report.address = 0xA1B2C3D4;
        // Adding the module number gives each report its own time, so each clock check sees its
        // own report's value.
        report.moduleTimeMs = 0x123456789AULL + module;
        const Bytes frame = ThroughFrame(3, kyvsim::TagReportBody41(report));
        std::vector<CZibInfo> records;
        int pending = 0;
        ASSERT_EQ(adapter.HandleKyvLoraZibInfoV15(frame.data(), static_cast<int>(frame.size()), records, pending, module), 0);
        EXPECT_EQ(pending, 3);
        ASSERT_EQ(records.size(), 1u);
        // The report goes to the module's own area, and the other area stays empty.
        const unsigned char* area = module == 0 ? records[0].m_masterReport : records[0].m_slaveReport;
        const unsigned char* other = module == 0 ? records[0].m_slaveReport : records[0].m_masterReport;
        EXPECT_GT(area[0], 0);
        EXPECT_EQ(other[0], 0);
        // Area bytes 2 to 21 are frame bytes 5 to 24, the body as received.
        EXPECT_EQ(std::memcmp(area + 2, frame.data() + 5, 20), 0);
        // Each module's report sets the clock to its own time.
        const uint64_t clock = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
        EXPECT_GE(clock, report.moduleTimeMs);
        EXPECT_LT(clock, report.moduleTimeMs + 1000);
    }
    EXPECT_EQ(CSlistNode::CountRxLinkNode(), 2);

    // Empty, short, wrongly headed and wrongly summed frames.
    std::vector<CZibInfo> records;
    int pending = 9;
    Bytes frame = ThroughFrame(4, Bytes(20, 0x11));
    // Length 6 is handed back as 6 with pending untouched. A wrong sum or header gives -1.
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV15(frame.data(), 6, records, pending, 0), 6);
    EXPECT_EQ(pending, 9);
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV15(frame.data(), 5, records, pending, 0), -1);
    frame.back() ^= 1;
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV15(frame.data(), static_cast<int>(frame.size()), records, pending, 0), -1);
    frame[1] = 0x50;
    EXPECT_EQ(adapter.HandleKyvLoraZibInfoV15(frame.data(), static_cast<int>(frame.size()), records, pending, 0), -1);
    EXPECT_EQ(pending, 4); // a wrong header still hands back the count
    EXPECT_TRUE(records.empty());
    CSlistNode::ClearAllLinkNode();
}

// ---- downlink polling ------------------------------------------------------

uint64_t g_now = 0;
// The link lists read their time from here, so each case sets g_now itself.
uint64_t FixedClock()
{
    return g_now;
}

class DownlinkTest : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // The clock is set before the lists are created. g_now starts far from zero so g_now − 10
        // does not wrap.
        CSlistNode::SetClock(FixedClock);
        g_now = 1000000;
        ASSERT_EQ(CSlistNode::InitLinkNode(), 0);
        CAsynchronousSendQueue::GetInstance()->Clear();
        // The polling thread runs from send-protocol 21; four channels serve the slave.
        UseChannels(4);
    }
    // Set and confirm both values. Fewer than four channels stops serving the slave.
    static void UseChannels(unsigned char channels)
    {
        CParametersConfig* store = CParametersConfig::GetInstance();
        store->SetApSendProtocolVersion(21);
        store->ConfirmApSendProtocolVersion();
        store->SetKyv1pChannelNumber(channels);
        store->ConfirmKyv1pChannelNumber();
    }
    // Clears the lists, resets the lists' clock and empties the queue, so no node or frame reaches
    // the next case.
    void TearDown() override
    {
        CSlistNode::ClearAllLinkNode();
        CSlistNode::SetClock(nullptr);
        CAsynchronousSendQueue::GetInstance()->Clear();
    }

    // The frame is 0x67, the code and the length, then 0x30 + i filler and the sum of the rest.
    // Stored(0xA2, 10) has filler at positions 3 to 8 and its sum at 9.
    static Bytes Stored(uint8_t code, size_t length)
    {
        Bytes frame(length);
        frame[0] = 0x67;
        frame[1] = code;
        frame[2] = static_cast<uint8_t>(length);
        for (size_t i = 3; i + 1 < length; ++i)
        {
            frame[i] = static_cast<uint8_t>(0x30 + i);
        }
        frame[length - 1] = Sum(frame, length - 1);
        return frame;
    }

    // Copies the frame into the node's payload. An insert counts as done only when it returns 1.
    static void MacCommand(const Bytes& frame, uint64_t due, uint8_t module)
    {
        MacCMDAttribute node;
        node.m_timeStamp = due;
        node.m_module = module;
        std::memcpy(node.m_payload, frame.data(), frame.size());
        node.m_payloadLen = static_cast<uint32_t>(frame.size());
        ASSERT_EQ(CSlistNode::InsertMacCMDLinkNode(&node), 1);
    }

    // The next kind-56 record of a module's queue and its one frame.
    static bool Released(unsigned char module, Bytes& frame)
    {
        CControlParas* taken = nullptr;
        CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
        if ((module == 0 ? queue->GetFrontRecvKyvLora(taken) : queue->GetFrontRecvKyvLoraThrough(taken)) < 0)
        {
            return false;
        }
        std::unique_ptr<CControlParas> record(taken);
        EXPECT_EQ(record->m_type, RECORD_DOWNLINK);
        const auto& frames = module == 0 ? record->m_masterFrames : record->m_slaveFrames;
        EXPECT_TRUE((module == 0 ? record->m_slaveFrames : record->m_masterFrames).empty());
        EXPECT_EQ(frames.size(), 1u);
        frame = frames.empty() ? Bytes() : frames[0];
        return true;
    }
};

TEST_F(DownlinkTest, DueMacCommandIsReleasedWithItsMomentToItsModule)
{
    const uint64_t due = 0x0000123456789ABCULL;
    g_now = due - 150;
    const Bytes stored = Stored(0xA2, 10);
    // Any nonzero module number, 7 included, is released to the pass-through queue.
    for (uint8_t module : {0, 1, 7})
    {
        SCOPED_TRACE(int(module));
        MacCommand(stored, due, module);
        m_api->PollingPass();
        Bytes frame;
        ASSERT_TRUE(Released(module == 0 ? 0 : 1, frame));
        // 10 stored bytes plus a 6-byte moment make 16, and the length byte is rewritten to match.
        ASSERT_EQ(frame.size(), 16u);
        EXPECT_EQ(frame[0], 0x67);
        EXPECT_EQ(frame[1], 0xA2);
        EXPECT_EQ(frame[2], 16);
        EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 9), Bytes(stored.begin() + 3, stored.begin() + 9));
        // The moment is the low six bytes of due, most significant first: 0x123456789ABC.
        EXPECT_EQ(Bytes(frame.begin() + 9, frame.begin() + 15), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
        // The sum is recomputed over the first 15 bytes.
        EXPECT_EQ(frame[15], Sum(frame, 15));
    }
}

// A node held for the slave while it was served is released into no queue
// once it is not (three channels now): refused with one warning line.
TEST_F(DownlinkTest, NodeForASlaveNoLongerServedGoesNowhere)
{
    const uint64_t due = g_now + 100;
    MacCommand(Stored(0xA2, 10), due, 1);
    // The node was queued while four channels served the slave. Three channels now stop that
    // before the pass.
    UseChannels(3);
    testing::internal::CaptureStdout();
    m_api->PollingPass();
    const std::string out = testing::internal::GetCapturedStdout();
    Bytes frame;
    EXPECT_FALSE(Released(1, frame));
    // The refused node still leaves the list.
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 0);
    EXPECT_NE(out.find("<WARN>\t<Configurator>\tSlave module not served: record of kind 56 dropped\n"),
              std::string::npos);
    EXPECT_EQ(out.find("will put list node data"), std::string::npos);
}

TEST_F(DownlinkTest, ExpiredMacCommandIsAnsweredNotSent)
{
    // Due 10 before now, so already past.
    MacCommand(Stored(0xA2, 12), g_now - 10, 0);
    m_api->PollingPass();
    Bytes frame;
    EXPECT_FALSE(Released(0, frame));
    EXPECT_FALSE(Released(1, frame));
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 0);
    // The result-2 response went to the servers' queue.
    char* sent = nullptr;
    // A positive length shows one response was queued for the servers.
    const int length = CAsynchronousSendQueue::GetInstance()->GetFrontSend(sent);
    ASSERT_GT(length, 0);
    delete[] sent;
}

TEST_F(DownlinkTest, DataGoesOutOnlyInItsTagsWindowAndShortNodesAreDropped)
{
    const unsigned char tag[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    RegAttribute window;
    // The window opens 100 after now, and only the slave heard the tag.
    window.m_timeStamp = g_now + 100;
    window.m_module = 1; // the slave heard the tag
    std::memcpy(window.m_mac, tag, 4);
    // A window without data releases nothing.
    ASSERT_EQ(CSlistNode::InsertRxLinkNode(&window), 1);
    m_api->PollingPass();
    Bytes frame;
    EXPECT_FALSE(Released(0, frame));

    RxDataAttribute data;
    std::memcpy(data.m_mac, tag, 4);
    data.m_module = 1;
    data.m_timeStamp = g_now;
    const Bytes stored = Stored(0xA1, 9);
    std::memcpy(data.m_payload, stored.data(), stored.size());
    data.m_payloadLen = static_cast<uint32_t>(stored.size());
    // The data and then the window are inserted again before the second pass.
    ASSERT_EQ(CSlistNode::InsertRxDataLinkNode(&data), 1);
    ASSERT_EQ(CSlistNode::InsertRxLinkNode(&window), 1);
    m_api->PollingPass();
    ASSERT_TRUE(Released(1, frame));
    // 9 stored bytes plus a 6-byte moment make 15.
    ASSERT_EQ(frame.size(), 15u);
    EXPECT_EQ(frame[2], 15);
    uint64_t moment = 0;
    // Here the moment sits in bytes 8 to 13, most significant first, and equals the window's time.
    for (int i = 8; i < 14; ++i)
    {
        moment = (moment << 8) | frame[i];
    }
    EXPECT_EQ(moment, window.m_timeStamp);

    // A four-byte MAC command cannot carry a parameter: dropped.
    MacCommand(Stored(0xA2, 4), g_now + 50, 0);
    m_api->PollingPass();
    EXPECT_FALSE(Released(0, frame));
    // The dropped node is still removed from the list.
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 0);
}

} // namespace
} // namespace kyvtest
