#ifndef KYV_COMMUNICATION_2640_BUSINESS_CHECK_SYSTEM_CENTER_H
#define KYV_COMMUNICATION_2640_BUSINESS_CHECK_SYSTEM_CENTER_H

#include "start_app/link_loss.h"
#include "util/mutex.h"
#include "util/worker_thread.h"

#include <atomic>
#include <cstdint>
#include <functional>

// Supervision worker of the MQTT stack. Every 10 s it toggles the radio
// modules' watchdog feed lines and applies the link-loss policy: a server
// link lost for 8 minutes ends the daemon (its watchdog starts it again) or,
// every 8th time, reboots the board; with the radio close mode it closes the
// modules' radio network access during a long loss and opens it again.
class CheckSystemCenter : public CWorkerThread
{
public:
    static constexpr uint32_t kCheckPeriodMs = 10000;
    static constexpr uint32_t kLossLimitMs = link_loss::kLimitMs;
    static constexpr uint32_t kRebootEvery = link_loss::kRebootEvery;
    static constexpr int kLostChecksPerSwitch = 4;
    static constexpr uint32_t kModemPowerCutMs = 30000;
    static constexpr int kGpioMasterFeed = 5;
    static constexpr int kGpioSlaveFeed = 1;
    static constexpr int kGpioModemPower = link_loss::kGpioModemPower;
    static constexpr char kRadioAccessClosed = 4;
    static constexpr char kRadioAccessOpen = 5;

    static CheckSystemCenter* GetInstance();

    // Parts the board and the radio engine provide; tests replace them.
    struct Hooks
    {
        std::function<uint32_t()> tick;                         // 32-bit millisecond tick
        std::function<int(unsigned char module, char flag)> radioAccess; // in-network on/off command
        std::function<void(int status)> endProcess;             // ends the daemon
    };
    void SetHooks(const Hooks& hooks);

    // Not read: the loop pauses 10 s.
    void setInterval(double interval) { m_interval = interval; }
    double getInterval() const { return m_interval; }

    // One step of the feed-line toggle: low at odd phases, high at even ones.
    void feedDog(int& phase);
    int changeNetOr4G() { return config2640Willess(); }
    // One check of the link-loss policy.
    int config2640Willess();

    // The loss being timed, for tests.
    bool timingLoss() const { return m_lossClock.Timing(); }
    int countAutoSwitchNetMode() const { return m_countAutoSwitchNetMode; }

    CheckSystemCenter();
    ~CheckSystemCenter() override { JoinThread(); }
    CheckSystemCenter(const CheckSystemCenter&) = delete;
    CheckSystemCenter& operator=(const CheckSystemCenter&) = delete;

protected:
    // Feed lines high, then every 10 s one feed step and one policy check.
    void Loop() override;

private:
    struct Settings;
    Settings ReadSettings() const;
    static bool GatePasses(const Settings& settings);
    void PolicyA(const Settings& settings, bool lost);
    void PolicyB(const Settings& settings, bool lost);
    // Starts timing a loss, or runs the restart step once it lasted 8
    // minutes; `logged`: through the logger (policy A) or the console (B).
    void TimeLoss(const Settings& settings, bool logged);
    void RestartStep(const Settings& settings, bool logged);
    // Sends the radio access flag to the master, and to the slave when it is in use.
    void SetRadioAccess(const Settings& settings, char flag);
    void OpenRadioIfClosed(const Settings& settings);

    Hooks m_hooks;
    link_loss::CLossClock m_lossClock;
    double m_interval = 0.1;
    int m_countAutoSwitchNetMode = 0;
    unsigned char m_radioClosedFlag = 0;

    static std::atomic<CheckSystemCenter*> m_instance;
    static CMutex m_mutex;
};

#endif
