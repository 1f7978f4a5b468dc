#ifndef KYV_SIM_MODULE_GATE_CONTROL_HANDLERS_H
#define KYV_SIM_MODULE_GATE_CONTROL_HANDLERS_H

// The gate module's scan mode and alarm LED as the configurator stack sets
// and reads them, answered from a state of their own: set scan mode
// (66 62 m s -> 88 62 status sum), read LED status (66 6A D0 -> 88 5A
// status sum) and set LED (66 6B v s -> 88 5B sum). Written from the
// module's wire description. Install on a simulator with CGateControlModule;
// its handlers replace the built-in ones of the same prefix.

#include "module/module_sim.h"

#include <functional>
#include <memory>
#include <vector>

namespace kyvsim {

struct SGateControlState
{
    // Status byte of the scan-mode reply: 1 taken.
    uint8_t scanModeStatus = 1;
    uint8_t ledStatus = 0;
    // What the gateway sent, in arrival order.
    std::vector<uint8_t> scanModes;
    std::vector<uint8_t> ledSettings;
};

class CGateControlModule
{
public:
    explicit CGateControlModule(CModuleSim& sim);

    void With(const std::function<void(SGateControlState&)>& fn);

    static constexpr const char* kScanMode = "gate scan mode";
    static constexpr const char* kLedStatus = "gate led status";
    static constexpr const char* kLedSet = "gate led set";

private:
    CModuleSim& m_sim;
    std::shared_ptr<SGateControlState> m_state;
};

} // namespace kyvsim

#endif
