// Second-family reply 89 50 (one device, one beacon) and wearable reply
// 91 01 (a record with beacons in coding 1, or a list of acknowledgements).
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "util/byte_reader.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <cstring>

using namespace packet_reply;

namespace {

// A 4-byte 89 50 reply whose sum holds carries no device, and the handler also returns this value
// for it.
constexpr int kQelEmptyLength = 4;
// Only a reply of exactly this length is decoded: bytes 0-38 hold the fields ReadQel reads and
// byte 39 is the sum.
constexpr int kQelLength = 40;
// Returned when the pending byte f[2] of a full-length, valid reply is zero; nothing is decoded
// then.
constexpr int kQelNothingWaiting = 5;

// Shortest 91 01 reply HeaderOk accepts; WearableAcks also subtracts it when it counts entries.
constexpr int kWearableMinLength = 5;
// 21 fixed bytes, channel, RSSI, SNR and the sum.
constexpr int kWearableRecordMinLength = 25;
// The beacon list starts right after the 21 fixed bytes f[0]..f[20] read by WearableRecord.
constexpr int kWearableBeaconsAt = 21;
// Channel, RSSI, SNR and the sum close a record.
constexpr int kWearableTail = 4;
// Acknowledgements start at byte 4, seven bytes each: four bytes of device number, then three
// header bytes.
constexpr int kWearableAckAt = 4;
constexpr int kWearableAckSize = 7;
// Return value of a type-2 (empty) wearable reply.
constexpr int kWearableEmpty = 5;

// Reads a 40-byte reply whose length and sum the caller has checked: a 24-bit device number from
// f[5..7], one beacon from f[8..37] and the device battery from the top two bits of f[38]. Exactly
// one beacon is appended, so m_ibeaconInfos is not empty afterwards.
void ReadQel(const unsigned char* f, CQelInfo& record)
{
    // Example: f[5]=0x01, f[6]=0x02, f[7]=0x03 give 0x010203.
    uint32_t number = static_cast<uint32_t>(f[5]) << 16 | static_cast<uint32_t>(f[6]) << 8 | f[7];
    SetMac(number, record.m_macValue, record.m_mac);
    record.m_number = AsSigned(f[4]);
    record.m_battery = static_cast<unsigned char>(Bits(f[38], 7, 6));
    CIbeaconInfo beacon;
    std::memcpy(beacon.m_mac, f + 8, 6);
    CDataConvertUtil::Bytes6ToUint64(&beacon.m_macValue, beacon.m_mac);
    std::memcpy(beacon.m_uuid, f + 14, 16);
    std::memcpy(beacon.m_major, f + 30, 2);
    std::memcpy(beacon.m_minor, f + 32, 2);
    beacon.m_measuredPower = f[34];
    beacon.m_rssi = AsSigned(f[35]);
    beacon.m_battery = f[36];
    beacon.m_temperature = f[37];
    beacon.m_timeStamp = GetCurrentTimeMillisecond();
    record.m_ibeaconInfos.push_back(beacon);
    record.m_timeStamp = GetCurrentTimeMillisecond();
}

// front() relies on the beacon ReadQel appended; PrintQel is called only right after ReadQel.
void PrintQel(const CQelInfo& r)
{
    const CIbeaconInfo& b = r.m_ibeaconInfos.front();
    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Qel Normal:\tMac:" + CDataConvertUtil::BytesToHexString(r.m_mac, 6) +
                      "\tNumber:" + std::to_string(r.m_number) + "\tQEL Battery:" + std::to_string(r.m_battery) +
                      "\tBeacon:Mac:" + CDataConvertUtil::BytesToHexString(b.m_mac, 6) +
                      ",UUID:" + CDataConvertUtil::BytesToHexString(b.m_uuid, 16) +
                      ",Major:" + CDataConvertUtil::BytesToHexString(b.m_major, 2) +
                      ",Minor:" + CDataConvertUtil::BytesToHexString(b.m_minor, 2) + ",MeasurePower:" +
                      std::to_string(AsSigned(b.m_measuredPower)) + ",Rssi:" + std::to_string(b.m_rssi) +
                      ",Battery:" + std::to_string(b.m_battery) + ",Temperature:" + std::to_string(b.m_temperature));
}

