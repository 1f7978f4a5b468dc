// Scan-data polling: repeated reports dropped by address and counter (not
// the empty counter, not in the pass-through form), the burst bound and the
// command queues after it, failed polls counted up to the module's restart,
// the specified-command fetch and the gate's scan-mode supervision.
#include "module_api_fixture.h"

#include "bootloader/module_rom_boot.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/datas_buffer.h"
#include "module/module_pair.h"
#include "module/packet_reports.h"
#include "module/report_module.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kyvtest {
namespace {

using kyvsim::EReportPoll;

class ModuleScanTest : public ModuleApiTest
{
protected:
    void SetUp() override
    {
        ModuleApiTest::SetUp();
        m_reports = std::make_unique<kyvsim::CReportModule>(*m_master);
        CAsynchronousSendQueue::GetInstance()->Clear();
    }
    void TearDown() override
    {
        m_reports.reset();
        CAsynchronousSendQueue::GetInstance()->Clear();
        ModuleApiTest::TearDown();
    }

    // The state Init would leave: work mode, channels, the master's versions
    // and the stored send-protocol version and channel count.
    void Mode(int workMode, int sendProtocol, const Bytes& version, int channels = 2, const Bytes& versionNew = {})
    {
        Store()->SetApSendProtocolVersion(static_cast<signed char>(sendProtocol));
        Store()->ConfirmApSendProtocolVersion();
        Store()->SetKyv1pChannelNumber(static_cast<unsigned char>(channels));
        Store()->ConfirmKyv1pChannelNumber();
        CParameterKyvLora* set = m_api->getCParameterKyvLora();
        set->m_workMode = static_cast<signed char>(workMode);
        set->m_kyv1pChannelNumber = static_cast<signed char>(channels);
        std::copy(version.begin(), version.end(), m_api->m_version);
        std::copy(versionNew.begin(), versionNew.end(), m_api->m_version_new);
        // The master link learns the module's version from its answer.
        m_master->WithState([&](kyvsim::SModuleState& s) {
            s.versionForm = versionNew.empty() ? 6 : 9;
            s.version = versionNew.empty() ? version : versionNew;
        });
        const char request[] = {0x67, 0x46, static_cast<char>(0xAD)};
        char reply[512] = {};
        m_api->MasterLink()->SerialControl(request, 3, reply);
        m_master->ClearRequests();
    }

    std::vector<CZibInfo> Tags()
    {
        std::vector<CZibInfo> tags;
        m_api->getCDatasBuffer()->GetZibInfos(tags);
        return tags;
    }

    int RebootRuns(const std::string& script) const
    {
        const auto calls = m_board.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), script));
    }

    std::unique_ptr<kyvsim::CReportModule> m_reports;
};

kyvsim::Bytes V5302Frame(uint32_t tag, uint8_t counter)
{
    kyvsim::STagInfo info;
    info.tag = tag;
    info.frameCounter = counter;
    return kyvsim::TagInfoFrame(kyvsim::ETagForm::V5302, info);
}

kyvsim::Bytes V50Frame(uint32_t tag)
{
    kyvsim::STagInfo info;
    info.tag = tag;
    info.v50Beacons = {{0x123, 4}};
    return kyvsim::TagInfoFrame(kyvsim::ETagForm::V50, info);
}

// An 88 70 report of the pass-through module (the sum is made right when served).
kyvsim::Bytes ThroughFrame(uint32_t address, uint64_t moduleTimeMs)
{
    kyvsim::STagReport report;
    report.address = address;
    report.moduleTimeMs = moduleTimeMs;
    const kyvsim::Bytes body = kyvsim::TagReportBody41(report);
    kyvsim::Bytes frame{0x88, 0x70, 0x00, 0x00, static_cast<uint8_t>(body.size() + 1)};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0);
    return frame;
}

