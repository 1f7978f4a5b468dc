/*
 * Simulates a serial module behind a pseudo-terminal. A device-loop thread reads bytes into a
 * pending buffer, Process picks the matching handler (the Expect-named one, else the longest
 * prefix) and cuts a request of that handler's length, and Answer builds the reply from a scripted
 * reply or the handler acting on the shared SModuleState, applies any fault, records it and writes
 * it. All shared state sits behind m_mutex, which is released while a reply is delayed or written.
 * Request records carry an absolute index that survives Take and Clear calls through m_dropped.
 */
#include "module/module_sim.h"

#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

namespace kyvsim {

namespace {

// Poll timeout of the device loop, and also the pause after a hangup or error so a closed peer
// does not spin the loop.
constexpr int kPollMs = 2;
// Bytes that sit this long without completing a request are dropped.
constexpr int kIdleMs = 40;

// Uppercase, zero-padded hex; the 8-byte buffer holds at most 7 digits, so snprintf truncates
// anything longer.
std::string Hex2(unsigned value, int digits)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%0*X", digits, value);
    return text;
}

// A reply of `total` bytes: the head, filler, and the 8-bit sum last.
Bytes Frame(Bytes head, size_t total)
{
    Bytes frame = std::move(head);
    // Filler is 0x30 plus the byte's position: Frame({0x88, 0x54}, 20) fills positions 2 to 18
    // with 0x32 to 0x42 and puts the sum at 19.
    while (frame.size() + 1 < total)
    {
        frame.push_back(static_cast<uint8_t>(0x30 + frame.size()));
    }
    // A head longer than total - 1 is cut, so the sum always ends up at index total - 1.
    frame.resize(total - 1);
    frame.push_back(Sum8(frame, frame.size()));
    return frame;
}

// Frame with the payload placed after the head.
Bytes FrameWith(Bytes head, const Bytes& payload)
{
    head.insert(head.end(), payload.begin(), payload.end());
    // The sum covers the head and the payload together.
    head.push_back(Sum8(head, head.size()));
    return head;
}

void SleepMs(int ms)
{
    if (ms > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// The request length does not depend on the bytes seen.
std::function<size_t(const Bytes&)> Fixed(size_t length)
{
    return [length](const Bytes&) { return length; };
}

// Length from a request byte, plus an addend.
std::function<size_t(const Bytes&)> FromByte(size_t index, size_t add)
{
    // Returns 0 until the length byte has arrived, which Process treats as not known yet;
    // FromByte(4, 6) on 55 5A with byte 4 equal to 3 gives 9 bytes.
    return [index, add](const Bytes& seen) { return seen.size() > index ? seen[index] + add : 0; };
}

// The module's registers: value width, and how a read is answered.
enum class ERegister
{
    Plain,    // one byte: b b; more: the value and its sum
    ByClass,  // the read names a class; value and sum
    Support,  // 4 bytes and their sum
    WriteOnly,
};

// One parameter register: code is the write prefix, the read uses code + 1, and width is the
// value's byte count.
struct SRegisterInfo
{
    uint8_t code;
    size_t width;
    ERegister kind;
};

// Every code here is even, so each read code (code + 1) is odd and never equals a write code.
// Where a one-byte write prefix also starts a two-byte command (90 against 90 01), Process picks
// the longer prefix.
const SRegisterInfo kRegisters[] = {
    {0x46, 1, ERegister::Plain}, {0x4C, 1, ERegister::Plain}, {0x4E, 1, ERegister::Plain},
    {0x52, 1, ERegister::Plain}, {0x56, 2, ERegister::Plain}, {0x58, 1, ERegister::Plain},
    {0x5C, 1, ERegister::Plain}, {0x5E, 1, ERegister::Plain}, {0x60, 8, ERegister::ByClass},
    {0x62, 1, ERegister::Plain}, {0x64, 24, ERegister::WriteOnly}, {0x68, 1, ERegister::Plain},
    {0x74, 2, ERegister::Plain}, {0x76, 2, ERegister::Plain}, {0x78, 1, ERegister::Plain},
    {0x7A, 2, ERegister::Plain}, {0x7C, 5, ERegister::ByClass}, {0x84, 1, ERegister::Plain},
    {0x86, 4, ERegister::Support}, {0x88, 1, ERegister::Plain}, {0x8A, 1, ERegister::Plain},
    {0x8C, 1, ERegister::Plain}, {0x8E, 2, ERegister::Plain}, {0x90, 1, ERegister::Plain},
    {0x92, 1, ERegister::Plain}, {0x94, 1, ERegister::Plain}, {0x96, 1, ERegister::Plain},
    {0x98, 1, ERegister::Plain}, {0x9C, 1, ERegister::Plain}, {0x9E, 3, ERegister::Plain},
    {0xA0, 1, ERegister::Plain}, {0xA2, 1, ERegister::Plain},
};

// Registers whose power-on value carries meaning for the gateway, which
// reads both as signed bytes: the RX delay (seconds) places each tag's
// receive window after its report, and the beacon interval (seconds) the
// ping slots. The filler below would make them -106 s and -118 s: every
// window in the past, no beacon timeline. These are the gateway's own
// defaults, 1 s and 50 s.
const std::map<uint8_t, Bytes> kPowerOnValues = {{0x96, {0x01}}, {0x8A, {0x32}}};

// A power-on value is used only when its size matches the width; otherwise the filler counts up
// from code, so 0x56 with width 2 gives 56 57. Class registers pass the class instead, so class 1
// of 0x60 gives 01 to 08.
Bytes DefaultValue(uint8_t code, size_t width)
{
    const auto known = kPowerOnValues.find(code);
    if (known != kPowerOnValues.end() && known->second.size() == width)
    {
        return known->second;
    }
    Bytes value(width);
    for (size_t i = 0; i < width; ++i)
    {
        value[i] = static_cast<uint8_t>(code + i);
    }
    return value;
}

// The tag report lengths of the 88 50 polls by data type 0, 1.
struct STagLengths
{
    // code is the poll command; type0 and type1 are the whole reply lengths for those report
    // types.
    uint16_t code;
    size_t type0;
    size_t type1;
};

const STagLengths kTagPolls[] = {{0x6643, 25, 29}, {0x6653, 53, 57}, {0x6663, 56, 60}};

// Pops one queued report type and answers with the count still waiting; type 2 and types above 3
// get five bytes. With queue {1, 0} on 66 43 it pops 1, reports 1 waiting and sends 29 bytes. An
// empty queue gets the fixed five-byte frame.
Bytes TagReply(SModuleState& state, size_t type0, size_t type1, size_t type3)
{
    if (state.tagReports.empty())
    {
        return Frame({0x88, 0x50, 0x00, 0x02}, 5);
    }
    const uint8_t type = state.tagReports.front();
    state.tagReports.pop_front();
    const size_t lengths[4] = {type0, type1, 5, type3};
    // The waiting count wraps above 255.
    const uint8_t waiting = static_cast<uint8_t>(state.tagReports.size());
    return Frame({0x88, 0x50, waiting, type}, type < 4 ? lengths[type] : 5);
}

// When the second short-version byte is 0x53 the third picks the lengths (0 gives 66 and 69, 1
// gives 69 and 72, other values 69 and 85, type 3 always 93); any other version answers five bytes
// for every type.
Bytes GpsTagReply(SModuleState& state)
{
    // ShortVersion always returns three bytes, so v[1] and v[2] exist.
    const Bytes v = state.ShortVersion();
    if (v[1] == 0x53)
    {
        const size_t type0 = v[2] == 0 ? 66 : 69;
        const size_t type1 = v[2] == 0 ? 69 : (v[2] == 1 ? 72 : 85);
        return TagReply(state, type0, type1, 93);
    }
    return TagReply(state, 5, 5, 5);
}

// An empty queue yields an empty payload rather than failing.
Bytes PopPayload(std::deque<Bytes>& queue)
{
    if (queue.empty())
    {
        return {};
    }
    Bytes payload = queue.front();
    queue.pop_front();
    return payload;
}

// 88 70 waiting type L body sum, where L counts the bytes after it (body and
// sum). Nothing waiting: 88 70 00 00 01 and its sum, six bytes.
Bytes NewTagReply(SModuleState& state)
{
    if (state.newTagReports.empty())
    {
        return FrameWith({0x88, 0x70, 0x00, 0x00, 0x01}, {});
    }
    const Bytes body = PopPayload(state.newTagReports);
    const uint8_t waiting = static_cast<uint8_t>(state.newTagReports.size());
    // The report type comes from the state, not the report; a 20-byte body gives L = 21 and a
    // 26-byte frame.
    return FrameWith({0x88, 0x70, waiting, state.newTagType, static_cast<uint8_t>(body.size() + 1)}, body);
}

} // namespace

// Sum modulo 256 of the first count bytes, clamped to the size: 0xFF and 0x02 give 0x01.
uint8_t Sum8(const Bytes& bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count && i < bytes.size(); ++i)
    {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return sum;
}

// A refused code always answers 55 00, before any queued answer; otherwise each write consumes one
// queued answer for its code. False leaves the write to the normal handling, which stores the
// value.
bool SModuleState::TakeWriteAnswer(uint8_t code, Bytes& answer)
{
    if (refusedWrites.count(code) != 0)
    {
        answer = {0x55, 0x00};
        return true;
    }
    auto found = writeAnswers.find(code);
    if (found == writeAnswers.end() || found->second.empty())
    {
        return false;
    }
    answer = found->second.front();
    found->second.pop_front();
    return true;
}

namespace {

// Class registers are keyed by code and class and fall back to the class-based filler; the others
// are keyed by code alone.
Bytes RegisterValue(const SModuleState& s, const SRegisterInfo& reg, uint8_t cls)
{
    if (reg.kind == ERegister::ByClass)
    {
        auto found = s.classRegisters.find({reg.code, cls});
        return found != s.classRegisters.end() ? found->second : DefaultValue(cls, reg.width);
    }
    auto found = s.registers.find(reg.code);
    return found != s.registers.end() ? found->second : DefaultValue(reg.code, reg.width);
}

} // namespace

// Snapshot of every readable register as a read would answer it, including defaults for those
// never written: plain ones under kNoClass, class registers for classes 0, 1 and 2; write-only
// registers are left out.
std::map<std::pair<uint8_t, uint8_t>, Bytes> SModuleState::Parameters() const
{
    std::map<std::pair<uint8_t, uint8_t>, Bytes> values;
    for (const SRegisterInfo& reg : kRegisters)
    {
        if (reg.kind == ERegister::WriteOnly)
        {
            continue;
        }
        if (reg.kind != ERegister::ByClass)
        {
            values[{reg.code, kNoClass}] = RegisterValue(*this, reg, 0);
            continue;
        }
        for (uint8_t cls = 0; cls < 3; ++cls)
        {
            values[{reg.code, cls}] = RegisterValue(*this, reg, cls);
        }
    }
    return values;
}

// Pads to six bytes so short or empty versions still index; for version a b c d e f, form 9 gives
// a c d and any other form a b c.
Bytes SModuleState::ShortVersion() const
{
    Bytes v = version;
    v.resize(6, 0);
    if (versionForm == 9)
    {
        return {v[0], v[2], v[3]};
    }
    return {v[0], v[1], v[2]};
}

// Each record's first two bytes as hex, with consecutive repeats collapsed: records 66 75, 66 75,
// 55 53 give "6675 5553"; a one-byte record gives two digits.
std::string RequestCodes(const std::vector<SRequestRecord>& records)
{
    std::string codes;
    std::string last;
    for (const SRequestRecord& record : records)
    {
        std::string code;
        for (size_t i = 0; i < 2 && i < record.bytes.size(); ++i)
        {
            code += Hex2(record.bytes[i], 2);
        }
        if (code != last)
        {
            if (!codes.empty())
            {
                codes += ' ';
            }
            codes += code;
        }
        last = code;
    }
    return codes;
}

std::string CModuleSim::RegisterWriteName(uint8_t code)
{
    return "write " + Hex2(code, 2);
}

std::string CModuleSim::RegisterReadName(uint8_t code)
{
    return "read " + Hex2(code, 2);
}

std::string CModuleSim::CommandName(uint16_t code)
{
    return "command " + Hex2(code, 4);
}

// Handlers must exist before AdaptToSlave edits them, and both before the thread starts; if the
// pty or the wake pipe fails, m_master stays -1 and no thread runs.
CModuleSim::CModuleSim(const std::string& linkPath, EModuleRole role) : m_role(role), m_linkPath(linkPath)
{
    AddBuiltInHandlers();
    if (role == EModuleRole::Slave)
    {
        AdaptToSlave();
    }
    m_master = OpenLinkedPty(m_linkPath, m_slaveHold, m_slaveName, "module sim");
    if (m_master >= 0 && pipe2(m_wake, O_CLOEXEC) != 0)
    {
        std::perror("module sim: pipe");
        close(m_master);
        m_master = -1;
    }
    if (m_master < 0)
    {
        return;
    }
    // Started last so the loop sees the complete handler list and wake pipe.
    m_thread = StartDeviceLoop([this] { Loop(); });
}

CModuleSim::~CModuleSim()
{
    StopLinkedPty(m_thread, m_mutex, m_stop, m_wake, m_master, m_slaveHold, m_linkPath);
}

void CModuleSim::AddHandler(SHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.push_back(std::move(handler));
}

// The named handler wins among matching ones, and Process waits while it could still match; an
// empty name turns this off.
void CModuleSim::Expect(const std::string& handlerName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expected = handlerName;
}

// A positive count faults that many next answers, a negative count every answer, and zero none.
void CModuleSim::SetFault(const SReplyFault& fault, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_faultCount = count;
}

// Scripted replies go out in order for the next requests in place of the handler's reply, so the
// handler's state changes are skipped too.
void CModuleSim::ScriptReply(const Bytes& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripted.push_back(reply);
}

void CModuleSim::SendRaw(const Bytes& bytes)
{
    Send(bytes, SReplyFault());
}

// fn runs with m_mutex held, so it must not call other members that take that lock.
void CModuleSim::WithState(const std::function<void(SModuleState&)>& fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_state);
}

// Only register values are cleared here; queued reports and other state survive unless a
// registered forgetter clears them.
void CModuleSim::FreshFirmware()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.registers.clear();
    m_state.classRegisters.clear();
    m_state.savedRegisters.clear();
    for (const auto& forget : m_forgetters)
    {
        forget(m_state);
    }
}

