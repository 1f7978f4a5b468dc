/*
 * Builds the report frames a simulated module hands back to the gateway's polls, one byte at a
 * time, from plain descriptions of what the devices reported. Each public builder starts from the
 * frame's code bytes and pending count, and helpers append the fixed fields: big-endian numbers
 * (Put), the classic tag part, GPS, net-test tail, packet quality, header lists and the
 * difference-coded beacon entries. Where a frame has fixed positions, PadTo fills the unused area
 * with zeros so that later fields land at their fixed offsets. Sealed then appends the 8-bit sum,
 * and frames that carry a length byte set it before sealing, so the sum covers it.
 */
#include "module/packet_reports.h"

#include <algorithm>

namespace kyvsim {

namespace {

// Room for seven beacon entries of at most six bytes each (two code bytes and a four-byte value),
// so an area of this size holds any encoding Entries can produce.
constexpr size_t kBeaconArea = 42;
constexpr size_t kMaxEntries = 7;
constexpr size_t kMaxHeaders = 5;
constexpr size_t kMaxNetEntries = 5;
// Gate scan data slot: a length byte, then up to 31 data bytes, zero-filled.
constexpr size_t kDataSlot = 31;

// Appends the low `bytes` bytes of value, most significant first: Put(out, 0x0102, 2) appends 01
// 02, and a count of 0 appends nothing.
void Put(Bytes& out, uint64_t value, size_t bytes)
{
    for (size_t i = bytes; i-- > 0;)
    {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Zeros up to `size` bytes (the frame's fixed positions).
void PadTo(Bytes& out, size_t size)
{
    if (out.size() < size)
    {
        out.resize(size, 0);
    }
}

// Appends the sum of every byte already in the frame; any length byte must be set before this
// call, or the sum no longer matches.
Bytes Sealed(Bytes frame)
{
    frame.push_back(Sum8(frame, frame.size()));
    return frame;
}

// The difference-coded entries, at most seven.
Bytes Entries(const std::vector<SBeaconEntry>& entries)
{
    Bytes out;
    uint32_t reference = 0;
    // Entries past the seventh are dropped, matching the 3-bit beacon counts the callers write.
    for (size_t i = 0; i < entries.size() && i < kMaxEntries; ++i)
    {
        const SBeaconEntry& e = entries[i];
        const uint32_t value = static_cast<uint32_t>(e.major) << 16 | e.minor;
        // Byte one holds the UUID number (4 bits) and the top four of the six RSSI-code bits; the
        // low two RSSI bits open byte two.
        out.push_back(static_cast<uint8_t>((e.uuidNumber & 0x0F) << 4 | (e.rssiCode >> 2 & 0x0F)));
        const uint8_t codeLow = static_cast<uint8_t>((e.rssiCode & 0x03) << 6);
        if (i == 0)
        {
            out.push_back(codeLow);
            Put(out, value, 4);
            // Every later entry is measured against this first value, not against the entry before
            // it.
            reference = value;
            continue;
        }
        // A later value above the first cannot be sent as a difference: an
        // oversize one stands for it.
        const uint32_t difference = e.rawDifference >= 0 ? static_cast<uint32_t>(e.rawDifference)
                                    : value <= reference ? reference - value
                                                         : 0xFFFFFFFFu;
        size_t leftOut = 0;
        // Counts leading zero bytes, at most three. Example: a first value of 0x0001000A and a
        // later value of 0x00010005 give a difference of 5, so leftOut is 3 and the entry is two
        // code bytes plus the single byte 05. A later value above the first becomes 0xFFFFFFFF and
        // goes out in all four bytes.
        while (leftOut < 3 && (difference >> (8 * (3 - leftOut))) == 0)
        {
            ++leftOut;
        }
        // The count of bytes left out sits in bits 5 and 4, next to the low RSSI bits.
        out.push_back(static_cast<uint8_t>(codeLow | leftOut << 4));
        Put(out, difference, 4 - leftOut);
    }
    return out;
}

// Tag part of the 5.3 frames from `tag`'s byte at (the net test of 3.1
// carries it one byte on): number, state, flags, counter, hardware, alarm.
void ClassicTagPart(Bytes& out, const STagInfo& info, size_t beacons, bool gps, uint8_t topBits)
{
    // Nine bytes in all. The tag's top six bits share their byte with topBits (0xC0 in the 3.1 net
    // test), and the beacon count fills the low three bits of the battery and status byte.
    out.push_back(static_cast<uint8_t>(topBits | (info.tag >> 24 & 0x3F)));
    out.push_back(static_cast<uint8_t>(info.tag >> 16));
    out.push_back(static_cast<uint8_t>((info.battery & 3) << 6 | (info.status & 7) << 3 | beacons));
    out.push_back(static_cast<uint8_t>((info.retry & 7) << 5 | (info.firmware & 7) << 2 | (gps ? 2 : 0) |
                                       (info.type == 3 && info.netTestFlag ? 1 : 0)));
    out.push_back(static_cast<uint8_t>(info.tag >> 8));
    out.push_back(static_cast<uint8_t>(info.tag));
    out.push_back(0);
    out.push_back(static_cast<uint8_t>((info.frameCounter & 0x0F) << 4 | (info.hardware >> 2 & 3)));
    out.push_back(static_cast<uint8_t>((info.hardware & 3) << 6 | (info.tagAlarm & 0x3F)));
}

void Gps(Bytes& out, const SGpsBlock& g)
{
    // Nine bytes: a state and hemisphere byte, degrees with a 3-byte fraction for latitude and
    // then longitude, and the interval.
    out.push_back(static_cast<uint8_t>((g.state & 3) << 6 | (g.south ? 0x20 : 0) | (g.west ? 0x10 : 0)));
    out.push_back(g.latitudeDegrees);
    Put(out, g.latitudeFraction, 3);
    out.push_back(g.longitudeDegrees);
    Put(out, g.longitudeFraction, 3);
    out.push_back(g.interval);
}

void NetTail(Bytes& out, const STagInfo& info)
{
    Put(out, info.netCounter, 4);
    // The count field may be forced to differ from the entries actually sent; only the first five
    // entries (30 bytes) are written, whatever it says.
    const int announced = info.announcedEntries >= 0 ? info.announcedEntries : static_cast<int>(info.netEntries.size());
    out.push_back(static_cast<uint8_t>((announced & 0x0F) << 4));
    out.push_back(info.bestGateway);
    out.push_back(0);
    for (size_t j = 0; j < info.netEntries.size() && j < kMaxNetEntries; ++j)
    {
        out.insert(out.end(), info.netEntries[j].begin(), info.netEntries[j].end());
    }
}

void Packet(Bytes& out, const STagInfo& info)
{
    out.push_back(info.channel);
    out.push_back(info.rssi);
    out.push_back(info.snr);
}

// Returns a zeroed header when the info has none at that index, so special frames keep their fixed
// length.
std::array<uint8_t, 4> Header(const STagInfo& info, size_t i)
{
    return i < info.headers.size() ? info.headers[i] : std::array<uint8_t, 4>{};
}

void HeaderList(Bytes& out, const STagInfo& info)
{
    // One count byte, then three bytes (h0 to h2) for each header, at most five: at most 16 bytes.
    const size_t count = std::min(info.headers.size(), kMaxHeaders);
    out.push_back(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i)
    {
        out.insert(out.end(), info.headers[i].begin(), info.headers[i].begin() + 3);
    }
}

Bytes V50(const STagInfo& info, uint8_t pending)
{
    const size_t beacons = std::min(info.v50Beacons.size(), kMaxEntries);
    Bytes out{0x88, 0x50, pending, info.type};
    out.push_back(static_cast<uint8_t>(info.tag >> 8 & 0x3F));
    out.push_back(static_cast<uint8_t>(info.tag));
    out.push_back(static_cast<uint8_t>((info.battery & 3) << 6 | (info.status & 7) << 3 | beacons));
    out.push_back(static_cast<uint8_t>((info.retry & 7) << 5));
    // Seven 18-bit slots from bit 7 of byte 8: id (13 bits), RSSI code (5).
    Bytes stream(16, 0);
    for (size_t k = 0; k < beacons; ++k)
    {
        const uint32_t slot = static_cast<uint32_t>(info.v50Beacons[k].id & 0x1FFF) << 5 | (info.v50Beacons[k].rssiCode & 0x1F);
        for (size_t bit = 0; bit < 18; ++bit)
        {
            if ((slot >> (17 - bit) & 1) != 0)
            {
                const size_t at = 18 * k + bit;
                stream[at / 8] = static_cast<uint8_t>(stream[at / 8] | 0x80 >> (at % 8));
            }
        }
    }
    out.insert(out.end(), stream.begin(), stream.end());
    if (info.type == 1)
    {
        // H0 H1 H2; the sum is H3.
        const auto h = Header(info, 0);
        out.insert(out.end(), h.begin(), h.begin() + 3);
    }
    return Sealed(out);
}

Bytes V51V52(const STagInfo& info, uint8_t pending, bool v52)
{
    const size_t beacons = std::min(info.beacons.size(), kMaxEntries);
    Bytes out{0x88, 0x50, pending, info.type};
    out.push_back(static_cast<uint8_t>(info.tag >> 24 & 0x3F));
    out.push_back(static_cast<uint8_t>(info.tag >> 16));
    out.push_back(static_cast<uint8_t>((info.battery & 3) << 6 | (info.status & 7) << 3 | beacons));
    out.push_back(static_cast<uint8_t>((info.retry & 7) << 5));
    out.push_back(static_cast<uint8_t>(info.tag >> 8));
    out.push_back(static_cast<uint8_t>(info.tag));
    // The V52 form puts three more bytes in front of the beacon area, with the frame counter in
    // the high nibble of the middle one.
    if (v52)
    {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>((info.frameCounter & 0x0F) << 4));
        out.push_back(0);
    }
    const size_t area = out.size();
    const Bytes entries = Entries(info.beacons);
    out.insert(out.end(), entries.begin(), entries.end());
    // The beacon area is always 42 bytes, so the type-1 header lands at a fixed offset.
    PadTo(out, area + kBeaconArea);
    if (info.type == 1)
    {
        const auto h = Header(info, 0);
        out.insert(out.end(), h.begin(), h.end());
    }
    return Sealed(out);
}

Bytes V53Family(ETagForm form, const STagInfo& info, uint8_t pending)
{
    const size_t beacons = std::min(info.beacons.size(), kMaxEntries);
    // A net-test frame never carries GPS, even when a block is set.
    const bool gps = info.type != 3 && info.gps.has_value();
    Bytes out{0x88, 0x50, pending, info.type};
    ClassicTagPart(out, info, beacons, gps, 0);
    const Bytes entries = Entries(info.beacons);
    out.insert(out.end(), entries.begin(), entries.end());
    if (info.type == 3)
    {
        // 4 fixed bytes, the 9-byte tag part and the 42-byte beacon area make 55. The tail of at
        // most 37 bytes then ends by 92, and the pad makes every net-test frame 93 bytes with its
        // sum.
        PadTo(out, 55);
        NetTail(out, info);
        PadTo(out, 92);
        return Sealed(out);
    }
    if (gps)
    {
        Gps(out, *info.gps);
    }
    // GPS can reach 64 at most, so this pad puts the fields that follow at 65 whether or not GPS
    // was sent.
    PadTo(out, 65);
    if (info.type == 1)
    {
        const auto h = Header(info, 0);
        switch (form)
        {
        case ETagForm::V53:
            out.insert(out.end(), h.begin(), h.begin() + 3);
            break;
        case ETagForm::V5301:
            out.insert(out.end(), h.begin(), h.begin() + 3);
            Packet(out, info);
            break;
        // The V5302 form: packet bytes, then a header list padded to its five-header size, 84
        // bytes before the sum.
        default:
            Packet(out, info);
            HeaderList(out, info);
            PadTo(out, 84);
            break;
        }
    }
    else if (form != ETagForm::V53)
    {
        Packet(out, info);
    }
    return Sealed(out);
}

Bytes V31(const STagInfo& info, uint8_t pending)
{
    const size_t beacons = std::min(info.beacons.size(), kMaxEntries);
    // Byte 4 is a placeholder for the length, filled in once the frame is complete.
    Bytes out{0x88, 0x70, pending, info.type, 0};
    if (info.type == 3)
    {
        ClassicTagPart(out, info, beacons, false, 0xC0);
        const Bytes entries = Entries(info.beacons);
        out.insert(out.end(), entries.begin(), entries.end());
        // One byte later than in the 88 50 net test, because of the length byte; the frame ends at
        // 93 before the sum.
        PadTo(out, 56);
        NetTail(out, info);
        PadTo(out, 93);
    }
    else
    {
        const auto& p = info.versionParts;
        out.push_back(0xC0); // class 3: the new tag protocol
        out.push_back(0);
        Put(out, info.tag, 4);
        // The six version parts (6, 4, 3, 4, 4 and 7 bits, 28 in all) run across four bytes, most
        // significant first, followed by the 2-bit device type and two zero bits.
        out.push_back(static_cast<uint8_t>((p[0] & 0x3F) << 2 | (p[1] >> 2 & 3)));
        out.push_back(static_cast<uint8_t>((p[1] & 3) << 6 | (p[2] & 7) << 3 | (p[3] >> 1 & 7)));
        out.push_back(static_cast<uint8_t>((p[3] & 1) << 7 | (p[4] & 0x0F) << 3 | (p[5] >> 4 & 7)));
        out.push_back(static_cast<uint8_t>((p[5] & 0x0F) << 4 | (info.deviceType & 3) << 2));
        out.push_back(static_cast<uint8_t>((info.battery & 3) << 6 | (info.motion & 3) << 4 | (info.alarm & 7) << 1 |
                                           (info.charger & 1)));
        // Beacon count in bits 7 to 5 (at most 7), retry in bits 4 to 2.
        out.push_back(static_cast<uint8_t>(beacons << 5 | (info.retry & 7) << 2));
        out.push_back(static_cast<uint8_t>((info.frameCounter & 0x0F) << 4 | (info.tagAlarm & 0x0F)));
        out.push_back(info.loraNumber);
        out.push_back(info.cellHigh);
        out.push_back(info.cellLow);
        const Bytes entries = Entries(info.beacons);
        out.insert(out.end(), entries.begin(), entries.end());
        // The tag fields end at 21 and the 42-byte beacon area takes the frame to 63, so packet
        // bytes always sit at 63 to 65.
        PadTo(out, 63);
        Packet(out, info);
        if (info.type == 1)
        {
            HeaderList(out, info);
            PadTo(out, 82);
        }
    }
    // The link reads the frame's length from byte 4: the bytes after it.
    out[4] = static_cast<uint8_t>(out.size() + 1 - 5);
    return Sealed(out);
}

} // namespace

Bytes TagInfoFrame(ETagForm form, const STagInfo& info, uint8_t pending)
{
    if (info.type == 2)
    {
        // An empty report: in the 3.1 form byte 4 is 1, since only the sum follows it.
        return form == ETagForm::V31 ? Sealed({0x88, 0x70, pending, 0x02, 0x01}) : EmptyTagInfo(pending);
    }
    switch (form)
    {
    case ETagForm::V50:
        return V50(info, pending);
    case ETagForm::V51:
        return V51V52(info, pending, false);
    case ETagForm::V52:
        return V51V52(info, pending, true);
    case ETagForm::V31:
        return V31(info, pending);
    default:
        // V53, V5301 and V5302 share one builder that switches on the form.
        return V53Family(form, info, pending);
    }
}

Bytes EmptyTagInfo(uint8_t pending)
{
    return Sealed({0x88, 0x50, pending, 0x02});
}

Bytes QelFrame(const SQelReport& report, int8_t pending)
{
    // 5 + 3 + 6 + 16 + 4 + 5 bytes make 39; the sum makes the 40 the header promises. The signed
    // pending count is sent as its byte.
    Bytes out{0x89, 0x50, static_cast<uint8_t>(pending), 0x00, static_cast<uint8_t>(report.number)};
    Put(out, report.device, 3);
    Put(out, report.beaconMac, 6);
    out.insert(out.end(), report.uuid.begin(), report.uuid.end());
    Put(out, report.major, 2);
    Put(out, report.minor, 2);
    out.push_back(static_cast<uint8_t>(report.measuredPower));
    out.push_back(static_cast<uint8_t>(report.rssi));
    out.push_back(report.beaconBattery);
    out.push_back(report.temperature);
    out.push_back(static_cast<uint8_t>((report.battery & 3) << 6));
    return Sealed(out);
}

Bytes EmptyQel()
{
    return Sealed({0x89, 0x50, 0x00});
}

Bytes WearableFrame(const SWearableRecord& r, uint8_t pending)
{
    const int beaconNum = r.beaconNum >= 0 ? r.beaconNum : static_cast<int>(r.beacons.size());
    // Byte 2 is filled in last with the whole frame's length. Byte 3 carries the pending count in
    // bits 7 to 5 and data type 0.
    Bytes out{0x91, 0x01, 0x00, static_cast<uint8_t>((pending & 7) << 5), 0x00, r.cellNumber, r.loraNumber};
    out.insert(out.end(), r.version.begin(), r.version.end());
    Put(out, r.device, 4);
    out.push_back(r.coding);
    out.push_back(static_cast<uint8_t>((r.status & 7) << 3 | (r.retry & 7)));
    out.push_back(static_cast<uint8_t>((beaconNum & 0x7F) << 1 | (r.relay ? 1 : 0)));
    out.push_back(static_cast<uint8_t>((r.counterHigh & 3) << 6 | (r.uploadCounter & 3) << 4 | (r.frameCounter & 0x0F)));
    Put(out, r.dataCounter, 3);
    uint64_t previous = 0;
    for (const SWearableBeacon& b : r.beacons)
    {
        // Each MAC as its difference from the one before, leading zeros left out.
        const uint64_t difference = (b.mac - previous) & 0x00FFFFFFFFFFFFFFULL;
        previous = b.mac;
        uint8_t bytes = 0;
        // Finds the fewest low bytes that hold the difference: 0x10 needs one byte, and a MAC
        // equal to the one before needs none.
        while (bytes < 7 && (difference >> (8 * bytes)) != 0)
        {
            ++bytes;
        }
        out.push_back(static_cast<uint8_t>((b.antenna ? 0x80 : 0) | (b.versionPresent ? 0x40 : 0) |
                                           (b.eventPresent ? 0x20 : 0) | (b.battery & 3) << 3 | bytes));
        Put(out, difference, bytes);
        out.push_back(b.a);
        out.push_back(b.b);
        if (b.eventPresent)
        {
            out.push_back(b.eventType);
            Put(out, b.triggerNum, 2);
        }
    }
    out.push_back(r.channel);
    out.push_back(r.rssi);
    out.push_back(r.snr);
    // Counts the sum byte that Sealed appends next.
    out[2] = static_cast<uint8_t>(out.size() + 1);
    return Sealed(out);
}

Bytes WearableAckFrame(const std::vector<SWearableAck>& acks, uint8_t pending)
{
    // Data type 1 marks an acknowledgement frame; each acknowledgement adds seven bytes (device
    // and header).
    Bytes out{0x91, 0x01, 0x00, static_cast<uint8_t>((pending & 7) << 5 | 1)};
    for (const SWearableAck& ack : acks)
    {
        Put(out, ack.device, 4);
        out.insert(out.end(), ack.header.begin(), ack.header.end());
    }
    out[2] = static_cast<uint8_t>(out.size() + 1);
    return Sealed(out);
}

Bytes EmptyWearable()
{
    // Length 5 is the whole frame with its sum, data type 2 means empty, and the pending count is
    // zero.
    return Sealed({0x91, 0x01, 0x05, 0x02});
}

Bytes GateFrame(uint8_t scanMode, uint8_t echo, const std::vector<SGateTrigger>& triggers,
                const std::vector<SGateBeacon>& beacons, int8_t pending)
{
    Bytes out{0x88, 0x60, scanMode, echo, static_cast<uint8_t>(pending), static_cast<uint8_t>(triggers.size()),
              static_cast<uint8_t>(beacons.size())};
    for (const SGateTrigger& t : triggers)
    {
        Put(out, t.mac, 6);
        out.push_back(static_cast<uint8_t>(t.rssi));
        out.push_back(t.hardware);
        Put(out, t.firmware, 2);
        out.push_back(t.eventType);
        out.push_back(t.battery);
        Put(out, t.triggerNum, 2);
        out.push_back(t.antenna);
        out.push_back(t.intervalUnits);
        Put(out, t.counter, 4);
        out.push_back(t.bleCounter);
        out.push_back(static_cast<uint8_t>(t.txPower));
    }
    // Writes a length byte (the given length if set, else the data size capped at 31), then the
    // data cut to 31 bytes and zero-padded to exactly 31. This keeps every record the same size
    // even when the length byte disagrees with the data.
    auto slot = [&out](const Bytes& data, int length) {
        out.push_back(static_cast<uint8_t>(length >= 0 ? length : static_cast<int>(std::min(data.size(), kDataSlot))));
        const size_t start = out.size();
        out.insert(out.end(), data.begin(), data.begin() + static_cast<long>(std::min(data.size(), kDataSlot)));
        PadTo(out, start + kDataSlot);
    };
    for (const SGateBeacon& b : beacons)
    {
        Put(out, b.mac, 6);
        out.push_back(static_cast<uint8_t>(b.rssi));
        switch (scanMode)
        {
        case 2:
            slot(b.response, b.responseLength);
            break;
        case 4:
            slot(b.advertisement, b.advertisementLength);
            break;
        // In these modes the response slot comes before the advertisement slot, making a 71-byte
        // record.
        case 3:
        case 5:
            slot(b.response, b.responseLength);
            slot(b.advertisement, b.advertisementLength);
            break;
        // Mode 1 and unknown modes write MAC and RSSI only, seven bytes per record.
        default:
            break;
        }
    }
    return Sealed(out);
}

Bytes MakerResponse(const std::array<uint8_t, 3>& version, uint8_t battery, int8_t measuredPower, int8_t txPower,
                    uint8_t intervalCode, uint8_t key)
{
    // 26 data bytes; positions not set stay zero and, once XORed, go out equal to the key.
    Bytes data(26, 0);
    std::copy(version.begin(), version.end(), data.begin());
    data[3] = battery;
    data[20] = static_cast<uint8_t>(measuredPower);
    data[21] = static_cast<uint8_t>(txPower);
    data[22] = intervalCode;
    Bytes out{0x02, 0x01, 0x86, 0x43};
    for (uint8_t d : data)
    {
        out.push_back(static_cast<uint8_t>(d ^ key));
    }
    // The four marker bytes, the 26 coded bytes and the key make 31 bytes, so the key is byte 30
    // and the response fills a gate slot exactly.
    out.push_back(key);
    return out;
}

Bytes IBeaconAdvertisement(const std::array<uint8_t, 16>& uuid, uint16_t major, uint16_t minor, int8_t power)
{
    Bytes out{0x02, 0x01, 0x06, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15};
    out.insert(out.end(), uuid.begin(), uuid.end());
    Put(out, major, 2);
    Put(out, minor, 2);
    out.push_back(static_cast<uint8_t>(power));
    // The trailing zero brings the advertisement to 31 bytes, the full size of a gate slot.
    out.push_back(0);
    return out;
}

} // namespace kyvsim
