/*
 * Reads the payloads of the gateway's packets and builds the server's own payloads and packets on
 * top of the codec. Each decoder walks its payload with a bounds-checked Reader, builds its result
 * in a local and copies it to `out` only on success, so a failed decode leaves `out` untouched and
 * puts the reason in `error`. The builders append fields in table order, and multi-byte values go
 * through PutU16, PutU32 and PutU48 or PutAt. MakeServerPacket wraps a payload in a long-header
 * packet, and MakeAnswer uses it to pick the server's answer to a gateway request. Describe tries
 * the decoder that matches a packet's code and kind, and falls back to a hex dump of the payload.
 */
#include "server/server_payloads.h"

#include <algorithm>
#include <sstream>

namespace kyvsim {

namespace {

// Sequential reads over a payload; any read past the end fails for good.
class Reader
{
public:
    // Holds a reference, so the vector must outlive the reader; reading starts at byte 0.
    explicit Reader(const Bytes& bytes) : m_bytes(bytes) {}
    // On failure neither `value` nor the position changes.
    bool U8(uint8_t& value)
    {
        if (!Has(1))
        {
            return false;
        }
        value = m_bytes[m_position++];
        return true;
    }
    // Replaces the contents of `out` with the next `count` bytes; on failure `out` and the
    // position are left as they were.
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
    // Compares against the bytes remaining instead of adding `count` to the position, so a huge
    // count cannot overflow; the position never passes the size, so the subtraction cannot wrap.
    bool Has(size_t count) const { return count <= m_bytes.size() - m_position; }
    const Bytes& m_bytes;
    size_t m_position = 0;
};

// Returns false so it can close a chain such as `ok || Fail(...)`: the whole expression is false
// and `error` holds the text.
bool Fail(std::string& error, const std::string& text)
{
    error = text;
    return false;
}

// True at the end of the payload; otherwise it reports the surplus, e.g. "3 bytes left over".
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
    // Example: 05 00 00 gives module 5 and result 0, while 05 00 01 fails on the third byte.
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
    // A length byte of 0 gives empty text; a short length byte and short text bytes share one
    // message.
    return (reader.U8(length) && reader.Take(length, out.text)) || Fail(error, "text cut short");
}

} // namespace

