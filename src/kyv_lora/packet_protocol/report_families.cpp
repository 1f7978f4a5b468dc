// Reports of the second family ('w'), the wearables ('x') and the gates
// (0x85), the same for every send-protocol version.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/packet_protocol/report_packing.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <string>

using namespace packet_report;

namespace {

// Zero bytes that close the wearable head after its part-size byte.
constexpr size_t kMW4HeadZeros = 4;
// m_deviceClass value of a gateway relay; MW4Name picks the relay texts for it.
constexpr unsigned char kRelayDevice = 1;
// Kind byte stored at header offset 3 of a trigger report, the place where beacon reports store
// the scan mode.
constexpr unsigned char kTriggerKind = 17;

// The maker's words: gateway relays as "KYV", wearables as "MW4".
const char* MW4Name(const CMW4Info& r, const char* relay, const char* wearable)
{
    return r.m_deviceClass == kRelayDevice ? relay : wearable;
}

// Writes the standard header, then at kHeaderSize the per-record part size and four zeros; callers
// start their record writer at kMW4HeadSize. Length and count are narrowed here to 16 and 8 bits.
void WriteMW4Head(const CPacketProtocolKyvLora& codec, SReportBuffer& out, unsigned char subtype, size_t length,
                  size_t count, size_t partSize)
{
    codec.GetHeader(kTypeMW4, subtype, Low16(length), Low8(count), out.data, out.capacity);
    CReportWriter w(out, kHeaderSize);
    w.Byte(static_cast<unsigned>(partSize));
    w.Zeros(kMW4HeadZeros);
}

// Must agree byte for byte with WriteGateRecord for the same mode. Modes 1 to 3 are fixed; mode 4
// adds the advertising data length; the last case adds both advertising and response lengths. Any
// mode other than 1 to 4 falls to the last case, and PackageVelkV2Beacons refuses modes outside 1
// to 5 before calling.
size_t GateRecordSize(int mode, const CIbeaconInfo& b)
{
    switch (mode)
    {
    case 1:
        return kGateMode1Size;
    case 2:
        return kGateMode2Size;
    case 3:
        return kGateMode3Size;
    case 4:
        return kGateMode4Head + GateDataLength(b.m_adverDataLength);
    default:
        return kGateMode5Head + GateDataLength(b.m_adverDataLength) + GateDataLength(b.m_responseDataLength);
    }
}

// Scan modes 2 and 3: RSSI, measured and transmit power, battery, interval,
// version, MAC.
void WriteGateMakerPart(CReportWriter& w, const CIbeaconInfo& b)
{
    w.Byte(static_cast<unsigned>(b.m_rssi));
    w.Byte(b.m_measuredPower);
    w.Byte(b.m_txPower);
    w.Byte(b.m_battery);
    w.U16(static_cast<uint32_t>(b.m_intervalMs));
    w.Put(b.m_firmwareVersion, sizeof(b.m_firmwareVersion));
    w.Put(b.m_mac, sizeof(b.m_mac));
}

void WriteGateRecord(CReportWriter& w, int mode, const CIbeaconInfo& b)
{
    // Both lengths come from GateDataLength. The same value goes into the length byte and is used
    // as the count of data bytes copied, so the record matches GateRecordSize and a reader can
    // step through it by its length bytes.
    const size_t adver = GateDataLength(b.m_adverDataLength);
    const size_t response = GateDataLength(b.m_responseDataLength);
    switch (mode)
    {
    case 1:
        w.Byte(static_cast<unsigned>(b.m_rssi));
        w.Put(b.m_mac, sizeof(b.m_mac));
        break;
    case 2:
    case 3:
        WriteGateMakerPart(w, b);
        if (mode == 3)
        {
            w.Put(b.m_uuid, sizeof(b.m_uuid));
            w.Put(b.m_major, sizeof(b.m_major));
            w.Put(b.m_minor, sizeof(b.m_minor));
        }
        break;
    case 4:
        w.Byte(static_cast<unsigned>(b.m_rssi));
        w.Byte(static_cast<unsigned>(adver));
        w.Put(b.m_mac, sizeof(b.m_mac));
        w.Put(b.m_adverData, adver);
        break;
    // Mode 5: both length bytes precede the MAC, then the advertising data, then the response
    // data.
    default:
        w.Byte(static_cast<unsigned>(b.m_rssi));
        w.Byte(static_cast<unsigned>(adver));
        w.Byte(static_cast<unsigned>(response));
        w.Put(b.m_mac, sizeof(b.m_mac));
        w.Put(b.m_adverData, adver);
        w.Put(b.m_responseData, response);
        break;
    }
}

} // namespace

