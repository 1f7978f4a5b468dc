/*
 * Shared building blocks for checking and decoding reply frames. A handler first checks the
 * envelope with HeaderOk and SumOk, or with TagEnvelopeOk for 0x88 replies, then reads fields at
 * fixed offsets with helpers such as ReadClassicTagPart, DecodeBeaconEntries and ReadNetTestTail,
 * and finally builds its debug line from the *Text helpers. SetMac, SetAckHeader and AckRecord
 * fill device numbers and five-byte acknowledgement headers that end in their own 8-bit sum. The
 * only state held here is the two constant SBeaconTexts tables, which choose the lines
 * DecodeBeaconEntries logs.
 */
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "kyv_lora/serial_exchange.h"
#include "util/byte_reader.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <cstdio>
#include <cstring>

namespace packet_reply {

namespace {

constexpr int kUuidBytes = 16;
// The first entry is 2 head bytes plus a 4-byte reference value; each later entry is 2 head bytes
// plus 4 minus its left-out count of difference bytes.
constexpr int kFirstEntrySize = 6;
constexpr int kEntryHeadSize = 2;
constexpr int kMaxDifferenceBytes = 4;

// UUID number and the 6-bit RSSI code of an entry's first two bytes.
void EntryHead(unsigned char b0, unsigned char b1, int& uuidNumber, int& rssiCode)
{
    // Example: b0=0x5A and b1=0xC0 give uuid number 5 and RSSI code (0xA << 2) | 3 = 43.
    uuidNumber = static_cast<int>(Bits(b0, 7, 4));
    rssiCode = static_cast<int>(Bits(b0, 3, 0) << 2 | Bits(b1, 7, 6));
}

// Fills the beacon's UUID from the table and prints the lookup line. An
// entry shorter than a UUID counts as missing.
void LookUpUuid(const CBeaconUuidTable& table, const SBeaconTexts& texts, CIbeaconInfo& beacon)
{
    // When the number is missing or its entry is short, m_uuid keeps whatever it held before, and
    // that is what gets printed.
    const auto found = table.find(beacon.m_uuidNumber);
    const bool known = found != table.end() && found->second.size() >= static_cast<size_t>(kUuidBytes);
    if (known)
    {
        std::memcpy(beacon.m_uuid, found->second.data(), kUuidBytes);
    }
    CConsoleOut::Line(std::string(known ? texts.found : texts.notFound) +
                      "\tuuid number:" + std::to_string(beacon.m_uuidNumber) +
                      "\tuuid:" + CDataConvertUtil::BytesToHexString(beacon.m_uuid, kUuidBytes));
}

void SetMajorMinor(uint32_t value, CIbeaconInfo& beacon)
{
    // The high 16 bits become major and the low 16 minor; e.g. 0x00010002 gives major 1 and minor
    // 2.
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(value >> 16), beacon.m_major);
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(value & 0xFFFF), beacon.m_minor);
}

} // namespace

// The three texts are the found, not-found and dropped lines; the two tables differ only in the
// not-found line.
const SBeaconTexts kZibNormalBeaconTexts = {"<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal, uuid found:",
                                            "<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal, uuid not found:",
                                            "<DEBUG>\t<Kyv Lora>\tError!!!!! major_minor < minus_num!!!!!"};
const SBeaconTexts kZibSpecialBeaconTexts = {"<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal, uuid found:",
                                             "<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special, uuid not found:",
                                             "<DEBUG>\t<Kyv Lora>\tError!!!!! major_minor < minus_num!!!!!"};

bool HeaderOk(const unsigned char* reply, int length, int minLength, unsigned char h0, unsigned char h1)
{
    // The length >= 2 test runs before any byte is read, so a too-short buffer is never indexed.
    return length >= minLength && length >= 2 && reply[0] == h0 && reply[1] == h1;
}

void PrintHeaderFalse(const char* format, const unsigned char* reply, int length)
{
    // The format must take the length and then the first two bytes, in that order.
    std::printf(format, length, AsSigned(ByteOrZero(reply, length, 0)), AsSigned(ByteOrZero(reply, length, 1)));
}

