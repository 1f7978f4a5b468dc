#ifndef KYV_KYV_LORA_PACKET_PROTOCOL_REPORT_PACKING_H
#define KYV_KYV_LORA_PACKET_PROTOCOL_REPORT_PACKING_H

// What the codec's report packagers share: the bounded writer, the planning
// of how many records one packet holds, the record parts that several
// reports carry, and the per-record debug lines. Internal to the codec.

#include "kyv_lora/device_records.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace packet_report {

constexpr size_t kHeaderSize = 20;
constexpr size_t kHeaderSizeAll = 12; // subtype 'H': no time
constexpr size_t kGateHeaderSize = 21;
constexpr size_t kCounterSize = 4;
constexpr size_t kLayoutOffset = 2;

constexpr unsigned char kTypeTag = 'v';
constexpr unsigned char kTypeQel = 'w';
constexpr unsigned char kTypeMW4 = 'x';
constexpr unsigned char kTypeGate = 0x85;
constexpr unsigned char kSubtypeRecords = 'F';
constexpr unsigned char kSubtypeBeacons = 'G';
constexpr unsigned char kSubtypeAll = 'H';

// Record and part sizes.
constexpr size_t kBeaconEntrySize = 21;
constexpr size_t kNetTestEntrySize = 6;
constexpr size_t kNetTestPartSize = 23;
constexpr size_t kClassicRecordSize = 22;
constexpr size_t kQelRecordSize = 7;
constexpr size_t kQelBeaconRecordSize = 36;
// Wearable reports: the header, then the size of one device part and four
// zero bytes; records from byte 25.
constexpr size_t kMW4HeadSize = 25;
constexpr size_t kMW4RecordSize = 31;
constexpr size_t kMW4DevicePartSize = 21;
constexpr size_t kMW4BeaconSize = 15;
constexpr size_t kTriggerRecordSize = 23;
// Gate sightings by scan mode (4 and 5: heads before the data).
constexpr size_t kGateMode1Size = 7;
constexpr size_t kGateMode2Size = 15;
constexpr size_t kGateMode3Size = 35;
constexpr size_t kGateMode4Head = 8;
constexpr size_t kGateMode5Head = 9;
constexpr size_t kLayout7RecordSize = 34;
constexpr size_t kLayout8RecordSize = 27;
constexpr size_t kAllRecordSize = 25;
constexpr size_t kAllBeaconSize = 6;
// Framed report: code, direction, version and group count after the head;
// group kind, total and payload count; index and length before a payload.
constexpr size_t kUploadHeadSize = 4;
constexpr size_t kGroupHeadSize = 3;
constexpr size_t kPayloadHeadSize = 2;

// Big-endian fields into the caller's buffer, never past its capacity: a
// write that would pass it is dropped and marks the writer failed (the
// packagers plan each packet so that it never happens).
class CReportWriter
{
public:
    CReportWriter(SReportBuffer& out, size_t at);

    void Byte(unsigned value);
    void U16(uint32_t value);
    void U32(uint32_t value);
    void U64(uint64_t value);
    void Put(const unsigned char* bytes, size_t count);
    void Zeros(size_t count);
    // Leaves count bytes as they are.
    void Skip(size_t count);
    size_t Position() const { return m_position; }
    bool Failed() const { return m_failed; }

private:
    bool Room(size_t count);

    unsigned char* m_data;
    size_t m_capacity;
    size_t m_position;
    bool m_failed = false;
};

// The room a packet leaves for records after `fixed` bytes (0 when even
// those do not fit).
size_t Room(const SReportBuffer& out, size_t fixed);
// Whether the packet can go out: its fixed part fits, and a non-empty
// batch gave it at least one record.
bool Plannable(const SReportBuffer& out, size_t fixed, size_t taken, size_t batch);

// The longest leading run of records whose sizes together fit `room`;
// `bytes` gets their total.
template <typename Record, typename Size>
size_t FittingPrefix(const std::vector<Record>& records, size_t room, Size size, size_t& bytes)
{
    bytes = 0;
    size_t taken = 0;
    for (const Record& record : records)
    {
        const size_t next = size(record);
        if (next > room - bytes)
        {
            break;
        }
        bytes += next;
        ++taken;
    }
    return taken;
}

// Nothing to send: length and packed 0, the line, -1.
int Refused(SReportBuffer& out, const char* packager, const char* reason = "no record fits the buffer");
// The packet as written: its length and the records it took; refused when
// the writer failed.
int Finish(SReportBuffer& out, const CReportWriter& writer, size_t taken, const char* packager);

// The low 16 bits of a length field, the low 8 of a count.
inline uint16_t Low16(size_t value)
{
    return static_cast<uint16_t>(value & 0xFFFF);
}
inline unsigned char Low8(size_t value)
{
    return static_cast<unsigned char>(value & 0xFF);
}
// A stored data length of a gate record, read signed and kept within the
// record's 31-byte slot.
size_t GateDataLength(unsigned char stored);

bool IsNetTest(const CZibInfo& record);

// Packet channel, RSSI, SNR.
void WritePacketFields(CReportWriter& w, const CZibInfo& r);
// The classic 22-byte tag record: MAC, battery, status, retry, time,
// hardware/firmware byte, tag alarm status, channel, RSSI, SNR.
void WriteClassicRecord(CReportWriter& w, const CZibInfo& r);
// Beacon entry of 21 bytes: UUID, major, minor, RSSI (low 8 bits).
void WriteBeaconEntries(CReportWriter& w, const std::vector<CIbeaconInfo>& beacons);
// MAC, hardware/firmware byte, status, beacon count: the start of the GPS
// and net-test device parts.
void WriteTagIdentity(CReportWriter& w, const CZibInfo& r);
// The net-test device part (23 bytes) and its 6-byte entries.
void WriteNetTestPart(CReportWriter& w, const CZibInfo& r);
void WriteNetTestEntries(CReportWriter& w, const std::vector<CNetTestInfo>& entries);
// Net-test part, entries and 21-byte beacons of a record.
size_t NetTestRecordSize(const CZibInfo& r);

// One debug line: "<DEBUG>\t<Kyv Lora>\t", the name, then "\tLabel:value".
class CRecordLine
{
public:
    explicit CRecordLine(const std::string& name);
    CRecordLine& Field(const char* label, long long value);
    CRecordLine& Unsigned(const char* label, uint64_t value);
    CRecordLine& Hex(const char* label, const unsigned char* bytes, size_t count);
    void Print() const;

private:
    std::string m_text;
};

// The debug line of a tag record: MAC, battery, status, retry, time, beacon
// and net-test counts.
void PrintTagLine(const char* name, const CZibInfo& r);

} // namespace packet_report

#endif
