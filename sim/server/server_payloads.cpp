#include "server/server_payloads.h"

#include <sstream>

namespace kyvsim {

namespace {

// Sequential reads over a payload; any read past the end fails for good.
class Reader
{
public:
    explicit Reader(const Bytes& bytes) : m_bytes(bytes) {}
    bool U8(uint8_t& value)
    {
        if (!Has(1))
        {
            return false;
        }
        value = m_bytes[m_position++];
        return true;
    }
    bool Take(size_t count, Bytes& out)
    {
        if (!Has(count))
        {
            return false;
        }
        out.assign(m_bytes.begin() + static_cast<long>(m_position),
                   m_bytes.begin() + static_cast<long>(m_position + count));
        m_position += count;
        return true;
    }
    size_t Left() const { return m_bytes.size() - m_position; }

private:
    bool Has(size_t count) const { return count <= m_bytes.size() - m_position; }
    const Bytes& m_bytes;
    size_t m_position = 0;
};

bool Fail(std::string& error, const std::string& text)
{
    error = text;
    return false;
}

bool NothingLeft(const Reader& reader, std::string& error)
{
    return reader.Left() == 0 || Fail(error, std::to_string(reader.Left()) + " bytes left over");
}

// module, result, 0
bool ModuleResult(Reader& reader, AsyncAck& out, std::string& error)
{
    uint8_t module = 0;
    uint8_t result = 0;
    uint8_t zero = 1;
    if (!reader.U8(module) || !reader.U8(result) || !reader.U8(zero) || zero != 0)
    {
        return Fail(error, "module, result, 0 expected");
    }
    out.module = module;
    out.result = result;
    return true;
}

// text length n, then n bytes
bool Text(Reader& reader, AsyncAck& out, std::string& error)
{
    uint8_t length = 0;
    return (reader.U8(length) && reader.Take(length, out.text)) || Fail(error, "text cut short");
}

} // namespace

bool DecodeDataReport(const Bytes& payload, DataReport& out, std::string& error)
{
    Reader reader(payload);
    uint8_t groups = 0;
    if (!reader.U8(groups) || groups > 2)
    {
        return Fail(error, "bad group count");
    }
    DataReport report;
    for (uint8_t g = 0; g < groups; ++g)
    {
        ReportGroup group;
        uint8_t count = 0;
        if (!reader.U8(group.module) || !reader.U8(group.total) || !reader.U8(count))
        {
            return Fail(error, "group header cut short");
        }
        unsigned sum = 0;
        for (uint8_t e = 0; e < count; ++e)
        {
            ReportEntry entry;
            uint8_t length = 0;
            if (!reader.U8(entry.index) || !reader.U8(length) || !reader.Take(length, entry.data))
            {
                return Fail(error, "entry " + std::to_string(e) + " cut short");
            }
            if (entry.index != e)
            {
                return Fail(error, "entry " + std::to_string(e) + " has index " + std::to_string(entry.index));
            }
            sum += length;
            group.entries.push_back(entry);
        }
        if (static_cast<uint8_t>(sum) != group.total)
        {
            return Fail(error, "group total " + std::to_string(group.total) + " but entries sum to " +
                                   std::to_string(sum));
        }
        report.groups.push_back(group);
    }
    if (report.groups.size() == 2 && !(report.groups[0].module == 0 && report.groups[1].module == 1))
    {
        return Fail(error, "two groups not in master, slave order");
    }
    if (!NothingLeft(reader, error))
    {
        return false;
    }
    out = report;
    return true;
}

bool DecodeKeyRequest(const Bytes& payload, KeyRequest& out, std::string& error)
{
    Reader reader(payload);
    KeyRequest request;
    if (!reader.Take(6, request.mac) || !reader.U8(request.marker))
    {
        return Fail(error, "key request cut short");
    }
    if (!NothingLeft(reader, error))
    {
        return false;
    }
    out = request;
    return true;
}

bool DecodeHeartbeat(const Bytes& payload, Heartbeat& out, std::string& error)
{
    if (payload.size() != kHeartbeatPayload)
    {
        return Fail(error, "heartbeat payload of " + std::to_string(payload.size()) + " bytes");
    }
    Reader reader(payload);
    Heartbeat beat;
    reader.U8(beat.fixed0);
    reader.U8(beat.fixed1);
    reader.Take(2, beat.hardware);
    reader.Take(4, beat.software);
    reader.U8(beat.fixed8);
    reader.U8(beat.sendProtocolVersion);
    reader.Take(3, beat.through);
    reader.Take(4, beat.lanIp);
    reader.U8(beat.periodSeconds);
    reader.U8(beat.autoOrNormal);
    out = beat;
    return true;
}

bool DecodeRunningMessage(const Bytes& payload, RunningMessage& out, std::string& error)
{
    Reader reader(payload);
    RunningMessage message;
    if (!reader.U8(message.netInUse) || !reader.U8(message.support4G))
    {
        return Fail(error, "network block cut short");
    }
    if (message.support4G == 1)
    {
        uint8_t iccidLength = 0;
        Bytes iccid;
        if (!reader.U8(message.simPresent) || !reader.U8(message.operatorCode) || !reader.U8(message.rssi) ||
            !reader.U8(message.networkMode) || !reader.U8(message.reserved) || !reader.U8(iccidLength) ||
            !reader.Take(iccidLength, iccid))
        {
            return Fail(error, "4G block cut short");
        }
        message.iccid.assign(iccid.begin(), iccid.end());
    }
    if (!reader.U8(message.marker) || !reader.U8(message.module) || !reader.U8(message.frameLength))
    {
        return Fail(error, "run message head cut short");
    }
    // The length byte counts the frame less its two head bytes; the data
    // leaves out the length byte and the sum as well.
    if (message.frameLength < 2 || !reader.Take(static_cast<size_t>(message.frameLength - 2), message.frameData))
    {
        return Fail(error, "frame data does not match its length byte " + std::to_string(message.frameLength));
    }
    if (!NothingLeft(reader, error))
    {
        return false;
    }
    out = message;
    return true;
}

bool DecodeAsyncAck(const Packet& packet, AsyncAck& out, std::string& error)
{
    Reader reader(packet.payload);
    AsyncAck ack;
    bool ok = true;
    switch (packet.code)
    {
    case 0x53:
    case 0x54:
    case 0x56:
    case 0x57:
    case 0x61:
        ok = ModuleResult(reader, ack, error);
        break;
    case 0x60:
        ok = ModuleResult(reader, ack, error) && Text(reader, ack, error);
        break;
    case 0x64:
    case 0x70: {
        uint8_t result = 0;
        uint8_t zero = 1;
        ok = (reader.U8(result) && reader.U8(zero) && zero == 0) || Fail(error, "result, 0 expected");
        ack.result = result;
        break;
    }
    case 0x66: {
        uint8_t result = 0;
        ok = (reader.U8(result) || Fail(error, "result missing")) && Text(reader, ack, error);
        ack.result = result;
        break;
    }
    case 0x55: {
        if (packet.payload.size() == 3)
        {
            // A refused tag command: no frame to quote.
            ok = ModuleResult(reader, ack, error);
            break;
        }
        uint8_t module = 0, frameByte = 0, a = 0, b = 0, result = 0, zero = 1;
        ok = reader.U8(module) && reader.Take(4, ack.tagAddress) && reader.U8(frameByte);
        if (ok && packet.kind == 2)
        {
            ok = reader.U8(a) && reader.U8(b);
            ack.replyStatus = a;
            ack.replyByte = b;
        }
        else if (ok)
        {
            ok = reader.U8(b);
            ack.replyByte = b;
        }
        ok = (ok && reader.U8(result) && reader.U8(zero) && zero == 0) || Fail(error, "0x55 payload malformed");
        ack.module = module;
        ack.frameByte = frameByte;
        ack.result = result;
        break;
    }
    case 0x63: {
        uint8_t status = 0;
        ok = reader.U8(status) || Fail(error, "status missing");
        ack.status = status;
        reader.Take(reader.Left(), ack.commandBytes);
        break;
    }
    default:
        return Fail(error, "no asynchronous acknowledgement has code " + std::to_string(packet.code));
    }
    if (!ok || !NothingLeft(reader, error))
    {
        return false;
    }
    out = ack;
    return true;
}

Packet MakeServerPacket(uint8_t code, uint8_t kind, const Bytes& payload, uint8_t encryption, uint64_t sequence)
{
    Packet packet;
    packet.encryption = encryption;
    packet.sequence = sequence;
    packet.flags = kind == kKindRequest ? kFlagsRequestLong : kFlagsReplyLong;
    packet.code = code;
    packet.kind = kind;
    packet.version = 1;
    packet.payload = payload;
    return packet;
}

Packet MakeKeyReply(const Key& key, uint64_t sequence)
{
    Bytes payload(3, 0);
    payload.insert(payload.end(), key.begin(), key.end());
    return MakeServerPacket(code::kKeyRequest, kKindReply, payload, 1, sequence);
}

Packet MakeRunningMessageAck(uint64_t serverTimeMs, uint8_t encryption, uint64_t sequence)
{
    Bytes payload;
    PutU48(payload, serverTimeMs);
    return MakeServerPacket(code::kRunningMessage, kKindReply, payload, encryption, sequence);
}

bool MakeAnswer(const Packet& request, const Key& sessionKey, uint64_t serverTimeMs, uint64_t sequence, Packet& reply)
{
    if (request.kind != kKindRequest)
    {
        return false;
    }
    switch (request.code)
    {
    case code::kDataReport:
    case code::kHeartbeat:
        reply = MakeServerPacket(request.code, kKindReply, {}, request.encryption, sequence);
        break;
    case code::kKeyRequest:
        reply = MakeKeyReply(sessionKey, sequence);
        break;
    case code::kRunningMessage:
        reply = MakeRunningMessageAck(serverTimeMs, request.encryption, sequence);
        break;
    default:
        return false;
    }
    reply.mac = request.mac;
    return true;
}

std::string Describe(const Packet& packet)
{
    std::ostringstream line;
    line << "code=0x" << Hex(&packet.code, 1) << " kind=" << int(packet.kind) << " version=" << int(packet.version)
         << " seq=" << packet.sequence << " flags=0x" << Hex(&packet.flags, 1) << " enc=" << int(packet.encryption)
         << " header=" << (packet.LongHeader() ? "long" : "short");
    if (packet.LongHeader())
    {
        line << " mac=" << Hex(packet.mac) << " conn=" << packet.connectionId;
    }
    std::string error;
    if (packet.code == code::kDataReport && packet.kind == kKindRequest)
    {
        DataReport report;
        if (DecodeDataReport(packet.payload, report, error))
        {
            for (const ReportGroup& group : report.groups)
            {
                line << " group(module=" << int(group.module) << " total=" << int(group.total)
                     << " entries=" << group.entries.size() << ")";
                for (const ReportEntry& entry : group.entries)
                {
                    line << " [" << int(entry.index) << "]" << Hex(entry.data);
                }
            }
            return line.str();
        }
    }
    else if (packet.code == code::kHeartbeat && packet.kind == kKindRequest)
    {
        Heartbeat beat;
        if (DecodeHeartbeat(packet.payload, beat, error))
        {
            line << " hw=" << Hex(beat.hardware) << " sw=" << Hex(beat.software)
                 << " proto=" << int(beat.sendProtocolVersion) << " lan=" << int(beat.lanIp[0]) << "."
                 << int(beat.lanIp[1]) << "." << int(beat.lanIp[2]) << "." << int(beat.lanIp[3])
                 << " period=" << int(beat.periodSeconds) << " mode=" << int(beat.autoOrNormal);
            return line.str();
        }
    }
    else if (packet.code == code::kRunningMessage && packet.kind == kKindRequest)
    {
        RunningMessage message;
        if (DecodeRunningMessage(packet.payload, message, error))
        {
            line << " net=" << int(message.netInUse) << " 4g=" << int(message.support4G)
                 << " module=" << int(message.module) << " frame=" << Hex(message.frameData);
            return line.str();
        }
    }
    else if (packet.kind == kKindAsync || packet.code == 0x55 || packet.code == 0x63)
    {
        AsyncAck ack;
        if (DecodeAsyncAck(packet, ack, error))
        {
            line << " module=" << ack.module << " result=" << ack.result << " status=" << ack.status;
            return line.str();
        }
        error.clear();
    }
    line << " payload=" << Hex(packet.payload);
    if (!error.empty())
    {
        line << " (" << error << ")";
    }
    return line.str();
}

} // namespace kyvsim