bool DecodeDataReport(const Bytes& payload, DataReport& out, std::string& error)
{
    Reader reader(payload);
    uint8_t groups = 0;
    // Zero groups is accepted, so a payload of just 00 decodes to an empty report.
    if (!reader.U8(groups) || groups > 2)
    {
        return Fail(error, "bad group count");
    }
    DataReport report;
    for (uint8_t g = 0; g < groups; ++g)
    {
        ReportGroup group;
        uint8_t count = 0;
        // Per group: module, total, entry count, then per entry its index, a length byte and that
        // many data bytes.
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
            // Indexes must run 0, 1, 2 in order; a gap or a repeated index fails.
            if (entry.index != e)
            {
                return Fail(error, "entry " + std::to_string(e) + " has index " + std::to_string(entry.index));
            }
            sum += length;
            group.entries.push_back(entry);
        }
        // Only the low eight bits of the sum are compared, since the total is one byte: entries of
        // 200 and 60 bytes sum to 260 and match a total of 4.
        if (static_cast<uint8_t>(sum) != group.total)
        {
            return Fail(error, "group total " + std::to_string(group.total) + " but entries sum to " +
                                   std::to_string(sum));
        }
        report.groups.push_back(group);
    }
    // Two groups must be module 0 then module 1; a single group may carry any module.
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
    // Exactly seven bytes: a 6-byte MAC and a marker whose value is not checked.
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
    // The fixed size covers every read below (1+1+2+4+1+1+3+4+1+1 = 19), which is why their
    // results are not checked.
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
    // Only a value of exactly 1 adds the SIM block; any other value goes straight to the run
    // message head.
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
        // The ICCID bytes are copied into the string unchanged.
        message.iccid.assign(iccid.begin(), iccid.end());
    }
    // Marker, module and length byte. Example: a length byte of 7 means 5 frame data bytes follow,
    // and they must end the payload.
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
        // These codes carry module, result, 0 and nothing more.
        ok = ModuleResult(reader, ack, error);
        break;
    case 0x60:
        ok = ModuleResult(reader, ack, error) && Text(reader, ack, error);
        break;
    case 0x64:
    case 0x70: {
        uint8_t result = 0;
        uint8_t zero = 1;
        // Result then a zero byte; the module stays -1.
        ok = (reader.U8(result) && reader.U8(zero) && zero == 0) || Fail(error, "result, 0 expected");
        ack.result = result;
        break;
    }
    case 0x66: {
        uint8_t result = 0;
        // A result byte, then a length-prefixed text.
        ok = (reader.U8(result) || Fail(error, "result missing")) && Text(reader, ack, error);
        ack.result = result;
        break;
    }
    case 0x55: {
        // A 3-byte payload takes the module, result, 0 layout instead of the tag layout.
        if (packet.payload.size() == 3)
        {
            // A refused tag command: no frame to quote.
            ok = ModuleResult(reader, ack, error);
            break;
        }
        // Otherwise: module, 4-byte tag address, frame byte, then status and reply byte for kind 2
        // or only the reply byte for other kinds, then result and 0. That makes 10 bytes for kind
        // 2 and 9 otherwise.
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
        // Every failure in this branch, earlier or here, ends with the one message.
        ok = (ok && reader.U8(result) && reader.U8(zero) && zero == 0) || Fail(error, "0x55 payload malformed");
        ack.module = module;
        ack.frameByte = frameByte;
        ack.result = result;
        break;
    }
    case 0x63: {
        uint8_t status = 0;
        // The status byte, then all remaining bytes are the command; taking `Left()` bytes cannot
        // fail, so nothing is left over.
        ok = reader.U8(status) || Fail(error, "status missing");
        ack.status = status;
        reader.Take(reader.Left(), ack.commandBytes);
        break;
    }
    default:
        // An unknown code fails before the leftover check.
        return Fail(error, "no asynchronous acknowledgement has code " + std::to_string(packet.code));
    }
    // The leftover check applies to every layout, so a trailing byte fails even when all the
    // fields were read.
    if (!ok || !NothingLeft(reader, error))
    {
        return false;
    }
    out = ack;
    return true;
}