// Fixed-size 'w' records of MAC and battery, each counted as kQelRecordSize. The header's length
// field covers header and records.
int CPacketProtocolKyvLora::PackageQel(const std::vector<CQelInfo>& records, SReportBuffer& out) const
{
    size_t body = 0;
    const size_t n = FittingPrefix(records, Room(out, kHeaderSize), [](const CQelInfo&) { return kQelRecordSize; }, body);
    if (!Plannable(out, kHeaderSize, n, records.size()))
    {
        return Refused(out, "PackageQel");
    }
    GetHeader(kTypeQel, kSubtypeRecords, Low16(kHeaderSize + body), Low8(n), out.data, out.capacity);
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        const CQelInfo& r = records[i];
        w.Put(r.m_mac, sizeof(r.m_mac));
        w.Byte(r.m_battery);
        CRecordLine("PackageQel").Hex("Mac", r.m_mac, sizeof(r.m_mac)).Field("Battery", r.m_battery).Print();
    }
    return Finish(out, w, n, "PackageQel");
}

int CPacketProtocolKyvLora::PackageQelBeacons(const std::vector<CQelInfo>& records, SReportBuffer& out) const
{
    CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tPackageQelBeacons, datas_size=" + std::to_string(records.size()));
    size_t body = 0;
    const size_t n =
        FittingPrefix(records, Room(out, kHeaderSize), [](const CQelInfo&) { return kQelBeaconRecordSize; }, body);
    if (!Plannable(out, kHeaderSize, n, records.size()))
    {
        return Refused(out, "PackageQelBeacons");
    }
    GetHeader(kTypeQel, kSubtypeBeacons, Low16(kHeaderSize + body), Low8(n), out.data, out.capacity);
    CReportWriter w(out, kHeaderSize);
    // Default-constructed, so a record without a beacon is written with CIbeaconInfo's default
    // values and still takes kQelBeaconRecordSize.
    const CIbeaconInfo none;
    for (size_t i = 0; i < n; ++i)
    {
        const CQelInfo& r = records[i];
        // The parser attaches exactly one beacon; a record without one
        // carries the beacon's empty values.
        const CIbeaconInfo& b = r.m_ibeaconInfos.empty() ? none : r.m_ibeaconInfos.front();
        w.Put(r.m_mac, sizeof(r.m_mac));
        w.Put(b.m_mac, sizeof(b.m_mac));
        w.Put(b.m_uuid, sizeof(b.m_uuid));
        w.Put(b.m_major, sizeof(b.m_major));
        w.Put(b.m_minor, sizeof(b.m_minor));
        w.Byte(b.m_measuredPower);
        w.Byte(static_cast<unsigned>(b.m_rssi));
        w.Byte(b.m_battery);
        w.Byte(b.m_temperature);
        CRecordLine("PackageQelBeacons")
            .Hex("Mac", r.m_mac, sizeof(r.m_mac))
            .Hex("BeaconMac", b.m_mac, sizeof(b.m_mac))
            .Hex("UUID", b.m_uuid, sizeof(b.m_uuid))
            .Hex("Major", b.m_major, sizeof(b.m_major))
            .Hex("Minor", b.m_minor, sizeof(b.m_minor))
            .Field("RSSI", b.m_rssi)
            .Print();
    }
    return Finish(out, w, n, "PackageQelBeacons");
}

// Wearable device records of fixed size kMW4RecordSize follow the wearable head. The length field
// counts head and records, and the head's part-size byte is the record size.
int CPacketProtocolKyvLora::PackageMW4(const std::vector<CMW4Info>& records, SReportBuffer& out) const
{
    size_t body = 0;
    const size_t n =
        FittingPrefix(records, Room(out, kMW4HeadSize), [](const CMW4Info&) { return kMW4RecordSize; }, body);
    if (!Plannable(out, kMW4HeadSize, n, records.size()))
    {
        return Refused(out, "PackageMW4");
    }
    WriteMW4Head(*this, out, kSubtypeRecords, kMW4HeadSize + body, n, kMW4RecordSize);
    CReportWriter w(out, kMW4HeadSize);
    for (size_t i = 0; i < n; ++i)
    {
        const CMW4Info& r = records[i];
        w.Put(r.m_mac, sizeof(r.m_mac));
        w.Byte(r.m_status);
        w.Put(r.m_dataCounterBytes, sizeof(r.m_dataCounterBytes));
        w.Byte(r.m_deviceClass);
        w.Byte(r.m_retry);
        w.U64(r.m_timeStamp);
        w.Put(r.m_version, sizeof(r.m_version));
        w.Byte(r.m_beaconNum);
        w.Byte(r.m_cellNumber);
        w.Byte(r.m_loraNumber);
        w.Byte(r.m_counterHighBits);
        w.Byte(r.m_packetChannel);
        w.Byte(r.m_packetRssi);
        w.Byte(r.m_packetSnr);
        CRecordLine(MW4Name(r, "PackageKYV", "PackageMW4"))
            .Hex("Mac", r.m_mac, sizeof(r.m_mac))
            .Field("Status", r.m_status)
            .Unsigned("DataCounter", r.m_dataCounter)
            .Field("Retry", r.m_retry)
            .Unsigned("TimeStamp", r.m_timeStamp)
            .Field("BeaconNum", r.m_beaconNum)
            .Print();
    }
    return Finish(out, w, n, "PackageMW4");
}

