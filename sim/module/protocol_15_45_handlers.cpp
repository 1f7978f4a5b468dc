#include "module/protocol_15_45_handlers.h"

#include <algorithm>

namespace kyvsim {

namespace {

// Byte n-5 of a frame (counted from its end) marks that more reports wait.
constexpr size_t kPendingMarkFromEnd = 5;

// 88 70 waiting type L body sum; nothing waiting: 88 70 00 00 01 and its sum.
Bytes ReportReply(SModuleState& state)
{
    if (state.newTagReports.empty())
    {
        Bytes empty{0x88, 0x70, 0x00, 0x00, 0x01};
        empty.push_back(Sum8(empty, empty.size()));
        return empty;
    }
    const Bytes body = state.newTagReports.front();
    state.newTagReports.pop_front();
    const uint8_t waiting = static_cast<uint8_t>(state.newTagReports.size());
    // Sized first and filled in place: GCC 12 at -O2 misreads inserts into
    // short vectors as out of bounds.
    Bytes frame(5 + body.size() + 1, 0);
    frame[0] = 0x88;
    frame[1] = 0x70;
    frame[2] = waiting;
    frame[3] = state.newTagType;
    frame[4] = static_cast<uint8_t>(body.size() + 1);
    std::copy(body.begin(), body.end(), frame.begin() + 5);
    if (waiting > 0 && frame.size() >= kPendingMarkFromEnd)
    {
        frame[frame.size() - kPendingMarkFromEnd] = 1;
    }
    frame.back() = Sum8(frame, frame.size() - 1);
    return frame;
}

SHandler Poll(const char* name, uint8_t c1)
{
    SHandler handler;
    handler.name = name;
    handler.prefix = {0x66, c1};
    handler.length = [](const Bytes&) { return size_t{3}; };
    handler.reply = [](SModuleState& state, const Bytes&) { return ReportReply(state); };
    return handler;
}

} // namespace

CProtocol1545Module::CProtocol1545Module(CModuleSim& sim)
{
    sim.AddHandler(Poll(kReportPoll, 0x75));
    sim.AddHandler(Poll(kPendingPoll, 0xF5));
}

} // namespace kyvsim