namespace {

// One SIM block: present, operator, RSSI, mode, a reserved byte that must be 0, then a
// length-prefixed ICCID. It sets no error text; the caller adds the card number.
bool Card(Reader& reader, StatusCard& card)
{
    uint8_t reserved = 1;
    uint8_t length = 0;
    Bytes iccid;
    if (!reader.U8(card.present) || !reader.U8(card.operatorCode) || !reader.U8(card.rssi) ||
        !reader.U8(card.networkMode) || !reader.U8(reserved) || reserved != 0 || !reader.U8(length) ||
        !reader.Take(length, iccid))
    {
        return false;
    }
    card.iccid.assign(iccid.begin(), iccid.end());
    return true;
}

// The fixed fields around the white list: 25 head bytes (through the count byte) plus 12 tail
// bytes make 37.
constexpr size_t kBlockPlain = 37;
// The plain size plus the six extended bytes (lcMode, 3 minReport, broadcastPower,
// switchThreshold).
constexpr size_t kBlockExtended = 43;
constexpr size_t kWhitelistEntry = 23;

bool ModuleBlock(Reader& reader, uint8_t expectedIndex, StatusModuleBlock& block, std::string& error)
{
    // Bytes remaining before the block, used at the end to measure how much the block consumed.
    const size_t before = reader.Left();
    uint8_t count = 0;
    if (!reader.U8(block.index) || !reader.U8(block.length) || !reader.U8(block.loraHigh) || !reader.U8(block.lora) ||
        !reader.U8(block.spreadingFactor) || !reader.U8(block.communicationMode) || !reader.U8(block.frequency1) ||
        !reader.U8(block.frequency2) || !reader.Take(2, block.directed) || !reader.U8(block.cellHigh) ||
        !reader.U8(block.cellLow) || !reader.Take(8, block.nodeParasA) || !reader.U8(block.beaconFrequency) ||
        !reader.U8(block.beaconInterval) || !reader.Take(2, block.timeOffset) || !reader.U8(count))
    {
        return Fail(error, "module block head cut short");
    }
    if (block.index != expectedIndex)
    {
        return Fail(error, "module block index " + std::to_string(block.index) + ", expected " +
                               std::to_string(expectedIndex));
    }
    if (count > 10)
    {
        return Fail(error, "white-list count " + std::to_string(count) + " above the ten slots");
    }
    // The length byte holds the low eight bits: ten entries make a block
    // longer than 255 bytes.
    const size_t plain = kBlockPlain + kWhitelistEntry * count;
    const size_t extended = kBlockExtended + kWhitelistEntry * count;
    // Example: 10 entries give 267 plain or 273 extended, so the length byte must be 11 or 17.
    // With no entries it must be 37 or 43.
    if (block.length != (plain & 0xFF) && block.length != (extended & 0xFF))
    {
        return Fail(error, "block length " + std::to_string(block.length) + " fits neither " + std::to_string(plain) +
                               " nor " + std::to_string(extended));
    }
    // The two sizes always differ by 6, so their low bytes never coincide and the form is
    // unambiguous.
    block.extended = block.length == (extended & 0xFF);
    const size_t size = block.extended ? extended : plain;
    for (uint8_t i = 0; i < count; ++i)
    {
        Bytes entry;
        if (!reader.Take(kWhitelistEntry, entry))
        {
            return Fail(error, "white-list entry " + std::to_string(i + 1) + " cut short");
        }
        block.whitelist.push_back(entry);
    }
    if (!reader.U8(block.uuidVersion) || !reader.U8(block.gpsSwitch) || !reader.Take(4, block.gpsOrAoa) ||
        !reader.U8(block.restCommands) || !reader.U8(block.commands) || !reader.U8(block.baseStation) ||
        !reader.Take(2, block.selfCheck) || !reader.U8(block.rxDelay))
    {
        return Fail(error, "module block tail cut short");
    }
    if (block.extended && (!reader.U8(block.lcMode) || !reader.Take(3, block.minReport) ||
                           !reader.U8(block.broadcastPower) || !reader.U8(block.switchThreshold)))
    {
        return Fail(error, "extended fields cut short");
    }
    // Checks the bytes actually consumed against the size derived from the count and the form.
    if (before - reader.Left() != size)
    {
        return Fail(error, "block of " + std::to_string(size) + " bytes but " + std::to_string(before - reader.Left()) +
                               " read");
    }
    return true;
}

} // namespace

bool DecodeStatusRecord(const Bytes& payload, StatusRecord& out, std::string& error)
{
    Reader reader(payload);
    StatusRecord record;
    uint8_t addressLength = 0;
    Bytes address;
    Bytes port;
    // Head: length-prefixed broker address, 2-byte port, 2-byte report frequency, then type,
    // battery, channel count and the 4G flag.
    if (!reader.U8(addressLength) || !reader.Take(addressLength, address) || !reader.Take(2, port) ||
        !reader.Take(2, record.reportFrequency) || !reader.U8(record.gatewayType) || !reader.U8(record.backupBattery) ||
        !reader.U8(record.channels) || !reader.U8(record.support4G))
    {
        return Fail(error, "status head cut short");
    }
    record.broker.assign(address.begin(), address.end());
    // The port is big-endian.
    record.port = static_cast<uint16_t>(GetBigEndian(port.data(), 2));
    if (record.support4G == 1)
    {
        // Exactly two SIM blocks when the 4G flag is 1, none otherwise.
        for (int c = 0; c < 2; ++c)
        {
            StatusCard card;
            if (!Card(reader, card))
            {
                return Fail(error, "SIM card block " + std::to_string(c + 1) + " malformed");
            }
            record.cards.push_back(card);
        }
    }
    if (!reader.U8(record.ethernetOr4G) || !reader.U8(record.simOrder) || !reader.U8(record.versionResult) ||
        !reader.U8(record.closeMode) || !reader.U8(record.blockCount))
    {
        return Fail(error, "status middle cut short");
    }
    // Integer division: 3 channels need a count of 1, and 5 channels a count of 2.
    if (record.blockCount != record.channels / 2)
    {
        return Fail(error, "block count " + std::to_string(record.blockCount) + " for " +
                               std::to_string(record.channels) + " channels");
    }
    // Blocks actually read: two from 4 channels, one from 2 or 3, none below.
    const uint8_t blocks = record.channels >= 4 ? 2 : (record.channels >= 2 ? 1 : 0);
    for (uint8_t b = 0; b < blocks; ++b)
    {
        StatusModuleBlock block;
        if (!ModuleBlock(reader, b, block, error))
        {
            return false;
        }
        // The second block must have the same form as the first one, which was pushed on the
        // previous pass.
        if (b == 1 && block.extended != record.blocks[0].extended)
        {
            return Fail(error, "the two module blocks differ in form");
        }
        record.blocks.push_back(block);
    }
    if (!NothingLeft(reader, error))
    {
        return false;
    }
    out = record;
    return true;
}

