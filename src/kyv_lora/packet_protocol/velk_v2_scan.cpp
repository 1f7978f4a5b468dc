// Gate scan-data reply 88 60: low-frequency trigger records and iBeacon
// records whose layout follows the module's scan mode 1 to 5; the maker's own
// beacons are recognised by their scan response.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace packet_reply;

namespace {

// Seven head bytes (type, code, scan mode, sequence, pending, trigger count, beacon count) plus
// the trailing checksum byte.
constexpr int kMinLength = 8;
constexpr int kRecordsAt = 7;
constexpr int kTriggerSize = 22;
constexpr int kBeaconHeadSize = 7;
constexpr int kSlot = CPacketProtocolKyvLora::kGateDataSlot;
constexpr unsigned char kMakerMark0 = 0x86;
constexpr unsigned char kMakerMark1 = 0x43;
constexpr int kMakerDataBytes = 26;
constexpr int kMakerKeyByte = 30;

// iBeacon record size by scan mode; an unknown mode skips MAC and RSSI.
int BeaconRecordSize(int mode)
{
    // Index 0 only pads the table. Mode 1 is MAC and RSSI (7 bytes). Modes 2 and 4 add a length
    // byte and a 31-byte slot: 7 + 1 + 31 = 39. Modes 3 and 5 add a second slot: 39 + 1 + 31 = 71.
    static const int kSizes[6] = {kBeaconHeadSize, 7, 39, 71, 39, 71};
    return mode >= 1 && mode <= 5 ? kSizes[mode] : kBeaconHeadSize;
}

// A length byte of a 31-byte data slot, clamped to the slot.
unsigned char SlotLength(unsigned char length)
{
    // For example, a length byte of 40 gives 31 and 12 stays 12, so no copy from a slot runs past
    // it.
    return static_cast<unsigned char>(std::min<int>(length, kSlot));
}

CTriggerLf ReadTrigger(const unsigned char* t)
{
    CTriggerLf trigger;
    std::memcpy(trigger.m_mac, t, 6);
    CDataConvertUtil::Bytes6ToUint64(&trigger.m_macValue, trigger.m_mac);
    trigger.m_rssi = AsSigned(t[6]);
    trigger.m_hardware = t[7];
    std::memcpy(trigger.m_firmware, t + 8, 2);
    trigger.m_eventType = t[10];
    trigger.m_battery = t[11];
    std::memcpy(trigger.m_triggerNum, t + 12, 2);
    trigger.m_antennaNum = t[14];
    // The interval byte is stored multiplied by 10, so 5 gives 50.
    trigger.m_broadcastInterval = t[15] * 10;
    std::memcpy(trigger.m_triggerCounterBytes, t + 16, 4);
    CDataConvertUtil::Bytes4ToUint32(&trigger.m_triggerCounter, t + 16);
    trigger.m_bleCounter = t[20];
    trigger.m_txPower = t[21];
    // The time is taken on receipt here, not read from the reply.
    trigger.m_timeStamp = GetCurrentTimeMillisecond();
    return trigger;
}

void PrintTrigger(const CTriggerLf& t)
{
    CConsoleOut::Line(
        "<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class2:\tMac:" + CDataConvertUtil::BytesToHexString(t.m_mac, 6) +
        ",Rssi:" + std::to_string(t.m_rssi) + ",Hardware:" + std::to_string(t.m_hardware) +
        ",Firmware:" + CDataConvertUtil::BytesToHexString(t.m_firmware, 2) +
        ",EventType:" + std::to_string(t.m_eventType) + ",Battery:" + std::to_string(t.m_battery) + ",TriggerNum:" +
        CDataConvertUtil::BytesToHexString(t.m_triggerNum, 2) + ",AntennaNum:" + std::to_string(t.m_antennaNum) +
        ",BroadcastInterval:" + std::to_string(t.m_broadcastInterval) +
        ",TriggerCnt:" + std::to_string(t.m_triggerCounter) + ",BleCnt:" + std::to_string(t.m_bleCounter) +
        ",Txpower:" + std::to_string(AsSigned(t.m_txPower)));
}

std::string MakerText(int result, const CIbeaconInfo& b)
{
    // A result of 0 means BeaconResponseProcess recognised the beacon and filled these fields.
    if (result == 0)
    {
        return ",Battery:" + std::to_string(b.m_battery) + ",Txpower:" + std::to_string(AsSigned(b.m_txPower)) +
               ",ResponsedataLength:" + std::to_string(b.m_responseDataLength) +
               ",MeasuredPower:" + std::to_string(AsSigned(b.m_measuredPower)) +
               ",IntervalMillisecond:" + std::to_string(b.m_intervalMs);
    }
    return b.m_responseDataLength == 0 ? ",This iBeacon no response data or not zelmor iBeacon!!!"
                                       : ",Is not zelmor iBeacon!!!";
}

std::string MacRssi(const CIbeaconInfo& b)
{
    return "\tMac:" + CDataConvertUtil::BytesToHexString(b.m_mac, 6) + ",Rssi:" + std::to_string(b.m_rssi);
}

// One iBeacon record of a known scan mode at r; false for an unknown mode.
bool ReadBeacon(int mode, const unsigned char* r, CIbeaconInfo& b)
{
    std::memcpy(b.m_mac, r, 6);
    CDataConvertUtil::Bytes6ToUint64(&b.m_macValue, b.m_mac);
    b.m_rssi = AsSigned(r[6]);
    // The scan response slot data starts at 8, after the length byte at 7; the advertisement data
    // starts at 40, after its length byte at 39.
    const unsigned char* response = r + 8;
    const unsigned char* adver = r + 40;
    switch (mode)
    {
    case 1:
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class1 mode1:" + MacRssi(b));
        break;
    case 2:
    case 3:
    {
        // Modes 2 and 3 pass the clamped response length to the maker check, which reads nothing
        // when it is 0.
        b.m_responseDataLength = SlotLength(r[7]);
        const int maker = CPacketProtocolKyvLora::BeaconResponseProcess(response, b.m_responseDataLength, b);
        if (mode == 2)
        {
            CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class1 mode2:" + MacRssi(b) + MakerText(maker, b));
            break;
        }
        // The iBeacon advertisement: UUID at 9, major 25, minor 27, power 29;
        // its power wins over the scan response's.
        b.m_adverDataLength = SlotLength(r[39]);
        std::memcpy(b.m_uuid, adver + 9, 16);
        std::memcpy(b.m_major, adver + 25, 2);
        std::memcpy(b.m_minor, adver + 27, 2);
        b.m_measuredPower = adver[29];
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class1 mode3:\tAdverdataLength:" +
                          std::to_string(b.m_adverDataLength) + ",Mac:" + CDataConvertUtil::BytesToHexString(b.m_mac, 6) +
                          ",Rssi:" + std::to_string(b.m_rssi) +
                          ",UUID:" + CDataConvertUtil::BytesToHexString(b.m_uuid, 16) +
                          ",Major:" + CDataConvertUtil::BytesToHexString(b.m_major, 2) +
                          ",Minor:" + CDataConvertUtil::BytesToHexString(b.m_minor, 2) + MakerText(maker, b));
        break;
    }
    case 4:
        // In mode 4, the record's only slot holds advertisement data, so it is read from the
        // response offset with the length at 7.
        b.m_adverDataLength = SlotLength(r[7]);
        std::memcpy(b.m_adverData, response, b.m_adverDataLength);
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class1 mode4:" + MacRssi(b) +
                          ",AdverdataLength:" + std::to_string(b.m_adverDataLength) +
                          ",Adverdata:" + CDataConvertUtil::BytesToHexString(b.m_adverData, b.m_adverDataLength));
        break;
    case 5:
        b.m_responseDataLength = SlotLength(r[7]);
        std::memcpy(b.m_responseData, response, b.m_responseDataLength);
        b.m_adverDataLength = SlotLength(r[39]);
        std::memcpy(b.m_adverData, adver, b.m_adverDataLength);
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tUnpackage VelkV2 class1 mode5:" + MacRssi(b) +
                          ",ResponsedataLength:" + std::to_string(b.m_responseDataLength) +
                          ",Responsedata:" + CDataConvertUtil::BytesToHexString(b.m_responseData, b.m_responseDataLength) +
                          ",AdverdataLength:" + std::to_string(b.m_adverDataLength) +
                          ",Adverdata:" + CDataConvertUtil::BytesToHexString(b.m_adverData, b.m_adverDataLength));
        break;
    default:
        // The caller still advances by BeaconRecordSize, which gives 7 bytes for an unknown mode,
        // so the following records stay aligned.
        std::printf("<ERROR>\t<Kyv Lora> VelkV2 datas scan mode false! scanmode:%d\n", mode);
        return false;
    }
    b.m_timeStamp = GetCurrentTimeMillisecond();
    return true;
}

} // namespace

