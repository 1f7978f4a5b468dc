/*
 * Serves the report packagers, which all follow one sequence. First they size a packet with Room
 * and FittingPrefix. Then Plannable decides whether it can be sent, and a CReportWriter fills the
 * buffer from an offset past the header. Finish then turns the writer's state into out.length and
 * out.packed, or hands off to Refused, which clears both and logs. The writer's failure flag is
 * sticky: after one write is refused, every later write is dropped too. The record-part writers
 * and CRecordLine give the packagers shared wire pieces and debug lines.
 */
#include "kyv_lora/packet_protocol/report_packing.h"

#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <algorithm>
#include <cstring>

namespace packet_report {

// A negative capacity becomes 0, so every write through this writer fails. A start offset past the
// capacity fails on the first write that reaches Room.
CReportWriter::CReportWriter(SReportBuffer& out, size_t at)
    : m_data(reinterpret_cast<unsigned char*>(out.data)),
      m_capacity(out.capacity > 0 ? static_cast<size_t>(out.capacity) : 0),
      m_position(at)
{
}

bool CReportWriter::Room(size_t count)
{
    // The position check comes first so that the subtraction cannot wrap. For example, with
    // capacity 10 and position 8, a count of 3 fails because 3 > 2, while a count of 2 fits
    // exactly.
    if (m_failed || m_position > m_capacity || count > m_capacity - m_position)
    {
        // The flag is never cleared, so a smaller write after a failed one is also dropped and no
        // packet is left with a gap in its middle.
        m_failed = true;
        return false;
    }
    return true;
}

void CReportWriter::Byte(unsigned value)
{
    if (Room(1))
    {
        m_data[m_position++] = static_cast<unsigned char>(value);
    }
}

void CReportWriter::U16(uint32_t value)
{
    // Only the low 16 bits of value are written.
    if (Room(2))
    {
        CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(value), m_data + m_position);
        m_position += 2;
    }
}

void CReportWriter::U32(uint32_t value)
{
    if (Room(4))
    {
        CDataConvertUtil::Uint32ToBytes4Option(value, m_data + m_position);
        m_position += 4;
    }
}

void CReportWriter::U64(uint64_t value)
{
    if (Room(8))
    {
        CDataConvertUtil::Uint64ToBytes8(value, m_data + m_position);
        m_position += 8;
    }
}

void CReportWriter::Put(const unsigned char* bytes, size_t count)
{
    // A zero count writes nothing and leaves the failure flag alone, even when the writer started
    // past the capacity.
    if (count > 0 && Room(count))
    {
        std::memcpy(m_data + m_position, bytes, count);
        m_position += count;
    }
}

void CReportWriter::Zeros(size_t count)
{
    if (count > 0 && Room(count))
    {
        std::memset(m_data + m_position, 0, count);
        m_position += count;
    }
}

void CReportWriter::Skip(size_t count)
{
    // Unlike Put and Zeros, a zero count still goes through Room, so a start offset past the
    // capacity marks the writer failed.
    if (Room(count))
    {
        m_position += count;
    }
}

// For example, capacity 64 with 24 fixed bytes leaves 40, while capacity 20 with 24 fixed bytes
// leaves 0.
size_t Room(const SReportBuffer& out, size_t fixed)
{
    const size_t capacity = out.capacity > 0 ? static_cast<size_t>(out.capacity) : 0;
    return capacity > fixed ? capacity - fixed : 0;
}

bool Plannable(const SReportBuffer& out, size_t fixed, size_t taken, size_t batch)
{
    // An empty batch passes with nothing taken, giving a packet of the fixed part alone. A
    // non-empty batch that took nothing means even its first record did not fit.
    return out.data != nullptr && out.capacity >= 0 && static_cast<size_t>(out.capacity) >= fixed &&
           (taken > 0 || batch == 0);
}

int Refused(SReportBuffer& out, const char* packager, const char* reason)
{
    // Both fields are cleared so that a caller reading them after a refusal sends nothing and
    // marks no record as done.
    out.length = 0;
    out.packed = 0;
    CConsoleOut::Line(std::string("<ERROR>\t<Kyv Lora>\t") + packager + " refused: " + reason + " (" +
                      std::to_string(out.capacity) + " bytes)");
    return -1;
}

int Finish(SReportBuffer& out, const CReportWriter& writer, size_t taken, const char* packager)
{
    if (writer.Failed())
    {
        // The default reason is used, because any write overflow here means the plan did not match
        // the bytes written.
        return Refused(out, packager);
    }
    // The writer's position includes the offset it started from, so the length covers the header
    // written before it.
    out.length = static_cast<int>(writer.Position());
    out.packed = taken;
    return 0;
}

