// Tag-info replies 88 50 of modules whose version byte 1 is 0x53: V53
// (byte 2 = 0), V5301 (1) and V5302 (2 and above, also the protocol-3.1
// adapter's rebuilt frames). One tag part, difference-coded beacons, an
// optional GPS block, and per version the packet fields and the
// acknowledgement headers of special frames; net-test frames alike in all.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <cstring>

using namespace packet_reply;

namespace {

// The classic tag part starts at byte 4 in all three versions, and the beacon area starts at byte
// 13.
constexpr int kTagPartAt = 4;
constexpr int kBeaconsAt = 13;
// Net-test frames (type 3) are 93 bytes in V53, V5301 and V5302 alike, and their tail starts at
// byte 55.
constexpr int kNetTestLength = 93;
constexpr int kNetTestTailAt = 55;
// Marks an offset the version does not have. Parse tests every optional offset against it before
// reading.
constexpr int kNone = -1;

// Per-version layout that drives the shared Parse. An offset field set to kNone turns its step
// off.
struct SV53Form
{
    int normalLength;
    int specialLength;
    bool printType;    // the "data_type = " line
    int normalPacketAt; // packet channel, RSSI, SNR of data type 0
    int specialAckAt;   // the one header h0 h1 h2 of data type 1
    int specialPacketAt;
    int headerCountAt;  // a count of headers instead of one
    bool derived;       // motion, alarm, 6-byte version, tag alarm status
    const char* headerFalse;
    const char* checksumFalse;
    const char* normalLengthFalse;
    const char* specialLengthFalse;
    const char* empty;
    const char* falseType;
};

// V53 has 66-byte normal frames with no packet fields. Its 69-byte special frames carry one header
// at bytes 65-67 and the sum at 68.
const SV53Form kV53 = {
    66, 69, true, kNone, 65, kNone, kNone, false,
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV53 length false or header false! len = %d, header1 = %02x, header2 = %02x\n",
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV53 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib normal datas v53 length false, len =",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib Special datas v53 length false, len =",
    "<DEBUG>\t<Kyv Lora>\tUnpackage Zib v53 empty info!",
    "<DEBUG>\t<Kyv Lora>\tUnpackage false data type v53! data_type=",
};

// V5301 puts packet fields at 65-67 in normal frames, with the sum at 68. Its special frames have
// one header at 65-67, then packet fields at 68-70, and the sum at 71.
const SV53Form kV5301 = {
    69, 72, false, 65, 65, 68, kNone, false,
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV5301 length false or header false! len = %d, header1 = %02x, header2 = "
    "%02x\n",
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV5301 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib normal datas v5301 length false, len =",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib Special datas v5301 length false, len =",
    "<DEBUG>\t<Kyv Lora>\tUnpackage Zib v5301 empty info!",
    "<DEBUG>\t<Kyv Lora>\tUnpackage false data type v5301! data_type=",
};

// V5302 special frames have packet fields at 65-67 and a header count at 68. Five 3-byte headers
// fill bytes 69-83 and the sum is at 84, which makes 85 bytes. DeriveFields also runs for this
// version.
const SV53Form kV5302 = {
    69, 85, false, 65, kNone, 65, 68, true,
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV5302 length false or header false! len = %d, header1 = %02x, header2 = "
    "%02x\n",
    "<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibInfoV5302 checksum  false!checksum_raw = %02x, checksum_c = %02x\n",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib normal datas v5302 length false, len =",
    "<ERROR>\t<Kyv Lora>\tUnpackage Zib Special datas v5302 length false, len =",
    "<DEBUG>\t<Kyv Lora>\tUnpackage Zib v5302 empty info!",
    "<DEBUG>\t<Kyv Lora>\tUnpackage false data type v5302! data_type=",
};

// Reads three consecutive bytes starting at `at`: channel, RSSI, then SNR.
void ReadPacket(const unsigned char* f, int at, CZibInfo& record)
{
    record.m_packetChannel = f[at];
    record.m_packetRssi = f[at + 1];
    record.m_packetSnr = f[at + 2];
}

// `g` points at the byte where beacon decoding stopped. The block is 10 bytes: a flag byte, then
// latitude degrees and 3 fraction bytes, then longitude degrees and 3 fraction bytes, then the
// interval.
void ReadGps(const unsigned char* g, CZibInfo& record)
{
    record.m_gpsState = static_cast<unsigned char>(Bits(g[0], 7, 6));
    record.m_latitudeSouth = static_cast<unsigned char>(Bits(g[0], 5, 5));
    record.m_longitudeWest = static_cast<unsigned char>(Bits(g[0], 4, 4));
    record.m_latitudeDegrees = g[1];
    record.m_longitudeDegrees = g[5];
    // The 24-bit fractions are kept as 00 f0 f1 f2 and their value.
    record.m_latitudeFractionBytes[0] = 0;
    std::memcpy(record.m_latitudeFractionBytes + 1, g + 2, 3);
    CDataConvertUtil::Bytes4ToUint32(&record.m_latitudeFraction, record.m_latitudeFractionBytes);
    record.m_longitudeFractionBytes[0] = 0;
    std::memcpy(record.m_longitudeFractionBytes + 1, g + 6, 3);
    CDataConvertUtil::Bytes4ToUint32(&record.m_longitudeFraction, record.m_longitudeFractionBytes);
    record.m_gpsDataInterval = g[9];
}

std::string GpsText(const CZibInfo& record)
{
    // Uses the same m_gpsFlag test as ReadTag, so the text shows only when the block was actually
    // read.
    if (record.m_gpsFlag != 1)
    {
        return "";
    }
    // The fraction is printed as a plain integer after the dot. For example, degrees 31 with
    // fraction 5 print as "31.5".
    return "\tGPSstate:" + std::to_string(record.m_gpsState) +
           (record.m_latitudeSouth ? "\tSouthern Latitude:" : "\tNorthern Latitude:") +
           std::to_string(record.m_latitudeDegrees) + "." + std::to_string(record.m_latitudeFraction) +
           (record.m_longitudeWest ? "\tWest Longitude:" : "\tEast Longitude:") +
           std::to_string(record.m_longitudeDegrees) + "." + std::to_string(record.m_longitudeFraction) +
           "\tGPS data inteval:" + std::to_string(record.m_gpsDataInterval);
}

// Status 0, 2, 4, 6 say motion and alarm; odd values say neither.
void DeriveFields(const unsigned char* f, CZibInfo& record)
{
    // For example, status 4 gives motion 2 and alarm 1. Status 0 or 2 is copied as the motion
    // value with alarm 0. Any other status leaves both fields as they already were in the record.
    switch (record.m_workStatus)
    {
    case 0:
    case 2:
        record.m_motionStatus = record.m_workStatus;
        record.m_alarmStatus = 0;
        break;
    case 4:
        record.m_motionStatus = 2;
        record.m_alarmStatus = 1;
        break;
    case 6:
        record.m_motionStatus = 2;
        record.m_alarmStatus = 2;
        break;
    default:
        break;
    }
    // Builds version bytes 0 and 2 from the m_hardwareFirmware value already in the record: its
    // top nibble and its low three bits. The other version bytes are not touched here.
    record.m_version[0] = static_cast<unsigned char>(Bits(record.m_hardwareFirmware, 7, 4));
    record.m_version[2] = static_cast<unsigned char>(Bits(record.m_hardwareFirmware, 2, 0));
    record.m_zibAlarmStatus = ClassicAlarmStatus(f, kTagPartAt);
}

// Tag part, beacons and (data types 0 and 1) the GPS block; returns the
// beacon count.
int ReadTag(const SV53Form& form, const CBeaconUuidTable& table, const unsigned char* f, int type, CZibInfo& record)
{
    // The tag part gives the beacon count. DecodeBeaconEntries returns the offset just past the
    // last beacon it decoded, and the GPS block is read from there.
    const int count = ReadClassicTagPart(f, kTagPartAt, record);
    const int end = DecodeBeaconEntries(f, kBeaconsAt, kBeaconsAt + kBeaconAreaSize, count, table,
                                        type == 1 ? kZibSpecialBeaconTexts : kZibNormalBeaconTexts,
                                        record.m_ibeaconInfos);
    // Net-test frames stop after the beacons. They get no GPS block and no DeriveFields; Parse
    // adds their own fields afterwards.
    if (type == 3)
    {
        return count;
    }
    if (record.m_gpsFlag == 1)
    {
        ReadGps(f + end, record);
    }
    else
    {
        // Without GPS the state is forced to 0, so it cannot stay as some other value.
        record.m_gpsState = 0;
    }
    if (form.derived)
    {
        DeriveFields(f, record);
    }
    return count;
}

// V5302 special frames: a signed count of 3-byte headers h0 h1 h2.
void ReadHeaderList(const SV53Form& form, const unsigned char* f, const CZibInfo& record, std::vector<CZibInfo>& acks)
{
    // The byte is read as signed. A byte of 0x80 or above gives a negative count, so no headers
    // are read. A count of 7 is reduced to 5.
    int count = static_cast<signed char>(f[form.headerCountAt]);
    if (count > kMaxSpecialHeaders)
    {
        // The frame holds five; more would lie past its end.
        std::printf("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special header count %d, five read\n", count);
        count = kMaxSpecialHeaders;
    }
    for (int i = 0; i < count; ++i)
    {
        // Header i starts at headerCountAt + 1 + 3i. For V5302 that is bytes 69, 72, 75, 78 and
        // 81.
        const unsigned char* h = f + form.headerCountAt + 1 + 3 * i;
        const CZibInfo ack = AckRecord(record, true, h[1], h[0], h[2], 0);
        acks.push_back(ack);
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special Header:" + std::to_string(i) + "  " +
                          CDataConvertUtil::BytesToHexString(ack.m_ackHeader, 4));
    }
}