void CModuleSim::OnFreshFirmware(std::function<void(SModuleState&)> forget)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forgetters.push_back(std::move(forget));
}

std::vector<SRequestRecord> CModuleSim::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Advancing m_dropped keeps the absolute index of later records unchanged.
std::vector<SRequestRecord> CModuleSim::TakeRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SRequestRecord> taken;
    taken.swap(m_requests);
    m_dropped += taken.size();
    return taken;
}

std::vector<SRequestRecord> CModuleSim::TakeAnsweredRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_answering is the absolute index of the record still being answered, and SIZE_MAX when none
    // is; with m_dropped 10, m_answering 13 and five records, three are taken and the one Answer
    // still updates stays.
    const size_t count = m_answering >= m_dropped ? std::min(m_answering - m_dropped, m_requests.size()) : m_requests.size();
    std::vector<SRequestRecord> taken(std::make_move_iterator(m_requests.begin()),
                                      std::make_move_iterator(m_requests.begin() + static_cast<long>(count)));
    m_requests.erase(m_requests.begin(), m_requests.begin() + static_cast<long>(count));
    m_dropped += count;
    return taken;
}

void CModuleSim::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropped += m_requests.size();
    m_requests.clear();
}

// Counts every record ever made, including those already taken or cleared.
size_t CModuleSim::RecordCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped + m_requests.size();
}