// One coding-1 beacon at the reader: header, n bytes of MAC difference added
// to `running`, A and B, and with the event bit three event bytes. false when
// the beacon would cross the reader's end (nothing read).
bool ReadWearableBeacon(CByteReader& reader, uint64_t& running, CMW4BeaconInfo& beacon)
{
    // Peeking the header first lets the size of the whole beacon be worked out before any byte is
    // consumed.
    const uint8_t* head = reader.Peek(1);
    if (head == nullptr)
    {
        return false;
    }
    const unsigned char h = head[0];
    const bool versionPresent = Bits(h, 6, 6) != 0;
    const bool eventPresent = Bits(h, 5, 5) != 0;
    const size_t macBytes = Bits(h, 2, 0);
    // Example: header 0x62 has the version bit 6 and event bit 5 set and bits 2-0 equal to 2, so
    // size is 1 + 2 + 2 + 3 = 8 bytes.
    const size_t size = 1 + macBytes + 2 + (eventPresent ? 3 : 0);
    const uint8_t* b = reader.Peek(size);
    if (b == nullptr)
    {
        return false;
    }
    // Skipped only after the full Peek succeeds, so a beacon that does not fit leaves the reader
    // where it was.
    reader.Skip(size);
    uint64_t difference = 0;
    CDataConvertUtil::BytesToUint64(&difference, b + 1, static_cast<int>(macBytes));
    // Each MAC is a difference from the previous beacon's MAC in the same record; the first is
    // added to 0, so it carries the whole MAC.
    running += difference;
    beacon.m_macValue = running;
    CDataConvertUtil::Uint64ToBytes6(running, beacon.m_mac);
    beacon.m_battery = static_cast<unsigned char>(Bits(h, 4, 3));
    // a and rssi are the two bytes that follow the MAC difference.
    const unsigned char a = b[1 + macBytes];
    const unsigned char rssi = b[2 + macBytes];
    if (versionPresent)
    {
        beacon.m_version[0] = static_cast<unsigned char>(0x70 + Bits(a, 7, 5));
        beacon.m_version[1] = static_cast<unsigned char>(1 + Bits(a, 4, 2));
        // Example: a=0x2B and rssi=0x95 give version bytes 0x70 + 1 = 0x71, 1 + 2 = 3 and (3 << 1)
        // | 1 = 7.
        beacon.m_version[2] = static_cast<unsigned char>(Bits(a, 1, 0) << 1 | Bits(rssi, 7, 7));
    }
    else
    {
        // 0xFF in every version byte marks an absent version.
        std::memset(beacon.m_version, 0xFF, sizeof(beacon.m_version));
    }
    // The top bit of the RSSI byte is forced to 1 whether or not it served as a version bit; e.g.
    // 0x35 becomes 0xB5.
    beacon.m_rssi = AsSigned(static_cast<unsigned char>(rssi | 0x80));
    if (eventPresent)
    {
        const uint8_t* e = b + 3 + macBytes;
        // The header's antenna bit is kept only when event bytes are present; otherwise it is set
        // to 0xFF with the event fields.
        beacon.m_antennaNum = static_cast<unsigned char>(Bits(h, 7, 7));
        beacon.m_eventType = e[0];
        beacon.m_triggerNum[0] = e[1];
        beacon.m_triggerNum[1] = e[2];
    }
    else
    {
        beacon.m_eventType = 0xFF;
        beacon.m_triggerNum[0] = 0xFF;
        beacon.m_triggerNum[1] = 0xFF;
        beacon.m_antennaNum = 0xFF;
    }
    beacon.m_timeStamp = GetCurrentTimeMillisecond();
    return true;
}

// The caller guarantees length >= 25, so the reader spans f[21] up to, but not into, the four tail
// bytes; e.g. length 40 gives 15 beacon bytes.
void ReadWearableBeacons(const unsigned char* f, int length, CMW4Info& record)
{
    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage Beacons : ");
    CByteReader reader(f + kWearableBeaconsAt, static_cast<size_t>(length - kWearableTail - kWearableBeaconsAt));
    // The running MAC restarts at 0 for each record.
    uint64_t running = 0;
    int count = 0;
    while (reader.Remaining() > 0)
    {
        CMW4BeaconInfo beacon;
        if (!ReadWearableBeacon(reader, running, beacon))
        {
            // The next beacon would run into the packet fields: the list ends.
            std::printf("<ERROR>\t<Kyv Lora>\tUnpackage Beacons : beacon %d crosses the tail, not read\n", count + 1);
            // Beacons already pushed stay in the record.
            break;
        }
        record.m_mw4BeaconInfos.push_back(beacon);
        ++count;
        CConsoleOut::Line(
            "Beacon " + std::to_string(count) + " : Mac: " + CDataConvertUtil::BytesToHexString(beacon.m_mac, 6) +
            ", Battery: " + std::to_string(beacon.m_battery) +
            ", Version: " + CDataConvertUtil::BytesToHexString(beacon.m_version, 3) +
            ", Rssi: " + std::to_string(beacon.m_rssi) + ", EventType: " + std::to_string(beacon.m_eventType) +
            ", TriggerNum: " + CDataConvertUtil::BytesToHexString(beacon.m_triggerNum, 2) +
            ", AntennaNum: " + std::to_string(beacon.m_antennaNum));
        // The count is tested after each beacon: one is read whatever BeaconNum says.
        if (count >= record.m_beaconNum)
        {
            break;
        }
    }
}