// Same return convention as the other tag parsers. printType is forwarded to TagEnvelopeOk, and
// only V53 sets it.
int Parse(const SV53Form& form, const CBeaconUuidTable& table, const unsigned char* f, int length,
          std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending)
{
    if (!TagEnvelopeOk(f, length, 0x50, form.headerFalse, form.checksumFalse, pending, form.printType))
    {
        return -1;
    }
    if (length == kTagEmptyLength)
    {
        return kTagEmptyLength;
    }
    const int type = f[3];
    CZibInfo record;
    switch (type)
    {
    case 0:
    {
        if (length != form.normalLength)
        {
            CConsoleOut::Line(form.normalLengthFalse + std::to_string(length));
            return 0;
        }
        // ReadTag must run before ReadPacket and the text builders, because it fills the tag,
        // beacon and GPS fields they print.
        const int count = ReadTag(form, table, f, type, record);
        std::string extra;
        if (form.normalPacketAt != kNone)
        {
            ReadPacket(f, form.normalPacketAt, record);
            extra = PacketText(record);
        }
        record.m_timeStamp = GetCurrentTimeMillisecond();
        records.push_back(record);
        CConsoleOut::Line(
            "<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal:\tMac:" + CDataConvertUtil::BytesToHexString(record.m_mac, 6) +
            TagFieldsText(record, count, extra) + GpsText(record));
        return 0;
    }
    case 1:
    {
        if (length != form.specialLength)
        {
            CConsoleOut::Line(form.specialLengthFalse + std::to_string(length));
            return 0;
        }
        const int count = ReadTag(form, table, f, type, record);
        std::string extra;
        if (form.specialPacketAt != kNone)
        {
            ReadPacket(f, form.specialPacketAt, record);
            extra = PacketText(record);
        }
        const std::string mac = "\tMac:" + CDataConvertUtil::BytesToHexString(record.m_mac, 6);
        // With a header list (V5302), the record is kept whatever the headers say. Each header
        // adds one ack.
        if (form.headerCountAt != kNone)
        {
            ReadHeaderList(form, f, record, acks);
            record.m_timeStamp = GetCurrentTimeMillisecond();
            records.push_back(record);
            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special:" + mac + TagFieldsText(record, count, extra) +
                              GpsText(record));
            return 0;
        }
        // One header h0 h1 h2, stored h1 h0 h2 0; h0 = 1 keeps the report.
        record.m_timeStamp = GetCurrentTimeMillisecond();
        const unsigned char* h = f + form.specialAckAt;
        const CZibInfo ack = AckRecord(record, true, h[1], h[0], h[2], 0);
        acks.push_back(ack);
        if (h[0] == 1)
        {
            records.push_back(record);
            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib Special:" + mac + HeaderText(ack.m_ackHeader) +
                              TagFieldsText(record, count, extra) + GpsText(record));
        }
        else
        {
            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Zib sepcial:" + HeaderText(ack.m_ackHeader));
        }
        return 0;
    }
    case 2:
        CConsoleOut::Line(form.empty);
        return 0;
    case 3:
    {
        // This uses the fixed 93-byte length rather than a form field, and logs with the
        // normal-length text.
        if (length != kNetTestLength)
        {
            CConsoleOut::Line(form.normalLengthFalse + std::to_string(length));
            return 0;
        }
        const int count = ReadTag(form, table, f, type, record);
        // The net-test flag is the lowest bit of byte 7, inside the tag part. The tail is read
        // from byte 55.
        record.m_netTestFlag = static_cast<unsigned char>(Bits(f[kTagPartAt + 3], 0, 0));
        ReadNetTestTail(f, kNetTestTailAt, record);
        // ReadTag skipped DeriveFields for type 3, so V5302 computes only the alarm status here.
        if (form.derived)
        {
            record.m_zibAlarmStatus = ClassicAlarmStatus(f, kTagPartAt);
        }
        record.m_timeStamp = GetCurrentTimeMillisecond();
        records.push_back(record);
        CConsoleOut::Line(
            "<DEBUG>\t<Kyv Lora>\tUnpackage Zib Normal:\tMac:" + CDataConvertUtil::BytesToHexString(record.m_mac, 6) +
            TagFieldsText(record, count, "\tNetTestInfoFlag:" + std::to_string(record.m_netTestFlag)) +
            (record.m_netTestFlag == 1 ? NetTestText(record) : std::string()));
        return 0;
    }
    default:
        // Reached for data types 4 to 255.
        CConsoleOut::Line(form.falseType + std::to_string(type));
        return 0;
    }
}

const unsigned char* Frame(const char* reply)
{
    return reinterpret_cast<const unsigned char*>(reply);
}

} // namespace

// V53, V5301 and V5302 differ only in the form they pass to the shared Parse.
int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV53(CBeaconUuidTable table, const char* reply, int length,
                                                    std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                                    int& pending) const
{
    return Parse(kV53, table, Frame(reply), length, records, acks, pending);
}

int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV5301(CBeaconUuidTable table, const char* reply, int length,
                                                      std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                                      int& pending) const
{
    return Parse(kV5301, table, Frame(reply), length, records, acks, pending);
}

int CPacketProtocolKyvLora::HandleKyvLoraZibInfoV5302(CBeaconUuidTable table, const char* reply, int length,
                                                      std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                                      int& pending) const
{
    return Parse(kV5302, table, Frame(reply), length, records, acks, pending);
}