// Counts only the records still held, not those already taken or cleared.
bool CModuleSim::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_requests.size() >= count; });
}

// Runs from the constructor before the thread exists, so it adds to m_handlers without locking;
// the pointer command returns is used at once, before the next handler is added.
void CModuleSim::AddBuiltInHandlers()
{
    auto command = [this](uint16_t code, size_t length, std::function<Bytes(SModuleState&, const Bytes&)> reply) {
        SHandler handler;
        handler.name = CommandName(code);
        handler.prefix = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)};
        handler.length = Fixed(length);
        handler.reply = std::move(reply);
        m_handlers.push_back(handler);
        return &m_handlers.back();
    };
    auto fixed = [&](uint16_t code, size_t length, Bytes head, size_t total) {
        command(code, length, [head, total](SModuleState&, const Bytes&) { return Frame(head, total); });
    };

    // Scans and device commands of the 0x55 family; scans carry no sum.
    for (uint16_t code : {0x5553, 0x5554, 0x5555})
    {
        // The reply is 7 bytes per scan entry plus 5, so three entries give 26 bytes.
        const uint8_t kind = code == 0x5553 ? 0x18 : 0x19;
        command(code, 2, [kind](SModuleState& s, const Bytes&) {
            return Frame({0x85, 0x06, kind, s.scanEntries}, 7u * s.scanEntries + 5);
        })->hasSum = false;
    }
    command(0x5556, 3, [](SModuleState&, const Bytes&) {
        Bytes head{0x14, 0x04, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x03};
        // A 19-byte reply: the 13-byte head, filler at positions 13 to 17 and the sum at 18.
        return Frame(head, 2 + 3 + 14);
    });
    fixed(0x5557, 38, {0x86, 0x03}, 3);
    command(0x5559, 2, [](SModuleState&, const Bytes&) { return Frame({0x37, 0x09, 0x52}, 6); })->hasSum = false;
    SHandler* broad = command(0x555A, 0, [](SModuleState&, const Bytes&) { return Frame({0x89, 0x05}, 3); });
    // Until byte 4 arrives the length is 0, so a non-idle Process waits for more bytes.
    broad->length = FromByte(4, 6);
    command(0x555B, 2, [](SModuleState&, const Bytes&) { return Frame({0x75, 0x09}, 3); })->hasSum = false;
    fixed(0x555C, 21, {0x63, 0x24}, 3);

    // Report polls.
    for (const STagLengths& poll : kTagPolls)
    {
        // A copy, so the lambda keeps its own lengths.
        const STagLengths p = poll;
        command(p.code, 3, [p](SModuleState& s, const Bytes&) { return TagReply(s, p.type0, p.type1, 5); });
    }
    command(0x6665, 3, [](SModuleState& s, const Bytes&) { return GpsTagReply(s); });
    for (uint16_t code : {0x6675, 0x66F5})
    {
        command(code, 3, [](SModuleState& s, const Bytes&) { return NewTagReply(s); });
    }
    command(0x9001, 3, [](SModuleState& s, const Bytes&) {
        Bytes payload = PopPayload(s.wearableReports);
        // The length byte is the payload size plus 5; an empty queue gives 91 01 05 00 and its
        // sum.
        return FrameWith({0x91, 0x01, static_cast<uint8_t>(payload.size() + 5), 0x00}, payload);
    });
    command(0x9975, 3, [](SModuleState& s, const Bytes&) {
        Bytes payload = PopPayload(s.uwbReports);
        return FrameWith({0xAA, 0x70, 0x00, static_cast<uint8_t>(payload.size() + 5)}, payload);
    });
    command(0x6660, 4, [](SModuleState& s, const Bytes& request) {
        // Record bytes per beacon by gate mode; modes 6 and up count no beacon bytes.
        static const size_t kBeaconRecord[6] = {0, 7, 39, 71, 39, 71};
        const size_t beacon = s.gateMode < 6 ? kBeaconRecord[s.gateMode] : 0;
        // Mode 1 with 2 triggers and 3 beacons gives 22 * 2 + 7 * 3 = 65 record bytes and a
        // 73-byte reply; mode 0 gives the bare 8 bytes.
        const size_t records = s.gateMode == 0 ? 0 : 22u * s.gateTriggers + beacon * s.gateBeacons;
        // request[2] exists because the request is fixed at 4 bytes.
        return Frame({0x88, 0x60, s.gateMode, request[2], 0x00, s.gateTriggers, s.gateBeacons}, 8 + records);
    });
    command(0x6743, 3, [](SModuleState& s, const Bytes&) {
        // The flag answers once with the long reply and is cleared.
        const bool waiting = s.qelReport;
        s.qelReport = false;
        return Frame({0x89, 0x50, static_cast<uint8_t>(waiting ? 1 : 0)}, waiting ? 40 : 4);
    });
    command(0x666D, 3, [](SModuleState& s, const Bytes&) {
        const Bytes v = s.ShortVersion();
        // 30 bytes when the short version reads 0x53 then 5 or more, or starts at 0xA0 or above;
        // otherwise 26, and the head repeats the total.
        const size_t total = (v[1] == 0x53 && v[2] >= 5) || v[0] >= 0xA0 ? 30 : 26;
        return Frame({0x88, 0x6D, static_cast<uint8_t>(total)}, total);
    });

    // Queries and settings.
    fixed(0x6654, 4, {0x88, 0x54}, 20);
    fixed(0x6655, 8, {0x88, 0x56}, 4);
    fixed(0x66A5, 8, {0x88, 0xA6}, 5);
    fixed(0x6656, 3, {0x88, 0x53}, 5);
    fixed(0x6661, 3, {0x88, 0x61}, 5);
    command(0x6662, 4, [](SModuleState& s, const Bytes& request) {
        // The stored mode drives the 66 60 and 66 64 replies.
        s.gateMode = request[2];
        return Frame({0x88, 0x62, request[2]}, 4);
    });
    command(0x6664, 3, [](SModuleState& s, const Bytes&) { return Frame({0x88, 0x64, s.gateMode}, 4); });
    fixed(0x6666, 4, {0x88, 0x56}, 28);
    fixed(0x666A, 3, {0x88, 0x5A}, 4);
    fixed(0x666B, 4, {0x88, 0x5B}, 3);
    fixed(0x666C, 13, {0x88, 0x6C}, 5);
    command(0x6733, 3, [](SModuleState&, const Bytes&) {
        const char text[] = "V4.1 20240115";
        // Plain text with no sum; sizeof - 1 leaves out the terminating NUL.
        return Bytes(text, text + sizeof(text) - 1);
    });
    fixed(0x6744, 4, {0x89, 0x51}, 3);
    fixed(0x6745, 3, {0x89, 0x52}, 4);
    command(0x6746, 3, [](SModuleState& s, const Bytes&) {
        Bytes v = s.version;
        const size_t count = s.versionForm == 6 ? 3 : 6;
        v.resize(count, 0);
        Bytes head{0x89, 0x53};
        head.insert(head.end(), v.begin(), v.end());
        // Form 6 sends three version bytes and other forms six, framed exactly; form 8 forces 8
        // bytes, so the 8-byte head is cut to 7 and loses the last version byte before the sum.
        return Frame(head, s.versionForm == 8 ? 8 : count + 3);
    });
    fixed(0x6747, 4, {0x89, 0x54}, 3);
    fixed(0x6748, 4, {0x89, 0x55}, 3);
    fixed(0x67A0, 10, {0x89, 0xA0}, 7);
    // The length is byte 2 itself; a zero there stays unknown, so the bytes are recorded and
    // dropped once idle.
    command(0x67A1, 0, [](SModuleState&, const Bytes&) { return Frame({0x89, 0xA1, 0x01}, 4); })->length = FromByte(2, 0);
    command(0x67A2, 0, [](SModuleState&, const Bytes&) { return Frame({0x89, 0xA2, 0x01}, 4); })->length = FromByte(2, 0);
    fixed(0x67A3, 9, {0x89, 0xA3}, 3);
    fixed(0x67A4, 3, {0x89, 0xA4}, 12);
    fixed(0x67A5, 13, {0x89, 0xA5}, 3);

    // Parameter registers: writes w value.. sum, answered 55 55; reads r r
    // (r class sum for the class registers).
    for (const SRegisterInfo& info : kRegisters)
    {
        const SRegisterInfo reg = info;
        const bool byClass = reg.kind == ERegister::ByClass;
        SHandler write;
        write.name = RegisterWriteName(reg.code);
        write.prefix = {reg.code};
        // Code, value and sum, plus the class byte for class registers: 0x56 takes 4 bytes, 0x60
        // takes 11.
        write.length = Fixed(2 + reg.width + (byClass ? 1 : 0));
        write.reply = [reg, byClass](SModuleState& s, const Bytes& request) {
            Bytes answer;
            // A refused or queued answer leaves the stored value untouched.
            if (s.TakeWriteAnswer(reg.code, answer))
            {
                return answer;
            }
            if (reg.kind == ERegister::WriteOnly)
            {
                // Each write-only value is appended, without its code and sum, rather than
                // replacing the last.
                s.whitelistWrites.emplace_back(request.begin() + 1, request.end() - 1);
            }
            else if (byClass)
            {
                s.classRegisters[{reg.code, request[1]}] = Bytes(request.begin() + 2, request.end() - 1);
            }
            else
            {
                s.registers[reg.code] = Bytes(request.begin() + 1, request.end() - 1);
            }
            return Bytes{0x55, 0x55};
        };
        m_handlers.push_back(write);
        if (reg.kind == ERegister::WriteOnly)
        {
            continue;
        }
        // Reads use the next code: a plain read is r r, a class read is r, the class and one more
        // byte.
        const uint8_t readCode = static_cast<uint8_t>(reg.code + 1);
        SHandler read;
        read.name = RegisterReadName(readCode);
        read.prefix = byClass ? Bytes{readCode} : Bytes{readCode, readCode};
        read.length = Fixed(byClass ? 3 : 2);
        read.reply = [reg, byClass](SModuleState& s, const Bytes& request) {
            Bytes value = RegisterValue(s, reg, byClass ? request[1] : 0);
            // A one-byte value is answered twice with no sum, as 01 01 for 0x96; a wider one gets
            // its sum, as 56 57 AD for 0x56.
            if (value.size() == 1)
            {
                return Bytes{value[0], value[0]};
            }
            value.push_back(Sum8(value, value.size()));
            return value;
        };
        m_handlers.push_back(read);
    }
    SHandler save;
    save.name = RegisterWriteName(0xFF);
    save.prefix = {0xFF, 0xFF};
    save.length = Fixed(2);
    // FF FF copies only the plain registers into savedRegisters (class registers are not saved)
    // and counts the save, unless a refused or queued answer comes first.
    save.reply = [](SModuleState& s, const Bytes&) {
        Bytes answer;
        if (s.TakeWriteAnswer(0xFF, answer))
        {
            return answer;
        }
        s.savedRegisters = s.registers;
        ++s.saveCount;
        return Bytes{0x55, 0x55};
    };
    m_handlers.push_back(save);
}

