/*
 * Lazily creates a single shared instance whose one check reads the kernel log's SPI lines and
 * maps the flash size reported there to a code.
 */
#include "kyv_lora/fool_proof_tool.h"

#include "util/board.h"

#include <string>

std::atomic<FoolProofTool*> FoolProofTool::m_instance{nullptr};
CMutex FoolProofTool::m_mutex;

namespace {
const char* const kFlashProbe = "dmesg |grep spi |grep Kbytes";
}

// The atomic pointer is tested without the lock and again under it, so two first callers create
// only one instance.
FoolProofTool* FoolProofTool::GetInstance()
{
    if (m_instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance == nullptr)
        {
            m_instance = new FoolProofTool();
        }
    }
    return m_instance;
}

int FoolProofTool::getFlashSize()
{
    std::string output;
    if (CBoard::ReadFixedShell(kFlashProbe, output) < 0)
    {
        return kFlashUnknown;
    }
    // The first test wins when both sizes appear.
    if (output.find("8192") != std::string::npos)
    {
        return kFlash8MB;
    }
    return output.find("32768") != std::string::npos ? kFlash32MB : kFlashUnknown;
}
