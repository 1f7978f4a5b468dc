// The report headers and the classic tag reports (send-protocol versions
// below 19): 'v' 'F' tag records and 'v' 'G' tag records with their beacons,
// their record forms chosen by the master module's version.
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/packet_protocol/report_packing.h"
#include "util/console.h"

#include <string>

using namespace packet_report;

namespace {

// Module version byte 1: the tag protocol generations.
constexpr unsigned char kGenerationQ = 'Q';
constexpr unsigned char kGenerationR = 'R';
constexpr unsigned char kGenerationS = 'S';
// Module version byte 2 from which the counters are carried.
constexpr unsigned char kCountedFrom = 5;

// Record sizes of the short and middle 'v' 'F' forms. WriteZibRecord writes exactly these bytes
// for those forms, and FittingPrefix plans packets by the same numbers, so a change to either must
// follow the other.
constexpr size_t kShortRecordSize = 17;
constexpr size_t kMiddleRecordSize = 21;

// Classic 'v' 'F' forms by module version byte 2 (the last row whose start
// the byte reaches).
struct SZibRow
{
    unsigned char fromByte2;
    size_t size;
    unsigned char layoutS; // layout byte for generation 'S'
    bool counter;
};
// Rows stay in ascending fromByte2 order because ZibRow keeps the last row reached. The first row
// starts at 0, so every byte2 finds a row.
constexpr SZibRow kZibRows[] = {
    {0, kShortRecordSize, 3, false},
    {1, kMiddleRecordSize, 4, false},
    {2, kClassicRecordSize, 5, false},
    {kCountedFrom, kClassicRecordSize, 6, true},
};

// Walks every row and keeps the last one whose start byte2 reaches. Byte2 0 gives the short row, 1
// the middle row, 2 to 4 the classic row without counter, and 5 or more the counted classic row.
const SZibRow& ZibRow(unsigned char byte2)
{
    const SZibRow* row = &kZibRows[0];
    for (const SZibRow& candidate : kZibRows)
    {
        if (byte2 >= candidate.fromByte2)
        {
            row = &candidate;
        }
    }
    return *row;
}

// Generation 'S' takes the row's own layout byte, 3 to 6. Any other generation gets 2 only for 'R'
// with byte2 0, and 1 otherwise, so 'Q' at byte2 0 yields 1 and 'R' at byte2 1 yields 1.
unsigned char ZibLayout(const SZibRow& row, unsigned char byte1, unsigned char byte2)
{
    if (byte1 == kGenerationS)
    {
        return row.layoutS;
    }
    return byte2 == 0 && byte1 == kGenerationR ? 2 : 1;
}

// The size chosen by ZibRow selects the form. The classic size goes to WriteClassicRecord. The
// short form ends after the timestamp, and the middle form adds the hardware/firmware byte and the
// packet fields.
void WriteZibRecord(CReportWriter& w, const CZibInfo& r, size_t size)
{
    if (size == kClassicRecordSize)
    {
        WriteClassicRecord(w, r);
        return;
    }
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Byte(r.m_battery);
    w.Byte(r.m_workStatus);
    w.Byte(r.m_retry);
    w.U64(r.m_timeStamp);
    if (size == kMiddleRecordSize)
    {
        w.Byte(r.m_hardwareFirmware);
        WritePacketFields(w, r);
    }
}

// 'v' 'G': device part and entries by module version byte 1.
enum class EBeaconForm
{
    Long,  // 'R', 'Q': part A, 21-byte beacons
    V53,   // 'S': part B or, for net-test records, part C
    Short, // any other: part A, 3-byte beacons
};

constexpr size_t kPartASize = 16;
constexpr size_t kPartBSize = 30;
constexpr size_t kShortBeaconSize = 3;

EBeaconForm BeaconForm(unsigned char byte1)
{
    if (byte1 == kGenerationR || byte1 == kGenerationQ)
    {
        return EBeaconForm::Long;
    }
    return byte1 == kGenerationS ? EBeaconForm::V53 : EBeaconForm::Short;
}

// Bytes one record takes in a 'v' 'G' packet; this must match what the write loop of
// PackageZibBeacons emits for the same form. Short with 2 beacons takes 16 + 3 * 2 = 22. An 'S'
// net-test record takes its own NetTestRecordSize and never the counter.
size_t ZibBeaconsSize(EBeaconForm form, bool counted, const CZibInfo& r)
{
    const size_t beacons = r.m_ibeaconInfos.size();
    switch (form)
    {
    case EBeaconForm::Long:
        return kPartASize + kBeaconEntrySize * beacons;
    case EBeaconForm::V53:
        if (IsNetTest(r))
        {
            return NetTestRecordSize(r);
        }
        return kPartBSize + kBeaconEntrySize * beacons + (counted ? kCounterSize : 0);
    case EBeaconForm::Short:
    default:
        return kPartASize + kShortBeaconSize * beacons;
    }
}

// Part A is the MAC, work status, the beacon count (the low 8 bits of the list size) and the
// timestamp; the beacons follow in the caller's chosen width.
void WritePartA(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Byte(r.m_workStatus);
    w.Byte(Low8(r.m_ibeaconInfos.size()));
    w.U64(r.m_timeStamp);
}

void WritePartB(CReportWriter& w, const CZibInfo& r)
{
    WriteTagIdentity(w, r);
    w.Byte(r.m_gpsState);
    w.Byte(r.m_longitudeWest);
    w.Byte(r.m_longitudeDegrees);
    w.Byte(r.m_latitudeSouth);
    w.Byte(r.m_latitudeDegrees);
    w.Put(r.m_longitudeFractionBytes, sizeof(r.m_longitudeFractionBytes));
    w.Put(r.m_latitudeFractionBytes, sizeof(r.m_latitudeFractionBytes));
    w.U64(r.m_timeStamp);
}

// V50 beacons: RSSI (low 8 bits), then the minor field that holds the id.
void WriteShortBeacons(CReportWriter& w, const std::vector<CIbeaconInfo>& beacons)
{
    for (const CIbeaconInfo& b : beacons)
    {
        w.Byte(static_cast<unsigned>(b.m_rssi));
        w.Put(b.m_minor, sizeof(b.m_minor));
    }
}

} // namespace