// Each device takes its device part plus kMW4BeaconSize per beacon. When not even the first device
// fits but its device part does, that device alone is packed with as many beacons as the room
// allows, so an oversized device still goes out, trimmed.
int CPacketProtocolKyvLora::PackageMW4Beacons(const std::vector<CMW4Info>& records, SReportBuffer& out) const
{
    const size_t room = Room(out, kMW4HeadSize);
    size_t body = 0;
    size_t n = FittingPrefix(
        records, room, [](const CMW4Info& r) { return kMW4DevicePartSize + kMW4BeaconSize * r.m_mw4BeaconInfos.size(); },
        body);
    // A device that fills more than a packet alone keeps the beacons that fit.
    size_t firstBeacons = records.empty() ? 0 : records.front().m_mw4BeaconInfos.size();
    if (n == 0 && !records.empty() && room >= kMW4DevicePartSize)
    {
        // The room after the device part divided by the beacon size, rounded down: 95 spare bytes
        // with 10-byte beacons keep 9.
        firstBeacons = (room - kMW4DevicePartSize) / kMW4BeaconSize;
        body = kMW4DevicePartSize + kMW4BeaconSize * firstBeacons;
        n = 1;
        CConsoleOut::Line(
            "<WARN>\t<Kyv Lora>\tPackageMW4Beacons: " + CDataConvertUtil::BytesToHexString(records.front().m_mac, 6) +
            " reported " + std::to_string(records.front().m_mw4BeaconInfos.size()) + " beacons, " +
            std::to_string(firstBeacons) + " fit the packet, the rest are dropped");
    }
    // When the room cannot hold even one device part, n stays 0 and the plan goes to Plannable as
    // it is.
    if (!Plannable(out, kMW4HeadSize, n, records.size()))
    {
        return Refused(out, "PackageMW4Beacons");
    }
    // Unlike PackageMW4, the length field here holds the records' bytes without the head, and the
    // part-size byte is the device part size.
    WriteMW4Head(*this, out, kSubtypeBeacons, body, n, kMW4DevicePartSize);
    CReportWriter w(out, kMW4HeadSize);
    for (size_t i = 0; i < n; ++i)
    {
        const CMW4Info& r = records[i];
        // Only record 0 can be trimmed; in the untrimmed case firstBeacons equals its full count,
        // and later records were admitted whole by FittingPrefix.
        const size_t beacons = i == 0 ? firstBeacons : r.m_mw4BeaconInfos.size();
        w.Put(r.m_mac, sizeof(r.m_mac));
        w.Byte(r.m_status);
        w.Put(r.m_version, sizeof(r.m_version));
        w.Byte(r.m_deviceClass);
        // The count byte matches the beacons actually written, so a reader expects none of the
        // dropped ones.
        w.Byte(Low8(beacons));
        w.Byte(static_cast<unsigned>(kMW4BeaconSize));
        w.U64(r.m_timeStamp);
        CRecordLine(std::string(MW4Name(r, "PackageKYVBeaconsInfo: ", "PackageMW4BeaconsInfo: ")))
            .Hex("Mac", r.m_mac, sizeof(r.m_mac))
            .Field("Status", r.m_status)
            .Field("BeaconNum", static_cast<long long>(beacons))
            .Unsigned("TimeStamp", r.m_timeStamp)
            .Print();
        // Only the kept beacons are written; entries past firstBeacons of a trimmed device are
        // left out of the packet.
        for (size_t k = 0; k < beacons; ++k)
        {
            const CMW4BeaconInfo& b = r.m_mw4BeaconInfos[k];
            w.Put(b.m_mac, sizeof(b.m_mac));
            w.Byte(b.m_battery);
            w.Byte(static_cast<unsigned>(b.m_rssi));
            w.Byte(b.m_eventType);
            w.Put(b.m_version, sizeof(b.m_version));
            w.Put(b.m_triggerNum, sizeof(b.m_triggerNum));
            w.Byte(b.m_antennaNum);
            CRecordLine(std::string(MW4Name(r, "PackageKYVBeacons", "PackageMW4Beacons")) + std::to_string(k + 1))
                .Hex("Mac", b.m_mac, sizeof(b.m_mac))
                .Field("RSSI", b.m_rssi)
                .Field("EventType", b.m_eventType)
                .Print();
        }
    }
    return Finish(out, w, n, "PackageMW4Beacons");
}

