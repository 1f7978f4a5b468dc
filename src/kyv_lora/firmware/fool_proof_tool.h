#ifndef KYV_KYV_LORA_FIRMWARE_FOOL_PROOF_TOOL_H
#define KYV_KYV_LORA_FIRMWARE_FOOL_PROOF_TOOL_H

#include "util/mutex.h"

#include <atomic>
#include <string>

// Plausibility checks an upgrade file passes before it replaces the
// gateway's software or a radio module's firmware, and the probe of the
// gateway's flash size. They read the file and the kernel log only.
class FoolProofTool
{
public:
    static FoolProofTool* GetInstance();

    // A gateway image: 0 plausible; 1 the maker word is not in its header
    // text (nothing further tested); -1 not openable; -2 not readable; -3 no
    // kernel log probe; -5 another model; -6 another flash size.
    int foolProofApUpgrade(const std::string& model, const std::string& path);
    // A radio module image: 0 when exactly kRadioImageSize bytes, -2 any
    // other size, -1 when the size cannot be had.
    int foolProof2640Upgrade(const std::string& path);
    // Unused by the gateway: -1 not openable, -2 not readable, -3 otherwise.
    int foolProof8258Upgrade(const std::string& path);

    static constexpr int kFlashUnknown = 0;
    static constexpr int kFlash8MB = 1;
    static constexpr int kFlash32MB = 2;
    // The flash size code from the kernel log (0 also when the probe cannot run).
    int getFlashSize();

    static constexpr long kRadioImageSize = 131072;
    static constexpr const char* kMakerWord = "Zelmor";

private:
    FoolProofTool() {}

    static std::atomic<FoolProofTool*> m_instance;
    static CMutex m_mutex;
};

#endif
