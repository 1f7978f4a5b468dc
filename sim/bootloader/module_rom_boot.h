#ifndef KYV_SIM_BOOTLOADER_MODULE_ROM_BOOT_H
#define KYV_SIM_BOOTLOADER_MODULE_ROM_BOOT_H

// The ROM boot loader of a simulated module, on the module simulator's own
// line, so one module keeps its registers across a firmware download.
//
// The switch comes through the board scripts, as on the board: stand-ins of
// "/home/zelmor_kyv/bootloader.sh" and "reboot2640.sh" (the "_slave" ones
// for the slave) record their run in board_calls.log and append "boot" or
// "run" to the module's line file $KYV_BOARD_ROOT/sim/module_line/ttyS1
// (ttyS2). At every chunk the module receives the new lines take effect:
// "boot" enters the boot loader when the chip lets it (configuration byte
// on, or no application), "run" restarts into the application when there
// is one. In the boot loader every byte goes to the chip, the module's
// requests go unanswered; a RESET goes back to the application (or stays in
// the boot loader on an erased chip).
//
// By default the module keeps its parameters through a download, for tests
// of the download alone. SetFreshAfterErase makes an erase of the flash give
// the module a fresh firmware (CModuleSim::FreshFirmware), as on the board,
// where only the gateway's write-back brings its parameters back.

#include "bootloader/rom_bootloader.h"
#include "module/module_sim.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kyvsim {

class CModuleRomBoot
{
public:
    CModuleRomBoot(CModuleSim& module, const std::string& boardRoot, bool slave, uint8_t flashPages = 32);
    ~CModuleRomBoot();
    CModuleRomBoot(const CModuleRomBoot&) = delete;
    CModuleRomBoot& operator=(const CModuleRomBoot&) = delete;

    // Runs fn on the chip under the lock.
    void With(const std::function<void(CRomBootloader&)>& fn);
    void SetFreshAfterErase(bool fresh);
    bool InBootloader();

    // One stay in the boot loader by the module's record numbers
    // (CModuleSim::RecordCount): the requests recorded before `from` came
    // before it, those from `to` on after it (npos while it lasts).
    struct SBootSession
    {
        size_t from = 0;
        size_t to = static_cast<size_t>(-1);
    };
    std::vector<SBootSession> Sessions();

    // Writes the module's boot and restart script stand-ins into the board root.
    static void InstallScripts(const std::string& boardRoot, bool slave);

private:
    bool Tap(const Bytes& input, Bytes& answer);
    // Applies the script lines written since the last look. Under the lock.
    void ReadSwitches();
    // Enters or leaves the boot loader, noting the sessions. Under the lock.
    void SetBoot(bool boot);

    CModuleSim& m_module;
    std::string m_lineFile;
    long m_lineOffset = 0;
    std::mutex m_mutex;
    CRomBootloader m_chip;
    bool m_boot = false;
    bool m_freshAfterErase = false;
    std::vector<SBootSession> m_sessions;
};

} // namespace kyvsim

#endif