// Decodes a type-0 reply of at least 25 bytes into one CMW4Info and appends it whatever the coding
// byte says; only coding 1 fills the beacon list, and m_beaconNum must be set before
// ReadWearableBeacons runs because it bounds the loop.
void WearableRecord(const unsigned char* f, int length, std::vector<CMW4Info>& records)
{
    CMW4Info record;
    record.m_cellNumber = f[5];
    record.m_loraNumber = f[6];
    std::memcpy(record.m_version, f + 7, 3);
    uint32_t number = 0;
    CDataConvertUtil::Bytes4ToUint32(&number, f + 10);
    // The device number is the four bytes f[10..13].
    SetMac(number, record.m_macValue, record.m_mac);
    const unsigned char coding = f[14];
    record.m_status = static_cast<unsigned char>(Bits(f[15], 5, 3));
    record.m_retry = static_cast<unsigned char>(Bits(f[15], 2, 0));
    record.m_beaconNum = static_cast<unsigned char>(Bits(f[16], 7, 1));
    record.m_deviceClass = static_cast<unsigned char>(Bits(f[16], 0, 0));
    record.m_counterHighBits = static_cast<unsigned char>(Bits(f[17], 7, 6));
    record.m_uploadCounter = static_cast<int32_t>(Bits(f[17], 5, 4));
    const unsigned frameCounter = Bits(f[17], 3, 0);
    record.m_dataCounterBytes[0] = 0;
    // The 3-byte data counter f[18..20] gets a zero first byte so it can be converted as four
    // bytes.
    std::memcpy(record.m_dataCounterBytes + 1, f + 18, 3);
    CDataConvertUtil::Bytes4ToUint32(&record.m_dataCounter, record.m_dataCounterBytes);
    // Channel, RSSI and SNR are the three bytes just before the trailing sum.
    record.m_packetChannel = f[length - 4];
    record.m_packetRssi = f[length - 3];
    record.m_packetSnr = f[length - 2];

    // Device class 1 logs as KYV and leaves version and packet fields out of the line; the record
    // holds them either way.
    const bool relay = record.m_deviceClass == 1;
    std::string line = relay ? "<DEBUG>\t<Kyv Lora>\tUnpackage KYV Normal:" : "<DEBUG>\t<Kyv Lora>\tUnpackage MW4 Normal:";
    line += "  Mac:" + CDataConvertUtil::BytesToHexString(record.m_mac, 6);
    if (!relay)
    {
        line += ", MW4Version:" + CDataConvertUtil::BytesToHexString(record.m_version, 3);
    }
    line += ", Status:" + std::to_string(record.m_status) + ", CellNum:" + std::to_string(record.m_cellNumber) +
            ", LoraNum:" + std::to_string(record.m_loraNumber) + ", Retry:" + std::to_string(record.m_retry) +
            ", BeaconNum:" + std::to_string(record.m_beaconNum) + ", UploadCounter:" + std::to_string(record.m_uploadCounter) +
            ", FrameCounter:" + std::to_string(frameCounter) + ", DataCounter:" + std::to_string(record.m_dataCounter);
    if (!relay)
    {
        line += ", PacketChannel:" + std::to_string(record.m_packetChannel) +
                ", PacketRSSI:" + std::to_string(record.m_packetRssi) + ", PacketSNR:" + std::to_string(record.m_packetSnr);
    }
    if (record.m_beaconNum == 0)
    {
        line += "\tBeacons Empty!";
    }
    CConsoleOut::Line(line);

    // Codings other than 1 only log; the record is still appended, with no beacons.
    if (coding == 1)
    {
        ReadWearableBeacons(f, length, record);
    }
    else if (coding == 0)
    {
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tIn data type 0(normal data),but no algorithm!!!");
    }
    else
    {
        CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tIn data type 0(normal data),Unknow algorithm : " + std::to_string(coding));
    }
    record.m_timeStamp = GetCurrentTimeMillisecond();
    records.push_back(record);
}

