// Protocol-3.1 tag reports (send-protocol versions 19 and 20) and the two
// selectors that choose them, or the framed report from version 21.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/packet_protocol/report_packing.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace packet_report;

namespace {

constexpr unsigned char kVersionV31 = 19;
constexpr unsigned char kVersionAll = 20;
constexpr unsigned char kVersionThrough = 21;
// The on/off flag that asks for the net-test reports.
constexpr unsigned char kNetTestFlag = 3;

constexpr unsigned char kLayout7 = 7;
constexpr unsigned char kLayout6 = 6;
constexpr unsigned char kLayout8 = 8;
constexpr unsigned char kLayout4 = 4;

void WriteLayout7Record(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Put(r.m_version, sizeof(r.m_version));
    w.Byte(r.m_deviceType);
    w.Byte(r.m_battery);
    w.Byte(r.m_motionStatus);
    w.Byte(r.m_alarmStatus);
    w.Byte(r.m_zibAlarmStatus);
    w.Byte(r.m_chargerStatus);
    w.Byte(r.m_retry);
    w.Byte(static_cast<unsigned>(r.m_frameCounter));
    w.Byte(r.m_loraNumber);
    w.Byte(r.m_cellNumberHigh);
    w.Byte(r.m_cellNumberLow);
    w.U64(r.m_timeStamp);
    w.Byte(r.m_packetChannel);
    w.Byte(r.m_packetRssi);
    w.Byte(r.m_packetSnr);
}

void PrintLayout7Line(const CZibInfo& r)
{
    CRecordLine("V31PackageZib")
        .Hex("Mac", r.m_mac, sizeof(r.m_mac))
        .Hex("Version", r.m_version, sizeof(r.m_version))
        .Field("DeviceType", r.m_deviceType)
        .Field("Battery", r.m_battery)
        .Field("MotionStatus", r.m_motionStatus)
        .Field("AlarmStatus", r.m_alarmStatus)
        .Field("ZibAlarmStatus", r.m_zibAlarmStatus)
        .Field("ChargerStatus", r.m_chargerStatus)
        .Field("Retry", r.m_retry)
        .Field("FrameCounter", r.m_frameCounter)
        .Field("Channel", r.m_packetChannel)
        .Field("RSSI", r.m_packetRssi)
        .Field("SNR", r.m_packetSnr)
        .Unsigned("TimeStamp", r.m_timeStamp)
        .Print();
}

void WriteLayout8Record(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Put(r.m_version, sizeof(r.m_version));
    w.Byte(r.m_motionStatus);
    w.Byte(r.m_alarmStatus);
    w.Byte(r.m_zibAlarmStatus);
    w.Byte(Low8(r.m_ibeaconInfos.size()));
    w.Byte(r.m_packetChannel);
    w.Byte(r.m_packetRssi);
    w.Byte(r.m_packetSnr);
    w.U64(r.m_timeStamp);
    WriteBeaconEntries(w, r.m_ibeaconInfos);
}

// 'H': the tag's 32-bit number (the MAC's last four bytes), no time; beacons
// by their index in the module's UUID table.
void WriteAllRecord(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac + 2, 4);
    w.Put(r.m_version, sizeof(r.m_version));
    w.Byte(r.m_deviceType);
    w.Byte(r.m_battery);
    w.Byte(r.m_motionStatus);
    w.Byte(r.m_alarmStatus);
    w.Byte(r.m_zibAlarmStatus);
    w.Byte(r.m_chargerStatus);
    w.Byte(r.m_retry);
    w.Byte(static_cast<unsigned>(r.m_frameCounter));
    w.Byte(r.m_loraNumber);
    w.Byte(r.m_cellNumberHigh);
    w.Byte(r.m_cellNumberLow);
    w.Byte(r.m_packetChannel);
    w.Byte(r.m_packetRssi);
    w.Byte(r.m_packetSnr);
    w.Byte(Low8(r.m_ibeaconInfos.size()));
    for (const CIbeaconInfo& b : r.m_ibeaconInfos)
    {
        w.Byte(static_cast<unsigned>(b.m_uuidNumber));
        w.Put(b.m_major, sizeof(b.m_major));
        w.Put(b.m_minor, sizeof(b.m_minor));
        w.Byte(static_cast<unsigned>(b.m_rssi));
    }
}

