// Tag-info reply 88 50 of modules whose version byte 1 is 0x50: a 14-bit tag
// number and up to seven beacons of 18 bits each (13-bit id, 5-bit RSSI code).
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>

using namespace packet_reply;

namespace {

// A data type 0 frame must be exactly 25 bytes: the tag record in bytes 4-23 and the sum in byte
// 24.
constexpr int kNormalLength = 25;
// A data type 1 frame is 28 bytes. Bytes 24-26 carry H0 H1 H2 and byte 27 carries the sum, which
// is read as H3.
constexpr int kSpecialLength = 28;
// The beacon stream takes 16 bytes, 8 to 23. Seven 18-bit slots use 126 of its 128 bits.
constexpr int kStreamByte = 8;
constexpr int kSlotBits = 18;
constexpr int kIdBits = 13;
constexpr int kRssiBits = 5;
constexpr int kHeaderByte = 24;

// count bits of the stream that starts at frame byte 8, from stream bit `at`,
// most significant first. The seven slots end at bit 126 of the 128.
unsigned StreamBits(const unsigned char* frame, int at, int count)
{
    // Each bit read shifts the earlier bits up by one, so the first stream bit ends as the most
    // significant. A count above 32 would push the first bits out of the unsigned value.
    unsigned value = 0;
    for (int bit = at; bit < at + count; ++bit)
    {
        const unsigned char byte = frame[kStreamByte + bit / 8];
        value = value << 1 | Bits(byte, 7 - bit % 8, 7 - bit % 8);
    }
    return value;
}

// The tag record of bytes 4-23 (normal and special frames alike).
CZibInfo TagRecord(const unsigned char* f)
{
    CZibInfo record;
    // The 14-bit tag number takes its high bits from the low six bits of byte 4 and its low byte
    // from byte 5. For example, f[4] = 0x41 and f[5] = 0x02 give 0x0102 = 258.
    const uint64_t number = static_cast<uint64_t>(Bits(f[4], 5, 0)) << 8 | f[5];
    SetMac(number, record.m_macValue, record.m_mac);
    record.m_battery = static_cast<unsigned char>(Bits(f[6], 7, 6));
    record.m_workStatus = static_cast<unsigned char>(Bits(f[6], 5, 3));
    record.m_retry = static_cast<unsigned char>(Bits(f[7], 7, 5));
    record.m_valid = 1;
    // The count is a 3-bit field, 0 to 7, so it never asks for more than the seven slots the
    // stream holds.
    const int count = static_cast<int>(Bits(f[6], 2, 0));
    for (int slot = 0; slot < count; ++slot)
    {
        CIbeaconInfo beacon;
        const unsigned id = StreamBits(f, kSlotBits * slot, kIdBits);
        // The 13-bit id goes into m_minor. PrintNormal reads it back as m_minor[0] for the high
        // byte and m_minor[1] for the low byte.
        CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(id), beacon.m_minor);
        beacon.m_rssi = CPacketProtocolKyvLora::DecodeRssi(static_cast<int>(StreamBits(f, kSlotBits * slot + kIdBits, kRssiBits)));
        record.m_ibeaconInfos.push_back(beacon);
    }
    // The stamp is the local time the frame was parsed, not a time carried in the frame.
    record.m_timeStamp = GetCurrentTimeMillisecond();
    return record;
}

// The count is passed separately from the record. It is the same byte-6 field TagRecord loops
// over, so it matches m_ibeaconInfos.size().
void PrintNormal(const CZibInfo& record, int count)
{
    std::string line =
        "<Debug>\t<Kyv Lora>\tUnpackage zib normal:\tmac:" + CDataConvertUtil::BytesToHexString(record.m_mac, 6) +
        "\tbattery:" + std::to_string(record.m_battery) + "\tstatus:" + std::to_string(record.m_workStatus) +
        "\tretry:" + std::to_string(record.m_retry) + "\tbeaconnum:" + std::to_string(count);
    if (count == 0)
    {
        line += "\tbeacons empty!";
    }
    int k = 0;
    for (const CIbeaconInfo& beacon : record.m_ibeaconInfos)
    {
        const unsigned minor = static_cast<unsigned>(beacon.m_minor[0]) << 8 | beacon.m_minor[1];
        line += "\tbeacon" + std::to_string(++k) + ":" + std::to_string(minor) + "," + std::to_string(beacon.m_rssi);
    }
    CConsoleOut::Line(line);
}

} // namespace

// Returns -1 when TagEnvelopeOk rejects the frame and kTagEmptyLength for an empty-length frame.
// In every other case it returns 0, even when the length or data type is wrong; that case is only
// logged.
int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV50(const char* reply, int length, std::vector<CZibInfo>& records,
                                                    std::vector<CZibInfo>& acks, int& pending) const
{
    const unsigned char* f = reinterpret_cast<const unsigned char*>(reply);
    if (!TagEnvelopeOk(f, length, 0x50,
                       "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV50 length false or header false! len = %d, header1 = "
                       "%02x, header2 = %02x\n",
                       "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV50 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
                       pending))
    {
        return -1;
    }
    const unsigned char type = f[3];
    // The empty-length test runs after the envelope check, so an empty frame must still pass it.
    // The data type byte is not consulted for an empty frame.
    if (length == kTagEmptyLength)
    {
        return kTagEmptyLength;
    }
    switch (type)
    {
    case 0:
    {
        if (length != kNormalLength)
        {
            CConsoleOut::Line("<Error>\t<Kyv Lora>\tunpackage zib normal datas length false, len =" +
                              std::to_string(length));
            return 0;
        }
        const CZibInfo record = TagRecord(f);
        records.push_back(record);
        PrintNormal(record, static_cast<int>(Bits(f[6], 2, 0)));
        return 0;
    }
    case 1:
    {
        if (length != kSpecialLength)
        {
            CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tUnpackage Zib special datas length false, len =" +
                              std::to_string(length));
            return 0;
        }
        // An ack record is pushed for every special frame. The tag report itself is kept only when
        // H0 is 0.
        const CZibInfo record = TagRecord(f);
        // H0 H1 H2 are bytes 24-26; the frame's sum is H3. Stored H1 H2 H0 H3.
        const unsigned char* h = f + kHeaderByte;
        const CZibInfo ack = AckRecord(record, true, h[1], h[2], h[0], h[3]);
        acks.push_back(ack);
        if (h[0] == 0)
        {
            records.push_back(record);
        }
        else
        {
            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib sepcial:" + HeaderText(ack.m_ackHeader));
        }
        return 0;
    }
    // Type 2 frames produce no record and no ack.
    case 2:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib empty info!");
        return 0;
    default:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage false data type! data_type=" + std::to_string(type));
        return 0;
    }
}
