#ifndef KYV_SIM_BOOTLOADER_BOOTLOADER_SIM_H
#define KYV_SIM_BOOTLOADER_BOOTLOADER_SIM_H

// A chip sitting in its ROM serial boot loader on a pseudo terminal linked
// at the path the gateway opens ($KYV_BOARD_ROOT/dev/ttyS1 or ttyS2): what a
// module looks like once its boot script has run. Every answer goes out in
// one write.

#include "bootloader/rom_bootloader.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kyvsim {

class CBootloaderSim
{
public:
    explicit CBootloaderSim(const std::string& linkPath, uint8_t flashPages = 32, uint8_t ramCode = 3);
    ~CBootloaderSim();
    CBootloaderSim(const CBootloaderSim&) = delete;
    CBootloaderSim& operator=(const CBootloaderSim&) = delete;

    bool Ok() const { return m_master >= 0; }
    // Runs fn on the chip under the simulator's lock.
    void With(const std::function<void(CRomBootloader&)>& fn);

private:
    void Loop();

    int m_master = -1;
    int m_slaveHold = -1;
    int m_wake[2] = {-1, -1};
    std::string m_linkPath;
    std::string m_slaveName;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_stop = false;
    CRomBootloader m_chip;
};

} // namespace kyvsim

#endif