int CPacketProtocolKyvLora::PackageVelkV2Beacons(int scanMode, const std::vector<CIbeaconInfo>& records,
                                                 SReportBuffer& out) const
{
    // A mode outside 1 to 5 has no record form. Nothing is written, the length and packed count
    // are cleared, and -1 is returned.
    if (scanMode < 1 || scanMode > 5)
    {
        out.length = 0;
        out.packed = 0;
        CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tPackageVelkV2Beacons scan mode false! scanmode:" +
                          std::to_string(scanMode));
        return -1;
    }
    size_t body = 0;
    const size_t n = FittingPrefix(records, Room(out, kGateHeaderSize),
                                   [scanMode](const CIbeaconInfo& b) { return GateRecordSize(scanMode, b); }, body);
    if (!Plannable(out, kGateHeaderSize, n, records.size()))
    {
        return Refused(out, "PackageVelkV2Beacons");
    }
    GetHeaderVelkV2(kTypeGate, kSubtypeRecords, Low16(kGateHeaderSize + body), Low8(n), out.data, out.capacity);
    // The scan mode goes into byte 3, the byte GetHeaderVelkV2 left for it. It tells a reader
    // which record form, and so which size, follows.
    out.data[3] = static_cast<char>(scanMode);
    CReportWriter w(out, kGateHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        WriteGateRecord(w, scanMode, records[i]);
        CRecordLine("PackageVelkV2Beacons")
            .Field("ScanMode", scanMode)
            .Hex("Mac", records[i].m_mac, sizeof(records[i].m_mac))
            .Field("RSSI", records[i].m_rssi)
            .Print();
    }
    return Finish(out, w, n, "PackageVelkV2Beacons");
}

// Trigger records have the fixed size kTriggerRecordSize, and the header's byte 3 carries the
// trigger kind instead of a scan mode.
int CPacketProtocolKyvLora::PackageVelkV2Triggers(const std::vector<CTriggerLf>& records, SReportBuffer& out) const
{
    size_t body = 0;
    const size_t n =
        FittingPrefix(records, Room(out, kGateHeaderSize), [](const CTriggerLf&) { return kTriggerRecordSize; }, body);
    if (!Plannable(out, kGateHeaderSize, n, records.size()))
    {
        return Refused(out, "PackageVelkV2Triggers");
    }
    GetHeaderVelkV2(kTypeGate, kSubtypeRecords, Low16(kGateHeaderSize + body), Low8(n), out.data, out.capacity);
    out.data[3] = static_cast<char>(kTriggerKind);
    CReportWriter w(out, kGateHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        const CTriggerLf& t = records[i];
        w.Byte(static_cast<unsigned>(t.m_rssi));
        w.Byte(t.m_txPower);
        w.Byte(t.m_battery);
        w.Byte(t.m_eventType);
        w.Byte(static_cast<unsigned>(t.m_bleCounter));
        w.Byte(t.m_antennaNum);
        w.U16(static_cast<uint32_t>(t.m_broadcastInterval));
        w.Put(t.m_triggerNum, sizeof(t.m_triggerNum));
        w.Put(t.m_triggerCounterBytes, sizeof(t.m_triggerCounterBytes));
        w.Byte(t.m_hardware);
        w.Put(t.m_firmware, sizeof(t.m_firmware));
        w.Put(t.m_mac, sizeof(t.m_mac));
        CRecordLine("PackageVelkV2Triggers")
            .Hex("Mac", t.m_mac, sizeof(t.m_mac))
            .Field("RSSI", t.m_rssi)
            .Field("EventType", t.m_eventType)
            .Unsigned("TriggerCnt", t.m_triggerCounter)
            .Print();
    }
    return Finish(out, w, n, "PackageVelkV2Triggers");
}
