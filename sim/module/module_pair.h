#ifndef KYV_SIM_MODULE_MODULE_PAIR_H
#define KYV_SIM_MODULE_MODULE_PAIR_H

// Simulated 15.43 modules as the gateway's mode-1 road meets them: the
// 9-byte version reply, the engine's list, flag and role commands answered
// from their own state, and tag reports queued for the 66 75 polls.
// CModulePair is the master on ttyS1 and the slave on ttyS2 of a board root
// (tests, benchmark); the demo's program sets up one module per process the
// same way.

#include "module/module_sim.h"
#include "module/protocol_15_43_handlers.h"
#include "module/tag_reports.h"

#include <string>

namespace kyvsim {

// 45 31 15 01 01 02: byte 3 set, so the module appends its time to its
// reports (the server gets them without it); byte 4 set, so the gateway
// reads the AoA intervals.
extern const Bytes k1543Version;
// From this many channels on the gateway polls the slave module as well.
constexpr uint8_t kChannelsWithSlave = 4;

void Make1543Module(CProtocol1543Module& module, const Bytes& version, uint8_t channels);

// Queues one 4.1 report with this sequence, stamped with the wall clock as
// the module's time; returns its body.
Bytes QueueTagReport(CModuleSim& module, uint32_t address, uint32_t sequence);

class CModulePair
{
public:
    // boardRoot: the directory the gateway's board paths resolve under.
    explicit CModulePair(const std::string& boardRoot, uint8_t channels = kChannelsWithSlave);
    bool Ok() const { return master.Ok() && slave.Ok(); }

    CModuleSim master;
    CModuleSim slave;
    CProtocol1543Module master1543;
    CProtocol1543Module slave1543;
};

} // namespace kyvsim

#endif
