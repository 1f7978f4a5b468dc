#ifndef KYV_NET_NET_BUSINESS_NETWORK_WORKERS_H
#define KYV_NET_NET_BUSINESS_NETWORK_WORKERS_H

#include "util/mutex.h"
#include "util/worker_thread.h"

#include <atomic>

// Network workers of the MQTT stack that keep the gateway reachable: its own
// address (IpCheackCenter), the 4G modem's dial when the server link is lost
// (NetworkCheck) and the frp tunnel client (FrpCenter). Each pass is its own
// operation so tests can run it without the thread.

class IpCheackCenter : public CWorkerThread
{
public:
    static constexpr uint32_t kPeriodMs = 10000;
    static constexpr int kRefreshPasses = 6;

    static IpCheackCenter* GetInstance();
    IpCheackCenter() : CWorkerThread("IpCheackCenter") {}
    ~IpCheackCenter() override { JoinThread(); }

    // Stores nothing: the period is fixed.
    void setInterval(double interval);
    // One pass: a missing address is looked for, a present one refreshed
    // every 6th pass; nothing while the boot-loader flag is set.
    void Pass();
    int passCounter() const { return m_passCounter; }

protected:
    void Loop() override;

private:
    int m_passCounter = 0;
    static std::atomic<IpCheackCenter*> m_instance;
    static CMutex m_mutex;
};

class FrpCenter : public CWorkerThread
{
public:
    static constexpr uint32_t kPeriodMs = 10000;
    static constexpr const char* kRunScript = "/etc/frp_run.sh";

    static FrpCenter* GetInstance();
    FrpCenter() : CWorkerThread("FrpCenter") {}
    ~FrpCenter() override { JoinThread(); }

    // One pass: starts the frp client when the network is up and none runs,
    // stops it when the network is gone and one runs.
    void Pass();

protected:
    void Loop() override;

private:
    static std::atomic<FrpCenter*> m_instance;
    static CMutex m_mutex;
};

class NetworkCheck : public CWorkerThread
{
public:
    static constexpr uint32_t kPeriodMs = 1000;
    static constexpr uint32_t kFirstRedialRestMs = 25000;
    static constexpr uint32_t kRedialRestMs = 15000;
    static constexpr uint32_t kPowerLowMs = 3000;
    static constexpr uint32_t kDhcpSettleMs = 3000;
    static constexpr int kPortWaits = 40;
    static constexpr int kModemPowerGpio = 3;
    static constexpr int kCat1 = 1;
    static constexpr int kCat4 = 4;

    static NetworkCheck* GetInstance();
    NetworkCheck() : CWorkerThread("NetworkCheck") {}
    ~NetworkCheck() override { JoinThread(); }

    // Whether the Cat1 modem's AT port exists.
    bool hasTTYUsb1();
    // Reads the sleep time and the hardware version the thread keeps.
    void Prepare();
    // One pass: re-dials the modem while the link counts as lost.
    void Pass();
    int redials() const { return m_redials; }

protected:
    void Loop() override;

private:
    void ReadModemStatus(int type);
    void DhcpOnUsb0();
    void DialCat4();

    int m_redials = 0;
    int m_sleepTime = 2;
    unsigned char m_hardwareVersion[3] = {};
    static std::atomic<NetworkCheck*> m_instance;
    static CMutex m_mutex;
};

#endif