TEST_F(ModuleScanTest, RepeatedReportsAreDroppedByAddressAndCounter)
{
    const struct
    {
        const char* name;
        int sendProtocol;
        Bytes version;
        EReportPoll poll;
        std::vector<Bytes> frames;
        size_t kept;
    } cases[] = {
        // Counter 3 twice, then 4: the repeat is dropped, the new counter kept.
        {"classic_counter", 18, {0x41, 0x53, 0x02}, EReportPoll::Tag,
         {V5302Frame(0x10203, 3), V5302Frame(0x10203, 3), V5302Frame(0x10203, 4), V5302Frame(0x10204, 4)}, 3},
        // V50 reports carry no counter: every one is new.
        {"empty_counter", 18, {0x40, 0x50, 0x00}, EReportPoll::Tag, {V50Frame(0x1203), V50Frame(0x1203)}, 2},
        // The pass-through form forwards everything.
        {"pass_through", 21, {0x40, 0x50, 0x00}, EReportPoll::Tag31,
         {ThroughFrame(0xA1B2C301, 5000), ThroughFrame(0xA1B2C301, 5000)}, 2},
    };
    Mode(1, 18, {0x41, 0x53, 0x02});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_api->m_frame_counter_map.clear();
        Mode(1, c.sendProtocol, c.version);
        for (const Bytes& frame : c.frames)
        {
            m_reports->Queue(c.poll, frame);
        }
        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            m_api->SnifferProcess();
        }
        EXPECT_EQ(m_reports->Waiting(c.poll), 0u);
        EXPECT_EQ(Tags().size(), c.kept);
    }
}

TEST_F(ModuleScanTest, WearableRepeatDroppedOnTheCountersLowByte)
{
    Mode(4, 18, {0x91, 0x01, 0x00});
    kyvsim::SWearableRecord record;
    record.beacons = {kyvsim::SWearableBeacon{0xC1C2C3C4C5C6ULL}};
    for (const uint32_t counter : {0x000102u, 0x000102u, 0x000200u, 0x000100u})
    {
        record.dataCounter = counter;
        m_reports->Queue(EReportPoll::Wearable, kyvsim::WearableFrame(record));
    }
    for (int i = 0; i < 4; ++i)
    {
        m_api->SnifferProcess();
    }
    std::vector<CMW4Info> kept;
    m_api->getCDatasBuffer()->GetMW4Infos(kept);
    // 0x0102 twice: one kept; 0x0200 (low byte 00) is new; 0x0100 repeats
    // its low byte and is dropped.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].m_dataCounter, 0x000200u);
}

// The repeat filter's map is emptied by the serial thread once per check
// period, and only when it holds more devices than its bound.
TEST_F(ModuleScanTest, FrameCounterMapIsEmptiedOnlyAboveItsBoundOncePerPeriod)
{
    Mode(1, 18, {0x41, 0x53, 0x02});
    for (uint64_t key = 0; key < CKyvLoraApi::kFrameCounterBound; ++key)
    {
        m_api->m_frame_counter_map[key] = 1;
    }
    CKyvLoraApi::SSerialLoop loop;
    const uint64_t due = GetCurrentTimeMillisecond() - CKyvLoraApi::kFrameCounterCheckMs - 1;
    m_api->m_frame_counter_checked = due;
    m_api->SerialPass(loop);
    EXPECT_EQ(m_api->m_frame_counter_map.size(), CKyvLoraApi::kFrameCounterBound);
    m_api->m_frame_counter_map[CKyvLoraApi::kFrameCounterBound] = 1;
    m_api->SerialPass(loop); // checked just now: not before the period ends
    EXPECT_EQ(m_api->m_frame_counter_map.size(), CKyvLoraApi::kFrameCounterBound + 1);
    m_api->m_frame_counter_checked = due;
    m_api->SerialPass(loop);
    EXPECT_TRUE(m_api->m_frame_counter_map.empty());
}

TEST_F(ModuleScanTest, BurstIsBoundedThenTheCommandQueueIsServed)
{
    Mode(1, 18, {0x41, 0x53, 0x02});
    for (uint32_t i = 0; i < 60; ++i)
    {
        m_reports->Queue(EReportPoll::Tag, V5302Frame(0x20000 + i, 1));
    }
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    CControlParas* record = new CControlParas();
    const uint8_t frame[] = {0x66, 0x56, 0xBC};
    record->AddMasterFrame(frame, 3);
    queue->PushBackRecvKyvLora(record);

    CKyvLoraApi::SSerialLoop loop;
    m_api->SerialPass(loop);
    // 51 burst steps and the timed one; then the record was taken.
    EXPECT_EQ(m_reports->Served(EReportPoll::Tag).size(), 52u);
    EXPECT_EQ(Tags().size(), 52u);
    EXPECT_EQ(queue->Size(AsyncQueue::MasterCommands), 0u);
    EXPECT_EQ(loop.step, 0); // more wait: the next pass bursts again
}