// The reply is checked for its header, checksum and exact length before any output is touched.
// Triggers and beacons are then appended to the caller's vectors without clearing them. sequence,
// pending and scanMode are updated only for a reply that passes all three checks.
int CPacketProtocolKyvLora::HandleVelkV2ScanDatas(const char*, CBeaconUuidTable, const char* reply, int length,
                                                  unsigned char& sequence, std::vector<CIbeaconInfo>& beacons,
                                                  std::vector<CTriggerLf>& triggers, int& pending, int& scanMode) const
{
    const unsigned char* f = reinterpret_cast<const unsigned char*>(reply);
    if (!HeaderOk(f, length, kMinLength, 0x88, 0x60))
    {
        PrintHeaderFalse("<ERROR>\t<Kyv Lora>\tHandleVelkV2ScanDatas length false or header false! len = %d, header1 = "
                         "%02x, header2 = %02x\n",
                         f, length);
        return -1;
    }
    unsigned char computed = 0;
    if (!SumOk(f, length, computed))
    {
        std::printf("<ERROR>\t<Kyv Lora>\tHandleVelkV2ScanDatas checksum  false or length false!checksum_raw = %02x, "
                    "checksum_c = %02x, len=%d\n",
                    AsSigned(f[length - 1]), AsSigned(computed), length);
        return -1;
    }
    const int mode = AsSigned(f[2]);
    // The counts are read signed and a negative one is treated as 0, so the length check that
    // follows sees only non-negative terms.
    const int triggerCount = std::max(AsSigned(f[5]), 0);
    const int beaconCount = std::max(AsSigned(f[6]), 0);
    // For example, mode 2 with 1 trigger and 2 beacons expects 8 + 22 + 2·39 = 108 bytes.
    const int expected = kMinLength + kTriggerSize * triggerCount + BeaconRecordSize(mode) * beaconCount;
    if (length != expected)
    {
        // The counts must fill the reply exactly: no record is read past it.
        std::printf("<ERROR>\t<Kyv Lora>\tHandleVelkV2ScanDatas counts false! len = %d, triggers = %d, beacons = %d, "
                    "scanmode = %d\n",
                    length, triggerCount, beaconCount, mode);
        return -1;
    }
    scanMode = mode;
    // On a mismatch the local counter jumps to the module's value without incrementing, and the
    // reply is still read.
    if (sequence == f[3])
    {
        ++sequence;
    }
    else
    {
        std::printf("<ERROR>\t<Kyv Lora>\t Frame counter false! AP counter: %u, 2640 counter: %u\n", sequence, f[3]);
        sequence = f[3];
    }
    // The pending value is read as signed from the fifth byte.
    pending = AsSigned(f[4]);
    const unsigned char* at = f + kRecordsAt;
    for (int i = 0; i < triggerCount; ++i, at += kTriggerSize)
    {
        const CTriggerLf trigger = ReadTrigger(at);
        triggers.push_back(trigger);
        PrintTrigger(trigger);
    }
    // Beacon records follow all trigger records, each sized by the same scan mode.
    for (int i = 0; i < beaconCount; ++i, at += BeaconRecordSize(mode))
    {
        CIbeaconInfo beacon;
        if (ReadBeacon(mode, at, beacon))
        {
            beacons.push_back(beacon);
        }
    }
    return 0;
}