// The first handler with that name, or null.
SHandler* CModuleSim::FindHandler(const std::string& name)
{
    for (SHandler& handler : m_handlers)
    {
        if (handler.name == name)
        {
            return &handler;
        }
    }
    return nullptr;
}

// Dereferences FindHandler directly, so it relies on AddBuiltInHandlers having created 67 A5 and
// write 9C first.
void CModuleSim::AdaptToSlave()
{
    m_handlers.erase(std::remove_if(m_handlers.begin(), m_handlers.end(),
                                    [](const SHandler& handler) { return handler.name == CommandName(0x9975); }),
                     m_handlers.end());
    // 67 A5, nine time bytes, 00 01 and the sum of the 13 before it.
    FindHandler(CommandName(0x67A5))->length = Fixed(14);
    // Padding bytes are added to the request length in Process and stripped before the sum check
    // and reply in Answer: write 9C takes 5 bytes and answers from the first 3.
    FindHandler(RegisterWriteName(0x9C))->padding = 2;
}

void CModuleSim::Loop()
{
    auto lastByte = std::chrono::steady_clock::now();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The loop never reads the wake pipe; once it is readable poll returns at once, so the
            // stop flag is seen without waiting out kPollMs.
            if (m_stop)
            {
                return;
            }
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, kPollMs);
        if (ready > 0 && (fds[0].revents & POLLIN) != 0)
        {
            uint8_t buffer[1024];
            const ssize_t got = read(m_master, buffer, sizeof(buffer));
            // Tapped bytes never reach the pending buffer but still restart the idle timer.
            if (got > 0 && TapLine(buffer, static_cast<size_t>(got)))
            {
                lastByte = std::chrono::steady_clock::now();
                continue;
            }
            if (got > 0)
            {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_pending.insert(m_pending.end(), buffer, buffer + got);
                }
                lastByte = std::chrono::steady_clock::now();
                // Without idle, Process cuts only requests it can complete and leaves partial ones
                // waiting.
                Process(false);
                continue;
            }
        }
        else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0)
        {
            SleepMs(kPollMs);
        }
        // Runs whenever no complete read happened, after the idle check finds 40 ms without bytes;
        // Process then forces a decision on what is pending and returns at once if nothing is.
        const auto idle = std::chrono::steady_clock::now() - lastByte;
        if (idle > std::chrono::milliseconds(kIdleMs))
        {
            Process(true);
        }
    }
}