// A pass runs what a command queue held when the pass came to it: records
// that keep coming (here each answered 66 56 queues the next) wait for the
// next pass instead of holding the thread, the slave and the polls.
TEST_F(ModuleScanTest, PassRunsOnlyTheRecordsQueuedWhenItBegan)
{
    Mode(1, 18, {0x41, 0x53, 0x02});
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    auto push = [queue] {
        const uint8_t frame[] = {0x66, 0x56, 0xBC};
        CControlParas* record = new CControlParas();
        record->AddMasterFrame(frame, 3);
        queue->PushBackRecvKyvLora(record);
    };
    std::atomic<int> requeued{0};
    kyvsim::SHandler handler;
    handler.name = "requeue 6656";
    handler.prefix = {0x66, 0x56};
    handler.length = [](const Bytes&) { return size_t(3); };
    handler.reply = [&](kyvsim::SModuleState&, const Bytes&) {
        if (requeued < 20)
        {
            ++requeued;
            push();
        }
        Bytes reply = {0x88, 0x53, 0x00, 0x01};
        reply.push_back(kyvsim::Sum8(reply, reply.size()));
        return reply;
    };
    m_master->AddHandler(handler);
    push();
    push();
    auto ran = [this] {
        size_t count = 0;
        for (const auto& request : m_master->Requests())
        {
            count += request.handler == "requeue 6656" ? 1 : 0;
        }
        return count;
    };
    CKyvLoraApi::SSerialLoop loop;
    m_api->SerialPass(loop);
    EXPECT_EQ(ran(), 2u);
    EXPECT_EQ(queue->Size(AsyncQueue::MasterCommands), 2u);
    m_api->SerialPass(loop);
    EXPECT_EQ(ran(), 4u);
    EXPECT_EQ(queue->Size(AsyncQueue::MasterCommands), 2u);
}

TEST_F(ModuleScanTest, WithTheSlaveServedItsEmptyReplyEndsTheBurst)
{
    Mode(1, 21, {0x40, 0x50, 0x00}, 4, {0x44, 0x31, 0x15, 0x01, 0x00, 0x02});
    for (uint32_t i = 0; i < 5; ++i)
    {
        m_reports->Queue(EReportPoll::Tag31, ThroughFrame(0xA1B2C300 + i, 5000 + i));
    }
    CKyvLoraApi::SSerialLoop loop;
    m_api->SerialPass(loop);
    // One burst step (the slave said nothing waits) and the timed step.
    EXPECT_EQ(m_reports->Served(EReportPoll::Tag31).size(), 2u);
    EXPECT_EQ(m_slave->Requests().size(), 2u);
    EXPECT_EQ(LastRequest(1), (Bytes{0x66, 0x75, 0xDB}));
    EXPECT_EQ(Tags().size(), 2u);
}

TEST_F(ModuleScanTest, FailedPollsRestartTheModulePastTheirLimit)
{
    kyvsim::CModuleRomBoot::InstallScripts(m_board.Root(), false);
    m_board.ClearCalls();
    Mode(1, 18, {0x41, 0x53, 0x02});
    // 99 counted before: a frame with a wrong sum makes 100, a silent poll 101.
    m_api->m_false_times = 99;
    Bytes badSum = V5302Frame(0x10203, 1);
    badSum.back() ^= 0x55;
    m_reports->Queue(EReportPoll::Tag, badSum, false);
    EXPECT_EQ(m_api->SnifferProcess(), -1);
    EXPECT_EQ(m_api->m_false_times, 100);
    EXPECT_EQ(RebootRuns("reboot2640.sh"), 0);
    Silence(*m_master, 1);
    EXPECT_EQ(m_api->SnifferProcess(), -1);
    EXPECT_EQ(RebootRuns("reboot2640.sh"), 1);
    EXPECT_EQ(m_api->m_false_times, 0);
    // Garbage on the line and empty replies pass; a good report after them is kept.
    UsualWaits();
    m_reports->Queue(EReportPoll::Tag, {0x13, 0x37, 0x00, 0xFF, 0x42}, false);
    EXPECT_EQ(m_api->SnifferProcess(), -1);
    for (int i = 0; i < 3; ++i)
    {
        m_api->SnifferProcess();
    }
    m_reports->Queue(EReportPoll::Tag, V5302Frame(0x10203, 2));
    m_api->SnifferProcess();
    EXPECT_EQ(Tags().size(), 1u);
}

