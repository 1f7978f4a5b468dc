#ifndef KYV_NET_NET_BUSINESS_NET_WORKERS_H
#define KYV_NET_NET_BUSINESS_NET_WORKERS_H

#include "data_container/net_data_type.h"
#include "util/worker_thread.h"

// The server side's workers of the mode-1 stack.

// Received-packet parsing: one packet off the net receive queue to the server
// protocol, then 10 ms. An empty queue is waited on until a packet arrives or
// a flag changes, so a packet is parsed at once and an idle daemon sleeps.
class RecvDataParseCenter : public CPassWorker, public CWorkerSingleton<RecvDataParseCenter>
{
public:
    RecvDataParseCenter();
    ~RecvDataParseCenter() override { JoinThread(); }
    RecvDataParseCenter* setInterval(double seconds);
    double getInterval() const { return m_interval.load(); }

protected:
    int64_t pass() override;
    void WakeWaits() override;

private:
    std::atomic<double> m_interval{0.01};
    // The packet of the last pass; only the loop's thread touches it.
    NetDataType m_packet;
};

// Data reporting: when tag records wait, one data report build, then 100 ms.
// With none waiting it waits for the first record or a flag change.
class DataReportingCenter : public CPassWorker, public CWorkerSingleton<DataReportingCenter>
{
public:
    DataReportingCenter();
    ~DataReportingCenter() override { JoinThread(); }
    // Stores nothing: the reporting period stays 100 ms.
    DataReportingCenter* setInterval(double seconds);

    static constexpr int64_t kPeriodUs = 100000;

protected:
    int64_t pass() override;
    void WakeWaits() override;
};

// Heartbeat: one heartbeat every period (drift-compensated), skipped while
// the boot-loader flag is set. Works from construction.
class HeartBeatCenter : public CPassWorker, public CWorkerSingleton<HeartBeatCenter>
{
public:
    HeartBeatCenter();
    ~HeartBeatCenter() override { JoinThread(); }
    HeartBeatCenter* setInterval(int seconds);
    int getInterval() const { return m_interval.load(); }

protected:
    int64_t pass() override;

private:
    std::atomic<int> m_interval{10};
};

#endif