void CModuleSim::Process(bool idle)
{
    for (;;)
    {
        // Taken afresh each request, since Answer runs unlocked.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_pending.empty())
        {
            return;
        }
        const SHandler* chosen = nullptr;
        bool waitForMore = false;
        for (const SHandler& handler : m_handlers)
        {
            // Only the bytes present are compared, so a buffer shorter than a prefix still counts
            // as a possible match.
            const size_t compared = std::min(handler.prefix.size(), m_pending.size());
            if (!std::equal(handler.prefix.begin(), handler.prefix.begin() + static_cast<long>(compared), m_pending.begin()))
            {
                continue;
            }
            if (handler.prefix.size() > m_pending.size())
            {
                waitForMore = true;
                continue;
            }
            if (!m_expected.empty() && handler.name == m_expected)
            {
                chosen = &handler;
                break;
            }
            // On equal prefix sizes the later handler wins, so one added through AddHandler
            // overrides a built-in with the same prefix.
            if (chosen == nullptr || handler.prefix.size() >= chosen->prefix.size())
            {
                chosen = &handler;
            }
        }
        if (chosen != nullptr && !m_expected.empty() && chosen->name != m_expected)
        {
            // The expected kind may still fit once more bytes are in.
            for (const SHandler& handler : m_handlers)
            {
                if (handler.name == m_expected && handler.prefix.size() > m_pending.size() &&
                    std::equal(m_pending.begin(), m_pending.end(), handler.prefix.begin()))
                {
                    waitForMore = true;
                }
            }
        }
        if (waitForMore && !idle)
        {
            return;
        }
        // A length of 0 means the handler cannot size the request yet.
        size_t length = chosen != nullptr ? chosen->length(m_pending) : 0;
        if (length != 0)
        {
            length += chosen->padding;
        }
        // Not idle with a handler chosen means wait for the rest; with no handler, or once idle,
        // the whole buffer becomes one record with no handler name and no reply. Unknown bytes are
        // thus recorded at once without waiting for idle.
        if (chosen == nullptr || length == 0 || length > m_pending.size())
        {
            if (!idle && chosen != nullptr)
            {
                return;
            }
            // Nothing knows these bytes (or they never completed): record and drop.
            SRequestRecord record;
            record.bytes = m_pending;
            m_pending.clear();
            m_requests.push_back(record);
            m_recorded.notify_all();
            return;
        }
        // Exactly length bytes form the request; the rest stays pending for the next pass.
        Bytes request(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(length));
        // A copy: a test may add handlers while this one answers.
        const SHandler handler = *chosen;
        lock.unlock();
        Answer(handler, request);
    }
}

