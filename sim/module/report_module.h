#ifndef KYV_SIM_MODULE_REPORT_MODULE_H
#define KYV_SIM_MODULE_REPORT_MODULE_H

// A mode-0 module's report polls served from a script: each poll kind has a
// queue of report frames (built with packet_reports.h, or any bytes), served
// one per poll in order; with nothing queued the module gives its empty
// reply. Installed on a simulator with AddHandler; its handlers replace the
// built-in ones of the same prefixes (the 15.43 report queue of 66 75 among
// them) while it lives on.
//
//   poll            request          empty reply
//   tag info        66 43 / 53 / 63 / 65 (3 bytes)   88 50 00 02 sum
//   3.1 tag info    66 75 / 66 F5                    88 70 00 02 01 sum
//   second family   67 43 AA                         89 50 00 sum
//   wearable        90 01 91                         91 01 05 02 sum
//   gate            66 60 seq sum                    88 60 mode seq 00 00 00 sum
//
// A "live" frame gets what the module knows when it answers: the count of
// frames still queued behind it for that poll as its pending count (88 50,
// 88 70: byte 2; 89 50: byte 2, one more, as a report there always says at
// least 1; 91 01: bits 7-5 of byte 3, at most 7; 88 60: byte 4) and for the
// gate the poll's sequence value echoed in byte 3; then its sum is made
// right. Other frames go out byte for byte (faults). The empty gate reply
// carries the module's scan mode (SModuleState::gateMode, which 66 62 sets).
//
// Script text (LoadReportScript): one frame per line, "POLL HEX" with POLL
// one of tag, tag31, qel, wearable, gate; "raw" after POLL sends the frame
// as written; '#' starts a comment.

#include "module/module_sim.h"

#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace kyvsim {

enum class EReportPoll
{
    Tag,
    Tag31,
    Qel,
    Wearable,
    Gate,
};

struct SReportScript
{
    struct SEntry
    {
        Bytes frame;
        bool live = true;
    };
    std::deque<SEntry> queues[5];
    // What was served, per poll, in order.
    std::vector<Bytes> served[5];

    std::deque<SEntry>& Queue(EReportPoll poll) { return queues[static_cast<int>(poll)]; }
};

class CReportModule
{
public:
    explicit CReportModule(CModuleSim& sim);

    void Queue(EReportPoll poll, const Bytes& frame, bool live = true);
    size_t Waiting(EReportPoll poll);
    std::vector<Bytes> Served(EReportPoll poll);
    // Runs fn on the script and the module state under the simulator's lock.
    void With(const std::function<void(SReportScript&, SModuleState&)>& fn);

    static const char* Name(EReportPoll poll);

private:
    CModuleSim& m_sim;
    std::shared_ptr<SReportScript> m_script;
};

// Queues the frames of a script text; false (and `error` says which line)
// on a line it cannot read, after queuing the lines before it.
bool LoadReportScript(std::istream& text, CReportModule& module, std::string& error);

} // namespace kyvsim

#endif
