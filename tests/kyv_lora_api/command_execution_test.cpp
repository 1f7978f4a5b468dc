// Records the configurator queued, run at the simulated modules: frames in
// order up to the first refusal, what a confirmed save makes active, and
// which result each kind sends to the servers.
#include "configurator/config_protocol.h"
#include "configurator/config_protocol_fixture.h"
#include "data_container/control_paras.h"
#include "kyv_lora_api/module_api_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyvtest {
namespace {

class CommandExecutionTest : public ModuleApiTest
{
protected:
    void SetUp() override
    {
        ModuleApiTest::SetUp();
        CAsynchronousSendQueue::GetInstance()->Clear();
        Store()->EditActive([](CParameterKyvLora& set) {
            set.m_apSendProtocolVersion = 21;
            set.m_apSendProtocolVersionRaw = 21;
        });
        m_api->m_config_protocol->InitVersion();
    }

    int Run(unsigned char module, int kind, const std::vector<Bytes>& frames)
    {
        CControlParas record;
        record.m_type = kind;
        for (const Bytes& frame : frames)
        {
            if (module == 0)
            {
                record.AddMasterFrame(frame.data(), static_cast<int>(frame.size()));
            }
            else
            {
                record.AddSlaveFrame(frame.data(), static_cast<int>(frame.size()));
            }
        }
        int result = 0;
        m_output += CaptureOutput(
            [&] { result = module == 0 ? m_api->ConfigKyvLora(&record) : m_api->ConfigKyvLoraThrough(&record); });
        return result;
    }

    // The requests a module got, as it got them.
    std::vector<Bytes> Received(unsigned char module)
    {
        std::vector<Bytes> out;
        for (const kyvsim::SRequestRecord& request : Sim(module).TakeRequests())
        {
            out.push_back(request.bytes);
        }
        return out;
    }

    static Bytes Tail(const Bytes& frame, size_t count) { return Bytes(frame.end() - static_cast<long>(count), frame.end()); }

    std::string m_output;
};

// The framed result tail: code, direction 2, version 1, module, ok, 0.
Bytes Result(unsigned char code, unsigned char module, bool ok)
{
    return {code, 0x02, 0x01, module, static_cast<unsigned char>(ok ? 1 : 0), 0x00};
}

TEST_F(CommandExecutionTest, WirelessRecordMakesItsValuesActiveAndReportsSuccess)
{
    const int before = Active().m_spreadingFactor;
    EXPECT_EQ(Run(0, RECORD_WIRELESS, {{0xFF, 0x4C, 0x0C, 0x58}, {0xFF, 0xFF, 0xFF}}), 0);
    const std::vector<Bytes> got = Received(0);
    ASSERT_GE(got.size(), 2u);
    // The link drops the leading FF of register frames.
    EXPECT_EQ(got[0], (Bytes{0x4C, 0x0C, 0x58}));
    EXPECT_EQ(got[1], (Bytes{0xFF, 0xFF}));
    EXPECT_NE(before, 12);
    EXPECT_EQ(Active().m_spreadingFactor, 12);
    EXPECT_EQ(Gpio(5), "1");
    const std::vector<Bytes> sent = TakeSendQueue();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Tail(sent[0], 6), Result(0x53, 0, true));
}

TEST_F(CommandExecutionTest, RefusedFrameEndsTheRecordAndLeavesTheValuePending)
{
    m_master->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x4C); });
    const int before = Active().m_spreadingFactor;
    // The record's result is that of its (failed) result's queueing.
    EXPECT_EQ(Run(0, RECORD_WIRELESS, {{0xFF, 0x4C, 0x0C, 0x58}, {0xFF, 0xFF, 0xFF}}), 0);
    EXPECT_EQ(Received(0), (std::vector<Bytes>{{0x4C, 0x0C, 0x58}}));
    EXPECT_EQ(Active().m_spreadingFactor, before);
    const std::vector<Bytes> sent = TakeSendQueue();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Tail(sent[0], 6), Result(0x53, 0, false));
    EXPECT_NE(m_output.find("<ERROR>\t<Kyv Lora>\tConfigKyvLoraUnit failed: FF4C0C58\tlength: 4"), std::string::npos);
}

TEST_F(CommandExecutionTest, SlaveRecordRunsOnTheSlaveAndReportsOnThePassThroughQueue)
{
    EXPECT_EQ(Run(1, RECORD_BASE_STATION_STATUS, {{0xFF, 0x78, 0x10, 0x88}, {0xFF, 0xFF, 0xFF}}), 0);
    const std::vector<Bytes> got = Received(1);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (Bytes{0x78, 0x10, 0x88}));
    EXPECT_TRUE(Received(0).empty());
    EXPECT_EQ(Gpio(1), "1");
    EXPECT_TRUE(TakeSendQueue().empty());
    const std::vector<Bytes> sent = TakeSendQueue(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Tail(sent[0], 6), Result(0x56, 1, true));
}