void WearableAcks(const unsigned char* f, int length, std::vector<CMW4Info>& acks)
{
    // Example: length 19 gives (19 - 5) / 7 = 2 acknowledgements, at bytes 4-10 and 11-17, ahead
    // of the sum at 18; a partial last entry is ignored.
    const int count = (length - kWearableMinLength) / kWearableAckSize;
    for (int i = 0; i < count; ++i)
    {
        const unsigned char* r = f + kWearableAckAt + kWearableAckSize * i;
        CMW4Info ack;
        uint32_t number = 0;
        CDataConvertUtil::Bytes4ToUint32(&number, r);
        SetMac(number, ack.m_macValue, ack.m_mac);
        // The header takes entry bytes 4, 6 and 5 in that order plus a zero, and SetAckHeader adds
        // their sum as a fifth byte.
        SetAckHeader(ack.m_ackHeader, r[4], r[6], r[5], 0);
        acks.push_back(ack);
        CConsoleOut::Line(
            "<DEBUG>\t<Kyv Lora>\tUnpackage MW4/Kyv Mac: " + CDataConvertUtil::BytesToHexString(ack.m_mac, 6) +
            "Header: " + CDataConvertUtil::BytesToHexString(ack.m_ackHeader, 4));
    }
}

} // namespace

// Returns -1 on a bad header, bad sum or wrong length, 4 for a valid empty reply, 5 when nothing
// is pending and 0 after filling record; record changes only when 0 is returned.
int CPacketProtocolKyvLora::HandleKyvLoraQelInfo(const char* reply, int length, CQelInfo& record, int& pending) const
{
    const unsigned char* f = reinterpret_cast<const unsigned char*>(reply);
    if (!HeaderOk(f, length, kQelEmptyLength, 0x89, 0x50))
    {
        PrintHeaderFalse("<ERROR>\t<Kyv Lora>\tHandleKyvLoraQelInfo length false or header false! len = %d, header1 = "
                         "%02x, header2 = %02x\n",
                         f, length);
        return -1;
    }
    unsigned char computed = 0;
    const bool sumOk = SumOk(f, length, computed);
    // An empty reply counts only when its sum also holds; a 4-byte reply with a bad sum falls to
    // the error below.
    if (sumOk && length == kQelEmptyLength)
    {
        return kQelEmptyLength;
    }
    if (!sumOk || length != kQelLength)
    {
        std::printf("<ERROR>\t<Kyv Lora>\tHandleKyvLoraQelInfo checksum  false or length false!checksum_raw = %02x, "
                    "checksum_c = %02x, len=%d\n",
                    AsSigned(f[length - 1]), AsSigned(computed), length);
        return -1;
    }
    // pending is written only once the reply is known to be full-length and valid.
    pending = AsSigned(f[2]);
    if (pending == 0)
    {
        return kQelNothingWaiting;
    }
    // Decoding into a fresh object and assigning it replaces any beacons left in record by an
    // earlier call instead of appending to them.
    CQelInfo parsed;
    ReadQel(f, parsed);
    record = parsed;
    PrintQel(record);
    return 0;
}

// Returns -1 on a bad header, a bad sum or a type-0 reply under 25 bytes, 5 for type 2 and 0
// otherwise; type 0 appends one record, type 1 appends zero or more acks and other types only log.
int CPacketProtocolKyvLora::HandleKyvLoraMW4InfoV01(const char* reply, int length, std::vector<CMW4Info>& records,
                                                    std::vector<CMW4Info>& acks, int& pending) const
{
    const unsigned char* f = reinterpret_cast<const unsigned char*>(reply);
    if (!HeaderOk(f, length, kWearableMinLength, 0x91, 0x01))
    {
        PrintHeaderFalse("<ERROR>\t<Kyv Lora>\tHandleKyvLoraMW4InfoV01 length false or header false! len = %d, header1 "
                         "= %02x, header2 = %02x\n",
                         f, length);
        return -1;
    }
    // pending comes from the top three bits of f[3] and is written before the sum test, so it is
    // set even when -1 is returned.
    pending = static_cast<int>(Bits(f[3], 7, 5));
    unsigned char computed = 0;
    if (!SumOk(f, length, computed))
    {
        std::printf("<ERROR>\t<Kyv Lora>\tHandleKyvLoraMW4InfoV01 checksum false! checksum_data = %02x, checksum_check = "
                    "%02x\n",
                    f[length - 1], computed);
        return -1;
    }
    // The low three bits of f[3] select how the body is read.
    const unsigned type = Bits(f[3], 2, 0);
    switch (type)
    {
    case 0:
        if (length < kWearableRecordMinLength)
        {
            // Its fixed fields and packet fields would lie past the reply.
            std::printf("<ERROR>\t<Kyv Lora>\tHandleKyvLoraMW4InfoV01 normal data length false! len = %d\n", length);
            return -1;
        }
        WearableRecord(f, length, records);
        return 0;
    case 1:
        WearableAcks(f, length, acks);
        return 0;
    case 2:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage MW4/Kyv empty info!");
        return kWearableEmpty;
    default:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage false data type OrvaKimble V01! data_type=" +
                          std::to_string(type));
        return 0;
    }
}
