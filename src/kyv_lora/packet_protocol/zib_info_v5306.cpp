// Protocol-3.1 tag-info reply 88 70 (new tag protocol, version 49 on): one
// tag's identity, 6-part version, state bits, LoRa and cell numbers,
// difference-coded beacons and packet quality; special frames add the command
// headers the tag acknowledges; net-test frames carry the classic tag part
// one byte further on.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <cstring>

using namespace packet_reply;

namespace {

// A normal frame has beacons at 21-62, packet fields at 63-65, and the sum at 66.
constexpr int kNormalLength = 67;
// A special frame puts a header count at byte 66. Five 3-byte headers fill bytes 67-81 and the sum
// is at 82.
constexpr int kSpecialLength = 83;
constexpr int kNetTestLength = 94;
constexpr int kBeaconsAt = 21;
constexpr int kPacketAt = 63;
constexpr int kHeaderCountAt = 66;
// Net-test frames use the classic tag part at byte 5, beacons at 14 and the tail at 56. Each is
// one byte later than in V53.
constexpr int kNetTestTagAt = 5;
constexpr int kNetTestBeaconsAt = 14;
constexpr int kNetTestTailAt = 56;

const SBeaconTexts kNormalTexts = {"<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Normal, uuid found:",
                                   "<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Normal, uuid not found:",
                                   "<DEBUG>\t<Kyv Lora>\tV31Error!!!!! major_minor < minus_num!!!!!"};
const SBeaconTexts kSpecialTexts = {"<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special, uuid found:",
                                    "<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special, uuid not found:",
                                    "<DEBUG>\t<Kyv Lora>\tV31Error!!!!! major_minor < minus_num!!!!!"};

// Bytes 7-20 and the packet fields of 63-65; returns the beacon count.
int ReadTagPart(const unsigned char* f, CZibInfo& record)
{
    // The tag id fills MAC bytes 2-5; bytes 0-1 stay FF FF.
    std::memcpy(record.m_mac + 2, f + 7, 4);
    // The 64-bit MAC value is rebuilt from all six MAC bytes after the copy, so it includes the
    // four id bytes.
    CDataConvertUtil::Bytes6ToUint64(&record.m_macValue, record.m_mac);
    // Six version fields of 6, 4, 3, 4, 4 and 7 bits are packed across bytes 11 to 14, several of
    // them crossing byte boundaries. For example, field 1 is the low 2 bits of byte 11 followed by
    // the top 2 bits of byte 12.
    record.m_version[0] = static_cast<unsigned char>(Bits(f[11], 7, 2));
    record.m_version[1] = static_cast<unsigned char>(Bits(f[11], 1, 0) << 2 | Bits(f[12], 7, 6));
    record.m_version[2] = static_cast<unsigned char>(Bits(f[12], 5, 3));
    record.m_version[3] = static_cast<unsigned char>(Bits(f[12], 2, 0) << 1 | Bits(f[13], 7, 7));
    record.m_version[4] = static_cast<unsigned char>(Bits(f[13], 6, 3));
    record.m_version[5] = static_cast<unsigned char>(Bits(f[13], 2, 0) << 4 | Bits(f[14], 7, 4));
    // Bits 3-2 of byte 14 follow the 28 version bits. Bits 1-0 are not read.
    record.m_deviceType = static_cast<unsigned char>(Bits(f[14], 3, 2));
    record.m_battery = static_cast<unsigned char>(Bits(f[15], 7, 6));
    record.m_motionStatus = static_cast<unsigned char>(Bits(f[15], 5, 4));
    record.m_alarmStatus = static_cast<unsigned char>(Bits(f[15], 3, 1));
    record.m_chargerStatus = static_cast<unsigned char>(Bits(f[15], 0, 0));
    record.m_retry = static_cast<unsigned char>(Bits(f[16], 4, 2));
    record.m_frameCounter = static_cast<int32_t>(Bits(f[17], 7, 4));
    record.m_zibAlarmStatus = static_cast<unsigned char>(Bits(f[17], 3, 0));
    record.m_loraNumber = f[18];
    record.m_cellNumberHigh = f[19];
    record.m_cellNumberLow = f[20];
    // The packet fields are read here, so normal and special frames both get them from bytes
    // 63-65.
    record.m_packetChannel = f[kPacketAt];
    record.m_packetRssi = f[kPacketAt + 1];
    record.m_packetSnr = f[kPacketAt + 2];
    record.m_valid = 1;
    // The top three bits of byte 16 give the beacon count, 0 to 7. Retry shares that byte in bits
    // 4-2.
    return static_cast<int>(Bits(f[16], 7, 5));
}

// Builds the full log line: all tag fields, an empty marker when count is 0, and then the beacon
// list under beaconPrefix.
std::string TagLine(const char* head, const char* beaconPrefix, const CZibInfo& r, int count)
{
    std::string line =
        std::string(head) + "\tMac:" + CDataConvertUtil::BytesToHexString(r.m_mac, 6) +
        "\tZIB Version:" + CDataConvertUtil::BytesToHexString(r.m_version, 6) +
        "\tDevice Type:" + std::to_string(r.m_deviceType) + "\tBattery:" + std::to_string(r.m_battery) +
        "\tMotion Status:" + std::to_string(r.m_motionStatus) +
        "\tBettery Charger Status:" + std::to_string(r.m_chargerStatus) + "\tBeaconNum:" + std::to_string(count) +
        "\tRetry:" + std::to_string(r.m_retry) + "\tLora Number:" + std::to_string(r.m_loraNumber) +
        "\tCell Number High:" + std::to_string(r.m_cellNumberHigh) +
        "\tCell Number Low:" + std::to_string(r.m_cellNumberLow) +
        "\tPacketChannel:" + std::to_string(r.m_packetChannel) + "\tPacketRSSI:" + std::to_string(r.m_packetRssi) +
        "\tPacketSNR:" + std::to_string(r.m_packetSnr);
    if (count == 0)
    {
        line += "\tV31Beacons Empty!";
    }
    return line + BeaconsText(r.m_ibeaconInfos, beaconPrefix);
}

// The command headers h0 h1 h2 of a special frame, stored h1 h0 h2 0.
void ReadHeaders(const unsigned char* f, const CZibInfo& record, std::vector<CZibInfo>& acks)
{
    // Same clamp as V5302: a negative byte yields no headers and anything above five reads five.
    // The headers start at bytes 67, 70, 73, 76 and 79.
    int count = static_cast<signed char>(f[kHeaderCountAt]);
    if (count > kMaxSpecialHeaders)
    {
        // The frame holds five; more would lie past its end.
        std::printf("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special header count %d, five read\n", count);
        count = kMaxSpecialHeaders;
    }
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* h = f + kHeaderCountAt + 1 + 3 * i;
        // Passes false where the 88 50 parsers pass true. The log then prints 5 bytes of
        // m_ackHeader instead of 4.
        const CZibInfo ack = AckRecord(record, false, h[1], h[0], h[2], 0);
        acks.push_back(ack);
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special Header:" + std::to_string(i) + "  " +
                          CDataConvertUtil::BytesToHexString(ack.m_ackHeader, 5));
    }
}