void CModuleSim::Answer(const SHandler& handler, const Bytes& request)
{
    const auto framed = std::chrono::steady_clock::now();
    SReplyFault fault;
    SRequestRecord record;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        record.bytes = request;
        record.handler = handler.name;
        // The padding is stripped but at least one byte is kept as the body.
        const Bytes body(request.begin(), request.end() - static_cast<long>(std::min(handler.padding, request.size() - 1)));
        // A wrong sum is only recorded; the request is still answered, and handlers without a sum
        // always pass.
        record.sumOk = !handler.hasSum || Sum8(body, body.size() - 1) == body.back();
        // A scripted reply is consumed whichever handler matched.
        if (!m_scripted.empty())
        {
            record.reply = m_scripted.front();
            m_scripted.pop_front();
        }
        else
        {
            record.reply = handler.reply(m_state, body);
        }
        if (m_faultCount != 0)
        {
            fault = m_fault;
            if (m_faultCount > 0)
            {
                --m_faultCount;
            }
        }
        // An index past the reply end leaves it unchanged; withholding clears the reply but
        // trailing bytes are still sent.
        if (fault.corruptIndex >= 0 && static_cast<size_t>(fault.corruptIndex) < record.reply.size())
        {
            record.reply[static_cast<size_t>(fault.corruptIndex)] ^= fault.corruptXor;
        }
        if (fault.withhold)
        {
            record.reply.clear();
        }
        // The absolute index of this record, which m_answering marks for TakeAnsweredRequests.
        index = m_dropped + m_requests.size();
        m_answering = index;
        m_requests.push_back(record);
        m_recorded.notify_all();
    }
    // The delay runs unlocked and is zeroed so Send does not sleep a second time.
    SleepMs(fault.delayMs);
    fault.delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The record may have been cleared meanwhile.
        if (index >= m_dropped && index - m_dropped < m_requests.size() && InputWaiting())
        {
            m_requests[index - m_dropped].overlapped = true;
        }
    }
    if (!record.reply.empty() || !fault.trailing.empty())
    {
        Send(record.reply, fault);
    }
    // Measured from framing to after the last write, so it includes the fault delay and split
    // gaps.
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - framed);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answering = SIZE_MAX;
    // Cleared meanwhile: the record is gone.
    if (index >= m_dropped && index - m_dropped < m_requests.size())
    {
        // -1 marks an empty reply, even when trailing bytes were sent.
        m_requests[index - m_dropped].replyDelayUs = record.reply.empty() ? -1 : static_cast<int64_t>(delay.count());
    }
}

