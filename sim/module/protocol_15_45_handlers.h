#ifndef KYV_SIM_MODULE_PROTOCOL_15_45_HANDLERS_H
#define KYV_SIM_MODULE_PROTOCOL_15_45_HANDLERS_H

// A module of radio protocol 15.45 answers the 15.43 commands (install
// CProtocol1543Module as well) and the report polls its own way: a frame
// sent while more reports wait carries 1 in its byte n-5, which makes the
// gateway ask with 66 F5 5B next; both polls take the next queued report.
// Written from the module's wire description.

#include "module/module_sim.h"

namespace kyvsim {

class CProtocol1545Module
{
public:
    explicit CProtocol1545Module(CModuleSim& sim);

    // Handler names, as the simulator records them.
    static constexpr const char* kReportPoll = "15.45 report poll";
    static constexpr const char* kPendingPoll = "15.45 pending report poll";
};

} // namespace kyvsim

#endif
