/*
 * Serves report polls from per-poll queues instead of the built-in answers. The constructor
 * registers one handler per request prefix in kRequests. Every prefix of a poll kind pops the same
 * SReportScript queue and appends what it answered to that poll's `served` list. An empty queue
 * yields the poll's empty reply. A live entry is patched by Live with the count still queued
 * behind it, and a raw entry goes out unchanged. Queue, Waiting and Served reach the script only
 * through With, so they run inside the simulator's WithState, and LoadReportScript fills the
 * queues from text.
 */
#include "module/report_module.h"

#include "module/packet_reports.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kyvsim {

namespace {

constexpr int kPolls = 5;

struct SPollInfo
{
    EReportPoll poll;
    const char* name;
    const char* scriptWord;
};

// Indexed by the enum's value in Name and by the script lookup, so the rows must stay in
// EReportPoll order.
const SPollInfo kPollInfo[kPolls] = {
    {EReportPoll::Tag, "report tag info", "tag"},
    {EReportPoll::Tag31, "report 3.1 tag info", "tag31"},
    {EReportPoll::Qel, "report second family", "qel"},
    {EReportPoll::Wearable, "report wearable", "wearable"},
    {EReportPoll::Gate, "report gate", "gate"},
};

// The requests of each poll: prefix and wire length.
struct SPollRequest
{
    EReportPoll poll;
    Bytes prefix;
    size_t length;
};

// Several prefixes may map to one poll: the four tag-info requests take turns at a single queue.
const SPollRequest kRequests[] = {
    {EReportPoll::Tag, {0x66, 0x43}, 3},   {EReportPoll::Tag, {0x66, 0x53}, 3},   {EReportPoll::Tag, {0x66, 0x63}, 3},
    {EReportPoll::Tag, {0x66, 0x65}, 3},   {EReportPoll::Tag31, {0x66, 0x75}, 3}, {EReportPoll::Tag31, {0x66, 0xF5}, 3},
    {EReportPoll::Qel, {0x67, 0x43}, 3},   {EReportPoll::Wearable, {0x90, 0x01}, 3}, {EReportPoll::Gate, {0x66, 0x60}, 4},
};

Bytes Empty(EReportPoll poll, const SModuleState& state, const Bytes& request)
{
    switch (poll)
    {
    case EReportPoll::Tag:
        return EmptyTagInfo();
    case EReportPoll::Tag31:
    {
        Bytes frame{0x88, 0x70, 0x00, 0x02, 0x01};
        frame.push_back(Sum8(frame, frame.size()));
        return frame;
    }
    case EReportPoll::Qel:
        return EmptyQel();
    case EReportPoll::Wearable:
        return EmptyWearable();
    default:
        // The gate's empty reply echoes the request's sequence byte and carries the current
        // gateMode.
        return GateFrame(state.gateMode, request[2], {}, {});
    }
}

// The pending count (`behind` frames still queued) and the gate's echo put
// in, the sum made right.
Bytes Live(EReportPoll poll, Bytes frame, size_t behind, const Bytes& request)
{
    const size_t size = frame.size();
    switch (poll)
    {
    case EReportPoll::Tag:
    case EReportPoll::Tag31:
        if (size > 3)
        {
            // `behind` is the queue size after this frame was popped, so the last queued frame
            // reports 0. The count is capped at the byte's 255.
            frame[2] = static_cast<uint8_t>(std::min<size_t>(behind, 255));
        }
        break;
    case EReportPoll::Qel:
        if (size > 4)
        {
            // Reports one more than the frames behind, capped at 127; with two frames queued
            // behind, byte 2 becomes 3.
            frame[2] = static_cast<uint8_t>(std::min<size_t>(behind + 1, 127));
        }
        break;
    case EReportPoll::Wearable:
        if (size > 4)
        {
            // Keeps the low five bits of byte 3 and puts the count, at most 7, in bits 7 to 5.
            // With two frames behind, byte 3 becomes (byte & 0x1F) | 0x40.
            frame[3] = static_cast<uint8_t>((frame[3] & 0x1F) | std::min<size_t>(behind, 7) << 5);
        }
        break;
    case EReportPoll::Gate:
        if (size > 5)
        {
            frame[3] = request[2];
            frame[4] = static_cast<uint8_t>(std::min<size_t>(behind, 127));
        }
        break;
    }
    // The sum is rewritten even when the frame is too short for the count, as long as it has more
    // than one byte.
    if (size > 1)
    {
        frame.back() = Sum8(frame, size - 1);
    }
    return frame;
}

// Spaces may fall anywhere, even inside a byte: "6 6 43" reads as 66 43. Bytes are appended to
// `bytes` without clearing it first.
bool ParseHex(const std::string& text, Bytes& bytes)
{
    std::string digits;
    for (char c : text)
    {
        if (std::isxdigit(static_cast<unsigned char>(c)))
        {
            digits += c;
        }
        else if (!std::isspace(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    // An odd digit count or no digits at all fails the line.
    if (digits.empty() || digits.size() % 2 != 0)
    {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

} // namespace

const char* CReportModule::Name(EReportPoll poll)
{
    return kPollInfo[static_cast<int>(poll)].name;
}

CReportModule::CReportModule(CModuleSim& sim) : m_sim(sim), m_script(std::make_shared<SReportScript>())
{
    for (const SPollRequest& request : kRequests)
    {
        const EReportPoll poll = request.poll;
        std::shared_ptr<SReportScript> script = m_script;
        SHandler handler;
        handler.name = Name(poll);
        handler.prefix = request.prefix;
        const size_t length = request.length;
        handler.length = [length](const Bytes&) { return length; };
        // The entry is copied before the pop so the frame outlives its queue slot, and empty
        // replies are recorded in `served` too.
        handler.reply = [script, poll](SModuleState& state, const Bytes& bytes) {
            auto& queue = script->Queue(poll);
            Bytes reply;
            if (queue.empty())
            {
                reply = Empty(poll, state, bytes);
            }
            else
            {
                const SReportScript::SEntry entry = queue.front();
                queue.pop_front();
                reply = entry.live ? Live(poll, entry.frame, queue.size(), bytes) : entry.frame;
            }
            script->served[static_cast<int>(poll)].push_back(reply);
            return reply;
        };
        m_sim.AddHandler(handler);
    }
}

void CReportModule::Queue(EReportPoll poll, const Bytes& frame, bool live)
{
    With([&](SReportScript& script, SModuleState&) { script.Queue(poll).push_back({frame, live}); });
}

size_t CReportModule::Waiting(EReportPoll poll)
{
    size_t waiting = 0;
    With([&](SReportScript& script, SModuleState&) { waiting = script.Queue(poll).size(); });
    return waiting;
}

std::vector<Bytes> CReportModule::Served(EReportPoll poll)
{
    std::vector<Bytes> served;
    With([&](SReportScript& script, SModuleState&) { served = script.served[static_cast<int>(poll)]; });
    return served;
}

void CReportModule::With(const std::function<void(SReportScript&, SModuleState&)>& fn)
{
    std::shared_ptr<SReportScript> script = m_script;
    m_sim.WithState([&](SModuleState& state) { fn(*script, state); });
}

bool LoadReportScript(std::istream& text, CReportModule& module, std::string& error)
{
    std::string line;
    int number = 0;
    while (std::getline(text, line))
    {
        ++number;
        // Blank and comment-only lines are skipped but still counted, so the error's line number
        // matches the text.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
        {
            continue;
        }
        const SPollInfo* info = nullptr;
        for (const SPollInfo& candidate : kPollInfo)
        {
            if (word == candidate.scriptWord)
            {
                info = &candidate;
            }
        }
        std::string rest;
        std::getline(words, rest);
        const bool raw = rest.find("raw") != std::string::npos;
        if (raw)
        {
            // Only the first "raw" is removed, wherever it appears after the poll word. A second
            // one leaves non-hex letters behind, and the line fails.
            rest.erase(rest.find("raw"), 3);
        }
        Bytes frame;
        if (info == nullptr || !ParseHex(rest, frame))
        {
            // The error quotes the line without its comment. Frames from earlier lines stay
            // queued.
            error = "report script line " + std::to_string(number) + ": " + line;
            return false;
        }
        module.Queue(info->poll, frame, !raw);
    }
    return true;
}

} // namespace kyvsim