// Writes the common report header at the start of buffer, and answers -1 without writing anything
// when the buffer cannot hold it. kSubtypeAll uses the kHeaderSizeAll form with no clock
// timestamp. Length and count are stored as given, so callers narrow them with Low16 and Low8.
int CPacketProtocolKyvLora::GetHeader(unsigned char type, unsigned char subtype, uint16_t length, unsigned char count,
                                      char* buffer, int capacity) const
{
    const bool all = subtype == kSubtypeAll;
    SReportBuffer out(buffer, capacity);
    if (!Plannable(out, all ? kHeaderSizeAll : kHeaderSize, 0, 0))
    {
        return -1;
    }
    CReportWriter w(out, 0);
    w.Byte(type);
    w.Byte(subtype);
    w.Byte(1);
    w.U16(length);
    w.Put(m_mac, sizeof(m_mac));
    if (!all)
    {
        w.U64(m_clock());
    }
    w.Byte(count);
    return 0;
}

// Gate header: like GetHeader but always timestamped. Byte 3 is left untouched for the caller,
// which stores the scan mode or trigger kind there after this returns.
int CPacketProtocolKyvLora::GetHeaderVelkV2(unsigned char type, unsigned char subtype, uint16_t length,
                                            unsigned char count, char* buffer, int capacity) const
{
    SReportBuffer out(buffer, capacity);
    if (!Plannable(out, kGateHeaderSize, 0, 0))
    {
        return -1;
    }
    CReportWriter w(out, 0);
    w.Byte(type);
    w.Byte(subtype);
    w.Byte(1);
    w.Skip(1); // the report kind, the packager's
    w.U16(length);
    w.Put(m_mac, sizeof(m_mac));
    w.U64(m_clock());
    w.Byte(count);
    return 0;
}