// Example: "a.b", port 1883 and frequency 60 give 03 61 2E 62 07 5B 00 00 3C.
Bytes ServerConfigPayload(const std::string& address, uint16_t port, uint16_t reportFrequency)
{
    Bytes payload;
    // The length byte is the low eight bits of the address size.
    payload.push_back(static_cast<uint8_t>(address.size()));
    payload.insert(payload.end(), address.begin(), address.end());
    PutU16(payload, port);
    payload.push_back(0);
    PutU16(payload, reportFrequency);
    return payload;
}

Bytes WirelessPayload(const std::vector<WirelessBlock>& blocks)
{
    Bytes payload;
    // Block count byte, then each block in the field order of the wireless table.
    payload.push_back(static_cast<uint8_t>(blocks.size()));
    for (const WirelessBlock& b : blocks)
    {
        payload.push_back(b.module);
        PutU32(payload, b.mask);
        PutU16(payload, b.loraNumber);
        payload.insert(payload.end(), {b.spreadingFactor, b.communicationMode, b.frequency1, b.frequency2,
                                       b.directed[0], b.directed[1], b.cellHigh, b.cellLow});
        payload.insert(payload.end(), b.nodeParasA.begin(), b.nodeParasA.end());
        payload.push_back(b.beaconFrequency);
        payload.push_back(b.beaconInterval);
        PutU16(payload, b.beaconTimeOffset);
        // A non-negative listCount is written as given, so the count byte can disagree with the
        // entries sent; -1 writes the real entry count.
        payload.push_back(static_cast<uint8_t>(b.listCount < 0 ? b.whitelist.size() : static_cast<size_t>(b.listCount)));
        // The entries follow only when mask bit 17 (0x20000) is set; the count byte is written
        // either way.
        if ((b.mask & (1u << 17)) != 0)
        {
            for (const Bytes& entry : b.whitelist)
            {
                payload.insert(payload.end(), entry.begin(), entry.end());
            }
        }
        payload.push_back(b.uuidVersion);
        payload.push_back(b.gpsSwitch);
        // The gps bytes are written as held, whatever their length.
        payload.insert(payload.end(), b.gps.begin(), b.gps.end());
        payload.push_back(b.rxDelay);
        if (b.extended)
        {
            payload.push_back(b.lcMode);
            payload.insert(payload.end(), b.minReport.begin(), b.minReport.end());
            payload.push_back(b.broadcastPower);
            payload.push_back(b.switchThreshold);
        }
    }
    return payload;
}

namespace {

// Writes `value` big-endian into `count` bytes from `at`; bytes past the end are dropped, so a
// 4-byte value at 11 in a 13-byte buffer writes only its top two bytes.
void PutAt(Bytes& bytes, size_t at, uint64_t value, size_t count)
{
    for (size_t i = 0; i < count && at + i < bytes.size(); ++i)
    {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    }
}

// Distinct bytes for the fields the gateway carries without reading.
void Fill(Bytes& bytes, uint8_t seed)
{
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
}

} // namespace

