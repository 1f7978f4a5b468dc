/*
 * Installs three handlers on a CModuleSim that answer the gate scan-mode and LED commands from one
 * SGateControlState. The handlers share that state through a shared_ptr captured in each, so it
 * stays alive as long as any handler does. Every reply ends with the Sum8 of its preceding bytes.
 */
#include "module/gate_control_handlers.h"

namespace kyvsim {

namespace {

Bytes WithSum(Bytes frame)
{
    frame.push_back(Sum8(frame, frame.size()));
    return frame;
}

SHandler Command(const char* name, uint8_t c1, size_t length, std::function<Bytes(SModuleState&, const Bytes&)> reply)
{
    SHandler handler;
    handler.name = name;
    handler.prefix = {0x66, c1};
    // The request length is fixed per command, whatever its bytes.
    handler.length = [length](const Bytes&) { return length; };
    handler.reply = std::move(reply);
    return handler;
}

} // namespace

CGateControlModule::CGateControlModule(CModuleSim& sim) : m_sim(sim), m_state(std::make_shared<SGateControlState>())
{
    auto state = m_state;
    m_sim.AddHandler(Command(kScanMode, 0x62, 4, [state](SModuleState& module, const Bytes& request) {
        state->scanModes.push_back(request[2]);
        // The requested mode is logged and also copied into the module's gateMode; the reply
        // carries whatever scanModeStatus is set.
        module.gateMode = request[2];
        return WithSum({0x88, 0x62, state->scanModeStatus});
    }));
    m_sim.AddHandler(Command(kLedStatus, 0x6A, 3, [state](SModuleState&, const Bytes&) {
        return WithSum({0x88, 0x5A, state->ledStatus});
    }));
    m_sim.AddHandler(Command(kLedSet, 0x6B, 4, [state](SModuleState&, const Bytes& request) {
        state->ledSettings.push_back(request[2]);
        state->ledStatus = request[2];
        return WithSum({0x88, 0x5B});
    }));
}

void CGateControlModule::With(const std::function<void(SGateControlState&)>& fn)
{
    auto state = m_state;
    // fn is called from inside m_sim.WithState, and the module state that call passes in is
    // ignored.
    m_sim.WithState([&](SModuleState&) { fn(*state); });
}

} // namespace kyvsim
