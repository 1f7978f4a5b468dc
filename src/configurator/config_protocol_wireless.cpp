// Wireless parameter requests: the three forms of the classic and new
// packets (the master only) and the framed form, whose node groups address
// the master or the slave. Every flagged setting becomes a parameter write,
// closed by the save; the values reach the store only when the module
// confirms them.
#include "configurator/config_protocol.h"

#include "net/net_protocol/netprotocol15.1/module_requests.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using module_frames::Frame;

// A setting of a classic form: its flag bit, register and value bytes
// (offset from the form's payload start).
struct SClassicRow
{
    unsigned bit;
    unsigned char command;
    int offset;
    int width;
    bool uuidModulesOnly; // only on modules whose first version byte is above 0xA0
};

const SClassicRow kClassicRows[] = {
    {0, 0x46, 2, 1, false},  {1, 0x4C, 3, 1, false},  {2, 0x4E, 4, 1, false},  {3, 0x62, 5, 1, false},
    {4, 0x58, 6, 1, false},  {5, 0x5C, 7, 1, false},  {6, 0x5E, 8, 1, false},  {7, 0x60, 9, 9, false},
    {8, 0x60, 18, 9, false}, {9, 0x60, 27, 9, false},
};
const SClassicRow kWearableRows[] = {
    {0, 0x46, 2, 1, false},  {1, 0x4C, 3, 1, false},  {2, 0x4E, 4, 1, false},  {3, 0x62, 5, 1, false},
    {4, 0x58, 6, 1, false},  {5, 0x5E, 7, 1, false},  {6, 0x7C, 8, 6, false},  {7, 0x7C, 14, 6, false},
    {8, 0x7C, 20, 6, false}, {9, 0x56, 26, 2, false},
};
const SClassicRow kV53Rows[] = {
    {0, 0x46, 2, 1, false},   {1, 0x4C, 3, 1, false},   {2, 0x4E, 4, 1, false},   {3, 0x62, 5, 1, false},
    {4, 0x58, 6, 1, false},   {5, 0x5C, 7, 1, false},   {6, 0x5E, 8, 1, false},   {7, 0x60, 9, 9, false},
    {8, 0x60, 18, 9, false},  {9, 0x60, 27, 9, false},  {10, 0x98, 36, 1, true},  {10, 0x56, 40, 2, false},
    {11, 0x68, 42, 1, false}, {12, 0x74, 43, 2, false}, {13, 0x76, 45, 2, false},
};

// The V53 white list: count at 47, 22-byte entries from 48.
constexpr int kV53ListCount = 47;
constexpr int kV53Entries = 48;
constexpr int kV53EntrySize = 22;
constexpr unsigned char kUuidModuleAbove = 0xA0;

struct SClassicForm
{
    ServerPacketType kind;
    int minimum;
    const SClassicRow* rows;
    size_t rowCount;
    bool whitelist;
    const char* prefix;
};

constexpr int kClassicPayload = 12;
constexpr int kNewPayload = 18;

const SClassicForm kClassic = {RECORD_WIRELESS_CLASSIC, 52, kClassicRows, sizeof(kClassicRows) / sizeof(kClassicRows[0]),
                               false, "Push back receive KYV-Lora datas:"};
const SClassicForm kWearable = {RECORD_WIRELESS_WEARABLE, 27, kWearableRows,
                                sizeof(kWearableRows) / sizeof(kWearableRows[0]), false,
                                "Push back receive KYV-Lora-B datas:"};
const SClassicForm kV53 = {RECORD_WIRELESS_V53, 60, kV53Rows, sizeof(kV53Rows) / sizeof(kV53Rows[0]), true,
                           "Push back receive KYV-Lora datas:"};

bool Fits(int length, int position, int count)
{
    return position >= 0 && count >= 0 && position <= length && count <= length - position;
}

// The form's frames for the master; -1 (nothing queued) when the packet is
// under the form's minimum or does not hold a field it flags or the white
// list it names.
int ParseClassic(const SClassicForm& form, const unsigned char* packet, int length, int base, unsigned char hardware1)
{
    if (packet == nullptr || length < form.minimum || !Fits(length, base, 2))
    {
        return -1;
    }
    const unsigned flags = static_cast<unsigned>(packet[base] << 8 | packet[base + 1]);
    auto wanted = [&](const SClassicRow& row) {
        return (flags & (1u << row.bit)) != 0 && (!row.uuidModulesOnly || hardware1 > kUuidModuleAbove);
    };
    for (size_t i = 0; i < form.rowCount; ++i)
    {
        if (wanted(form.rows[i]) && !Fits(length, base + form.rows[i].offset, form.rows[i].width))
        {
            return -1;
        }
    }
    int entries = 0;
    if (form.whitelist)
    {
        if (!Fits(length, base + kV53ListCount, 1))
        {
            return -1;
        }
        // Only the first ten entries are read, whatever the count says.
        entries = std::min<int>(packet[base + kV53ListCount], static_cast<int>(module_requests::kWhitelistSlots));
        if (!Fits(length, base + kV53Entries, entries * kV53EntrySize))
        {
            return -1;
        }
    }

    CModuleRecord record(form.kind, true);
    auto add = [&](const Frame& frame) { record.Add(frame, form.prefix, CModuleRecord::Log::Console); };
    for (size_t i = 0; i < form.rowCount; ++i)
    {
        const SClassicRow& row = form.rows[i];
        if (wanted(row))
        {
            add(module_frames::Parameter(row.command, packet + base + row.offset, static_cast<size_t>(row.width)));
        }
    }
    if (form.whitelist)
    {
        for (int slot = 0; slot < static_cast<int>(module_requests::kWhitelistSlots); ++slot)
        {
            const auto s = static_cast<unsigned char>(slot);
            add(slot < entries ? module_requests::WhitelistSet(s, packet + base + kV53Entries + kV53EntrySize * slot)
                               : module_requests::WhitelistClear(s));
        }
    }
    if (flags != 0)
    {
        add(module_frames::Save());
    }
    record.Push();
    return 0;
}

const unsigned char* Bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

} // namespace

int CConfigProtocol::UnpackageKyvLoraWirelessParas(const char* packet, const int& length)
{
    return ParseClassic(kClassic, Bytes(packet), length, kClassicPayload, 0);
}

int CConfigProtocol::UnpackageKyvLoraOrvaKimbleWirelessParasV01(const char* packet, const int& length)
{
    return ParseClassic(kWearable, Bytes(packet), length, kClassicPayload, 0);
}

int CConfigProtocol::UnpackageKyvLoraWirelessParasV53(const char* packet, const int& length)
{
    InitVersion();
    const int base = SendProtocolVersion() < kNewFormVersion ? kClassicPayload : kNewPayload;
    return ParseClassic(kV53, Bytes(packet), length, base, Snapshot().hw[1]);
}

int CConfigProtocol::UnpackageKyvLoraWirelessParasThrough(const char* payload, const int& length)
{
    InitVersion();
    const Identity identity = Snapshot();
    module_requests::SWirelessForm form = {};
    form.aoa = static_cast<signed char>(identity.swNew[4]) >= 1;
    form.extended = static_cast<signed char>(identity.hwNew[1]) > 68;
    form.texts = {"Push back receive KYV-Lora datas:", "Slave Push back receive KYV-Lora datas:",
                  CModuleRecord::Log::Console, CModuleRecord::Log::Console};
    std::vector<CModuleRecord> records;
    const int result = module_requests::WirelessGroups(Bytes(payload), payload != nullptr ? length : 0, form, records);
    // The groups before one that does not fit stay queued.
    QueueRecords(records);
    return result;
}
