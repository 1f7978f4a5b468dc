#ifndef KYV_KYV_LORA_FOOL_PROOF_TOOL_H
#define KYV_KYV_LORA_FOOL_PROOF_TOOL_H

#include "util/mutex.h"

#include <atomic>

// Plausibility checks of firmware files; so far the flash size probe that the
// status reports carry.
class FoolProofTool
{
public:
    static FoolProofTool* GetInstance();

    static constexpr int kFlashUnknown = 0;
    static constexpr int kFlash8MB = 1;
    static constexpr int kFlash32MB = 2;
    // The flash size code from the kernel log (0 also when the probe cannot run).
    int getFlashSize();

private:
    FoolProofTool() {}

    static std::atomic<FoolProofTool*> m_instance;
    static CMutex m_mutex;
};

#endif
