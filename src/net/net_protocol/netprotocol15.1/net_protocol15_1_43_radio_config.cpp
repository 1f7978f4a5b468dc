// Configuration commands for the radio modules: wireless parameters (0x53),
// work mode (0x54), terminal commands (0x55), base station status (0x56),
// self-check interval (0x57) and power (0x61). Each payload entry becomes one
// record of ready module frames on its module's command queue; the radio
// side sends them and reports the outcome as an asynchronous acknowledgement.
//
// Every count and length in a payload is checked against the payload before
// anything is queued: a payload too short for what it names queues nothing.
#include "net/net_protocol/netprotocol15.1/module_frames.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using module_frames::Frame;

namespace {

// ---- wireless configuration (0x53)

constexpr int kMinWireless = 30;
// Block: module, 4 mask bytes, fields to the white-list count at 27.
constexpr size_t kBlockMask = 1;
constexpr size_t kBlockWhitelistCount = 27;
constexpr size_t kBlockWhitelist = 28;
// After the white list (offsets from W): the fields without and with the
// extended items.
constexpr size_t kTailPlain = 7;
constexpr size_t kTailExtended = 13;
constexpr unsigned char kWhitelistCommand = 0x64;
constexpr unsigned char kEntryFlag = 0x01;
constexpr unsigned char kClearFlag = 0x00;
constexpr unsigned char kNodeClassA = 0x00;
constexpr unsigned char kMaxModule = 1;

constexpr unsigned kBitLoraNumber = 0;
constexpr unsigned kBitNodeParas = 9;
constexpr unsigned kBitWhitelist = 17;
constexpr unsigned kBitGpsActive = 20;
constexpr unsigned kBitGpsSleep = 21;
constexpr unsigned kBitExtended = 23;

// A field of the block before the white list: one frame of its bytes.
struct SHeadItem
{
    unsigned bit;
    unsigned char command;
    size_t offset;
    size_t width;
};
const SHeadItem kHeadItems[] = {
    {1, 0x4C, 7, 1},  // spreading factor
    {2, 0x58, 8, 1},  // communication mode
    {3, 0x4E, 9, 1},  // frequency 1
    {4, 0x62, 10, 1}, // frequency 2
    {5, 0x56, 11, 2}, // directed frequencies
    {7, 0x5C, 13, 1}, // cell number high
    {8, 0x5E, 14, 1}, // cell number low
};
const SHeadItem kBeaconItems[] = {
    {14, 0x8C, 23, 1}, // beacon frequency
    {15, 0x8A, 24, 1}, // beacon interval
    {16, 0x8E, 25, 2}, // beacon time offset
};
constexpr unsigned char kCommandLoraLow = 0x46;
constexpr unsigned char kCommandLoraHigh = 0x88;
constexpr size_t kLoraNumberOffset = 5;
constexpr unsigned char kCommandNodeParas = 0x60;
constexpr size_t kNodeParasOffset = 15;
constexpr size_t kNodeParasSize = 8;

// Fields after the white list, offsets from W.
const SHeadItem kTailItems[] = {
    {18, 0x98, 0, 1}, // UUID version
    {19, 0x68, 1, 1}, // GPS switch
};
constexpr size_t kGpsOffset = 2;
constexpr unsigned char kCommandGpsActive = 0x74;
constexpr unsigned char kCommandGpsSleep = 0x76;
constexpr unsigned kBitRxDelay = 22;
constexpr unsigned char kCommandRxDelay = 0x96;
constexpr size_t kRxDelayOffset = 6;
const SHeadItem kExtendedItems[] = {
    {kBitExtended, 0x9C, 7, 1},  // LC network mode
    {kBitExtended, 0x9E, 8, 3},  // minimum report interval
    {kBitExtended, 0xA0, 11, 1}, // direct broadcast power
    {kBitExtended, 0xA2, 12, 1}, // SL channel switch threshold
};

const NetProtocol15_1_43::HandlerLogs kWirelessLogs = {" In Kyv Config Wireless GET Request =   0x%x  0x%x",
                                                       " In Kyv Config  Wireless GET Request Error =  %d", nullptr};

// ---- entry requests (0x54, 0x56, 0x57, 0x61)

constexpr size_t kEntryValues = 2; // radio byte, one byte not read
constexpr unsigned char kWorkModeLogout = 2;
constexpr unsigned char kFlagAccess = 0x47;
constexpr unsigned char kFlagLogout = 0x48;
constexpr unsigned char kLogoutValue = 1;

struct SEntryRequest
{
    ServerPacketType kind;
    int minimum;
    size_t valueBytes;
    const char* masterLog;
    const char* slaveLog;
    CModuleRecord::Log log;
    // Frames of one entry from its value bytes.
    std::vector<Frame> (*frames)(const unsigned char* values);
};

std::vector<Frame> StationStatusFrames(const unsigned char* values)
{
    return {module_frames::Parameter(0x78, {values[0]}), module_frames::Save()};
}

std::vector<Frame> SelfCheckFrames(const unsigned char* values)
{
    return {module_frames::Parameter(0x7A, {values[0], values[1]}), module_frames::Save()};
}

std::vector<Frame> PowerFrames(const unsigned char* values)
{
    return {module_frames::Parameter(0x92, {values[0]}), module_frames::Parameter(0x94, {values[1]}),
            module_frames::Parameter(0x84, {values[2]}), module_frames::Save()};
}

const SEntryRequest kStationStatusRequest = {RECORD_BASE_STATION_STATUS,
                                             4,
                                             1,
                                             "Master 0x56 Push back receive KYV-Lora datas:",
                                             "Slave 0x56 Push back receive KYV-Lora datas:",
                                             CModuleRecord::Log::Debug,
                                             StationStatusFrames};
const SEntryRequest kSelfCheckRequest = {RECORD_SELF_CHECK,
                                         4,
                                         2,
                                         "Master 0x57 Push back receive KYV-Lora datas:",
                                         "Slave 0x57 Push back receive KYV-Lora datas:",
                                         CModuleRecord::Log::Debug,
                                         SelfCheckFrames};
const SEntryRequest kPowerRequest = {RECORD_POWER,
                                     2,
                                     3,
                                     "Push back receive KYV-Lora datas:",
                                     "Through Push back receive KYV-Lora datas:",
                                     CModuleRecord::Log::Console,
                                     PowerFrames};
// Work mode: frames and logs depend on the value (below).
const SEntryRequest kWorkModeRequest = {RECORD_WORKING_MODE, 4, 1, nullptr, nullptr, CModuleRecord::Log::Debug, nullptr};

const NetProtocol15_1_43::HandlerLogs kWorkModeLogs = {"In Kyv Config Work Mode GET Request =  0x%x  0x%x",
                                                       "In Kyv Config Work Mode GET Request Error = %d",
                                                       "unpackage Working Mode Config"};
const NetProtocol15_1_43::HandlerLogs kTerminalLogs = {"In Unified Download GET  Request = 0x%x  0x%x",
                                                       "In Unified Download GET Request Error = %d", nullptr};
const NetProtocol15_1_43::HandlerLogs kStationStatusLogs = {"unpackage Status  Config  GET Request = 0x%x  0x%x",
                                                            "unpackage Status  Config GET Request Error =  %d",
                                                            nullptr};
const NetProtocol15_1_43::HandlerLogs kSelfCheckLogs = {"In Config Self Check Interval GET Request = 0X%x  0X%x",
                                                        "In Config Self Check Interval GET Request Error = %d",
                                                        nullptr};
const NetProtocol15_1_43::HandlerLogs kPowerLogs = {"In Config Kyv Power GET Request = 0x%x  0x%x",
                                                    " In Config Kyv Power GET Request Error = %d", nullptr};

// ---- terminal commands (0x55)

constexpr int kMinTerminal = 14;
constexpr size_t kTerminalHead = 3; // the two frame head bytes, from the first group
constexpr size_t kGroupHeader = 5;  // radio, three bytes not read, record count
constexpr size_t kGroupRecordCount = 4;
constexpr size_t kRecordField = 4;
constexpr size_t kRecordLength = 5;
constexpr size_t kRecordData = 6;
constexpr size_t kRecordTrailer = 4;

// The payload bytes [position, position + count) are all there.
bool Within(int n, size_t position, size_t count)
{
    return n >= 0 && position <= static_cast<size_t>(n) && count <= static_cast<size_t>(n) - position;
}

void PushAll(std::vector<CModuleRecord>& records)
{
    for (CModuleRecord& record : records)
    {
        record.Push();
    }
}

} // namespace

