// Downlink polling: every 10 ms while the link-node lists hold anything the
// polling thread releases what falls due within the next 200 ms (a MAC
// command at its due time, downlink data at its tag's receive window) as a
// kind-56 record for the module, with the moment in the frame. A MAC command
// already past its time is answered to the servers with result 2 instead.
// With the lists empty it sleeps until a node is inserted.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "communication_2640/business/MacLinkNodeCenter.h"
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"
#include "util/worker_thread.h"

#include <string>
#include <vector>

using namespace kyv_lora_api;

namespace {

constexpr const char* kPollingTag = "KyvLoraApi";
constexpr int kWindowMs = 200;
// Command code, length byte, one parameter byte and the sum: the least a
// stored frame holds before its moment goes in.
constexpr uint32_t kMinStoredFrame = 5;
constexpr char kResultExpired = 2;
constexpr char kDirectionResponse = 1;

} // namespace

int CKyvLoraApi::ThreadPolling()
{
    while (m_tid_flag_polling != 0)
    {
        if (!CSlistNode::WaitForAnyNode([this] { return m_tid_flag_polling == 0; }))
        {
            continue;
        }
        const uint64_t start = GetCurrentTimeMillisecond();
        PollingPass();
        Pause(m_tid_flag_polling, CWorkerThread::DriftPauseUs(kPollingPeriodUs, start, GetCurrentTimeMillisecond()));
    }
    return 0;
}

void CKyvLoraApi::PollingPass()
{
    MacCMDAttribute command;
    const int due = CSlistNode::PollingMacCMDLinkNode(kWindowMs, &command);
    if (due == 1)
    {
        ReleaseDownlink(command.m_payload, command.m_payloadLen, command.m_timeStamp, command.m_module, "Mac");
    }
    else if (due == -1)
    {
        m_config_protocol->TxDownLinkDatasAck(command.m_payload, static_cast<int>(command.m_payloadLen), kResultExpired,
                                              kDirectionResponse);
    }

    RegAttribute window;
    RxDataAttribute data;
    if (CSlistNode::PollingRxLinkNode(kWindowMs, &window) != 0 && CSlistNode::PollingRxDataLinkNode(&window, &data) != 0)
    {
        ReleaseDownlink(data.m_payload, data.m_payloadLen, window.m_timeStamp, data.m_module, "Data");
    }

    CSlistNode::PollingRxDataLinkNodeIsTimeHasGone(CParametersConfig::GetInstance()->GetKyvLoraRxDelay(0) * 1000);
}

void CKyvLoraApi::ReleaseDownlink(const unsigned char* stored, uint32_t length, uint64_t moment, unsigned char module,
                                  const char* what)
{
    const std::string who = module == 0 ? "Master" : "Slave";
    const std::vector<unsigned char> frame =
        length < kMinStoredFrame ? std::vector<unsigned char>() : MacLinkNodeCenter::WithMoment(stored, length, moment);
    if (frame.empty())
    {
        CConsoleOut::Tagged("ERROR", kPollingTag,
                            who + " Polling Thread " + what + " node of " + std::to_string(length) +
                                " bytes dropped: " + CDataConvertUtil::BytesToHexString(stored, static_cast<int>(length)));
        return;
    }
    // A node held while the slave was served goes nowhere once it is not.
    if (!m_config_protocol->MayQueue(module != 0, RECORD_DOWNLINK))
    {
        return;
    }
    CControlParas* record = new CControlParas();
    record->m_type = RECORD_DOWNLINK;
    const int size = static_cast<int>(frame.size());
    if (module == 0)
    {
        record->AddMasterFrame(frame.data(), size);
        CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLora(record);
    }
    else
    {
        record->AddSlaveFrame(frame.data(), size);
        CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLoraThrough(record);
    }
    CConsoleOut::Tagged("DEBUG", kPollingTag,
                        who + " Polling Thread " + what + ", will put list node data " +
                            CDataConvertUtil::BytesToHexString(frame.data(), size) +
                            "\tApSyncTimeStamp = " + std::to_string(CSyncTimer::GetInstance()->GetCurrentTimeStamp()));
}
