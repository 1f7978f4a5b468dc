// The serial and the downlink polling threads together against two
// pass-through modules: every queued report of both modules reaches the
// data buffer once, while the reports' receive windows and the due MAC
// commands flow through the link-node lists to the command queues, which
// the serial thread empties.
#include "data_container/asynchronous_send_queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/datas_buffer.h"
#include "module/module_pair.h"
#include "module_api_fixture.h"
#include "util/sync_timer.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace kyvtest {
namespace {

uint64_t WallClock()
{
    return kyvsim::WallClockMs();
}

class ModuleScanThreads : public ModuleApiTest
{
protected:
    void TearDown() override
    {
        m_api->DestroyKyvLora();
        CSlistNode::ClearAllLinkNode();
        CSlistNode::SetClock(nullptr);
        CAsynchronousSendQueue::GetInstance()->Clear();
        ModuleApiTest::TearDown();
    }
};

TEST_F(ModuleScanThreads, ReportsOfBothModulesArriveOnceWhileDownlinkIsReleased)
{
    CAsynchronousSendQueue::GetInstance()->Clear();
    Store()->SetApSendProtocolVersion(21);
    Store()->ConfirmApSendProtocolVersion();
    Store()->SetKyv1pChannelNumber(4);
    Store()->ConfirmKyv1pChannelNumber();
    CParameterKyvLora* set = m_api->getCParameterKyvLora();
    set->m_workMode = 1;
    set->m_kyv1pChannelNumber = 4;
    std::copy(kyvsim::k1543Version.begin(), kyvsim::k1543Version.end(), m_api->m_version_new);
    CSlistNode::SetClock(WallClock);
    ASSERT_EQ(CSlistNode::InitLinkNode(), 0);

    constexpr uint32_t kPerModule = 8;
    for (uint32_t i = 0; i < kPerModule; ++i)
    {
        kyvsim::QueueTagReport(*m_master, 0xA1B20000 + i, i);
        kyvsim::QueueTagReport(*m_slave, 0xA1B30000 + i, 100 + i);
    }
    for (uint8_t module : {0, 1})
    {
        MacCMDAttribute command;
        command.m_timeStamp = WallClock() + 300;
        command.m_module = module;
        const uint8_t frame[] = {0x67, 0xA2, 0x06, 0x01, 0x02, 0x12};
        std::memcpy(command.m_payload, frame, sizeof(frame));
        command.m_payloadLen = sizeof(frame);
        ASSERT_EQ(CSlistNode::InsertMacCMDLinkNode(&command), 1);
    }

    // The serial and polling threads only: the timer thread's uplink would
    // take the records from the buffer this test reads.
    m_api->m_tid_flag_serial = 1;
    m_api->m_tid_flag_polling = 1;
    ASSERT_EQ(m_api->StartThreadSerial(), 0);
    ASSERT_EQ(m_api->StartThreadPolling(), 0);
    std::vector<CZibInfo> received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    while (std::chrono::steady_clock::now() < deadline &&
           (received.size() < 2 * kPerModule || CSlistNode::CountMacCMDLinkNode() != 0 ||
            queue->Size(AsyncQueue::MasterCommands) != 0 || queue->Size(AsyncQueue::SlaveCommands) != 0))
    {
        std::vector<CZibInfo> more;
        m_api->getCDatasBuffer()->GetZibInfos(more);
        received.insert(received.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_api->DestroyKyvLora();
    std::vector<CZibInfo> more;
    m_api->getCDatasBuffer()->GetZibInfos(more);
    received.insert(received.end(), more.begin(), more.end());

    EXPECT_EQ(received.size(), 2 * kPerModule);
    size_t slaveRecords = 0;
    for (const CZibInfo& record : received)
    {
        slaveRecords += record.m_slaveReport[0] != 0 ? 1 : 0;
    }
    EXPECT_EQ(slaveRecords, kPerModule);
    EXPECT_EQ(CSlistNode::CountMacCMDLinkNode(), 0);
    EXPECT_EQ(queue->Size(AsyncQueue::MasterCommands), 0u);
    EXPECT_EQ(queue->Size(AsyncQueue::SlaveCommands), 0u);
}

} // namespace
} // namespace kyvtest