// ---- immediate replies

int NetProtocol15_1_43::packageWirelessConfig(int result)
{
    if (result < 0)
    {
        KYV_LOG_ERROR("Handle Wireless Length Error, ret = %d", result);
        return -1;
    }
    return CommandReply(kSeq53, kCodeWireless, nullptr, 0);
}

int NetProtocol15_1_43::packageWorkingModeConfig(int)
{
    return CommandReply(kSeq54, kCodeWorkingMode, nullptr, 0);
}

int NetProtocol15_1_43::packageTerminalConfig(int)
{
    return CommandReply(kSeq55, kCodeTerminal, nullptr, 0);
}

int NetProtocol15_1_43::packageStatusConfig(int)
{
    return CommandReply(kSeq56, kCodeStatus, nullptr, 0);
}

int NetProtocol15_1_43::packageSelfCheckIntervalConfig(int)
{
    return CommandReply(kSeq57, kCodeSelfCheck, nullptr, 0);
}

int NetProtocol15_1_43::packagePowerConsumptionConfig(int)
{
    return CommandReply(kSeq61, kCodePower, nullptr, 0);
}

// ---- handlers

int NetProtocol15_1_43::unpackageWirelessConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kWirelessLogs, &NetProtocol15_1_43::unpackageWirelessConfigData,
                         &NetProtocol15_1_43::packageWirelessConfig);
}