// Called with m_mutex held, since it reads m_pending; the pty poll does not wait.
bool CModuleSim::InputWaiting() const
{
    pollfd input = {m_master, POLLIN, 0};
    return !m_pending.empty() || (poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0);
}

// Reply and trailing bytes go out in pieces: each split entry is clamped to what is left and the
// remainder is last, so 10 bytes with split {3, 4} go as 3, 4, 3 and with split {12} as 10 and 0.
void CModuleSim::Send(const Bytes& reply, const SReplyFault& fault)
{
    SleepMs(fault.delayMs);
    Bytes bytes = reply;
    bytes.insert(bytes.end(), fault.trailing.begin(), fault.trailing.end());
    std::vector<size_t> pieces;
    size_t offset = 0;
    for (size_t piece : fault.split)
    {
        pieces.push_back(std::min(piece, bytes.size() - offset));
        offset += pieces.back();
    }
    pieces.push_back(bytes.size() - offset);
    // The number of non-empty pieces, passed to beforePiece as the total.
    const size_t carrying = pieces.size() - static_cast<size_t>(std::count(pieces.begin(), pieces.end(), 0u));
    offset = 0;
    size_t carried = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        // With a callback, empty pieces are skipped and each other piece is announced by its
        // number; without one, gapMs separates every piece after the first. A failed write
        // abandons the remaining pieces.
        if (fault.beforePiece)
        {
            if (pieces[i] == 0)
            {
                continue;
            }
            fault.beforePiece(carried++, carrying);
        }
        else if (i > 0)
        {
            SleepMs(fault.gapMs);
        }
        if (pieces[i] > 0 && write(m_master, bytes.data() + offset, pieces[i]) < 0)
        {
            return;
        }
        offset += pieces[i];
    }
}

} // namespace kyvsim
