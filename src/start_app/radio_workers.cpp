/*
 * Three pass workers of the radio stack, each running one CRadioFront job on the master module per
 * pass and returning its pause from PeriodUs or DriftPauseUs. The report poller skips its job
 * while the status manager shows a bootloader run, the command worker first waits for a master or
 * slave command record, and the status worker times its own pass. Each setter stores the interval
 * and returns this for chaining.
 */
#include "start_app/radio_workers.h"

#include "data_container/asynchronous_send_queue.h"
#include "start_app/radio_front.h"
#include "start_app/status_manager.h"
#include "util/sync_timer.h"

namespace {

constexpr int kMasterModule = 0;

} // namespace

TerminalDataReportCenter::TerminalDataReportCenter() : CPassWorker("TerminalDataReportCenter", false)
{
}

TerminalDataReportCenter* TerminalDataReportCenter::setInterval(float seconds)
{
    m_interval = seconds;
    return this;
}

int64_t TerminalDataReportCenter::pass()
{
    if (Working() && !StatusManager::GetInstance()->getBootloaderFlag())
    {
        CRadioFront::read2640Data(CRadioFront::kPollReports, kMasterModule);
    }
    return PeriodUs(m_interval.load());
}

Config2640Center::Config2640Center() : CPassWorker("Config2640Center", false) {}

Config2640Center* Config2640Center::setInterval(double seconds)
{
    m_interval = seconds;
    return this;
}

int64_t Config2640Center::pass()
{
    if (!Working())
    {
        // When not working there is no wait, only the pause, so a stopped worker never blocks on
        // the queue.
        return PeriodUs(m_interval.load());
    }
    // A slave record ends the wait whatever the channel count: the pass runs
    // it, or drops it when the slave is not served, so none is left behind.
    if (CAsynchronousSendQueue::GetInstance()->WaitForEntry(AsyncQueue::MasterCommands, AsyncQueue::SlaveCommands,
                                                            [&] { return Idled(); }) != 0)
    {
        // A flag changed: look again.
        return 0;
    }
    CRadioFront::read2640Data(CRadioFront::kCommands, kMasterModule);
    return PeriodUs(m_interval.load());
}

void Config2640Center::WakeWaits()
{
    CAsynchronousSendQueue::GetInstance()->Wake();
}

GetKYVStatusCenter::GetKYVStatusCenter() : CPassWorker("GetKYVStatusCenter", false) {}

GetKYVStatusCenter* GetKYVStatusCenter::setInterval(int seconds)
{
    m_interval = seconds;
    return this;
}

int64_t GetKYVStatusCenter::pass()
{
    const uint64_t start = GetCurrentTimeMillisecond();
    if (Working())
    {
        CRadioFront::read2640Data(CRadioFront::kRunMessage, kMasterModule);
    }
    // Start is read before the job, so the job's length enters the pause; e.g. an interval of 5
    // gives 5000000.
    return DriftPauseUs(static_cast<int64_t>(m_interval.load()) * 1000000, start, GetCurrentTimeMillisecond());
}
