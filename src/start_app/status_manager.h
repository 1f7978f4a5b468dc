#ifndef KYV_START_APP_STATUS_MANAGER_H
#define KYV_START_APP_STATUS_MANAGER_H

#include "util/mutex.h"

#include <atomic>

// Process-wide flags through which the mode-1 threads tell each other about
// cross-cutting states. Each flag is one lock-free atomic byte: writers and
// readers on different threads never race, and nothing combines a read with
// a write.
class StatusManager
{
public:
    static StatusManager* GetInstance();

    // Firmware download or upgrade in progress, or a reboot ordered.
    void setBootloaderFlag(bool flag) { m_bootloaderFlag = flag; }
    bool getBootloaderFlag() const { return m_bootloaderFlag; }
    // Server link counted as lost.
    void setChangeNetFlag(bool flag) { m_changeNetFlag = flag; }
    bool getChangeNetFlag() const { return m_changeNetFlag; }
    // Master module's LoRa number high byte.
    void setNumberHigh(char value) { m_numberHigh = static_cast<signed char>(value); }
    signed char getNumberHigh() const { return m_numberHigh; }
    // Gateway upgrade result still to report: 0 ok, 1 failed, 4 nothing, -1 undecided.
    void setAPUpDateFlag(char value) { m_apUpdateFlag = static_cast<signed char>(value); }
    signed char getAPUpDateFlag() const { return m_apUpdateFlag; }

    StatusManager() {}
    StatusManager(const StatusManager&) = delete;
    StatusManager& operator=(const StatusManager&) = delete;

private:
    static std::atomic<StatusManager*> m_instance;
    static CMutex m_mutex;

    std::atomic<bool> m_bootloaderFlag{false};
    std::atomic<bool> m_changeNetFlag{false};
    // 0 until the store first reads the master's number high.
    std::atomic<signed char> m_numberHigh{0};
    std::atomic<signed char> m_apUpdateFlag{-1};
};

#endif