bool SumOk(const unsigned char* reply, int length, unsigned char& computed)
{
    // Covers every byte but the last and needs length >= 1, which HeaderOk's >= 2 provides;
    // computed is filled even on a mismatch so callers can log it.
    computed = SerialSum8(reply, length - 1);
    return computed == reply[length - 1];
}

bool TagEnvelopeOk(const unsigned char* frame, int length, unsigned char h1, const char* headerFalse,
                   const char* checksumFalse, int& pending, bool printType)
{
    if (!HeaderOk(frame, length, kTagEmptyLength, 0x88, h1))
    {
        PrintHeaderFalse(headerFalse, frame, length);
        return false;
    }
    // pending is taken from byte 2 before the sum is tested, so it is set even when false is
    // returned.
    pending = frame[2];
    unsigned char computed = 0;
    const bool sumOk = SumOk(frame, length, computed);
    if (printType)
    {
        // The type byte is printed before the checksum verdict, so it also appears for replies
        // that fail.
        std::printf("\ndata_type = %d\tlen = %d\n", frame[3], length);
    }
    if (!sumOk)
    {
        std::printf(checksumFalse, AsSigned(frame[length - 1]), AsSigned(computed));
        return false;
    }
    return true;
}

void SetMac(uint64_t number, uint64_t& macValue, unsigned char* mac)
{
    // macValue gets number masked by kEmptyMacValue, while mac gets number passed to
    // Uint64ToBytes6 unmasked.
    macValue = number & kEmptyMacValue;
    CDataConvertUtil::Uint64ToBytes6(number, mac);
}

void SetAckHeader(unsigned char* header, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    header[0] = b0;
    header[1] = b1;
    header[2] = b2;
    header[3] = b3;
    // Five bytes are written, so header must hold at least five; the fifth is the 8-bit sum of the
    // first four.
    header[4] = SerialSum8(header, 4);
}

CZibInfo AckRecord(const CZibInfo& tag, bool withNumber, unsigned char b0, unsigned char b1, unsigned char b2,
                   unsigned char b3)
{
    CZibInfo ack;
    // Without withNumber only the MAC bytes are copied, and m_macValue keeps the value a new
    // CZibInfo starts with.
    if (withNumber)
    {
        ack.m_macValue = tag.m_macValue;
    }
    std::memcpy(ack.m_mac, tag.m_mac, sizeof(ack.m_mac));
    SetAckHeader(ack.m_ackHeader, b0, b1, b2, b3);
    return ack;
}

std::string HeaderText(const unsigned char* header)
{
    return "\tHeader:" + CDataConvertUtil::BytesToHexString(header, 4);
}

uint64_t TagNumber30(const unsigned char* frame, int at)
{
    // 30 bits from the low six of frame[at] and the bytes at +1, +4 and +5, skipping the state and
    // flags at +2 and +3; e.g. 0xC1, 0x02, -, -, 0x03, 0x04 gives 0x01020304.
    return static_cast<uint64_t>(Bits(frame[at], 5, 0)) << 24 | static_cast<uint64_t>(frame[at + 1]) << 16 |
           static_cast<uint64_t>(frame[at + 4]) << 8 | frame[at + 5];
}

// Reads bytes at..at+8 of a classic tag block, marks the record valid and returns bits 2-0 of the
// state byte, which the record itself does not keep.
int ReadClassicTagPart(const unsigned char* frame, int at, CZibInfo& record)
{
    SetMac(TagNumber30(frame, at), record.m_macValue, record.m_mac);
    const unsigned char state = frame[at + 2];
    const unsigned char flags = frame[at + 3];
    record.m_battery = static_cast<unsigned char>(Bits(state, 7, 6));
    record.m_workStatus = static_cast<unsigned char>(Bits(state, 5, 3));
    record.m_retry = static_cast<unsigned char>(Bits(flags, 7, 5));
    record.m_gpsFlag = static_cast<unsigned char>(Bits(flags, 1, 1));
    record.m_frameCounter = static_cast<int32_t>(Bits(frame[at + 7], 7, 4));
    // Hardware version in the high nibble (bits 3-2 then 1-0), bit 3 clear,
    // firmware version in bits 2-0.
    record.m_hardwareFirmware = static_cast<unsigned char>(Bits(frame[at + 7], 1, 0) << 6 |
                                                           Bits(frame[at + 8], 7, 6) << 4 | Bits(flags, 4, 2));
    record.m_valid = 1;
    return static_cast<int>(Bits(state, 2, 0));
}

