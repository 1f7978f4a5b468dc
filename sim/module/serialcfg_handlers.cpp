/*
 * Answers the console configuration tool's white-list, CW-test and status commands from one
 * SSerialCfgState that the handlers share by pointer copy. White-list reads and writes work on
 * 24-byte slot records. The status handler places workMode according to the model byte in the
 * module state. Tests read and change the same state through With, under the simulator's
 * WithState.
 */
#include "module/serialcfg_handlers.h"

#include <algorithm>

namespace kyvsim {

namespace {

constexpr size_t kStatusLength = 26;
constexpr size_t kModeAtOld = 3;
constexpr size_t kModeAtNew = 20;
constexpr uint8_t kModelC = 0x43;

Bytes WithSum(Bytes frame)
{
    frame.push_back(Sum8(frame, frame.size()));
    return frame;
}

SHandler Handler(const char* name, Bytes prefix, size_t length, std::function<Bytes(SModuleState&, const Bytes&)> reply)
{
    SHandler handler;
    handler.name = name;
    handler.prefix = std::move(prefix);
    handler.length = [length](const Bytes&) { return length; };
    handler.reply = std::move(reply);
    return handler;
}

} // namespace

SSerialCfgState::SSerialCfgState()
{
    // Every slot starts as 24 zeros carrying its own slot number in byte 0.
    for (size_t slot = 0; slot < kSlots; ++slot)
    {
        whitelist[slot] = Bytes(kRecord, 0);
        whitelist[slot][0] = static_cast<uint8_t>(slot);
    }
}

// Sized first and filled in place: GCC 12 at -O2 misreads inserts into short
// vectors as out of bounds.
Bytes SSerialCfgState::Record(uint8_t slot, const Bytes& uuid, uint16_t major, uint16_t minorStart, uint16_t minorEnd,
                              uint8_t inUse)
{
    Bytes record(kRecord, 0);
    record[0] = slot;
    // A UUID shorter than 16 bytes leaves zeros after it; a longer one is cut at 16.
    std::copy_n(uuid.begin(), std::min<size_t>(uuid.size(), 16), record.begin() + 1);
    size_t at = 17;
    // Writes major, minor start and minor end big-endian at bytes 17 to 22; a major of 0x1234
    // gives byte 17 = 0x12 and byte 18 = 0x34.
    for (uint16_t word : {major, minorStart, minorEnd})
    {
        record[at++] = static_cast<uint8_t>(word >> 8);
        record[at++] = static_cast<uint8_t>(word);
    }
    record[at] = inUse;
    return record;
}

CSerialCfgModule::CSerialCfgModule(CModuleSim& sim) : m_sim(sim), m_state(std::make_shared<SSerialCfgState>())
{
    auto state = m_state;
    using S = SSerialCfgState;

    // 66 66 i s -> 88 56 01 record(24) sum: 28 bytes.
    m_sim.AddHandler(Handler(kWhitelistRead, {0x66, 0x66}, 4, [state](SModuleState&, const Bytes& request) {
        const uint8_t slot = request[2];
        // A slot past the list answers an all-zero record, slot byte included, still with p = 01.
        const Bytes record = slot < S::kSlots ? state->whitelist[slot] : Bytes(S::kRecord, 0);
        Bytes frame(3 + S::kRecord, 0);
        frame[0] = 0x88;
        frame[1] = 0x56;
        frame[2] = 0x01;
        // A record set through With with the wrong size is cut or zero-padded to 24 bytes, keeping
        // the reply at 28.
        std::copy_n(record.begin(), std::min(record.size(), S::kRecord), frame.begin() + 3);
        return WithSum(frame);
    }));
    // 64 record(24) s -> 55 55; the record lands in its slot.
    m_sim.AddHandler(Handler(kWhitelistWrite, {0x64}, 2 + S::kRecord, [state](SModuleState& module, const Bytes& request) {
        const Bytes record(request.begin() + 1, request.end() - 1);
        module.whitelistWrites.push_back(record);
        // A valid slot stores the record whatever its in-use flag; a slot past the list is only
        // logged.
        if (record[0] < S::kSlots)
        {
            state->whitelist[record[0]] = record;
        }
        return Bytes{0x55, 0x55};
    }));
    // 67 Dn s -> 89 56 sum.
    for (uint8_t channel : {0xD1, 0xD2})
    {
        // Both channels share one handler name; the log keeps request byte 1, the channel code.
        m_sim.AddHandler(Handler(kCwTest, {0x67, channel}, 3, [state](SModuleState&, const Bytes& request) {
            state->cwTests.push_back(request[1]);
            return WithSum({0x89, 0x56});
        }));
    }
    // 66 6D D3 -> 88 6D 1A ... sum, the work mode where the model keeps it.
    m_sim.AddHandler(Handler(kStatus, {0x66, 0x6D}, 3, [state](SModuleState& module, const Bytes&) {
        Bytes frame(kStatusLength - 1, 0);
        frame[0] = 0x88;
        frame[1] = 0x6D;
        frame[2] = static_cast<uint8_t>(kStatusLength);
        // Compares signed bytes, so a model byte of 0x80 or more counts as older than 'C'.
        const bool older = static_cast<int8_t>(module.version.at(0)) < static_cast<int8_t>(kModelC);
        frame[older ? kModeAtOld : kModeAtNew] = state->workMode;
        return WithSum(frame);
    }));
}

void CSerialCfgModule::With(const std::function<void(SSerialCfgState&, SModuleState&)>& fn)
{
    auto state = m_state;
    m_sim.WithState([&](SModuleState& module) { fn(*state, module); });
}

} // namespace kyvsim