Bytes DownlinkPayload(const DownlinkData& data)
{
    // At least two bytes, so the module and kind always fit.
    Bytes payload(std::max<size_t>(data.size, 2));
    Fill(payload, 0x30);
    payload[0] = data.module;
    payload[1] = data.kind;
    // The whole byte 6 is overwritten with the low three bits of the counter, so its upper bits
    // become 0.
    PutAt(payload, 6, data.frameCounter & 0x07, 1);
    // Bytes 11 to 14, big-endian; a shorter payload keeps only the bytes that fit.
    PutAt(payload, 11, data.address, 4);
    return payload;
}

Bytes MacCommandPayload(const MacCommand& command)
{
    // The body is filled first, then the fields are placed at fixed offsets; the last field sits
    // at byte 20, so 21 bytes hold them all.
    Bytes body(command.commandSize);
    Fill(body, 0x70);
    PutAt(body, 1, command.pingSlotType, 1);
    PutAt(body, 2, command.privateSlot, 2);
    PutAt(body, 4, command.privatePeriod, 1);
    PutAt(body, 5, command.publicPeriod, 1);
    PutAt(body, 9, command.frameCounter, 2);
    PutAt(body, 15, command.address, 4);
    PutAt(body, 20, command.classType & 0x07, 1);
    constexpr size_t kHead = 3;
    Bytes payload(kHead + body.size());
    payload[0] = 0x00;
    payload[1] = command.module;
    // L counts the body plus two: the default 24-byte command gives 26.
    payload[2] = static_cast<uint8_t>(body.size() + 2);
    std::copy(body.begin(), body.end(), payload.begin() + kHead);
    return payload;
}

Bytes EntryPayload(const std::vector<ModuleEntry>& entries)
{
    Bytes payload;
    // Entry count, then per entry the radio, a 0 and the values as given.
    payload.push_back(static_cast<uint8_t>(entries.size()));
    for (const ModuleEntry& entry : entries)
    {
        payload.push_back(entry.radio);
        payload.push_back(0);
        payload.insert(payload.end(), entry.values.begin(), entry.values.end());
    }
    return payload;
}

Bytes TerminalPayload(const Bytes& frameHead, const std::vector<TerminalGroup>& groups)
{
    Bytes payload;
    payload.push_back(static_cast<uint8_t>(groups.size()));
    for (size_t g = 0; g < groups.size(); ++g)
    {
        payload.push_back(groups[g].radio);
        payload.push_back(0);
        // Only the first group carries the frame head after its radio and 0; later groups put 0 0
        // there. The head's length is not checked.
        if (g == 0)
        {
            payload.insert(payload.end(), frameHead.begin(), frameHead.end());
        }
        else
        {
            payload.insert(payload.end(), {0, 0});
        }
        // Record count, then per record the field, the second byte, a data length byte, the data
        // and the trailer.
        payload.push_back(static_cast<uint8_t>(groups[g].records.size()));
        for (const TerminalRecord& record : groups[g].records)
        {
            payload.insert(payload.end(), record.field.begin(), record.field.end());
            payload.push_back(record.second);
            payload.push_back(static_cast<uint8_t>(record.data.size()));
            payload.insert(payload.end(), record.data.begin(), record.data.end());
            payload.insert(payload.end(), record.trailer.begin(), record.trailer.end());
        }
    }
    return payload;
}

Packet MakeServerPacket(uint8_t code, uint8_t kind, const Bytes& payload, uint8_t encryption, uint64_t sequence)
{
    Packet packet;
    packet.encryption = encryption;
    packet.sequence = sequence;
    // Every server packet gets the long header; kind 0 takes the request flags and any other kind
    // the reply flags.
    packet.flags = kind == kKindRequest ? kFlagsRequestLong : kFlagsReplyLong;
    packet.code = code;
    packet.kind = kind;
    packet.version = 1;
    packet.payload = payload;
    return packet;
}