void PrintCounter(const char* text, uint32_t value)
{
    packet_reply::PrintLine(std::string("<DEBUG>\t<Kyv Lora>\t") + text + std::to_string(value));
}

} // namespace

int CPacketProtocolKyvLora::PackageUnknownVersion(const char* selector, unsigned char version,
                                                  const std::vector<CZibInfo>& records, SReportBuffer& out) const
{
    std::printf("\n<ERROR>\t<Kyv Lora>\tIn %s Unknow apsendprotocolversion = 0x%2X\n", selector,
                static_cast<unsigned>(static_cast<signed char>(version)));
    std::fflush(stdout);
    if (out.data == nullptr || out.capacity < kUnknownVersionLength)
    {
        return Refused(out, selector);
    }
    // Servers take these 30 zero bytes as the answer to the batch.
    std::memset(out.data, 0, kUnknownVersionLength);
    out.length = kUnknownVersionLength;
    out.packed = records.size();
    return 0;
}

int CPacketProtocolKyvLora::PackageZibNew(unsigned char version, const std::vector<CZibInfo>& records,
                                          SReportBuffer& out, unsigned char onOffFlag)
{
    if (version != kVersionV31)
    {
        return PackageUnknownVersion("PackageZibNew", version, records, out);
    }
    return onOffFlag == kNetTestFlag ? PackageZibNetV5306(records, out) : PackageZibV5306(records, out);
}

int CPacketProtocolKyvLora::PackageZibBeaconsNew(unsigned char version, const std::vector<CZibInfo>& records,
                                                 SReportBuffer& out, unsigned char onOffFlag)
{
    switch (version)
    {
    case kVersionV31:
        return onOffFlag == kNetTestFlag ? PackageZibNetBeaconsV5306(records, out) : PackageZibBeaconsV5306(records, out);
    case kVersionAll:
        return onOffFlag == kNetTestFlag ? PackageZibNetBeaconsV5306(records, out)
                                         : PackageZibAndBeaconsAll(records, out);
    case kVersionThrough:
        return PackageZibAndBeaconsThrough(records, out);
    default:
        return PackageUnknownVersion("PackageZibBeaconsNew", version, records, out);
    }
}

int CPacketProtocolKyvLora::PackageZibV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    const size_t fixed = kHeaderSize + kCounterSize;
    size_t body = 0;
    const size_t n =
        FittingPrefix(records, Room(out, fixed), [](const CZibInfo&) { return kLayout7RecordSize; }, body);
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZibV5306");
    }
    GetHeader(kTypeTag, kSubtypeRecords, Low16(fixed + body), Low8(n), out.data, out.capacity);
    ++m_counters.zibNew;
    out.data[kLayoutOffset] = static_cast<char>(kLayout7);
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        WriteLayout7Record(w, records[i]);
        PrintLayout7Line(records[i]);
    }
    w.U32(m_counters.zibNew);
    PrintCounter("V31PackageZib zib_udp_counter_new = ", m_counters.zibNew);
    return Finish(out, w, n, "PackageZibV5306");
}

int CPacketProtocolKyvLora::PackageZibNetV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    const size_t fixed = kHeaderSize + kCounterSize;
    size_t body = 0;
    const size_t n =
        FittingPrefix(records, Room(out, fixed), [](const CZibInfo&) { return kClassicRecordSize; }, body);
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZibNetV5306");
    }
    GetHeader(kTypeTag, kSubtypeRecords, Low16(fixed + body), Low8(n), out.data, out.capacity);
    ++m_counters.zibNew;
    out.data[kLayoutOffset] = static_cast<char>(kLayout6);
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        WriteClassicRecord(w, records[i]);
        PrintTagLine("PackageZibNetNew", records[i]);
    }
    w.U32(m_counters.zibNew);
    PrintCounter("PackageZibNetNew zib_udp_counter = ", m_counters.zibNew);
    return Finish(out, w, n, "PackageZibNetV5306");
}