int CPacketProtocolKyvLora::BeaconResponseProcess(const unsigned char* response, int length, CIbeaconInfo& record)
{
    // Any nonzero length leads to reads of bytes up to index 30 (the key byte), which the 31-byte
    // slot holds.
    if (length == 0 || response[2] != kMakerMark0 || response[3] != kMakerMark1)
    {
        return -1;
    }
    record.m_ownBeacon = 1;
    unsigned char d[kMakerDataBytes];
    for (int i = 0; i < kMakerDataBytes; ++i)
    {
        // Each of the 26 data bytes from index 4 is XOR-ed with the byte at index 30 before its
        // fields are read.
        d[i] = static_cast<unsigned char>(response[4 + i] ^ response[kMakerKeyByte]);
    }
    std::memcpy(record.m_firmwareVersion, d, 3);
    record.m_battery = d[3];
    record.m_measuredPower = d[20];
    record.m_txPower = d[21];
    const int code = d[22];
    // For example, on a firmware this accepts, code 120 gives 50·120 − 4000 = 2000 ms. Code 80, or
    // any code on other firmware, gives 10·code, so 80 gives 800 ms.
    record.m_intervalMs = IsIntervalFiveSecondProtocol(record.m_firmwareVersion) && code > 100 ? 50 * code - 4000 : 10 * code;
    return 0;
}

bool CPacketProtocolKyvLora::IsIntervalFiveSecondProtocol(const unsigned char* version)
{
    const unsigned char v0 = version[0];
    // Major versions 3 and 5 qualify only when the second byte is 3; versions 7, 8, 9 and 18
    // qualify whatever their second byte.
    return ((v0 == 3 || v0 == 5) && version[1] == 3) || v0 == 7 || v0 == 8 || v0 == 9 || v0 == 18;
}