TEST_F(ModuleScanTest, WearableErrorsPulseTheMastersResetLine)
{
    Mode(4, 18, {0x91, 0x01, 0x00});
    m_board.WriteFile("/sys/class/gpio/gpio4/value", "x");
    // 25 counted: the next failure resets the module.
    m_api->m_false_times = 25;
    EXPECT_EQ(Gpio(4), "x");
    Silence(*m_master, 1);
    m_api->SnifferProcess();
    EXPECT_EQ(Gpio(5).substr(0, 1), "1");
    EXPECT_EQ(Gpio(4).substr(0, 1), "1");
    EXPECT_EQ(m_api->m_false_times, 0);
}

TEST_F(ModuleScanTest, SpecifiedCommandMarkOfOneModuleChangesTheOthersNextPoll)
{
    Mode(1, 21, {0x40, 0x50, 0x00}, 4, {0x45, 0x31, 0x15, 0x01, 0x00, 0x02});
    // Byte n-5 of the report is the module time's third byte: 1 marks it.
    m_reports->Queue(EReportPoll::Tag31, ThroughFrame(0xA1B2C301, 0x01000000ULL));
    m_reports->Queue(EReportPoll::Tag31, ThroughFrame(0xA1B2C302, 0x02000000ULL));
    m_api->SnifferProcess();
    EXPECT_EQ(m_api->m_specify_flag_master, 1);
    m_api->SnifferProcessThrough();
    EXPECT_EQ(LastRequest(1), (Bytes{0x66, 0xF5, 0x5B}));
    EXPECT_EQ(m_api->m_specify_flag_master, 0);
    m_api->SnifferProcessThrough();
    EXPECT_EQ(LastRequest(1), (Bytes{0x66, 0x75, 0xDB}));
    // A silent module raises nothing.
    Silence(*m_master, 1);
    m_api->SnifferProcess();
    EXPECT_EQ(m_api->m_specify_flag_master, 0);
}

TEST_F(ModuleScanTest, GateScanModeIsSetBackOncePastItsRetryTime)
{
    Mode(3, 18, {0x60, 0x01, 0x00});
    m_master->WithState([](kyvsim::SModuleState& s) { s.gateMode = 3; });
    const auto setCount = [&] {
        const auto requests = m_master->Requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const kyvsim::SRequestRecord& r) { return r.bytes[0] == 0x66 && r.bytes[1] == 0x62; });
    };
    const struct
    {
        int stored;
        uint64_t age;
        long sets;
    } cases[] = {{2, 1000, 0}, {7, 5000, 0}, {2, 1501, 1}};
    long expected = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        m_api->getCParameterKyvLora()->m_velkV2Scanmode = static_cast<unsigned char>(c.stored);
        m_api->m_scanmode_time = GetCurrentTimeMillisecond() - c.age;
        m_api->SnifferProcess();
        expected += c.sets;
        EXPECT_EQ(setCount(), expected);
    }
    // Set: the module now reports mode 2, and the next poll leaves it.
    m_api->m_scanmode_time = GetCurrentTimeMillisecond() - 1501;
    m_api->SnifferProcess();
    EXPECT_EQ(setCount(), expected);
}

TEST_F(ModuleScanTest, UnknownWorkModeFailsEveryPoll)
{
    Mode(9, 18, {0x41, 0x53, 0x02});
    EXPECT_EQ(m_api->SnifferProcess(), -1);
    EXPECT_EQ(m_api->SnifferProcessThrough(), -1);
    EXPECT_TRUE(m_master->Requests().empty());
}

} // namespace
} // namespace kyvtest
