/*
 * Answers the protocol 15.43 module commands from one SProtocol1543State that all handlers share.
 * The constructor registers one SHandler per command with the CModuleSim. Each reply lambda holds
 * its own copy of the state pointer, so the state lives as long as any handler does. A handler
 * either builds its reply from the state (lists, counts, times, the run message) or appends the
 * request to one of the state's logs, and most replies end in the sum WithSum appends. Tests reach
 * the same state through With, which runs inside the simulator's WithState.
 */
#include "module/protocol_15_43_handlers.h"

#include "module/tag_reports.h"

#include <algorithm>
#include <utility>

namespace kyvsim {

namespace {

// Head bytes, then the 8-bit sum of everything before it.
Bytes WithSum(Bytes frame)
{
    frame.push_back(Sum8(frame, frame.size()));
    return frame;
}

// A listed slot: p = 1 and the entry, or p = 0 and zeros; `tail` bytes after.
Bytes SlotReply(uint8_t h0, uint8_t h1, const std::optional<Bytes>& entry, size_t width, Bytes tail)
{
    // Byte 2 is the presence flag p. The body is the entry, or `width` zeros when the slot is
    // empty, so every reply of one command has the same length.
    Bytes frame{h0, h1, static_cast<uint8_t>(entry ? 1 : 0)};
    Bytes body = entry ? *entry : Bytes(width, 0);
    // Resizing pads a short entry with zeros and truncates a long one, so a stored entry of the
    // wrong size cannot shift the tail or the sum.
    body.resize(width, 0);
    frame.insert(frame.end(), body.begin(), body.end());
    frame.insert(frame.end(), tail.begin(), tail.end());
    return WithSum(frame);
}

// Builds a handler whose request length may depend on the bytes seen so far; the prefix always has
// two bytes here.
SHandler Command(const char* name, uint8_t c0, uint8_t c1, std::function<size_t(const Bytes&)> length,
                 std::function<Bytes(SModuleState&, const Bytes&)> reply)
{
    SHandler handler;
    handler.name = name;
    handler.prefix = {c0, c1};
    handler.length = std::move(length);
    handler.reply = std::move(reply);
    return handler;
}

// For commands whose request length is fixed; the lambda ignores the bytes seen.
SHandler Command(const char* name, uint8_t c0, uint8_t c1, size_t length,
                 std::function<Bytes(SModuleState&, const Bytes&)> reply)
{
    return Command(name, c0, c1, [length](const Bytes&) { return length; }, std::move(reply));
}

// Frames whose byte 2 is their whole length.
size_t LengthAtByte2(const Bytes& seen)
{
    // Returns 0 while fewer than three bytes have arrived, because the length byte is not known
    // yet.
    return seen.size() > 2 ? seen[2] : 0;
}

} // namespace

Bytes SProtocol1543State::RunMessage() const
{
    // The floor of 4 keeps room for 88 6D, the length byte and the sum even when runLength is
    // smaller.
    const size_t total = std::max<size_t>(runLength, 4);
    // The frame is one byte short of `total` because WithSum appends the sum as its last byte.
    Bytes frame(total - 1);
    frame[0] = 0x88;
    frame[1] = 0x6D;
    // The length goes out as a single byte, so a runLength above 255 is sent modulo 256.
    frame[2] = static_cast<uint8_t>(total);
    for (size_t i = 3; i < frame.size(); ++i)
    {
        frame[i] = RunFiller(i);
    }
    // Named bytes overwrite the filler only where the frame reaches them. Byte 20 needs a total of
    // at least 22, and byte 51 needs at least 53.
    if (frame.size() > 20)
    {
        frame[20] = runAccessFlag;
    }
    if (frame.size() > 51)
    {
        frame[51] = runStatus;
    }
    // A fixed moduleTime wins; otherwise the wall clock is read anew for each run message.
    const uint64_t time = moduleTime ? *moduleTime : WallClockMs();
    // Writes the low 48 bits of the time big-endian. Each byte is written only if its index fits
    // before the sum. With runLength 55 the frame has 54 bytes before the sum, so only indices 52
    // and 53 are written, holding the shifts by 40 and 32.
    for (size_t i = 0; i < 6 && 52 + i < frame.size(); ++i)
    {
        frame[52 + i] = static_cast<uint8_t>(time >> (8 * (5 - i)));
    }
    return WithSum(frame);
}

CProtocol1543Module::CProtocol1543Module(CModuleSim& sim) : m_sim(sim), m_state(std::make_shared<SProtocol1543State>())
{
    // Each lambda captures this copy rather than `this`, so the handlers keep the state alive on
    // their own.
    auto state = m_state;
    using S = SProtocol1543State;

    // 66 66 i s -> 88 56 p entry(23) i sum: 28 bytes.
    m_sim.AddHandler(Command(kWhitelist, 0x66, 0x66, 4, [state](SModuleState&, const Bytes& request) {
        const uint8_t slot = request[2];
        // A stored 24-byte record wins over the 23-byte entry. It is answered with width 24 and no
        // tail, giving 3 + 24 + 1 = 28 bytes, the same as the entry reply.
        if (slot < S::kWhitelistSlots && state->whitelistRecords[slot])
        {
            return SlotReply(0x88, 0x56, state->whitelistRecords[slot], S::kWhitelistEntry + 1, {});
        }
        // A slot number past the list gives p = 0 and zeros, with the requested slot still echoed
        // as the tail byte.
        const std::optional<Bytes> entry = slot < S::kWhitelistSlots ? state->whitelist[slot] : std::nullopt;
        return SlotReply(0x88, 0x56, entry, S::kWhitelistEntry, {slot});
    }));
    // 64 slot entry(22) flag s (26 bytes) -> 55 55.
    SHandler whitelistWrite = Command(kWhitelistWrite, 0x64, 0x00, 2 + S::kWhitelistEntry + 1,
                             [state](SModuleState& module, const Bytes& request) {
                                 Bytes answer;
                                 // A prepared answer for 0x64 from the module state is returned as
                                 // is, and the write is neither logged nor stored.
                                 if (module.TakeWriteAnswer(0x64, answer))
                                 {
                                     return answer;
                                 }
                                 // Drops the 64 command byte and the trailing sum, leaving 24
                                 // bytes: slot, 22 entry bytes and the flag.
                                 const Bytes record(request.begin() + 1, request.end() - 1);
                                 module.whitelistWrites.push_back(record);
                                 const uint8_t slot = record[0];
                                 if (slot < S::kWhitelistSlots)
                                 {
                                     // Any write to a valid slot clears both views first, so a
                                     // flag of 0 leaves the slot empty and a later read answers p
                                     // = 0.
                                     state->whitelist[slot].reset();
                                     state->whitelistRecords[slot].reset();
                                     if (record.back() != 0)
                                     {
                                         state->whitelistRecords[slot] = record;
                                     }
                                 }
                                 return Bytes{0x55, 0x55};
                             });
    // Byte 1 of this frame is the slot number rather than a command byte, so the prefix keeps only
    // 0x64.
    whitelistWrite.prefix = {0x64};
    m_sim.AddHandler(whitelistWrite);
    // A fresh firmware holds no white list and no UUIDs.
    m_sim.OnFreshFirmware([state](SModuleState&) {
        // Only the lists are emptied; counts, logs and reply settings survive a fresh firmware.
        state->whitelist = {};
        state->whitelistRecords = {};
        state->uuids = {};
    });
    // 66 54 i s -> 88 54 p uuid(16) sum: 20 bytes.
    m_sim.AddHandler(Command(kUuid, 0x66, 0x54, 4, [state](SModuleState&, const Bytes& request) {
        const uint8_t index = request[2];
        // An index of 15 or more is answered like an empty slot: 88 54 00, 16 zeros and the sum.
        const std::optional<Bytes> uuid = index < S::kUuidSlots ? state->uuids[index] : std::nullopt;
        return SlotReply(0x88, 0x54, uuid, S::kUuidBytes, {});
    }));
    // 66 56 BC -> 88 53 c r sum.
    m_sim.AddHandler(Command(kInstructionList, 0x66, 0x56, 3, [state](SModuleState&, const Bytes&) {
        return WithSum({0x88, 0x53, state->commandCount, state->restCommandCount});
    }));
    // 67 47 v s -> 89 54 sum.
    m_sim.AddHandler(Command(kAccessFlag, 0x67, 0x47, 4, [state](SModuleState&, const Bytes& request) {
        state->accessFlags.push_back(request[2]);
        return WithSum({0x89, 0x54});
    }));
    // 67 48 00 s -> 89 55 sum.
    m_sim.AddHandler(Command(kLogout, 0x67, 0x48, 4, [state](SModuleState&, const Bytes&) {
        ++state->logouts;
        return WithSum({0x89, 0x55});
    }));
    // 67 A0 R t0..t5 s -> 89 A0 type battery channels 4g sum.
    m_sim.AddHandler(Command(kDeviceRole, 0x67, 0xA0, 10, [state](SModuleState&, const Bytes& request) {
        state->roles.push_back(request[2]);
        uint64_t time = 0;
        // Folds request bytes 3 to 8 big-endian into a 48-bit value; for example, 00 00 00 00 01
        // 00 gives 256.
        for (size_t i = 3; i < 9; ++i)
        {
            time = (time << 8) | request[i];
        }
        state->roleTimes.push_back(time);
        return WithSum({0x89, 0xA0, state->kyvType, state->backupBattery, state->channelNumber, state->support4G});
    }));

    // 66 6C ... (13 bytes) -> 88 6C s x sum.
    m_sim.AddHandler(Command(kTagCommand, 0x66, 0x6C, 13, [state](SModuleState&, const Bytes& request) {
        state->tagCommands.push_back(request);
        return WithSum({0x88, 0x6C, state->tagCommandStatus, state->tagCommandByte});
    }));
    // 67 A1 L ... (L bytes) -> 89 A1 00 sum.
    m_sim.AddHandler(Command(kDownlink, 0x67, 0xA1, LengthAtByte2, [state](SModuleState&, const Bytes& request) {
        state->downlinks.push_back(request);
        return WithSum({0x89, 0xA1, 0x00});
    }));
    // 67 A2 L ... (L bytes) -> 89 A2 s sum.
    m_sim.AddHandler(Command(kMacCommand, 0x67, 0xA2, LengthAtByte2, [state](SModuleState&, const Bytes& request) {
        state->macCommands.push_back(request);
        return WithSum({0x89, 0xA2, state->macStatus});
    }));
    // 67 A3 t(6) s (9 bytes) -> 89 A3 sum.
    m_sim.AddHandler(Command(kServerTime, 0x67, 0xA3, 9, [state](SModuleState&, const Bytes& request) {
        state->serverTimes.push_back(request);
        return WithSum({0x89, 0xA3});
    }));
    // 67 A4 s -> 89 A4 h(3) time(6) sum: 12 bytes.
    m_sim.AddHandler(Command(kMasterTime, 0x67, 0xA4, 3, [state](SModuleState&, const Bytes&) {
        Bytes frame{0x89, 0xA4};
        frame.insert(frame.end(), state->timeHead.begin(), state->timeHead.end());
        // Pads a short timeHead with zeros and cuts a long one, so the time always starts at byte
        // 5 and the reply is 12 bytes.
        frame.resize(5, 0);
        // The six bytes of moduleTimeMs go out big-endian, shifting by 40 down to 0.
        for (int shift = 40; shift >= 0; shift -= 8)
        {
            frame.push_back(static_cast<uint8_t>(state->moduleTimeMs >> shift));
        }
        return WithSum(frame);
    }));
    // 67 A5 b(9) 00 01 s: 14 bytes; the master's link sends only the first 13.
    const size_t slaveTimeLength = sim.Role() == EModuleRole::Slave ? 14 : 13;
    // The length was chosen from the simulator's role once, at construction; changing the role
    // later does not change it.
    m_sim.AddHandler(Command(kSlaveTime, 0x67, 0xA5, slaveTimeLength, [state](SModuleState&, const Bytes& request) {
        state->slaveTimes.push_back(request);
        return WithSum({0x89, 0xA5});
    }));
    // 66 6D D3 -> the run message.
    m_sim.AddHandler(Command(kRunMessage, 0x66, 0x6D, 3, [state](SModuleState&, const Bytes&) { return state->RunMessage(); }));
}

void CProtocol1543Module::With(const std::function<void(SProtocol1543State&, SModuleState&)>& fn)
{
    auto state = m_state;
    m_sim.WithState([&](SModuleState& module) { fn(*state, module); });
}

} // namespace kyvsim