Packet MakeKeyReply(const Key& key, uint64_t sequence)
{
    // Three zero bytes, then the 16-byte key: a 19-byte payload sent with encryption byte 1.
    Bytes payload(3, 0);
    payload.insert(payload.end(), key.begin(), key.end());
    return MakeServerPacket(code::kKeyRequest, kKindReply, payload, 1, sequence);
}

Packet MakeRunningMessageAck(uint64_t serverTimeMs, uint8_t encryption, uint64_t sequence)
{
    Bytes payload;
    // The server time is written as six big-endian bytes.
    PutU48(payload, serverTimeMs);
    return MakeServerPacket(code::kRunningMessage, kKindReply, payload, encryption, sequence);
}

bool MakeAnswer(const Packet& request, const Key& sessionKey, uint64_t serverTimeMs, uint64_t sequence, Packet& reply)
{
    // Only requests (kind 0) are answered; replies and async packets return false.
    if (request.kind != kKindRequest)
    {
        return false;
    }
    switch (request.code)
    {
    case code::kDataReport:
    case code::kHeartbeat:
        // Data reports and heartbeats get an empty reply under the request's own encryption byte.
        reply = MakeServerPacket(request.code, kKindReply, {}, request.encryption, sequence);
        break;
    case code::kKeyRequest:
        // The key reply uses encryption byte 1 whatever the request used.
        reply = MakeKeyReply(sessionKey, sequence);
        break;
    case code::kRunningMessage:
        reply = MakeRunningMessageAck(serverTimeMs, request.encryption, sequence);
        break;
    default:
        return false;
    }
    // The reply takes the request's MAC; the connection id stays 0.
    reply.mac = request.mac;
    return true;
}

std::string Describe(const Packet& packet)
{
    std::ostringstream line;
    line << "code=0x" << Hex(&packet.code, 1) << " kind=" << int(packet.kind) << " version=" << int(packet.version)
         << " seq=" << packet.sequence << " flags=0x" << Hex(&packet.flags, 1) << " enc=" << int(packet.encryption)
         << " header=" << (packet.LongHeader() ? "long" : "short");
    // The MAC and connection id are printed only for the long header.
    if (packet.LongHeader())
    {
        line << " mac=" << Hex(packet.mac) << " conn=" << packet.connectionId;
    }
    std::string error;
    // Each known code and kind goes to its decoder and returns early on success; a failed decode
    // falls through to the hex dump with the decoder's error.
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
    else if (packet.code == code::kStatusQuery && packet.kind == kKindReply)
    {
        StatusRecord record;
        if (DecodeStatusRecord(packet.payload, record, error))
        {
            line << " broker=" << record.broker << ":" << record.port << " channels=" << int(record.channels)
                 << " 4g=" << int(record.support4G) << " close=" << int(record.closeMode)
                 << " blocks=" << int(record.blockCount);
            for (const StatusModuleBlock& block : record.blocks)
            {
                line << " module" << int(block.index) << "(lora=" << int(block.loraHigh) << "/" << int(block.lora)
                     << " sf=" << int(block.spreadingFactor) << " f=" << int(block.frequency1) << "/"
                     << int(block.frequency2) << " cell=" << int(block.cellHigh) << "/" << int(block.cellLow)
                     << " whitelist=" << block.whitelist.size() << " station=" << int(block.baseStation)
                     << (block.extended ? " extended" : "") << ")";
            }
            return line.str();
        }
    }
    else if (packet.kind == kKindAsync || packet.code == 0x55 || packet.code == 0x63)
    {
        AsyncAck ack;
        if (DecodeAsyncAck(packet, ack, error))
        {
            // The fields are ints, so they print as numbers, with -1 for a field the code does not
            // carry.
            line << " module=" << ack.module << " result=" << ack.result << " status=" << ack.status;
            return line.str();
        }
        // A failed async decode prints the hex dump without its error text.
        error.clear();
    }
    // The fallback for unknown codes and failed decodes.
    line << " payload=" << Hex(packet.payload);
    if (!error.empty())
    {
        line << " (" << error << ")";
    }
    return line.str();
}

} // namespace kyvsim