int NetProtocol15_1_43::unpackageWorkingModeConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kWorkModeLogs, &NetProtocol15_1_43::unpackageWorkingModeConfigData,
                         &NetProtocol15_1_43::packageWorkingModeConfig);
}

int NetProtocol15_1_43::unpackageTerminalConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kTerminalLogs, &NetProtocol15_1_43::unpackageTerminalConfigData,
                         &NetProtocol15_1_43::packageTerminalConfig);
}

int NetProtocol15_1_43::unpackageStatusConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kStationStatusLogs, &NetProtocol15_1_43::unpackageStatusConfigData,
                         &NetProtocol15_1_43::packageStatusConfig);
}

int NetProtocol15_1_43::unpackageSelfCheckIntervalConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kSelfCheckLogs, &NetProtocol15_1_43::unpackageSelfCheckIntervalConfigData,
                         &NetProtocol15_1_43::packageSelfCheckIntervalConfig);
}

int NetProtocol15_1_43::unpackagePowerConsumptionConfig(const unsigned char* packet, size_t length)
{
    return HandleRequest(packet, length, kPowerLogs, &NetProtocol15_1_43::unpackagePowerConsumptionConfigData,
                         &NetProtocol15_1_43::packagePowerConsumptionConfig);
}

// ---- wireless configuration payload

