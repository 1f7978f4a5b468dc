/*
 * Attaches a CRomBootloader to a CModuleSim's own line. The constructor writes the board scripts,
 * notes how far the line file already reaches, and installs Tap as the module's line tap; the
 * destructor removes it. Each call to Tap, InBootloader or Sessions first reads the words the
 * scripts appended since the last look and switches m_boot accordingly. While m_boot holds, Tap
 * feeds the input to the chip and claims it. m_mutex guards the chip, the file offset, the flags
 * and the session list. The chip's reset callback runs inside Tap's Feed, so it is already under
 * that lock.
 */
#include "bootloader/module_rom_boot.h"

#include <sys/stat.h>

#include <fstream>

namespace kyvsim {

namespace {

std::string LineName(bool slave)
{
    return slave ? "ttyS2" : "ttyS1";
}

void WriteScript(const std::string& boardRoot, const std::string& name, const std::string& line, const char* word)
{
    const std::string path = boardRoot + "/home/zelmor_kyv/" + name;
    std::ofstream script(path, std::ios::trunc);
    // The script exits 127 when KYV_BOARD_ROOT is unset, appends its own name to board_calls.log,
    // and appends `word` to the line file; the chmod makes it executable.
    script << "#!/bin/sh\n"
              "# Stand-in: records its run and switches the simulated module.\n"
              "[ -n \"$KYV_BOARD_ROOT\" ] || exit 127\n"
              "printf '"
           << name << "\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n"
           << "printf '" << word << "\\n' >> \"$KYV_BOARD_ROOT/sim/module_line/" << line << "\"\n";
    script.close();
    chmod(path.c_str(), 0755);
}

} // namespace

void CModuleRomBoot::InstallScripts(const std::string& boardRoot, bool slave)
{
    // mkdir results are ignored, so directories that already exist are fine.
    mkdir((boardRoot + "/home").c_str(), 0755);
    mkdir((boardRoot + "/home/zelmor_kyv").c_str(), 0755);
    mkdir((boardRoot + "/sim").c_str(), 0755);
    mkdir((boardRoot + "/sim/module_line").c_str(), 0755);
    const std::string suffix = slave ? "_slave" : "";
    WriteScript(boardRoot, "bootloader" + suffix + ".sh", LineName(slave), "boot");
    WriteScript(boardRoot, "reboot2640" + suffix + ".sh", LineName(slave), "run");
}

CModuleRomBoot::CModuleRomBoot(CModuleSim& module, const std::string& boardRoot, bool slave, uint8_t flashPages)
    : m_module(module), m_lineFile(boardRoot + "/sim/module_line/" + LineName(slave)), m_chip(flashPages)
{
    InstallScripts(boardRoot, slave);
    struct stat info = {};
    // Starting at the file's current end skips words left by earlier runs; a missing file starts
    // at 0.
    m_lineOffset = stat(m_lineFile.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
    // After a RESET the module stays in the boot loader only when the flash holds no application.
    m_chip.OnReset([this] { SetBoot(!m_chip.State().Runnable()); });
    m_module.SetLineTap([this](const Bytes& input, Bytes& answer) { return Tap(input, answer); });
}

CModuleRomBoot::~CModuleRomBoot()
{
    m_module.SetLineTap(nullptr);
}

void CModuleRomBoot::With(const std::function<void(CRomBootloader&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_chip);
}

void CModuleRomBoot::SetFreshAfterErase(bool fresh)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_freshAfterErase = fresh;
}

bool CModuleRomBoot::InBootloader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadSwitches();
    return m_boot;
}

std::vector<CModuleRomBoot::SBootSession> CModuleRomBoot::Sessions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadSwitches();
    return m_sessions;
}

void CModuleRomBoot::SetBoot(bool boot)
{
    // Entering opens a session at the current record count with `to` left at npos; leaving closes
    // the last one. A call that does not change the mode only rewrites m_boot.
    if (boot && !m_boot)
    {
        m_sessions.push_back(SBootSession{m_module.RecordCount(), static_cast<size_t>(-1)});
    }
    else if (!boot && m_boot && !m_sessions.empty())
    {
        m_sessions.back().to = m_module.RecordCount();
    }
    m_boot = boot;
}

void CModuleRomBoot::ReadSwitches()
{
    std::ifstream file(m_lineFile);
    // A missing file or a failed seek leaves the switches unread until the next look.
    if (!file || !file.seekg(m_lineOffset))
    {
        return;
    }
    std::string word;
    while (std::getline(file, word))
    {
        // getline reaching end of file means the last word has no newline yet; the offset is not
        // advanced past it.
        if (file.eof())
        {
            // A line still being written: read it next time.
            break;
        }
        // The +1 counts the newline that getline dropped, so "boot\n" advances the offset by 5.
        m_lineOffset += static_cast<long>(word.size()) + 1;
        if (word == "boot")
        {
            // A chip whose configuration byte switched the boot loader off
            // restarts into its application.
            SetBoot(m_chip.State().Reachable());
            m_chip.Restart();
        }
        else if (word == "run")
        {
            SetBoot(!m_chip.State().Runnable());
            m_chip.Restart();
        }
    }
}

bool CModuleRomBoot::Tap(const Bytes& input, Bytes& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadSwitches();
    if (!m_boot)
    {
        // Returning false leaves the input to the module itself.
        return false;
    }
    // Comparing the erase counts before and after the Feed tells whether this chunk erased any
    // flash.
    const int erases = m_chip.State().bankErases + m_chip.State().sectorErases;
    answer = m_chip.Feed(input);
    if (m_freshAfterErase && m_chip.State().bankErases + m_chip.State().sectorErases != erases)
    {
        m_module.FreshFirmware();
    }
    return true;
}

} // namespace kyvsim