size_t GateDataLength(unsigned char stored)
{
    // Stored bytes from 128 to 255 read as negative and give 0, and larger positive values are cut
    // to kGateDataSlot.
    const int length = static_cast<signed char>(stored);
    return static_cast<size_t>(std::min(std::max(length, 0), CPacketProtocolKyvLora::kGateDataSlot));
}

bool IsNetTest(const CZibInfo& record)
{
    // Only the exact value 1 counts as a net-test record.
    return record.m_netTestFlag == 1;
}

void WriteClassicRecord(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Byte(r.m_battery);
    w.Byte(r.m_workStatus);
    w.Byte(r.m_retry);
    w.U64(r.m_timeStamp);
    w.Byte(r.m_hardwareFirmware);
    w.Byte(r.m_zibAlarmStatus);
    WritePacketFields(w, r);
}

void WritePacketFields(CReportWriter& w, const CZibInfo& r)
{
    w.Byte(r.m_packetChannel);
    w.Byte(r.m_packetRssi);
    w.Byte(r.m_packetSnr);
}

void WriteBeaconEntries(CReportWriter& w, const std::vector<CIbeaconInfo>& beacons)
{
    for (const CIbeaconInfo& b : beacons)
    {
        w.Put(b.m_uuid, sizeof(b.m_uuid));
        w.Put(b.m_major, sizeof(b.m_major));
        w.Put(b.m_minor, sizeof(b.m_minor));
        w.Byte(static_cast<unsigned>(b.m_rssi));
    }
}

void WriteTagIdentity(CReportWriter& w, const CZibInfo& r)
{
    w.Put(r.m_mac, sizeof(r.m_mac));
    w.Byte(r.m_hardwareFirmware);
    w.Byte(r.m_workStatus);
    // Only the low 8 bits of the beacon count are written.
    w.Byte(Low8(r.m_ibeaconInfos.size()));
}

void WriteNetTestPart(CReportWriter& w, const CZibInfo& r)
{
    WriteTagIdentity(w, r);
    w.Put(r.m_netTestFrameCounterBytes, sizeof(r.m_netTestFrameCounterBytes));
    w.Byte(r.m_netTestCount);
    w.Byte(r.m_netTestBestGatewayNum);
    w.U64(r.m_timeStamp);
}

void WriteNetTestEntries(CReportWriter& w, const std::vector<CNetTestInfo>& entries)
{
    // In the order of the module frame.
    for (const CNetTestInfo& e : entries)
    {
        // The six one-byte fields match kNetTestEntrySize.
        w.Byte(e.m_gatewayNum);
        w.Byte(e.m_netRssi);
        w.Byte(e.m_tagRxRssi);
        w.Byte(e.m_tagRxSnr);
        w.Byte(e.m_gatewayRxRssi);
        w.Byte(e.m_gatewayRxSnr);
    }
}

size_t NetTestRecordSize(const CZibInfo& r)
{
    // For example, a record with 2 net-test entries and 1 beacon takes 23 + 2·6 + 21 = 56 bytes.
    return kNetTestPartSize + kNetTestEntrySize * r.m_netTestInfos.size() + kBeaconEntrySize * r.m_ibeaconInfos.size();
}

CRecordLine::CRecordLine(const std::string& name) : m_text("<DEBUG>\t<Kyv Lora>\t" + name) {}

CRecordLine& CRecordLine::Field(const char* label, long long value)
{
    m_text += std::string("\t") + label + ":" + std::to_string(value);
    return *this;
}

CRecordLine& CRecordLine::Unsigned(const char* label, uint64_t value)
{
    m_text += std::string("\t") + label + ":" + std::to_string(value);
    return *this;
}

CRecordLine& CRecordLine::Hex(const char* label, const unsigned char* bytes, size_t count)
{
    // The byte count is narrowed to int for the conversion.
    m_text += std::string("\t") + label + ":" + CDataConvertUtil::BytesToHexString(bytes, static_cast<int>(count));
    return *this;
}

void CRecordLine::Print() const
{
    CConsoleOut::Line(m_text);
}

void PrintTagLine(const char* name, const CZibInfo& r)
{
    // Each call builds a fresh line and prints it at once; nothing is kept between records.
    CRecordLine(name)
        .Hex("Mac", r.m_mac, sizeof(r.m_mac))
        .Field("Battery", r.m_battery)
        .Field("Status", r.m_workStatus)
        .Field("Retry", r.m_retry)
        .Unsigned("TimeStamp", r.m_timeStamp)
        .Field("BeaconNum", static_cast<long long>(r.m_ibeaconInfos.size()))
        .Field("NetTestNum", static_cast<long long>(r.m_netTestInfos.size()))
        .Print();
}

} // namespace packet_report
