#ifndef KYV_SIM_CONFIGURATOR_CLASSIC_FRAMES_H
#define KYV_SIM_CONFIGURATOR_CLASSIC_FRAMES_H

// The server's side of the configurator's classic form (49 26 MAC code
// sub-code length payload) and new form (19 18 00 length 49 27 version MAC
// code sub-code length payload), both spoken on one-shot TCP exchanges.
// Bytes and hexadecimal text are the MQTT peer's (sim/server); written from
// the packet tables, sharing nothing with the daemon.
#include "server/server_codec.h"

#include <cstdint>
#include <string>

namespace kyvsim {
namespace classic {

enum class Form
{
    Classic,
    New,
};

namespace code {
constexpr uint8_t kKyvLora = 0xB2;
constexpr uint8_t kFinishLink = 0xB4;
constexpr uint8_t kAlarmLed = 0xB5;
constexpr uint8_t kBootloader = 0xB6;
constexpr uint8_t kHeartbeat = 0xD1;
constexpr uint8_t kStatus = 0xD3;
constexpr uint8_t kAck = 0xD4;
constexpr uint8_t kNack = 0xD5;
constexpr uint8_t kAlarmLedStatus = 0xD7;
} // namespace code

// One packet of either form.
struct Frame
{
    Form form = Form::Classic;
    uint8_t version = 0; // new form only
    Bytes mac;
    uint8_t code = 0;
    uint8_t subCode = 0;
    Bytes payload;
};

Bytes Encode(const Frame& frame);
// Strict: the marks and both length fields must match the bytes.
bool Decode(const Bytes& raw, Frame& out, std::string& error);

// A request of the server to the gateway.
Bytes MakeRequest(Form form, uint8_t version, const Bytes& mac, uint8_t code, uint8_t subCode, const Bytes& payload);

// The gateway's heartbeat: classic 24 bytes, new 34 bytes.
struct Heartbeat
{
    Bytes hardware;
    Bytes software;
    Bytes lanIp;
    uint8_t period = 0;
    uint8_t gate = 0;       // classic sub-code
    uint8_t version = 0;    // new form: the send-protocol version
    uint8_t autoMode = 0;   // new form
};
bool DecodeHeartbeat(const Frame& frame, Heartbeat& out, std::string& error);

// One line: form, MAC, code, sub-code and payload.
std::string Describe(const Frame& frame);

} // namespace classic
} // namespace kyvsim

#endif
