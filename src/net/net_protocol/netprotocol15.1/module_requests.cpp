/*
 * Turns server payloads into lists of CModuleRecord: wireless parameter groups, per-module value
 * entries and terminal command entries. Each parser walks the payload with a position and checks
 * each span with Within before reading it. It builds one record per group or entry from
 * module_frames frames and appends it to `records` by move. Lines are logged through the caller's
 * STexts. Nothing is pushed here: the caller decides which records reach the queues.
 */
#include "net/net_protocol/netprotocol15.1/module_requests.h"

#include "util/data_convert_util.h"
#include "util/logger.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

using module_frames::Frame;

namespace module_requests {

namespace {

// The payload bytes [position, position + count) are all there.
bool Within(int n, size_t position, size_t count)
{
    // Checks position <= n and count <= n - position, so no sum can overflow. For example, n = 30,
    // position 1 and count 28 pass (28 <= 29), while position 31 fails whatever the count.
    return n >= 0 && position <= static_cast<size_t>(n) && count <= static_cast<size_t>(n) - position;
}

const char* Prefix(const STexts& texts, bool master)
{
    return master ? texts.master : texts.slave;
}

CModuleRecord::Log LogOf(const STexts& texts, bool master)
{
    return master ? texts.masterLog : texts.slaveLog;
}

// ---- wireless parameters

// Group: node number, a byte not read, 3 flag bytes, fields to the
// white-list count at 27, the entries from 28.
constexpr size_t kGroupFlags = 2;
// Offsets from the group's first byte (its node number byte), which is `g` below.
constexpr size_t kGroupWhitelistCount = 27;
constexpr size_t kGroupWhitelist = 28;
// After the white list (offsets from W): the fields without and with the
// LC settings.
constexpr size_t kTailPlain = 7;
// The tail runs through the RX delay at W+6 (7 bytes), or through the last LC field at W+12 (13
// bytes).
constexpr size_t kTailExtended = 13;
constexpr unsigned char kNodeClassA = 0x00;
// Node numbers 0 and 1 are the only ones accepted; they also index startLine and endLine.
constexpr unsigned char kMaxModule = 1;
// The count byte is read unsigned, so 128 to 255 would stand for a negative signed count.
constexpr int kMaxListCount = 127;

// Bit numbers in the 24-bit flag word read from group bytes 2 to 4.
constexpr unsigned kBitLoraNumber = 0;
constexpr unsigned kBitNodeParas = 9;
constexpr unsigned kBitWhitelist = 17;
constexpr unsigned kBitGpsActive = 20;
constexpr unsigned kBitGpsSleep = 21;
constexpr unsigned kBitRxDelay = 22;
constexpr unsigned kBitExtended = 23;

// A field of the group: one frame of its bytes when its bit is set.
struct SField
{
    // Flag bit that selects the field.
    unsigned bit;
    // Module command byte that the frame carries.
    unsigned char command;
    // Offset from the base passed to addFields: the group start, or W.
    size_t offset;
    // Number of bytes copied as the frame's values.
    size_t width;
};
// Offsets from the group's start.
const SField kHeadFields[] = {
    {1, 0x4C, 7, 1},  // spreading factor
    {2, 0x58, 8, 1},  // communication mode
    {3, 0x4E, 9, 1},  // frequency 1
    {4, 0x62, 10, 1}, // frequency 2
    {5, 0x56, 11, 2}, // directed frequencies
    {7, 0x5C, 13, 1}, // cell number high
    {8, 0x5E, 14, 1}, // cell number low
};
// Offsets from the group start, like the head fields.
const SField kBeaconFields[] = {
    {14, 0x8C, 23, 1}, // beacon frequency
    {15, 0x8A, 24, 1}, // beacon interval
    {16, 0x8E, 25, 2}, // beacon time offset
};
// The LoRa number is two bytes at group offsets 5 and 6; byte 6 goes out with 0x46 and byte 5 with
// 0x88.
constexpr unsigned char kCommandLoraLow = 0x46;
constexpr unsigned char kCommandLoraHigh = 0x88;
constexpr size_t kLoraNumberOffset = 5;
constexpr unsigned char kCommandNodeParas = 0x60;
// Eight bytes at group offsets 15 to 22, sent after a node class byte.
constexpr size_t kNodeParasOffset = 15;
constexpr size_t kNodeParasSize = 8;

// Offsets from W.
const SField kTailFields[] = {
    {18, 0x98, 0, 1}, // UUID version
    {19, 0x68, 1, 1}, // GPS switch
};
// The GPS active value is two bytes at W+2 and the sleep value two at W+4. In AoA form only the
// byte at W+2 is read.
constexpr size_t kGpsOffset = 2;
constexpr unsigned char kCommandGpsActive = 0x74;
constexpr unsigned char kCommandGpsSleep = 0x76;
constexpr unsigned char kCommandRxDelay = 0x96;
constexpr size_t kRxDelayOffset = 6;
const SField kExtendedFields[] = {
    {kBitExtended, 0x9C, 7, 1},  // LC network mode
    {kBitExtended, 0x9E, 8, 3},  // minimum report interval
    {kBitExtended, 0xA0, 11, 1}, // direct broadcast power
    {kBitExtended, 0xA2, 12, 1}, // SL channel switch threshold
};

// Written straight to standard output, not through the logger.
const char* const kUnknownNode =
    "<Error>\t<Configurator>\tIn Through Config wireless parameters, Uknow Device Node Number!\n";

// A null line means the stack prints nothing for this module.
void PrintLine(const char* line)
{
    if (line != nullptr)
    {
        KYV_LOG_DEBUG(line);
    }
}

} // namespace

Frame WhitelistSet(unsigned char slot, const unsigned char* entryBytes)
{
    // 24 values: the slot, 22 entry bytes (kWhitelistEntrySize - 1) and the enable flag 1, which
    // gives a 27-byte frame.
    unsigned char values[kWhitelistEntrySize + 1] = {slot};
    std::copy(entryBytes, entryBytes + kWhitelistEntrySize - 1, values + 1);
    values[kWhitelistEntrySize] = 0x01;
    return module_frames::Parameter(kWhitelistCommand, values, sizeof(values));
}

Frame WhitelistClear(unsigned char slot)
{
    // Only the slot is set; the 22 entry bytes and the flag stay zero.
    unsigned char values[kWhitelistEntrySize + 1] = {slot};
    return module_frames::Parameter(kWhitelistCommand, values, sizeof(values));
}

int WirelessGroups(const unsigned char* payload, int n, const SWirelessForm& form, std::vector<CModuleRecord>& records)
{
    if (n < kWirelessMinimum)
    {
        return -1;
    }
    // Read as a signed byte: 0x80 to 0xFF give a negative count, so no group is parsed and the
    // result is 0.
    const int count = static_cast<signed char>(payload[0]);
    size_t position = 1;
    for (int group = 0; group < count; ++group)
    {
        // Only the node number byte is checked first, so an unknown node can end the list before
        // the full group length is checked.
        if (!Within(n, position, 1))
        {
            return -1;
        }
        const unsigned char module = payload[position];
        // Ends parsing with 0; records from earlier groups stay in `records`.
        if (module > kMaxModule)
        {
            // The position does not move: every remaining count meets the
            // same byte.
            for (int left = group; left < count; ++left)
            {
                std::fputs(kUnknownNode, stdout);
            }
            std::fflush(stdout);
            return 0;
        }
        // Covers bytes 0 to 27, up to and including the white-list count, before any of them are
        // read.
        if (!Within(n, position, kGroupWhitelist))
        {
            return -1;
        }
        const unsigned char* g = payload + position;
        uint64_t flags = 0;
        // Only three bytes go in, so only bits 0 to 23 can be set.
        CDataConvertUtil::BytesToUint64(&flags, g + kGroupFlags, 3);
        auto set = [flags](unsigned bit) { return (flags & (uint64_t{1} << bit)) != 0; };
        const unsigned char listCount = g[kGroupWhitelistCount];
        // Refused before `w` is computed, so a count byte of 0x80 or more never sizes the list.
        if (listCount > kMaxListCount)
        {
            // A signed count byte: no list has a negative size.
            KYV_LOG_ERROR("wireless group with white-list count %d refused", listCount);
            return -1;
        }
        // The list's bytes count only when bit 17 is set. For example, count 2 with bit 17 gives w
        // = 28 + 46 = 74, and end = 81 in plain form. Without bit 17, w is 28 whatever the count
        // is.
        const size_t w = kGroupWhitelist + (set(kBitWhitelist) ? kWhitelistEntrySize * listCount : 0);
        // The LC fields are read only when the stack's form allows them and bit 23 is also set;
        // otherwise the shorter tail is assumed.
        const bool extended = form.extended && set(kBitExtended);
        const size_t end = w + (extended ? kTailExtended : kTailPlain);
        // The whole group must fit before any frame is built, so a group that is too short leaves
        // no partial record.
        if (!Within(n, position, end))
        {
            return -1;
        }

        // Node 0 is the master; node 1 is the slave.
        const bool master = module == 0;
        PrintLine(form.startLine[module]);
        // Built before the flag word is checked; it is dropped at the end if no flag bit is set.
        CModuleRecord record(RECORD_WIRELESS, master);
        auto add = [&](const Frame& frame) { record.Add(frame, Prefix(form.texts, master), LogOf(form.texts, master)); };
        // Each selected field is copied as its own frame, in table order.
        auto addFields = [&](const SField* fields, size_t fieldCount, size_t base) {
            for (size_t i = 0; i < fieldCount; ++i)
            {
                if (set(fields[i].bit))
                {
                    add(module_frames::Parameter(fields[i].command, g + base + fields[i].offset, fields[i].width));
                }
            }
        };

        // Low byte (offset 6) first, then high byte (offset 5).
        if (set(kBitLoraNumber))
        {
            add(module_frames::Parameter(kCommandLoraLow, {g[kLoraNumberOffset + 1]}));
            add(module_frames::Parameter(kCommandLoraHigh, {g[kLoraNumberOffset]}));
        }
        addFields(kHeadFields, sizeof(kHeadFields) / sizeof(kHeadFields[0]), 0);
        if (set(kBitNodeParas))
        {
            // values[0] is node class A; the eight bytes follow, for nine values in all.
            unsigned char values[1 + kNodeParasSize] = {kNodeClassA};
            std::copy(g + kNodeParasOffset, g + kNodeParasOffset + kNodeParasSize, values + 1);
            add(module_frames::Parameter(kCommandNodeParas, values, sizeof(values)));
        }
        addFields(kBeaconFields, sizeof(kBeaconFields) / sizeof(kBeaconFields[0]), 0);
        // All ten slots are written. The first listCount slots are set from their entries and the
        // rest are cleared. With count 3, slots 0 to 2 are set and 3 to 9 are cleared. Entries
        // past the tenth are counted in `w` but never sent.
        if (set(kBitWhitelist))
        {
            for (size_t slot = 0; slot < kWhitelistSlots; ++slot)
            {
                // An entry's own first byte is its slot.
                const unsigned char* entry = g + kGroupWhitelist + kWhitelistEntrySize * slot;
                // A set frame takes its slot number from the entry's own first byte; a clear frame
                // takes it from the loop index.
                add(slot < listCount ? WhitelistSet(entry[0], entry + 1)
                                     : WhitelistClear(static_cast<unsigned char>(slot)));
            }
        }
        addFields(kTailFields, sizeof(kTailFields) / sizeof(kTailFields[0]), w);
        const unsigned char* gps = g + w + kGpsOffset;
        if (form.aoa)
        {
            // One byte: AoA interval in the high four bits, the communication
            // protocol version in the low three; bit 21 is not looked at.
            if (set(kBitGpsActive))
            {
                // For example, 0x35 gives FF 74 00 03 and FF 76 00 05: the high nibble, then the
                // low three bits.
                add(module_frames::Parameter(kCommandGpsActive, {0x00, static_cast<unsigned char>(gps[0] >> 4)}));
                add(module_frames::Parameter(kCommandGpsSleep, {0x00, static_cast<unsigned char>(gps[0] & 0x07)}));
            }
        }
        else
        {
            if (set(kBitGpsActive))
            {
                add(module_frames::Parameter(kCommandGpsActive, gps, 2));
            }
            if (set(kBitGpsSleep))
            {
                add(module_frames::Parameter(kCommandGpsSleep, gps + 2, 2));
            }
        }
        if (set(kBitRxDelay))
        {
            // One byte at W+6, the last byte of the plain tail.
            add(module_frames::Parameter(kCommandRxDelay, {g[w + kRxDelayOffset]}));
        }
        if (extended)
        {
            addFields(kExtendedFields, sizeof(kExtendedFields) / sizeof(kExtendedFields[0]), w);
        }

        // With no flag bit set, no record and no Save are added. A word with only bits that select
        // no field (6 or 10 to 13) still gives a record that holds only the Save frame.
        if ((flags & 0x00FFFFFFu) != 0)
        {
            add(module_frames::Save());
            records.push_back(std::move(record));
        }
        // The end line is printed even when the group gave no record.
        PrintLine(form.endLine[module]);
        // Moves past the group's full length, end, which was checked above.
        position += end;
    }
    return 0;
}

// ---- module entries

namespace {

constexpr size_t kEntryHead = 2; // module, one byte not read
constexpr unsigned char kWorkModeCancel = 2;
constexpr unsigned char kFlagActivate = 0x47;
constexpr unsigned char kFlagCancel = 0x48;
constexpr unsigned char kCancelValue = 1;

// minimum is the least payload size in bytes; valueBytes is the number of values per entry, after
// the two head bytes.
struct SEntryForm
{
    ServerPacketType kind;
    int minimum;
    size_t valueBytes;
};

// Power is also the result for any value the switch does not name.
SEntryForm FormOf(EEntryRequest request)
{
    switch (request)
    {
    case EEntryRequest::WorkMode:
        return {RECORD_WORKING_MODE, 4, 1};
    case EEntryRequest::StationStatus:
        return {RECORD_BASE_STATION_STATUS, 4, 1};
    case EEntryRequest::SelfCheck:
        return {RECORD_SELF_CHECK, 4, 2};
    case EEntryRequest::Power:
        break;
    }
    // Power: a 2-byte minimum, 3 values per entry.
    return {RECORD_POWER, 2, 3};
}

// `values` must hold the form's valueBytes bytes; the entry size check in Entries ensures this.
std::vector<Frame> EntryFrames(EEntryRequest request, const unsigned char* values)
{
    switch (request)
    {
    case EEntryRequest::WorkMode:
        // 4 closes and 5 opens the module's network access.
        return {values[0] == kWorkModeCancel ? module_frames::Flag(kFlagCancel, kCancelValue)
                                             : module_frames::Flag(kFlagActivate, values[0])};
    case EEntryRequest::StationStatus:
        return {module_frames::Parameter(0x78, {values[0]}), module_frames::Save()};
    case EEntryRequest::SelfCheck:
        return {module_frames::Parameter(0x7A, {values[0], values[1]}), module_frames::Save()};
    case EEntryRequest::Power:
        break;
    }
    // Three one-byte parameters, in the order 0x92, 0x94, 0x84, then Save.
    return {module_frames::Parameter(0x92, {values[0]}), module_frames::Parameter(0x94, {values[1]}),
            module_frames::Parameter(0x84, {values[2]}), module_frames::Save()};
}

} // namespace

int Entries(EEntryRequest request, const unsigned char* payload, int n, const SEntryTexts& texts,
            std::vector<CModuleRecord>& records)
{
    const SEntryForm form = FormOf(request);
    if (n < form.minimum)
    {
        return -1;
    }
    // A signed count: zero or negative gives no record and the result 0.
    const int count = static_cast<signed char>(payload[0]);
    const size_t entrySize = kEntryHead + form.valueBytes;
    // Every entry is checked at once, so a short payload gives no record at all. For example,
    // Power entries are 5 bytes (2 + 3), so 3 entries need n >= 16.
    if (count > 0 && !Within(n, 1, entrySize * static_cast<size_t>(count)))
    {
        KYV_LOG_ERROR("%d entries of %zu bytes do not fit a payload of %d bytes", count, entrySize, n);
        return -1;
    }
    for (int index = 0; index < count; ++index)
    {
        const unsigned char* entry = payload + 1 + entrySize * static_cast<size_t>(index);
        // Any nonzero module byte is treated as the slave.
        const bool master = entry[0] == 0;
        const unsigned char* values = entry + kEntryHead;
        // The cancel lines are used only for a mode-2 work mode entry, and only if the stack gave
        // them.
        const bool cancel = request == EEntryRequest::WorkMode && values[0] == kWorkModeCancel &&
                            texts.cancel.master != nullptr;
        const STexts& lines = cancel ? texts.cancel : texts.texts;
        CModuleRecord record(form.kind, master);
        for (const Frame& frame : EntryFrames(request, values))
        {
            record.Add(frame, Prefix(lines, master), LogOf(lines, master));
        }
        // Each entry gives one record, whatever the module and values.
        records.push_back(std::move(record));
    }
    return 0;
}

// ---- terminal commands

namespace {

// Payload offset of the first entry's two head bytes: the entry starts at 1, so its module is at
// 1, a byte not read at 2, the head at 3 and 4, and the count at 5.
constexpr size_t kTerminalHead = 3;  // the two frame head bytes, from the first entry
constexpr size_t kEntryHeader = 5;   // module, three bytes not read, command count
constexpr size_t kEntryCommandCount = 4;
// Offsets within one command, from its first identifier byte.
constexpr size_t kCommandIdentifier = 4;
constexpr size_t kCommandLength = 5;
constexpr size_t kCommandData = 6;
constexpr size_t kCommandTrailer = 4;

} // namespace

int TerminalCommands(const unsigned char* payload, int n, const STerminalForm& form, std::vector<CModuleRecord>& records)
{
    if (n < kTerminalMinimum)
    {
        return -1;
    }
    const int entries = static_cast<signed char>(payload[0]);
    // Read once from the first entry. The head bytes of the other entries sit in the skipped
    // header bytes and are not used.
    const unsigned char head[2] = {payload[kTerminalHead], payload[kTerminalHead + 1]};
    size_t position = 1;
    for (int entry = 0; entry < entries; ++entry)
    {
        if (!Within(n, position, kEntryHeader))
        {
            return -1;
        }
        const bool master = payload[position] == 0;
        // A signed count: a negative one gives no command, and the record is kept only with
        // keepEmpty.
        const int count = static_cast<signed char>(payload[position + kEntryCommandCount]);
        position += kEntryHeader;
        CModuleRecord record(RECORD_TAG_COMMAND, master);
        for (int index = 0; index < count; ++index)
        {
            if (!Within(n, position, kCommandData))
            {
                return -1;
            }
            const unsigned char* fields = payload + position;
            const int dataLength = static_cast<signed char>(fields[kCommandLength]);
            // For example, L = 4 gives 6 + 4 + 4 = 14 payload bytes consumed.
            const size_t commandSize = kCommandData + static_cast<size_t>(dataLength) + kCommandTrailer;
            // A failure here returns -1, but the records of earlier entries are already in
            // `records`.
            if (dataLength < 0 || !Within(n, position, commandSize))
            {
                return -1;
            }
            // The frame is head (2), identifier and the one byte (5), data and trailer (L + 4), so
            // L = 4 gives 15 bytes.
            Frame frame(head, head + 2);
            frame.insert(frame.end(), fields, fields + kCommandIdentifier + 1);
            frame.insert(frame.end(), fields + kCommandData, fields + commandSize);
            record.Add(frame, Prefix(form.texts, master), LogOf(form.texts, master));
            position += commandSize;
        }
        // With keepEmpty false, an entry whose commands gave no frame adds no record.
        if (form.keepEmpty || record.Frames() > 0)
        {
            records.push_back(std::move(record));
        }
    }
    return 0;
}

} // namespace module_requests
