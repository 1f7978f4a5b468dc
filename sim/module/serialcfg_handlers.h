#ifndef KYV_SIM_MODULE_SERIALCFG_HANDLERS_H
#define KYV_SIM_MODULE_SERIALCFG_HANDLERS_H

// What the console configuration tool asks of a module beyond the built-in
// registers, answered from a state of its own: the beacon white list in the
// module's 24-byte slot layout (66 66 i s -> 88 56 01 slot record, one byte
// more; the 64 register write stores a slot), the CW test (67 D1 / 67 D2 ->
// 89 56 s) and the 26-byte status frame whose work-mode byte sits at 3 on
// models before 'C' and at 20 from 'C' on. Written from the module's wire
// description. Install on a simulator with CSerialCfgModule; its handlers
// replace the built-in ones of the same prefix.

#include "module/module_sim.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace kyvsim {

struct SSerialCfgState
{
    static constexpr size_t kSlots = 10;
    static constexpr size_t kRecord = 24; // slot, UUID(16), major, minor start, minor end, in-use flag

    // Slot i's record as last written (zeros and the slot number at first).
    std::array<Bytes, kSlots> whitelist;
    uint8_t workMode = 0;
    // CW tests asked for, by channel code (0xD1, 0xD2).
    std::vector<uint8_t> cwTests;

    SSerialCfgState();
    // A record in use for slot i.
    static Bytes Record(uint8_t slot, const Bytes& uuid, uint16_t major, uint16_t minorStart, uint16_t minorEnd,
                        uint8_t inUse = 1);
};

class CSerialCfgModule
{
public:
    explicit CSerialCfgModule(CModuleSim& sim);

    // Runs fn on this state and the module state under the simulator's lock.
    void With(const std::function<void(SSerialCfgState&, SModuleState&)>& fn);

    static constexpr const char* kWhitelistRead = "serialcfg white list";
    static constexpr const char* kWhitelistWrite = "serialcfg white-list write";
    static constexpr const char* kCwTest = "serialcfg cw test";
    static constexpr const char* kStatus = "serialcfg status";

private:
    CModuleSim& m_sim;
    std::shared_ptr<SSerialCfgState> m_state;
};

} // namespace kyvsim

#endif
