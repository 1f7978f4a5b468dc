#include "module/protocol_15_45_handlers.h"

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
    Bytes frame{0x88, 0x70, waiting, state.newTagType, static_cast<uint8_t>(body.size() + 1)};
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0);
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