// version must hold at least three bytes. Byte 2 picks the record form and counter through ZibRow,
// and bytes 1 and 2 pick the layout byte. Only the prefix of records that fits the room after
// header and counter is written; the rest are not.
int CPacketProtocolKyvLora::PackageZib(const char* version, const std::vector<CZibInfo>& records, SReportBuffer& out)
{
    const auto byte1 = static_cast<unsigned char>(version[1]);
    const auto byte2 = static_cast<unsigned char>(version[2]);
    const SZibRow& row = ZibRow(byte2);
    const size_t fixed = kHeaderSize + (row.counter ? kCounterSize : 0);
    size_t body = 0;
    const size_t n = FittingPrefix(records, Room(out, fixed), [&row](const CZibInfo&) { return row.size; }, body);
    if (!Plannable(out, fixed, n, records.size()))
    {
        return Refused(out, "PackageZib");
    }
    // The counter advances once per packet, and only after the plan is accepted, so a refused
    // packet uses no counter value.
    if (row.counter)
    {
        ++m_counters.zib;
    }
    // The length field covers header, counter and records. The layout byte is stored at
    // kLayoutOffset after GetHeader has written the whole header, so it replaces what the header
    // put there.
    GetHeader(kTypeTag, kSubtypeRecords, Low16(fixed + body), Low8(n), out.data, out.capacity);
    out.data[kLayoutOffset] = static_cast<char>(ZibLayout(row, byte1, byte2));
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        WriteZibRecord(w, records[i], row.size);
        PrintTagLine("PackageZib", records[i]);
    }
    if (row.counter)
    {
        w.U32(m_counters.zib);
        CConsoleOut::Line("<DEBUG>\t<Kyv Lora>\tPackageZib zib_udp_counter = " + std::to_string(m_counters.zib));
    }
    return Finish(out, w, n, "PackageZib");
}

int CPacketProtocolKyvLora::PackageZibBeacons(const char* version, const std::vector<CZibInfo>& records,
                                              SReportBuffer& out)
{
    const auto byte2 = static_cast<unsigned char>(version[2]);
    const EBeaconForm form = BeaconForm(static_cast<unsigned char>(version[1]));
    // The per-packet beacon counter is carried only by generation 'S' modules from byte2 5 on.
    const bool counted = form == EBeaconForm::V53 && byte2 >= kCountedFrom;
    size_t body = 0;
    const size_t n = FittingPrefix(records, Room(out, kHeaderSize),
                                   [form, counted](const CZibInfo& r) { return ZibBeaconsSize(form, counted, r); }, body);
    if (!Plannable(out, kHeaderSize, n, records.size()))
    {
        return Refused(out, "PackageZibBeacons");
    }
    unsigned char layout = 1;
    if (form == EBeaconForm::Long)
    {
        layout = 2;
    }
    else if (form == EBeaconForm::V53)
    {
        // The last record of the packet decides between the net-test layout
        // and the GPS layouts; each record keeps its own form.
        layout = n > 0 && IsNetTest(records[n - 1]) ? 4 : (counted ? 7 : 3);
    }
    // Here the length field holds the records' bytes alone, without the header.
    GetHeader(kTypeTag, kSubtypeBeacons, Low16(body), Low8(n), out.data, out.capacity);
    out.data[kLayoutOffset] = static_cast<char>(layout);
    CReportWriter w(out, kHeaderSize);
    for (size_t i = 0; i < n; ++i)
    {
        const CZibInfo& r = records[i];
        if (form != EBeaconForm::V53)
        {
            WritePartA(w, r);
            if (form == EBeaconForm::Long)
            {
                WriteBeaconEntries(w, r.m_ibeaconInfos);
            }
            else
            {
                WriteShortBeacons(w, r.m_ibeaconInfos);
            }
        }
        else if (IsNetTest(r))
        {
            WriteNetTestPart(w, r);
            WriteNetTestEntries(w, r.m_netTestInfos);
            WriteBeaconEntries(w, r.m_ibeaconInfos);
        }
        else
        {
            // Each counted GPS record increments the counter and carries its new value after its
            // beacons. Net-test records neither increment nor carry it, matching ZibBeaconsSize.
            if (counted)
            {
                ++m_counters.beacon;
            }
            WritePartB(w, r);
            WriteBeaconEntries(w, r.m_ibeaconInfos);
            if (counted)
            {
                w.U32(m_counters.beacon);
            }
        }
        PrintTagLine("PackageZibBeacons", r);
    }
    return Finish(out, w, n, "PackageZibBeacons");
}