int NetProtocol15_1_43::unpackageWirelessConfigData(const unsigned char* payload, const int& n)
{
    if (n < kMinWireless)
    {
        return -1;
    }
    const int count = static_cast<signed char>(payload[0]);
    const bool aoa = AoaForm();
    const bool extendedVersion = ExtendedItems();
    std::vector<CModuleRecord> records;
    size_t position = 1;
    for (int block = 0; block < count; ++block)
    {
        if (!Within(n, position, 1))
        {
            return -1;
        }
        const unsigned char module = payload[position];
        if (module > kMaxModule)
        {
            // The position does not move: every remaining count meets the
            // same byte.
            for (int left = block; left < count; ++left)
            {
                std::printf("<Error>\t<Configurator>\tIn Through Config wireless parameters, Uknow Device Node Number!\n");
            }
            break;
        }
        if (!Within(n, position, kBlockWhitelist))
        {
            return -1;
        }
        const unsigned char* b = payload + position;
        uint64_t mask = 0;
        CDataConvertUtil::BytesToUint64(&mask, b + kBlockMask + 1, 3);
        auto set = [mask](unsigned bit) { return (mask & (uint64_t{1} << bit)) != 0; };
        const unsigned char listCount = b[kBlockWhitelistCount];
        if (listCount > 127)
        {
            // A signed count byte: no list has a negative size.
            KYV_LOG_ERROR("wireless block with white-list count %d refused", listCount);
            return -1;
        }
        const size_t w = kBlockWhitelist + (set(kBitWhitelist) ? kWhitelistEntrySize * listCount : 0);
        const bool extended = extendedVersion && set(kBitExtended);
        const size_t end = w + (extended ? kTailExtended : kTailPlain);
        if (!Within(n, position, end))
        {
            return -1;
        }

        const bool master = module == 0;
        KYV_LOG_DEBUG(master ? "--------------------MasterDevice Wireless Start-----------------------"
                             : "--------------------SlaveDevice Wireless Start-----------------------");
        CModuleRecord record(RECORD_WIRELESS, master);
        const std::string prefix = master ? "Push back receive KYV-Lora datas:" : "Slave Push back receive KYV-Lora datas:";
        auto add = [&](const Frame& frame) { record.Add(frame, prefix, CModuleRecord::Log::Debug); };
        auto addItems = [&](const SHeadItem* items, size_t itemCount, size_t base) {
            for (size_t i = 0; i < itemCount; ++i)
            {
                if (set(items[i].bit))
                {
                    add(module_frames::Parameter(items[i].command, b + base + items[i].offset, items[i].width));
                }
            }
        };

        if (set(kBitLoraNumber))
        {
            add(module_frames::Parameter(kCommandLoraLow, {b[kLoraNumberOffset + 1]}));
            add(module_frames::Parameter(kCommandLoraHigh, {b[kLoraNumberOffset]}));
        }
        addItems(kHeadItems, sizeof(kHeadItems) / sizeof(kHeadItems[0]), 0);
        if (set(kBitNodeParas))
        {
            unsigned char values[1 + kNodeParasSize] = {kNodeClassA};
            std::copy(b + kNodeParasOffset, b + kNodeParasOffset + kNodeParasSize, values + 1);
            add(module_frames::Parameter(kCommandNodeParas, values, sizeof(values)));
        }
        addItems(kBeaconItems, sizeof(kBeaconItems) / sizeof(kBeaconItems[0]), 0);
        if (set(kBitWhitelist))
        {
            for (size_t slot = 0; slot < kWhitelistSlots; ++slot)
            {
                unsigned char values[kWhitelistEntrySize + 1] = {};
                if (slot < listCount)
                {
                    const unsigned char* entry = b + kBlockWhitelist + kWhitelistEntrySize * slot;
                    std::copy(entry, entry + kWhitelistEntrySize, values);
                    values[kWhitelistEntrySize] = kEntryFlag;
                }
                else
                {
                    values[0] = static_cast<unsigned char>(slot);
                    values[kWhitelistEntrySize] = kClearFlag;
                }
                add(module_frames::Parameter(kWhitelistCommand, values, sizeof(values)));
            }
        }
        addItems(kTailItems, sizeof(kTailItems) / sizeof(kTailItems[0]), w);
        const unsigned char* gps = b + w + kGpsOffset;
        if (aoa)
        {
            // One byte: AoA interval in the high four bits, the communication
            // protocol version in the low three; bit 21 is not looked at.
            if (set(kBitGpsActive))
            {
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
            add(module_frames::Parameter(kCommandRxDelay, {b[w + kRxDelayOffset]}));
        }
        if (extended)
        {
            addItems(kExtendedItems, sizeof(kExtendedItems) / sizeof(kExtendedItems[0]), w);
        }

        if ((mask & 0x00FFFFFFu) != 0)
        {
            add(module_frames::Save());
            records.push_back(std::move(record));
        }
        KYV_LOG_DEBUG(master ? "--------------------MasterDevice Wireless End-----------------------"
                             : "--------------------SlaveDevice Wireless End-----------------------");
        position += end;
    }
    PushAll(records);
    return 0;
}

// ---- entry requests

namespace {

// One record per entry: count N, then N entries of radio, a byte not read
// and the value bytes. A count whose entries run past the payload queues
// nothing: the offsets reach no further than the payload (the request names
// no other limit).
int ParseEntries(const SEntryRequest& request, const unsigned char* payload, int n)
{
    if (n < request.minimum)
    {
        return -1;
    }
    const int count = static_cast<signed char>(payload[0]);
    const size_t entrySize = kEntryValues + request.valueBytes;
    if (count > 0 && !Within(n, 1, entrySize * static_cast<size_t>(count)))
    {
        KYV_LOG_ERROR("%d entries of %zu bytes do not fit a payload of %d bytes", count, entrySize, n);
        return -1;
    }
    std::vector<CModuleRecord> records;
    for (int index = 0; index < count; ++index)
    {
        const unsigned char* entry = payload + 1 + entrySize * static_cast<size_t>(index);
        const bool master = entry[0] == 0;
        const unsigned char* values = entry + kEntryValues;
        CModuleRecord record(request.kind, master);
        if (request.frames != nullptr)
        {
            for (const Frame& frame : request.frames(values))
            {
                record.Add(frame, master ? request.masterLog : request.slaveLog, request.log);
            }
        }
        else if (values[0] == kWorkModeLogout)
        {
            record.Add(module_frames::Flag(kFlagLogout, kLogoutValue),
                       master ? "work_mode = 2,Master Push back receive KYV-Lora datas:"
                              : "work_mode =2,Slave Push back receive KYV-Lora datas:",
                       CModuleRecord::Log::Debug);
        }
        else
        {
            // 4 closes and 5 opens the module's network access.
            record.Add(module_frames::Flag(kFlagAccess, values[0]),
                       master ? "Master Push back receive KYV-Lora datas:" : "Slave Push back receive KYV-Lora datas:",
                       master ? CModuleRecord::Log::Debug : CModuleRecord::Log::Info);
        }
        records.push_back(std::move(record));
    }
    PushAll(records);
    return 0;
}

} // namespace

int NetProtocol15_1_43::unpackageWorkingModeConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(kWorkModeRequest, payload, n);
}

