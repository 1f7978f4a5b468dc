// Protocol-3.1 tag reports (send-protocol versions 19 and 20) and the two
// selectors that choose them, or the framed report from version 21.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/packet_protocol/report_packing.h"
#include "util/console.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace packet_report;

namespace {

// Send-protocol versions handled by the two selectors below; any other value gets the
// unknown-version reply.
constexpr unsigned char kVersionV31 = 19;
constexpr unsigned char kVersionAll = 20;
constexpr unsigned char kVersionThrough = 21;
// The on/off flag that asks for the net-test reports.
constexpr unsigned char kNetTestFlag = 3;

// Layout bytes written at kLayoutOffset over the header, so that servers can tell the record forms
// apart.
constexpr unsigned char kLayout7 = 7;
constexpr unsigned char kLayout6 = 6;
constexpr unsigned char kLayout8 = 8;
constexpr unsigned char kLayout4 = 4;

// Version, device type, the state bytes, frame counter (low 8 bits), LoRa
// and cell numbers: the middle of the layout-7 and 'H' records.
void WriteTagState(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_version, sizeof(r.m_version));
    w.Byte(r.m_deviceType);
    w.Byte(r.m_battery);
    w.Byte(r.m_motionStatus);
    w.Byte(r.m_alarmStatus);
    w.Byte(r.m_zibAlarmStatus);
    w.Byte(r.m_chargerStatus);
    w.Byte(r.m_retry);
    // Only the low 8 bits of the frame counter are written.
    w.Byte(static_cast<unsigned>(r.m_frameCounter));
    w.Byte(r.m_loraNumber);
    w.Byte(r.m_cellNumberHigh);
    w.Byte(r.m_cellNumberLow);
}

// The record is 34 bytes, as kLayout7RecordSize plans for.
void WriteLayout7Record(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    WriteTagState(w, r);
    w.U64(r.m_timeStamp);
    WritePacketFields(w, r);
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

// The record is 27 bytes followed by one 21-byte entry per beacon, so the beacon count byte at the
// fourth field must agree with the entries that follow.
void WriteLayout8Record(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Put(r.m_version, sizeof(r.m_version));
    w.Byte(r.m_motionStatus);
    w.Byte(r.m_alarmStatus);
    w.Byte(r.m_zibAlarmStatus);
    w.Byte(Low8(r.m_ibeaconInfos.size()));
    WritePacketFields(w, r);
    w.U64(r.m_timeStamp);
    WriteBeaconEntries(w, r.m_ibeaconInfos);
}

// 'H': the tag's 32-bit number (the MAC's last four bytes), no time; beacons
// by their index in the module's UUID table.
void WriteAllRecord(CReportWriter& w, const CZibInfo& r)
{
    // Four bytes starting at the MAC's third byte.
    w.Put(r.m_mac + 2, 4);
    WriteTagState(w, r);
    WritePacketFields(w, r);
    w.Byte(Low8(r.m_ibeaconInfos.size()));
    for (const CIbeaconInfo& b : r.m_ibeaconInfos)
    {
        // Each beacon takes 6 bytes, matching kAllBeaconSize: an index byte, major, minor and the
        // low 8 bits of RSSI.
        w.Byte(static_cast<unsigned>(b.m_uuidNumber));
        w.Put(b.m_major, sizeof(b.m_major));
        w.Put(b.m_minor, sizeof(b.m_minor));
        w.Byte(static_cast<unsigned>(b.m_rssi));
    }
}

void PrintCounter(const char* text, uint32_t value)
{
    CConsoleOut::Line(std::string("<DEBUG>\t<Kyv Lora>\t") + text + std::to_string(value));
}

} // namespace

int CPacketProtocolKyvLora::PackageUnknownVersion(const char* selector, unsigned char version,
                                                  const std::vector<CZibInfo>& records, SReportBuffer& out) const
{
    std::printf("\n<ERROR>\t<Kyv Lora>\tIn %s Unknow apsendprotocolversion = 0x%2X\n", selector,
                static_cast<unsigned>(static_cast<signed char>(version)));
    std::fflush(stdout);
    // A buffer too small for the fixed reply is refused instead of being partly written.
    if (out.data == nullptr || out.capacity < kUnknownVersionLength)
    {
        return Refused(out, selector);
    }
    // Servers take these 30 zero bytes as the answer to the batch.
    std::memset(out.data, 0, kUnknownVersionLength);
    out.length = kUnknownVersionLength;
    // The whole batch is reported as packed, so the caller treats every record as answered by this
    // reply.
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
    // Only flag 3 selects the layout-6 net form; every other flag value gives layout 7.
    return onOffFlag == kNetTestFlag ? PackageZibNetV5306(records, out) : PackageZibV5306(records, out);
}

int CPacketProtocolKyvLora::PackageZibBeaconsNew(unsigned char version, const std::vector<CZibInfo>& records,
                                                 SReportBuffer& out, unsigned char onOffFlag)
{
    switch (version)
    {
    case kVersionV31:
        return onOffFlag == kNetTestFlag ? PackageZibNetBeaconsV5306(records, out) : PackageZibBeaconsV5306(records, out);
    // Under version 20, the net-test flag still picks the layout-4 net-test report; only the plain
    // case changes to 'H'.
    case kVersionAll:
        return onOffFlag == kNetTestFlag ? PackageZibNetBeaconsV5306(records, out)
                                         : PackageZibAndBeaconsAll(records, out);
    case kVersionThrough:
        // The framed report ignores onOffFlag.
        return PackageZibAndBeaconsThrough(records, out);
    default:
        return PackageUnknownVersion("PackageZibBeaconsNew", version, records, out);
    }
}