int CPacketProtocolKyvLora::PackageZibBeaconsV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    const size_t fixed = kHeaderSize + kCounterSize;
    size_t body = 0;
    const size_t n = FittingPrefix(
        records, Room(out, fixed),
        [](const CZibInfo& r) { return kLayout8RecordSize + kBeaconEntrySize * r.m_ibeaconInfos.size(); }, body);
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZibBeaconsV5306");
    }
    ++m_counters.beaconNew;
    GetHeader(kTypeTag, kSubtypeBeacons, Low16(fixed + body), Low8(n), out.data, out.capacity);
    out.data[kLayoutOffset] = static_cast<char>(kLayout8);
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        WriteLayout8Record(w, records[i]);
        PrintTagLine("V31PackageZibBeacons", records[i]);
    }
    w.U32(m_counters.beaconNew);
    PrintCounter("V31PackageBeacon beacon_udp_counter_new = ", m_counters.beaconNew);
    return Finish(out, w, n, "PackageZibBeaconsV5306");
}

int CPacketProtocolKyvLora::PackageZibAndBeaconsAll(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    const size_t fixed = kHeaderSizeAll + kCounterSize;
    size_t body = 0;
    const size_t n = FittingPrefix(
        records, Room(out, fixed),
        [](const CZibInfo& r) { return kAllRecordSize + kAllBeaconSize * r.m_ibeaconInfos.size(); }, body);
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZibAndBeaconsAll");
    }
    ++m_counters.beaconNew;
    GetHeader(kTypeTag, kSubtypeAll, Low16(fixed + body), Low8(n), out.data, out.capacity);
    CReportWriter w(out, kHeaderSizeAll);
    for (size_t i = 0; i < n; ++i)
    {
        WriteAllRecord(w, records[i]);
        PrintTagLine("V31PackageZibAndBeaconsAll", records[i]);
    }
    w.U32(m_counters.beaconNew);
    PrintCounter("V31PackageZibAndBeaconAll udp_counter_new = ", m_counters.beaconNew);
    return Finish(out, w, n, "PackageZibAndBeaconsAll");
}

int CPacketProtocolKyvLora::PackageZibNetBeaconsV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    const size_t fixed = kHeaderSize + kCounterSize;
    size_t body = 0;
    // Records without net-test data take no room: they are dropped.
    const size_t n = FittingPrefix(records, Room(out, fixed),
                                   [](const CZibInfo& r) { return IsNetTest(r) ? NetTestRecordSize(r) : 0; }, body);
    size_t written = 0;
    for (size_t i = 0; i < n; ++i)
    {
        written += IsNetTest(records[i]) ? 1 : 0;
    }
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZibNetBeaconsV5306");
    }
    // Length and count describe the records written.
    GetHeader(kTypeTag, kSubtypeBeacons, Low16(body), Low8(written), out.data, out.capacity);
    out.data[kLayoutOffset] = static_cast<char>(kLayout4);
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        const CZibInfo& r = records[i];
        if (!IsNetTest(r))
        {
            packet_reply::PrintLine("<ERROR>\t<Kyv Lora>\tIn Package V31 BeaconInfo There is no net info !!!");
            continue;
        }
        WriteNetTestPart(w, r);
        WriteNetTestEntries(w, r.m_netTestInfos);
        WriteBeaconEntries(w, r.m_ibeaconInfos);
        PrintTagLine("PackageBeaconNetInfoNew", r);
    }
    w.U32(m_counters.beaconNew);
    PrintCounter("PackageBeaconNetNew beacon_udp_counter_new = ", m_counters.beaconNew);
    return Finish(out, w, n, "PackageZibNetBeaconsV5306");
}