int NetProtocol15_1_43::unpackageStatusConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(kStationStatusRequest, payload, n);
}

int NetProtocol15_1_43::unpackageSelfCheckIntervalConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(kSelfCheckRequest, payload, n);
}

int NetProtocol15_1_43::unpackagePowerConsumptionConfigData(const unsigned char* payload, const int& n)
{
    return ParseEntries(kPowerRequest, payload, n);
}

// ---- terminal commands

int NetProtocol15_1_43::unpackageTerminalConfigData(const unsigned char* payload, const int& n)
{
    if (n < kMinTerminal)
    {
        return -1;
    }
    const int groups = static_cast<signed char>(payload[0]);
    const unsigned char head[2] = {payload[kTerminalHead], payload[kTerminalHead + 1]};
    std::vector<CModuleRecord> records;
    size_t position = 1;
    for (int group = 0; group < groups; ++group)
    {
        if (!Within(n, position, kGroupHeader))
        {
            return -1;
        }
        const bool master = payload[position] == 0;
        const int count = static_cast<signed char>(payload[position + kGroupRecordCount]);
        position += kGroupHeader;
        CModuleRecord record(RECORD_TAG_COMMAND, master);
        for (int index = 0; index < count; ++index)
        {
            if (!Within(n, position, kRecordData))
            {
                return -1;
            }
            const unsigned char* fields = payload + position;
            const int dataLength = static_cast<signed char>(fields[kRecordLength]);
            const size_t recordSize = kRecordData + static_cast<size_t>(dataLength) + kRecordTrailer;
            if (dataLength < 0 || !Within(n, position, recordSize))
            {
                return -1;
            }
            Frame frame(head, head + 2);
            frame.insert(frame.end(), fields, fields + kRecordField + 1);
            frame.insert(frame.end(), fields + kRecordData, fields + recordSize);
            record.Add(frame, master ? "Push back receive KYV-Lora datas:" : "Through Push back receive KYV-Lora datas:",
                       CModuleRecord::Log::Console);
            position += recordSize;
        }
        if (record.Frames() > 0)
        {
            records.push_back(std::move(record));
        }
    }
    PushAll(records);
    return 0;
}
