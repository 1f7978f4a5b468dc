/*
 * Runs three pass-based workers, each of whose passes returns the next pause in microseconds. The
 * parse worker pops one received packet into a buffer reused across passes and hands it to the
 * protocol unpacker. The report worker triggers a data report while tag records wait. The
 * heartbeat worker sends one heartbeat per stored period. After a queue wait, a pass returns 0
 * instead of a period.
 */
#include "net/net_business/net_workers.h"

#include "data_container/queue.h"
#include "net/net_protocol/net_protocol_control.h"
#include "start_app/status_manager.h"
#include "util/logger.h"
#include "util/sync_timer.h"

namespace {

constexpr char kDataReport = 1;
constexpr char kHeartbeat = 3;

} // namespace

RecvDataParseCenter::RecvDataParseCenter() : CPassWorker("RecvDataParseCenter", false) {}

RecvDataParseCenter* RecvDataParseCenter::setInterval(double seconds)
{
    m_interval = seconds;
    return this;
}

int64_t RecvDataParseCenter::pass()
{
    if (Working())
    {
        // Emptied at the start of each pass, before the pop refills it.
        m_packet.deleteData();
        CQueue* queues = CQueue::GetInstance();
        // A nonzero result means the queue had nothing; the pass waits until a packet arrives or
        // Idled reports true, and then returns 0 without parsing.
        if (queues->popQueueNetRecvData(m_packet) != 0)
        {
            queues->waitQueueNetRecvData([this] { return Idled(); });
            return 0;
        }
        NetProtocolControl::GetInstance()->unpackageReceivedData(m_packet.m_data, m_packet.m_size);
    }
    return PeriodUs(m_interval.load());
}

void RecvDataParseCenter::WakeWaits()
{
    CQueue::GetInstance()->wakeWaiters();
}

DataReportingCenter::DataReportingCenter() : CPassWorker("DataReportingCenter", false) {}

DataReportingCenter* DataReportingCenter::setInterval(double seconds)
{
    KYV_LOG_DEBUG("m_interval = %f", seconds);
    return this;
}

int64_t DataReportingCenter::pass()
{
    if (Working())
    {
        CQueue* queues = CQueue::GetInstance();
        if (queues->getVectorzibInfosSize() <= 0)
        {
            // Waits the same way as the parse worker and returns 0, so the records are checked
            // again on the next pass.
            queues->waitVectorzibInfos([this] { return Idled(); });
            return 0;
        }
        // Passes no payload (null, length 0); what goes into the report is left to the protocol
        // side.
        NetProtocolControl::GetInstance()->packageSendData(kDataReport, nullptr, 0, kDeviceMaster);
    }
    return kPeriodUs;
}

void DataReportingCenter::WakeWaits()
{
    CQueue::GetInstance()->wakeWaiters();
}

HeartBeatCenter::HeartBeatCenter() : CPassWorker("HeartBeatCenter", true) {}

HeartBeatCenter* HeartBeatCenter::setInterval(int seconds)
{
    m_interval = seconds;
    return this;
}

int64_t HeartBeatCenter::pass()
{
    // Taken before sending so the send's own time comes off the pause; a 10 s period with a 40 ms
    // send leaves a pause near 9.96 s.
    const uint64_t start = GetCurrentTimeMillisecond();
    if (Working() && !StatusManager::GetInstance()->getBootloaderFlag())
    {
        NetProtocolControl::GetInstance()->packageSendData(kHeartbeat, nullptr, 0, kDeviceMaster);
    }
    // A stored period of 0 or below would send heartbeats 1 ms apart.
    const int64_t periodUs = static_cast<int64_t>(EffectiveHeartbeatPeriod(m_interval.load())) * 1000000;
    return DriftPauseUs(periodUs, start, GetCurrentTimeMillisecond());
}
