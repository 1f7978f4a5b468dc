#ifndef KYV_START_APP_RADIO_WORKERS_H
#define KYV_START_APP_RADIO_WORKERS_H

#include "util/worker_thread.h"

// The radio side's workers of the mode-1 stack; each drives the radio
// protocol front for the master (and, from four channels on, the slave).

// Report polling: one job-0 pass every 10 ms, skipped while the boot-loader
// flag is set.
class TerminalDataReportCenter : public CPassWorker, public CWorkerSingleton<TerminalDataReportCenter>
{
public:
    TerminalDataReportCenter();
    ~TerminalDataReportCenter() override { JoinThread(); }
    TerminalDataReportCenter* setInterval(float seconds);
    float getInterval() const { return m_interval.load(); }

protected:
    int64_t pass() override;

private:
    std::atomic<float> m_interval{0.01f};
};

// Configuration: carries out the command records queued for the modules (a
// job-1 pass), 1 ms after each pass that had records to carry out. With none
// queued it waits on the command queues, so a record is taken as soon as it
// arrives and an idle daemon does not wake every millisecond.
class Config2640Center : public CPassWorker, public CWorkerSingleton<Config2640Center>
{
public:
    Config2640Center();
    ~Config2640Center() override { JoinThread(); }
    Config2640Center* setInterval(double seconds);
    double getInterval() const { return m_interval.load(); }

protected:
    int64_t pass() override;
    void WakeWaits() override;

private:
    std::atomic<double> m_interval{0.001};
};

// Module status: the run message (a job-2 pass) every 10 s, drift-compensated.
class GetKYVStatusCenter : public CPassWorker, public CWorkerSingleton<GetKYVStatusCenter>
{
public:
    GetKYVStatusCenter();
    ~GetKYVStatusCenter() override { JoinThread(); }
    GetKYVStatusCenter* setInterval(int seconds);
    int getInterval() const { return m_interval.load(); }

protected:
    int64_t pass() override;

private:
    std::atomic<int> m_interval{10};
};

#endif
