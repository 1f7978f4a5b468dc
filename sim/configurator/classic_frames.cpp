/*
 * Encodes and decodes the configurator's two fixed-head packet forms, and reads the gateway's
 * heartbeat out of a decoded frame. Encode writes the 12-byte classic head or the 18-byte new
 * head, then appends the payload. In the new head the MAC, code, sub-code and length sit six bytes
 * later, so one offset `at` serves both forms. Decode reverses this strictly, checking the marks
 * and every length field before it fills a Frame. DecodeHeartbeat and Describe work on such a
 * Frame, and MakeRequest only fills a Frame and encodes it.
 */
#include "configurator/classic_frames.h"

#include <cstdio>

namespace kyvsim {
namespace classic {

namespace {

// Two marks, a six-byte MAC, code, sub-code and a two-byte payload length: 2 + 6 + 1 + 1 + 2 = 12.
constexpr size_t kClassicHead = 12;
// The classic layout pushed six bytes back behind two marks, a zero byte and a two-byte outer
// length; byte 7 holds the version.
constexpr size_t kNewHead = 18;
constexpr size_t kMacSize = 6;
// Heartbeat payloads must have exactly these sizes; with the 12- and 18-byte heads that gives 24-
// and 34-byte frames.
constexpr size_t kClassicHeartbeatPayload = 12;
constexpr size_t kNewHeartbeatPayload = 16;

void PutLength(Bytes& out, size_t at, size_t value)
{
    // Big-endian, low 16 bits only: 300 is written as 01 2C.
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

size_t LengthAt(const Bytes& raw, size_t at)
{
    // The caller must hold at least at + 2 bytes; Decode reads only offsets inside a head whose
    // size it has already checked.
    return static_cast<size_t>(raw[at]) << 8 | raw[at + 1];
}

} // namespace

Bytes Encode(const Frame& frame)
{
    const bool classic = frame.form == Form::Classic;
    const size_t head = classic ? kClassicHead : kNewHead;
    Bytes out(head, 0);
    Bytes mac = frame.mac;
    // A shorter MAC is padded with zeros and a longer one cut, so the MAC always fills exactly
    // bytes at+2 to at+7.
    mac.resize(kMacSize, 0);
    size_t at = 0;
    if (!classic)
    {
        out[0] = 0x19;
        out[1] = 0x18;
        out[5] = 0x49;
        out[6] = 0x27;
        out[7] = frame.version;
        // With at = 6 the MAC starts at 8, the code at 14, the sub-code at 15 and the payload
        // length at 16.
        at = 6;
    }
    else
    {
        out[0] = 0x49;
        out[1] = 0x26;
    }
    std::copy(mac.begin(), mac.end(), out.begin() + static_cast<long>(at + 2));
    out[at + 8] = frame.code;
    out[at + 9] = frame.subCode;
    PutLength(out, at + 10, frame.payload.size());
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    if (!classic)
    {
        // The outer length counts everything after its own field, that is the size minus 5. A
        // 4-byte payload gives 22 bytes and an outer length of 17. It is written last because it
        // includes the payload.
        PutLength(out, 3, out.size() - 5);
    }
    return out;
}

bool Decode(const Bytes& raw, Frame& out, std::string& error)
{
    Frame frame;
    size_t at = 0;
    // The classic marks are tested first; anything shorter than a full head fails in both
    // branches.
    if (raw.size() >= kClassicHead && raw[0] == 0x49 && raw[1] == 0x26)
    {
        frame.form = Form::Classic;
    }
    else if (raw.size() >= kNewHead && raw[0] == 0x19 && raw[1] == 0x18 && raw[2] == 0 && raw[5] == 0x49 &&
             raw[6] == 0x27)
    {
        frame.form = Form::New;
        frame.version = raw[7];
        at = 6;
        if (LengthAt(raw, 3) != raw.size() - 5)
        {
            error = "new form: outer length " + std::to_string(LengthAt(raw, 3)) + " for " +
                    std::to_string(raw.size()) + " bytes";
            return false;
        }
    }
    else
    {
        error = "no classic or new head: " + Hex(raw);
        return false;
    }
    const size_t head = at + kClassicHead;
    // The payload length must match the remaining bytes exactly, so trailing or missing bytes both
    // reject the frame.
    if (LengthAt(raw, at + 10) != raw.size() - head)
    {
        error = "payload length " + std::to_string(LengthAt(raw, at + 10)) + " for " +
                std::to_string(raw.size() - head) + " bytes";
        return false;
    }
    frame.mac.assign(raw.begin() + static_cast<long>(at + 2), raw.begin() + static_cast<long>(at + 8));
    frame.code = raw[at + 8];
    frame.subCode = raw[at + 9];
    frame.payload.assign(raw.begin() + static_cast<long>(head), raw.end());
    // `out` is written only on success; on every failure it keeps its old value.
    out = frame;
    return true;
}

Bytes MakeRequest(Form form, uint8_t version, const Bytes& mac, uint8_t code, uint8_t subCode, const Bytes& payload)
{
    Frame frame;
    frame.form = form;
    frame.version = version;
    frame.mac = mac;
    frame.code = code;
    frame.subCode = subCode;
    frame.payload = payload;
    return Encode(frame);
}

bool DecodeHeartbeat(const Frame& frame, Heartbeat& out, std::string& error)
{
    const bool classic = frame.form == Form::Classic;
    const size_t size = classic ? kClassicHeartbeatPayload : kNewHeartbeatPayload;
    if (frame.code != code::kHeartbeat || frame.payload.size() != size)
    {
        error = "no heartbeat: " + Describe(frame);
        return false;
    }
    const Bytes& p = frame.payload;
    Heartbeat beat;
    // Field widths per form: classic gives hardware 2, software 4, LAN IP 4 and the period at byte
    // 10. New gives 3, 6, 4, then the period, version and auto mode at bytes 13, 14 and 15.
    const size_t hw = classic ? 2 : 3;
    const size_t sw = classic ? 4 : 6;
    beat.hardware.assign(p.begin(), p.begin() + static_cast<long>(hw));
    beat.software.assign(p.begin() + static_cast<long>(hw), p.begin() + static_cast<long>(hw + sw));
    beat.lanIp.assign(p.begin() + static_cast<long>(hw + sw), p.begin() + static_cast<long>(hw + sw + 4));
    beat.period = p[hw + sw + 4];
    beat.gate = frame.subCode;
    if (!classic)
    {
        beat.version = p[hw + sw + 5];
        beat.autoMode = p[hw + sw + 6];
    }
    out = beat;
    return true;
}

std::string Describe(const Frame& frame)
{
    // snprintf cuts an overlong head to fit 96 bytes rather than writing past it; the payload hex
    // is appended afterwards without a limit.
    char head[96];
    std::snprintf(head, sizeof(head), "%s v=%u mac=%s code=%02X sub=%02X payload(%zu)=",
                  frame.form == Form::Classic ? "classic" : "new", frame.version, Hex(frame.mac).c_str(), frame.code,
                  frame.subCode, frame.payload.size());
    return head + Hex(frame.payload);
}

} // namespace classic
} // namespace kyvsim