// Decodes a type-3 frame using the classic layout shifted one byte: the tag part at 5, the flag as
// the low bit of byte 8, the beacons at 14, and the tail at 56. It returns the beacon count.
int NetTestRecord(const CBeaconUuidTable& table, const unsigned char* f, CZibInfo& record)
{
    const int count = ReadClassicTagPart(f, kNetTestTagAt, record);
    record.m_netTestFlag = static_cast<unsigned char>(Bits(f[kNetTestTagAt + 3], 0, 0));
    record.m_zibAlarmStatus = ClassicAlarmStatus(f, kNetTestTagAt);
    std::printf("eff_num:%d\n", count);
    DecodeBeaconEntries(f, kNetTestBeaconsAt, kNetTestBeaconsAt + kBeaconAreaSize, count, table, kNormalTexts,
                        record.m_ibeaconInfos);
    ReadNetTestTail(f, kNetTestTailAt, record);
    return count;
}

} // namespace

// There is no kTagEmptyLength early return here, so every frame that passes the envelope check
// goes to the type switch. Otherwise it returns -1 or 0 like the other tag parsers.
int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV5306(CBeaconUuidTable table, const char* reply, int length,
                                                      std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                                      int& pending) const
{
    const unsigned char* f = reinterpret_cast<const unsigned char*>(reply);
    if (!TagEnvelopeOk(f, length, 0x70,
                       "<ERROR>\t<Kyv Lora>\tV31HandleKyvLoraZibInfoV5306 header false! len = %d, header1 = %02x, "
                       "header2 = %02x\n",
                       "<ERROR>\t<Kyv Lora>\tV31HandleKyvLoraZibInfoV5306 checksum  false!checksum_raw = %02x, "
                       "checksum_c = %02x\n",
                       pending))
    {
        return -1;
    }
    const int type = f[3];
    CZibInfo record;
    switch (type)
    {
    case 0:
    case 1:
    {
        const bool special = type == 1;
        if (length != (special ? kSpecialLength : kNormalLength))
        {
            CConsoleOut::Line(
                std::string(special ? "<ERROR>\t<Kyv Lora>\tV31Unpackage Zib Special datas v5306 length false, len ="
                                       : "<ERROR>\t<Kyv Lora>\tV31Unpackage Zib normal datas v5306 length false, len =") +
                std::to_string(length));
            return 0;
        }
        const int count = ReadTagPart(f, record);
        // The beacon area ends at the packet fields (byte 63) rather than at kBeaconsAt +
        // kBeaconAreaSize.
        DecodeBeaconEntries(f, kBeaconsAt, kPacketAt, count, table, special ? kSpecialTexts : kNormalTexts,
                            record.m_ibeaconInfos);
        // A special frame adds one ack per header. Unlike the 88 50 special frames, its record is
        // pushed whatever the headers hold.
        if (special)
        {
            ReadHeaders(f, record, acks);
        }
        record.m_timeStamp = GetCurrentTimeMillisecond();
        records.push_back(record);
        CConsoleOut::Line(special ? TagLine("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Special:", "\tBeacon", record, count)
                                  : TagLine("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Normal:", "Beacon", record, count));
        return 0;
    }
    case 2:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib v5306 empty info!");
        return 0;
    case 3:
    {
        if (length != kNetTestLength)
        {
            CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tV31Unpackage Zib normal datas v5306 length false, len =" +
                              std::to_string(length));
            return 0;
        }
        const int count = NetTestRecord(table, f, record);
        record.m_timeStamp = GetCurrentTimeMillisecond();
        records.push_back(record);
        std::string line =
            "<DEBUG>\t<Kyv Lora>\tV31Unpackage Zib Normal:\tMac:" +
            CDataConvertUtil::BytesToHexString(record.m_mac, 6) + "\tBattery:" + std::to_string(record.m_battery) +
            "\tStatus:" + std::to_string(record.m_workStatus) + "\tRetry:" + std::to_string(record.m_retry) +
            "\tBeaconNum:" + std::to_string(count) + "\tNetTestInfoFlag:" + std::to_string(record.m_netTestFlag);
        if (count == 0)
        {
            line += "\tV31Beacons Empty!";
        }
        line += BeaconsText(record.m_ibeaconInfos, "\tBeacon");
        // The net-test tail text is added only when the flag's low nibble equals 1.
        if ((record.m_netTestFlag & 0x0F) == 1)
        {
            line += NetTestText(record);
        }
        CConsoleOut::Line(line);
        return 0;
    }
    default:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tV31Unpackage false data type v5306! data_type=" + std::to_string(type));
        return 0;
    }
}
