#ifndef KYV_SIM_CONFIGURATOR_FRAMES_H
#define KYV_SIM_CONFIGURATOR_FRAMES_H

// The server's side of the configurator's framed form: the envelope and its
// AES are those of the MQTT server peer (sim/server, the same bytes); here
// are what differs: server frames carry the plain header (code at byte 19),
// the gateway's results and replies, and the cutting of a TCP stream.
// Written from the packet tables, sharing nothing with the daemon.
#include "server/server_codec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kyvsim {
namespace framed {

namespace code {
constexpr uint8_t kDataUpload = 0x01;
constexpr uint8_t kKey = 0x02;
constexpr uint8_t kHeartbeat = 0x03;
constexpr uint8_t kRunMessage = 0x04;
constexpr uint8_t kBootloader = 0x05;
constexpr uint8_t kStatus = 0x51;
constexpr uint8_t kModuleData = 0x55;
constexpr uint8_t kMacCommand = 0x63;
constexpr uint8_t kReboot = 0x65;
constexpr uint8_t kAesValue = 0x67;
constexpr uint8_t kHeartDestination = 0x69;
constexpr uint8_t kSelectProtocol = 0x70;
} // namespace code

constexpr uint8_t kDirectionRequest = 0;
constexpr uint8_t kDirectionResponse = 1;
constexpr uint8_t kDirectionResult = 2;

// Server frames: plain header, 0x40 for requests, 0x80 for responses.
Packet MakeRequest(uint8_t code, const Bytes& payload, uint8_t encryption, uint64_t sequence);
Packet MakeResponse(uint8_t code, const Bytes& payload, uint8_t encryption, uint64_t sequence);
// Key reply encrypted with the default key; `version` is byte 21.
Packet MakeKeyReply(const Key& key, uint64_t sequence, uint8_t version = 1);
Packet MakeRunMessageResponse(uint64_t serverTimeMs, uint8_t encryption, uint64_t sequence);

// A final result of a queued module command (codes 53, 54, 55, 56, 57, 60, 61:
// selector, ok, 0; code 66: ok, 0).
struct FinalResult
{
    int selector = -1; // -1: none (code 66)
    uint8_t ok = 0;
};
bool DecodeFinalResult(const Packet& packet, FinalResult& out, std::string& error);

// A reply to a server request: code of the request, direction 1 (2 for
// 0x70), version 1, then the code's result bytes.
struct Reply
{
    uint8_t code = 0;
    uint8_t direction = 0;
    Bytes result;
};
bool DecodeReply(const Packet& packet, Reply& out, std::string& error);

// Downlink acknowledgement (0x63, direction 1 or 2): result, command bytes.
struct DownlinkAck
{
    uint8_t result = 0;
    Bytes command;
};
bool DecodeDownlinkAck(const Packet& packet, DownlinkAck& out, std::string& error);

// One line: the envelope and, where the code is known, what it carries.
std::string Describe(const Packet& packet);

// Cuts a TCP byte stream into frames by their length fields; bytes that do
// not start a frame are dropped (counted).
class StreamCutter
{
public:
    void Feed(const uint8_t* data, size_t count);
    // The next whole frame, if one is held.
    bool Next(Bytes& frame);
    size_t Dropped() const { return m_dropped; }

private:
    Bytes m_held;
    size_t m_dropped = 0;
};

} // namespace framed
} // namespace kyvsim

#endif
