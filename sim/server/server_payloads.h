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