unsigned char ClassicAlarmStatus(const unsigned char* frame, int at)
{
    // Shares frame[at+8] with the hardware version: bits 7-6 go there, bits 5-0 here.
    return static_cast<unsigned char>(Bits(frame[at + 8], 5, 0));
}

// Decodes up to count entries inside frame[begin, end) and returns the offset just past the last
// byte consumed, so the caller can read on from there. It stops early, keeping the beacons so far,
// once a head or a whole entry no longer fits; an entry whose difference exceeds the reference
// uses up its bytes and its place in count but is not appended.
int DecodeBeaconEntries(const unsigned char* frame, int begin, int end, int count, const CBeaconUuidTable& table,
                        const SBeaconTexts& texts, std::vector<CIbeaconInfo>& beacons)
{
    // An end at or before begin gives an empty reader, so nothing is read and begin is returned.
    CByteReader reader(frame + begin, static_cast<size_t>(end > begin ? end - begin : 0));
    uint32_t reference = 0;
    for (int i = 0; i < count; ++i)
    {
        const uint8_t* head = reader.Peek(kEntryHeadSize);
        if (head == nullptr)
        {
            break;
        }
        CIbeaconInfo beacon;
        int rssiCode = 0;
        EntryHead(head[0], head[1], beacon.m_uuidNumber, rssiCode);
        const int leftOut = static_cast<int>(Bits(head[1], 5, 4));
        // The left-out bits are ignored for the first entry; e.g. leftOut 1 on a later entry gives
        // 2 + 4 - 1 = 5 bytes, three of them the difference.
        const size_t size = i == 0 ? kFirstEntrySize : static_cast<size_t>(kEntryHeadSize + kMaxDifferenceBytes - leftOut);
        if (reader.Remaining() < size)
        {
            break;
        }
        // The UUID line is logged only once the whole entry is known to fit.
        LookUpUuid(table, texts, beacon);
        beacon.m_rssi = CPacketProtocolKyvLora::DecodeRssiV2(rssiCode);
        reader.Skip(kEntryHeadSize);
        if (i == 0)
        {
            // Every later entry is a difference from this one's value.
            reader.ReadU32(reference);
            SetMajorMinor(reference, beacon);
        }
        else
        {
            uint64_t difference = 0;
            CDataConvertUtil::BytesToUint64(&difference, reader.Peek(size - kEntryHeadSize),
                                            static_cast<int>(size - kEntryHeadSize));
            reader.Skip(size - kEntryHeadSize);
            if (difference > reference)
            {
                CConsoleOut::Line(texts.dropped);
                continue;
            }
            // Example: reference 1000 and difference 3 give 997, that is major 0 and minor 997.
            SetMajorMinor(static_cast<uint32_t>(reference - difference), beacon);
        }
        beacons.push_back(beacon);
    }
    return begin + static_cast<int>(reader.Position());
}

std::string BeaconsText(const std::vector<CIbeaconInfo>& beacons, const char* prefix)
{
    std::string text;
    int k = 0;
    // Beacons are numbered from 1, and an empty list gives an empty string.
    for (const CIbeaconInfo& beacon : beacons)
    {
        uint16_t major = 0;
        uint16_t minor = 0;
        CDataConvertUtil::Bytes2ToUint16(&major, beacon.m_major);
        CDataConvertUtil::Bytes2ToUint16(&minor, beacon.m_minor);
        text += prefix + std::to_string(++k) + ":uuid number:" + std::to_string(beacon.m_uuidNumber) +
                "\tuuid:" + CDataConvertUtil::BytesToHexString(beacon.m_uuid, kUuidBytes) +
                "\tmajor:" + std::to_string(major) + "\tminor" + std::to_string(minor) +
                "\trssi:" + std::to_string(beacon.m_rssi);
    }
    return text;
}