// What each kind sends to the servers after its record.
TEST_F(CommandExecutionTest, ResultsByKind)
{
    const Bytes tagCommand = Summed({0x66, 0x6C, 0x11, 0x22, 0x33, 0x44, 0x02, 0x00, 0x00, 0x07, 0x00, 0x00});
    Bytes nodeParas = {0xFF, 0x60, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    nodeParas = Summed(nodeParas);
    struct Case
    {
        const char* name;
        int kind;
        std::vector<Bytes> frames;
        bool silent;           // the module answers nothing
        size_t received;       // requests the module got
        std::vector<Bytes> sentTails; // last 6 bytes of each result; {} for a frame checked by size only
        std::vector<size_t> sentSizes;
    };
    const Case cases[] = {
        {"tag commands: one data result per frame", RECORD_TAG_COMMAND, {tagCommand, tagCommand}, false, 2, {}, {0, 0}},
        {"tag commands refused: the request's own code", RECORD_TAG_COMMAND, {tagCommand}, true, 1,
         {Result(0x55, 0, false)}, {}},
        {"master time: no result", RECORD_MASTER_TIME, {Summed({0x67, 0xA4})}, false, 1, {}, {}},
        {"work mode refused: failed result", RECORD_WORKING_MODE, {{0x67, 0x47, 0x05, 0xB3}}, true, 1,
         {Result(0x54, 0, false)}, {}},
        {"power: success", RECORD_POWER, {{0xFF, 0x92, 0x01, 0x93}, {0xFF, 0xFF, 0xFF}}, false, 2,
         {Result(0x61, 0, true)}, {}},
        {"tag alarm: the refused frame is acknowledged, the next one runs", RECORD_TAG_ALARM,
         {tagCommand, nodeParas, tagCommand}, false, 3, {}, {26}},
    };
    m_master->WithState([](kyvsim::SModuleState& s) { s.refusedWrites.insert(0x60); });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.silent)
        {
            Silence(*m_master, static_cast<int>(c.frames.size()));
        }
        Run(0, c.kind, c.frames);
        UsualWaits();
        // A silent module records a request after the link gave up on it.
        m_master->WaitForRequests(c.received, 3000);
        EXPECT_EQ(Received(0).size(), c.received);
        const std::vector<Bytes> sent = TakeSendQueue();
        ASSERT_EQ(sent.size(), c.sentTails.size() + c.sentSizes.size());
        for (size_t i = 0; i < c.sentTails.size(); ++i)
        {
            EXPECT_EQ(Tail(sent[i], 6), c.sentTails[i]);
        }
        for (size_t i = 0; i < c.sentSizes.size(); ++i)
        {
            if (c.sentSizes[i] != 0)
            {
                EXPECT_EQ(sent[c.sentTails.size() + i].size(), c.sentSizes[i]);
            }
        }
    }
    EXPECT_NE(m_output.find("<INFO>\t<Kyv Lora>\tThere is no ack, ack in Asynchronous HandleKyvLoraAck!"),
              std::string::npos);
}

// A record a full command queue drops never runs: once the module API
// answers dropped records (as the mode-0 start has it), each gets the
// failed result its kind has, on its module's send queue.
TEST_F(CommandExecutionTest, RecordsDroppedFromAFullQueueGetTheirFailedResult)
{
    Store()->SetKyv1pChannelNumber(4);
    Store()->ConfirmKyv1pChannelNumber();
    m_api->AnswerDroppedRecords();
    struct Case
    {
        const char* name;
        bool slave;
        int kind;
        std::vector<Bytes> tails; // the failed result, if the kind has one
    };
    const Case cases[] = {
        {"master wireless", false, RECORD_WIRELESS, {Result(0x53, 0, false)}},
        {"slave power", true, RECORD_POWER, {Result(0x61, 1, false)}},
        {"slave downlink: no result", true, RECORD_DOWNLINK, {}},
    };
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        queues->Clear();
        m_output += CaptureOutput([&] {
            for (size_t i = 0; i <= CAsynchronousSendQueue::kCommandBound; ++i)
            {
                auto* record = new CControlParas();
                record->m_type = i == 0 ? c.kind : RECORD_DOWNLINK;
                c.slave ? queues->PushBackRecvKyvLoraThrough(record) : queues->PushBackRecvKyvLora(record);
            }
        });
        EXPECT_EQ(queues->Size(c.slave ? AsyncQueue::SlaveCommands : AsyncQueue::MasterCommands),
                  CAsynchronousSendQueue::kCommandBound);
        std::vector<Bytes> tails;
        for (const Bytes& sent : TakeSendQueue(c.slave))
        {
            tails.push_back(Tail(sent, 6));
        }
        EXPECT_EQ(tails, c.tails);
        EXPECT_TRUE(TakeSendQueue(!c.slave).empty());
    }
    queues->SetCommandDropHandler(nullptr);
    EXPECT_NE(m_output.find("<WARN>\t<Configurator>\tPushBackRecvKyvLoraThrough remove outoff buffer record of kind 63"),
              std::string::npos);
}

// Frames that are no command of the module table, or are malformed for
// theirs, never reach the module.
TEST_F(CommandExecutionTest, FramesOutsideTheCommandTableAreNotSent)
{
    const Bytes refused[] = {
        {0xFF, 0x86, 0x01, 0x87}, // no parameter code
        {0x12, 0x34, 0x46},       // no command
        {0xFF, 0x4C, 0x0C, 0x00}, // wrong sum
        {0x67, 0x47, 0x05},       // too short for its command
        {0xFF},
    };
    for (const Bytes& frame : refused)
    {
        SCOPED_TRACE(::testing::PrintToString(frame));
        int result = 0;
        m_output += CaptureOutput(
            [&] { result = m_api->ConfigKyvLoraUnit(frame.data(), static_cast<int>(frame.size())); });
        EXPECT_EQ(result, -1);
        m_output += CaptureOutput(
            [&] { result = m_api->ConfigKyvLoraUnitThrough(frame.data(), static_cast<int>(frame.size())); });
        EXPECT_EQ(result, -1);
    }
    EXPECT_TRUE(Received(0).empty());
    EXPECT_TRUE(Received(1).empty());
    EXPECT_NE(m_output.find("<ERROR>\t<Kyv Lora>\tSlave Config kyv_lora false protocol!"), std::string::npos);
}

} // namespace
} // namespace kyvtest
