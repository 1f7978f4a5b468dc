/*
 * Builds the server's framed packets and reads the gateway's results and replies, on top of the
 * shared Packet codec. The Make functions reuse the shared builders and only replace the control
 * byte, plus the version for key replies. The Decode functions check the direction, version and
 * payload shape of an already decoded Packet. Describe picks one of them by code and direction to
 * write a line. StreamCutter stands apart: Feed appends raw TCP bytes, and Next cuts whole frames
 * by the four-byte length at offset 3, dropping bytes until a frame mark lines up.
 */
#include "configurator/configurator_frames.h"

#include "configurator/status_report.h"
#include "server/server_payloads.h"

#include <sstream>

namespace kyvsim {
namespace framed {

namespace {

// The length at offsets 3 to 6 counts the bytes from offset 9 on, so a whole frame is kHeadStart +
// rest bytes.
constexpr size_t kHeadStart = 9;
// Sequence, control, 0, code, direction, version: the least after the start.
constexpr uint64_t kLeastRest = kShortHeader - kHeadStart + 3;
// A larger length is taken for a false mark rather than a frame, so the cutter does not hold bytes
// without end.
constexpr uint64_t kMostRest = 64 * 1024;

bool Fail(std::string& error, const std::string& text)
{
    error = text;
    return false;
}

// Result codes that name a module (selector) before ok.
bool NamesModule(uint8_t resultCode)
{
    switch (resultCode)
    {
    // These codes carry selector, ok, 0; code 0x66 carries ok, 0 without a selector.
    case 0x53:
    case 0x54:
    case 0x55: // a pass-through the module never got
    case 0x56:
    case 0x57:
    case 0x60:
    case 0x61:
        return true;
    default:
        return false;
    }
}

Packet Plain(Packet packet, uint8_t flags)
{
    // Replaces the control byte that the shared builder set, so server frames carry the plain
    // header.
    packet.flags = flags;
    return packet;
}

} // namespace

Packet MakeRequest(uint8_t code, const Bytes& payload, uint8_t encryption, uint64_t sequence)
{
    return Plain(MakeServerPacket(code, kDirectionRequest, payload, encryption, sequence), kFlagsRequestShort);
}

Packet MakeResponse(uint8_t code, const Bytes& payload, uint8_t encryption, uint64_t sequence)
{
    return Plain(MakeServerPacket(code, kDirectionResponse, payload, encryption, sequence), kFlagsReplyShort);
}

Packet MakeKeyReply(const Key& key, uint64_t sequence, uint8_t version)
{
    Packet packet = Plain(kyvsim::MakeKeyReply(key, sequence), kFlagsReplyShort);
    // Set after Plain, so a caller's version overrides whatever the shared key reply carried.
    packet.version = version;
    return packet;
}

Packet MakeRunMessageResponse(uint64_t serverTimeMs, uint8_t encryption, uint64_t sequence)
{
    return Plain(MakeRunningMessageAck(serverTimeMs, encryption, sequence), kFlagsReplyShort);
}

bool DecodeFinalResult(const Packet& packet, FinalResult& out, std::string& error)
{
    // Only direction 2 with version 1 can be a final result.
    if (packet.kind != kDirectionResult || packet.version != 1)
    {
        return Fail(error, "not a final result (direction " + std::to_string(packet.kind) + ")");
    }
    const Bytes& p = packet.payload;
    FinalResult result;
    // A three-byte payload must end in a zero, and the two-byte 0x66 form likewise. Any other size
    // or code fails.
    if (NamesModule(packet.code) && p.size() == 3 && p[2] == 0)
    {
        result.selector = p[0];
        result.ok = p[1];
    }
    else if (packet.code == 0x66 && p.size() == 2 && p[1] == 0)
    {
        result.ok = p[0];
    }
    else
    {
        return Fail(error, "final result of code 0x" + Hex(&packet.code, 1) + " with " + std::to_string(p.size()) +
                               " payload bytes");
    }
    // The ok byte must be 0 or 1; `out` is written only when every check passes, and `selector`
    // stays -1 for code 0x66.
    if (result.ok > 1)
    {
        return Fail(error, "ok byte " + std::to_string(result.ok));
    }
    out = result;
    return true;
}

bool DecodeReply(const Packet& packet, Reply& out, std::string& error)
{
    // Select-protocol replies come back as direction 2; every other request is answered with
    // direction 1.
    const uint8_t expected = packet.code == code::kSelectProtocol ? kDirectionResult : kDirectionResponse;
    if (packet.kind != expected || packet.version != 1)
    {
        return Fail(error, "direction " + std::to_string(packet.kind) + " version " + std::to_string(packet.version));
    }
    // Only the top two bits of the control byte are compared, so the lower bits may hold anything.
    if ((packet.flags & 0xC0) != kFlagsReplyShort)
    {
        return Fail(error, "control byte 0x" + Hex(&packet.flags, 1) + " of a request");
    }
    out.code = packet.code;
    out.direction = packet.kind;
    out.result = packet.payload;
    return true;
}

bool DecodeDownlinkAck(const Packet& packet, DownlinkAck& out, std::string& error)
{
    // Direction 1 or 2 is accepted, and the payload needs at least the result byte; the command
    // bytes after it may be empty.
    if (packet.code != code::kMacCommand || (packet.kind != 1 && packet.kind != 2) || packet.payload.empty())
    {
        return Fail(error, "not a downlink acknowledgement");
    }
    out.result = packet.payload[0];
    out.command.assign(packet.payload.begin() + 1, packet.payload.end());
    return true;
}

std::string Describe(const Packet& packet)
{
    std::ostringstream line;
    line << "code=0x" << Hex(&packet.code, 1) << " dir=" << int(packet.kind) << " version=" << int(packet.version)
         << " seq=" << packet.sequence << " control=0x" << Hex(&packet.flags, 1) << " enc=" << int(packet.encryption);
    if (packet.LongHeader())
    {
        line << " mac=" << Hex(packet.mac) << " id=" << packet.connectionId;
    }
    // When a decoder rejects the payload, control falls through to the raw payload hex at the end.
    std::string error;
    if (packet.code == code::kKey && packet.kind == kDirectionRequest)
    {
        KeyRequest request;
        if (DecodeKeyRequest(packet.payload, request, error))
        {
            line << " key request mac=" << Hex(request.mac) << " marker=" << int(request.marker);
            return line.str();
        }
    }
    else if (packet.code == code::kHeartbeat && packet.kind == kDirectionRequest)
    {
        Heartbeat beat;
        if (DecodeHeartbeat(packet.payload, beat, error))
        {
            line << " heartbeat hw=" << Hex(beat.hardware) << " sw=" << Hex(beat.software)
                 << " proto=" << int(beat.sendProtocolVersion) << " through=" << Hex(beat.through)
                 << " lan=" << int(beat.lanIp[0]) << "." << int(beat.lanIp[1]) << "." << int(beat.lanIp[2]) << "."
                 << int(beat.lanIp[3]) << " period=" << int(beat.periodSeconds) << " mode=" << int(beat.autoOrNormal);
            return line.str();
        }
    }
    else if (packet.kind == kDirectionResult && packet.code != code::kModuleData && packet.code != code::kMacCommand &&
             packet.code != code::kSelectProtocol)
    {
        FinalResult result;
        if (DecodeFinalResult(packet, result, error))
        {
            line << " final result";
            // A selector of -1 means code 0x66, which names no module.
            if (result.selector >= 0)
            {
                line << " module=" << result.selector;
            }
            line << " ok=" << int(result.ok);
            return line.str();
        }
    }
    else if (packet.code == code::kStatus && packet.kind == kDirectionResponse)
    {
        StatusReport report;
        if (DecodeStatusReport(packet, report, error))
        {
            line << " " << DescribeStatus(report);
            return line.str();
        }
    }
    line << " payload=" << Hex(packet.payload);
    return line.str();
}

void StreamCutter::Feed(const uint8_t* data, size_t count)
{
    // Bytes are only held here; cutting happens in Next.
    m_held.insert(m_held.end(), data, data + count);
}

bool StreamCutter::Next(Bytes& frame)
{
    for (;;)
    {
        // Fewer than 9 bytes cannot show both mark pairs and the length, so Next waits for more.
        if (m_held.size() < kHeadStart)
        {
            return false;
        }
        if (m_held[0] != 0x19 || m_held[1] != 0x18 || m_held[7] != 0x49 || m_held[8] != 0x28)
        {
            // Resynchronise on the next frame mark.
            size_t next = 1;
            // Skips to the next byte that could start a frame, counting what it drops. For
            // example, AA BB 19 18 drops two bytes; if no such byte is held, everything is
            // dropped.
            while (next < m_held.size() && m_held[next] != 0x19)
            {
                ++next;
            }
            m_dropped += next;
            m_held.erase(m_held.begin(), m_held.begin() + static_cast<long>(next));
            continue;
        }
        // A four-byte big-endian length read from offsets 3 to 6.
        const uint64_t rest = GetBigEndian(m_held.data() + 3, 4);
        if (rest < kLeastRest || rest > kMostRest)
        {
            // Drops a single byte and scans again, so a real frame starting just after a false
            // mark is not lost.
            m_dropped += 1;
            m_held.erase(m_held.begin());
            continue;
        }
        // A frame that is not yet whole stays held until later Feed calls complete it.
        if (m_held.size() < kHeadStart + rest)
        {
            return false;
        }
        const auto end = m_held.begin() + static_cast<long>(kHeadStart + rest);
        frame.assign(m_held.begin(), end);
        // Only the returned frame is removed; bytes of following frames stay for the next call.
        m_held.erase(m_held.begin(), end);
        return true;
    }
}

} // namespace framed
} // namespace kyvsim