std::string TagFieldsText(const CZibInfo& record, int count, const std::string& extra)
{
    std::string text = "\tBattery:" + std::to_string(record.m_battery) + "\tStatus:" + std::to_string(record.m_workStatus) +
                       "\tRetry:" + std::to_string(record.m_retry) + "\tBeaconNum:" + std::to_string(count) + extra;
    // The empty note follows count, not the size of m_ibeaconInfos, and any stored beacons are
    // listed whatever it says.
    if (count == 0)
    {
        text += "\tBeacons Empty!";
    }
    return text + BeaconsText(record.m_ibeaconInfos, "\tBeacon");
}

std::string PacketText(const CZibInfo& record)
{
    return "\tPacketChannel:" + std::to_string(record.m_packetChannel) + "\tPacketRSSI:" +
           std::to_string(record.m_packetRssi) + "\tPacketSNR:" + std::to_string(record.m_packetSnr);
}

void ReadNetTestTail(const unsigned char* frame, int at, CZibInfo& record)
{
    // The four counter bytes are kept raw as well as converted.
    std::memcpy(record.m_netTestFrameCounterBytes, frame + at, 4);
    CDataConvertUtil::Bytes4ToUint32(&record.m_netTestFrameCounter, frame + at);
    record.m_netTestCount = static_cast<unsigned char>(Bits(frame[at + 4], 7, 4));
    record.m_netTestBestGatewayNum = frame[at + 5];
    // Entries are capped at kMaxNetTestEntries even when the count nibble is higher, so
    // m_netTestInfos can hold fewer than m_netTestCount; the byte at at+6 is not read.
    const int entries = record.m_netTestCount < kMaxNetTestEntries ? record.m_netTestCount : kMaxNetTestEntries;
    for (int j = 0; j < entries; ++j)
    {
        // Wire order: gateway, directed RSSI, tag RSSI, tag SNR, gateway RSSI, gateway SNR.
        const unsigned char* e = frame + at + 7 + kNetTestEntrySize * j;
        CNetTestInfo entry;
        entry.m_gatewayNum = e[0];
        entry.m_netRssi = e[1];
        entry.m_tagRxRssi = e[2];
        entry.m_tagRxSnr = e[3];
        entry.m_gatewayRxRssi = e[4];
        entry.m_gatewayRxSnr = e[5];
        // Entries are appended to whatever the record already holds.
        record.m_netTestInfos.push_back(entry);
    }
}

std::string NetTestText(const CZibInfo& record)
{
    std::string text = "\n Net counter:" + std::to_string(record.m_netTestFrameCounter) +
                       "\t All number:" + std::to_string(record.m_netTestCount) +
                       "\t Best gateway num:" + std::to_string(record.m_netTestBestGatewayNum);
    int j = 0;
    // Only stored entries are listed, so there can be fewer lines than All number says.
    for (const CNetTestInfo& e : record.m_netTestInfos)
    {
        text += "\n Netnum: " + std::to_string(++j) + "\t Gateway number:" + std::to_string(e.m_gatewayNum) +
                "\t Net RSSI:" + std::to_string(e.m_netRssi) + "\t Zib RX RSSI:" + std::to_string(e.m_tagRxRssi) +
                "\t Zib RX SNR:" + std::to_string(e.m_tagRxSnr) + "\t Kyv RX RSSI:" + std::to_string(e.m_gatewayRxRssi) +
                "\t Kyv RX SNR:" + std::to_string(e.m_gatewayRxSnr);
    }
    return text;
}

} // namespace packet_reply
