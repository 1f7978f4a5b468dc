#ifndef KYV_SIM_SERVER_PAYLOADS_H
#define KYV_SIM_SERVER_PAYLOADS_H

#include "server/server_codec.h"

#include <string>
#include <vector>

// Payloads of the gateway's packets as the server reads them, and the
// server's own packets. Each decoder is strict: a payload that is cut short,
// has bytes left over or contradicts its own counts is an error.
namespace kyvsim {

namespace code {
constexpr uint8_t kDataReport = 0x01;
constexpr uint8_t kKeyRequest = 0x02;
constexpr uint8_t kHeartbeat = 0x03;
constexpr uint8_t kRunningMessage = 0x04;
constexpr uint8_t kStatusQuery = 0x51;
constexpr uint8_t kServerConfig = 0x52;
constexpr uint8_t kWireless = 0x53;
constexpr uint8_t kWorkingMode = 0x54;
constexpr uint8_t kTerminal = 0x55;
constexpr uint8_t kStationStatus = 0x56;
constexpr uint8_t kSelfCheck = 0x57;
constexpr uint8_t kPower = 0x61;
} // namespace code

constexpr uint8_t kKindRequest = 0;
constexpr uint8_t kKindReply = 1;
constexpr uint8_t kKindAsync = 2;

struct ReportEntry
{
    uint8_t index = 0;
    Bytes data;
};

struct ReportGroup
{
    uint8_t module = 0;
    uint8_t total = 0;
    std::vector<ReportEntry> entries;
};

struct DataReport
{
    std::vector<ReportGroup> groups;
};
bool DecodeDataReport(const Bytes& payload, DataReport& out, std::string& error);

struct KeyRequest
{
    Bytes mac;
    uint8_t marker = 0;
};
bool DecodeKeyRequest(const Bytes& payload, KeyRequest& out, std::string& error);

struct Heartbeat
{
    uint8_t fixed0 = 0;
    uint8_t fixed1 = 0;
    Bytes hardware;  // 2 bytes
    Bytes software;  // 4 bytes
    uint8_t fixed8 = 0;
    uint8_t sendProtocolVersion = 0;
    Bytes through;   // 3 bytes
    Bytes lanIp;     // 4 bytes
    uint8_t periodSeconds = 0;
    uint8_t autoOrNormal = 0;
};
constexpr size_t kHeartbeatPayload = 19;
bool DecodeHeartbeat(const Bytes& payload, Heartbeat& out, std::string& error);

struct RunningMessage
{
    uint8_t netInUse = 0;
    uint8_t support4G = 0;
    // With 4G support only.
    uint8_t simPresent = 0;
    uint8_t operatorCode = 0;
    uint8_t rssi = 0;
    uint8_t networkMode = 0;
    uint8_t reserved = 0;
    std::string iccid;
    uint8_t marker = 0;
    uint8_t module = 0;
    uint8_t frameLength = 0;
    Bytes frameData;
};
bool DecodeRunningMessage(const Bytes& payload, RunningMessage& out, std::string& error);

// Asynchronous acknowledgements (kind 2, or the caller's kind for 0x55 and
// 0x63). Fields that a code does not carry stay -1 / empty.
struct AsyncAck
{
    int module = -1;
    int result = -1;
    Bytes text;           // 0x60, 0x66
    Bytes tagAddress;     // 0x55: 4 bytes
    int frameByte = -1;   // 0x55: byte 9 of the tag command / byte 72 of the report
    int replyStatus = -1; // 0x55 kind 2
    int replyByte = -1;   // 0x55 kind 2; 1 for kind 3
    int status = -1;      // 0x63
    Bytes commandBytes;   // 0x63
};
bool DecodeAsyncAck(const Packet& packet, AsyncAck& out, std::string& error);

// The status record: the payload of the status query's reply (0x51, kind 1).
struct StatusCard
{
    uint8_t present = 0;
    uint8_t operatorCode = 0;
    uint8_t rssi = 0;
    uint8_t networkMode = 0;
    std::string iccid;
};

struct StatusModuleBlock
{
    uint8_t index = 0;
    uint8_t length = 0; // low eight bits of the block's size
    uint8_t loraHigh = 0;
    uint8_t lora = 0;
    uint8_t spreadingFactor = 0;
    uint8_t communicationMode = 0;
    uint8_t frequency1 = 0;
    uint8_t frequency2 = 0;
    Bytes directed;     // 2 bytes
    uint8_t cellHigh = 0;
    uint8_t cellLow = 0;
    Bytes nodeParasA;   // 8 bytes
    uint8_t beaconFrequency = 0;
    uint8_t beaconInterval = 0;
    Bytes timeOffset;   // 2 bytes
    std::vector<Bytes> whitelist; // 23 bytes each
    uint8_t uuidVersion = 0;
    uint8_t gpsSwitch = 0;
    Bytes gpsOrAoa;     // 4 bytes: GPS intervals, or the AoA byte and 00 00 00
    uint8_t restCommands = 0;
    uint8_t commands = 0;
    uint8_t baseStation = 0;
    Bytes selfCheck;    // 2 bytes
    uint8_t rxDelay = 0;
    bool extended = false; // the six bytes below are there
    uint8_t lcMode = 0;
    Bytes minReport;    // 3 bytes
    uint8_t broadcastPower = 0;
    uint8_t switchThreshold = 0;
};

struct StatusRecord
{
    std::string broker;
    uint16_t port = 0;
    Bytes reportFrequency; // 2 bytes
    uint8_t gatewayType = 0;
    uint8_t backupBattery = 0;
    uint8_t channels = 0;
    uint8_t support4G = 0;
    std::vector<StatusCard> cards; // two with 4G support, else none
    uint8_t ethernetOr4G = 0;
    uint8_t simOrder = 0;
    uint8_t versionResult = 0;
    uint8_t closeMode = 0;
    uint8_t blockCount = 0;
    std::vector<StatusModuleBlock> blocks; // master from 2 channels, slave from 4
};
// Strict, field by field: block count = channels / 2, the master's block
// (index 0) from 2 channels on and the slave's (index 1) from 4, each block's
// length byte 37 + 23 N or 43 + 23 N (its low eight bits) and both of one
// form, nothing left over.
bool DecodeStatusRecord(const Bytes& payload, StatusRecord& out, std::string& error);

// Payloads of the server's configuration commands, built from their tables.
// 0x52: A, address, port, one byte not read, report frequency setting.
Bytes ServerConfigPayload(const std::string& address, uint16_t port, uint16_t reportFrequency);

// One device block of the wireless configuration (0x53). The white-list
// entries are in the block only with mask bit 17; the six extended bytes
// only when `extended` (the server sends them to modules that take them).
struct WirelessBlock
{
    uint8_t module = 0;
    uint32_t mask = 0;
    uint16_t loraNumber = 0;
    uint8_t spreadingFactor = 0;
    uint8_t communicationMode = 0;
    uint8_t frequency1 = 0;
    uint8_t frequency2 = 0;
    uint8_t directed[2] = {};
    uint8_t cellHigh = 0;
    uint8_t cellLow = 0;
    Bytes nodeParasA = Bytes(8, 0);
    uint8_t beaconFrequency = 0;
    uint8_t beaconInterval = 0;
    uint16_t beaconTimeOffset = 0;
    int listCount = -1;            // the count byte; -1: the number of entries
    std::vector<Bytes> whitelist;  // 23 bytes each
    uint8_t uuidVersion = 0;
    uint8_t gpsSwitch = 0;
    Bytes gps = Bytes(4, 0);
    uint8_t rxDelay = 0;
    bool extended = false;
    uint8_t lcMode = 0;
    Bytes minReport = Bytes(3, 0);
    uint8_t broadcastPower = 0;
    uint8_t switchThreshold = 0;
};
// Block count, then the blocks.
Bytes WirelessPayload(const std::vector<WirelessBlock>& blocks);

// 0x54, 0x56, 0x57, 0x61: entry count, then per entry the radio (0 master),
// a 0 and the values.
struct ModuleEntry
{
    uint8_t radio = 0;
    Bytes values;
};
Bytes EntryPayload(const std::vector<ModuleEntry>& entries);

// 0x55: group count; per group radio, three bytes (the first group's last
// two are the frame head of every frame), record count; per record the
// 4-byte field, one byte, L, L data bytes, the 4-byte trailer.
struct TerminalRecord
{
    Bytes field = Bytes(4, 0);
    uint8_t second = 0;
    Bytes data;
    Bytes trailer = Bytes(4, 0);
};
struct TerminalGroup
{
    uint8_t radio = 0;
    std::vector<TerminalRecord> records;
};
Bytes TerminalPayload(const Bytes& frameHead, const std::vector<TerminalGroup>& groups);

// 0x62: downlink data for one tag. The data begins with the downlink kind
// (2 or 4: held for the tag's next receive window, else sent at once);
// `size` is the payload length P (15 or more for the held kinds).
struct DownlinkData
{
    uint8_t module = 0;
    uint8_t kind = 2;
    uint8_t frameCounter = 0;  // bits 0-2 of payload byte 6
    uint32_t address = 0;      // payload bytes 11 to 14
    size_t size = 20;
};
Bytes DownlinkPayload(const DownlinkData& data);

// 0x63: a MAC command for one tag; one byte not read, the module, L, then
// the command of L - 2 bytes (21 or more, so that every field fits).
struct MacCommand
{
    uint8_t module = 0;
    uint8_t pingSlotType = 0;
    uint16_t privateSlot = 0;   // unit 50 ms
    uint8_t privatePeriod = 0;  // seconds
    uint8_t publicPeriod = 0;   // seconds
    uint16_t frameCounter = 0;  // type 3
    uint32_t address = 0;       // type 3
    uint8_t classType = 0;      // type 3
    size_t commandSize = 24;
};
Bytes MacCommandPayload(const MacCommand& command);

// Server packets: always the long header, reply flags for kinds 1 and 2.
Packet MakeServerPacket(uint8_t code, uint8_t kind, const Bytes& payload, uint8_t encryption = 0,
                        uint64_t sequence = 1);
// Key reply: encrypted with the default key (encryption byte 1); three bytes
// the gateway does not read, then the key.
Packet MakeKeyReply(const Key& key, uint64_t sequence = 1);
// Running message acknowledgement with the server time (48 bits, ms).
Packet MakeRunningMessageAck(uint64_t serverTimeMs, uint8_t encryption = 0, uint64_t sequence = 1);

// The server's answer to one of the gateway's own requests (data report,
// heartbeat, key request with this session key, running message with this
// server time); false for packets the server does not answer.
bool MakeAnswer(const Packet& request, const Key& sessionKey, uint64_t serverTimeMs, uint64_t sequence, Packet& reply);

// One line describing a packet and, where the code is known, its payload.
std::string Describe(const Packet& packet);

} // namespace kyvsim

#endif