namespace packet_report {

// The counted protocol-3.1 reports differ only in these: header, layout
// byte, record form, counter, and their debug lines.
struct SCountedForm
{
    const char* name;
    unsigned char subtype;
    unsigned char layout; // 0: the header's 1 stays
    size_t header;
    // A pointer to the member of SReportCounters that this form increments and writes at the end
    // of each packet.
    uint32_t SReportCounters::*counter;
    // The planned size of one record. It must equal the bytes that write emits, or the writer
    // fails and Finish refuses the packet.
    size_t (*size)(const CZibInfo&);
    void (*write)(CReportWriter&, const CZibInfo&);
    void (*print)(const CZibInfo&);
    const char* counterLine;
};

} // namespace packet_report

namespace {

// Layouts 7 and 6 share the zibNew counter; layout 8 and 'H' share beaconNew.
const SCountedForm kLayout7Form = {
    "PackageZibV5306", kSubtypeRecords, kLayout7, kHeaderSize, &SReportCounters::zibNew,
    [](const CZibInfo&) { return kLayout7RecordSize; }, WriteLayout7Record, PrintLayout7Line,
    "V31PackageZib zib_udp_counter_new = "};
const SCountedForm kLayout6Form = {
    "PackageZibNetV5306", kSubtypeRecords, kLayout6, kHeaderSize, &SReportCounters::zibNew,
    [](const CZibInfo&) { return kClassicRecordSize; }, WriteClassicRecord,
    [](const CZibInfo& r) { PrintTagLine("PackageZibNetNew", r); }, "PackageZibNetNew zib_udp_counter = "};
const SCountedForm kLayout8Form = {
    "PackageZibBeaconsV5306", kSubtypeBeacons, kLayout8, kHeaderSize, &SReportCounters::beaconNew,
    [](const CZibInfo& r) { return kLayout8RecordSize + kBeaconEntrySize * r.m_ibeaconInfos.size(); },
    WriteLayout8Record, [](const CZibInfo& r) { PrintTagLine("V31PackageZibBeacons", r); },
    "V31PackageBeacon beacon_udp_counter_new = "};
const SCountedForm kAllForm = {
    "PackageZibAndBeaconsAll", kSubtypeAll, 0, kHeaderSizeAll, &SReportCounters::beaconNew,
    [](const CZibInfo& r) { return kAllRecordSize + kAllBeaconSize * r.m_ibeaconInfos.size(); }, WriteAllRecord,
    [](const CZibInfo& r) { PrintTagLine("V31PackageZibAndBeaconsAll", r); },
    "V31PackageZibAndBeaconAll udp_counter_new = "};

} // namespace

int CPacketProtocolKyvLora::PackageCounted(const SCountedForm& form, const std::vector<CZibInfo>& records,
                                           SReportBuffer& out)
{
    // The length field counts header, records and counter.
    const size_t fixed = form.header + kCounterSize;
    size_t body = 0;
    // FittingPrefix takes records in order and stops at the first one that does not fit, so a
    // smaller later record is never pulled forward.
    const size_t n = FittingPrefix(records, Room(out, fixed), form.size, body);
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, form.name);
    }
    // The counter is bumped only after planning succeeds, so a refused batch uses no counter
    // value. It is bumped before the records are written.
    uint32_t& counter = m_counters.*form.counter;
    ++counter;
    // For example, layout 7 with 3 records gives a length of 20 + 4 + 3·34 = 126. The length keeps
    // its low 16 bits and the count its low 8.
    GetHeader(kTypeTag, form.subtype, Low16(fixed + body), Low8(n), out.data, out.capacity);
    if (form.layout != 0)
    {
        // This overwrites a byte that GetHeader wrote, so it must come after that call.
        out.data[kLayoutOffset] = static_cast<char>(form.layout);
    }
    // Records start right after the header, so the writer never touches the header bytes.
    CReportWriter w(out, form.header);
    for (size_t i = 0; i < n; ++i)
    {
        form.write(w, records[i]);
        form.print(records[i]);
    }
    // The 4-byte counter closes the packet and is the value just incremented.
    w.U32(counter);
    PrintCounter(form.counterLine, counter);
    // packed is n, the records actually written.
    return Finish(out, w, n, form.name);
}

int CPacketProtocolKyvLora::PackageZibV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    return PackageCounted(kLayout7Form, records, out);
}

int CPacketProtocolKyvLora::PackageZibNetV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    return PackageCounted(kLayout6Form, records, out);
}

int CPacketProtocolKyvLora::PackageZibBeaconsV5306(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    return PackageCounted(kLayout8Form, records, out);
}

int CPacketProtocolKyvLora::PackageZibAndBeaconsAll(const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    return PackageCounted(kAllForm, records, out);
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
        // written counts the net-test records in the prefix; n also counts the dropped ones.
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
            CConsoleOut::Line("<ERROR>\t<Kyv Lora>\tIn Package V31 BeaconInfo There is no net info !!!");
            continue;
        }
        WriteNetTestPart(w, r);
        WriteNetTestEntries(w, r.m_netTestInfos);
        WriteBeaconEntries(w, r.m_ibeaconInfos);
        PrintTagLine("PackageBeaconNetInfoNew", r);
    }
    // The beacon counter is written as it stands, without being incremented here.
    w.U32(m_counters.beaconNew);
    PrintCounter("PackageBeaconNetNew beacon_udp_counter_new = ", m_counters.beaconNew);
    // Dropped records are counted in packed along with the written ones, so the caller does not
    // offer them again.
    return Finish(out, w, n, "PackageZibNetBeaconsV5306");
}
