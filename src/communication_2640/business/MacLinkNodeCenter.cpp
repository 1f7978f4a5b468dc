/*
 * Runs the downlink scheduler's singleton and its worker loop. Each pass asks the node list for
 * one MAC command and one data node that fall due within 200 ms. It rebuilds each frame with its
 * 6-byte moment and a fresh sum, and queues it on the master or slave asynchronous send path. A
 * MAC command that the poll reports as expired (-1) is acknowledged to the server with status 2
 * instead. Between passes the loop blocks in WaitForTimedNode until a node exists, and WakeWaits
 * releases that wait through CSlistNode::Wake.
 */
#include "communication_2640/business/MacLinkNodeCenter.h"

#include "data_container/asynchronous_send_queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/net_protocol_control.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

#include <string>

std::atomic<MacLinkNodeCenter*> MacLinkNodeCenter::m_instance{nullptr};
CMutex MacLinkNodeCenter::m_mutex;

namespace {

// The length byte's index in a stored frame, after the head and the code.
constexpr size_t kFrameLengthByte = 2;
// Head, code, length byte and sum.
constexpr size_t kMinFrame = 4;
constexpr unsigned char kCodeMac = 0x63;
constexpr char kStatusExpired = 2;
constexpr char kKindReply = 1;

} // namespace

// Double-checked creation: the second load under the lock keeps two threads from each building an
// instance. The instance is never deleted.
MacLinkNodeCenter* MacLinkNodeCenter::GetInstance()
{
    MacLinkNodeCenter* instance = m_instance.load();
    if (instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        instance = m_instance.load();
        if (instance == nullptr)
        {
            instance = new MacLinkNodeCenter();
            m_instance.store(instance);
        }
    }
    return instance;
}

std::vector<unsigned char> MacLinkNodeCenter::WithMoment(const unsigned char* frame, size_t size, uint64_t moment)
{
    // Rejects a null frame, one under 4 bytes, and one that would no longer fit a node once the
    // moment is added. For example, a 10-byte frame becomes 16 bytes, so it needs kPayloadSize of
    // at least 16.
    if (frame == nullptr || size < kMinFrame || size + kMomentSize > CSlistNode::kPayloadSize)
    {
        return {};
    }
    // Copies everything but the old sum.
    std::vector<unsigned char> out(frame, frame + size - 1);
    // The length byte is set to the new total size, so a 10-byte frame gets 16.
    out[kFrameLengthByte] = static_cast<unsigned char>(size + kMomentSize);
    unsigned char time[kMomentSize];
    CDataConvertUtil::Uint64ToBytes6(moment, time);
    out.insert(out.end(), time, time + kMomentSize);
    // The new sum covers the moment as well as the old frame body.
    out.push_back(SerialSum8(out.data(), static_cast<int>(out.size())));
    return out;
}

void MacLinkNodeCenter::Queue(const std::vector<unsigned char>& frame, unsigned char module, const char* masterLog,
                              const char* slaveLog)
{
    CControlParas* paras = new CControlParas();
    paras->m_type = RECORD_DOWNLINK;
    // Module 0 selects the master path; any other value selects the slave.
    const bool master = module == 0;
    if (master)
    {
        paras->AddMasterFrame(frame.data(), static_cast<int>(frame.size()));
        CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLora(paras);
    }
    else
    {
        paras->AddSlaveFrame(frame.data(), static_cast<int>(frame.size()));
        CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLoraThrough(paras);
    }
    KYV_LOG_DEBUG(std::string(master ? masterLog : slaveLog) +
                  CDataConvertUtil::BytesToHexString(frame.data(), static_cast<int>(frame.size())) +
                  " ApSyncTimeStamp = " + std::to_string(CSyncTimer::GetInstance()->GetCurrentTimeStamp()));
}

void MacLinkNodeCenter::RunPass()
{
    MacCMDAttribute command;
    // A result of 1 means a command is due; -1 means the command's moment has passed; any other
    // value means there is nothing to do.
    const int mac = CSlistNode::PollingMacCMDLinkNode(kLookAheadMs, &command);
    if (mac == 1)
    {
        const std::vector<unsigned char> frame =
            WithMoment(command.m_payload, command.m_payloadLen, command.m_timeStamp);
        if (frame.empty())
        {
            KYV_LOG_WARN("MAC command of %u bytes dropped: no room for its time", command.m_payloadLen);
        }
        else
        {
            Queue(frame, command.m_module, "Master Polling Thread Mac, will put list node data:",
                  "Slave Polling Thread Mac, will put list node data ");
        }
    }
    else if (mac == -1)
    {
        // The expired command goes back as code 0x63 with status 2 and kind 1.
        NetProtocolControl::GetInstance()->packageSendDataAsyAck(
            static_cast<char>(kCodeMac), reinterpret_cast<const char*>(command.m_payload), kStatusExpired, kKindReply);
    }

    RegAttribute window;
    RxDataAttribute data;
    // Data is polled only once a receive window is found within the look-ahead, and it is looked
    // up through that window.
    if (CSlistNode::PollingRxLinkNode(kLookAheadMs, &window) == 1 &&
        CSlistNode::PollingRxDataLinkNode(&window, &data) == 1)
    {
        // The moment comes from the window, not from the data node.
        const std::vector<unsigned char> frame = WithMoment(data.m_payload, data.m_payloadLen, window.m_timeStamp);
        if (frame.empty())
        {
            KYV_LOG_WARN("downlink data of %u bytes dropped: no room for its time", data.m_payloadLen);
        }
        else
        {
            Queue(frame, data.m_module, "Master Polling Thread Data, will put list node data ",
                  "Slave Polling Thread Data, will put list node data ");
        }
    }
}

void MacLinkNodeCenter::WakeWaits()
{
    CSlistNode::Wake();
}

void MacLinkNodeCenter::Loop()
{
    // Stays 0 until the first pass, and keeps its old value while the worker is not working.
    uint64_t start = 0;
    while (Running())
    {
        if (Working())
        {
            if (!CSlistNode::WaitForTimedNode([this] { return Idled(); }))
            {
                // A flag changed: look at them again.
                continue;
            }
            start = GetCurrentTimeMillisecond();
            RunPass();
        }
        // The pause is based on when the last pass started, aiming to hold a 10 ms period. It also
        // runs when the worker is not working.
        Pause(DriftPauseUs(kPeriodUs, start, GetCurrentTimeMillisecond()));
    }
}
