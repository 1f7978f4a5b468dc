#ifndef KYV_KYV_LORA_PACKET_PROTOCOL_PACKET_PROTOCOL_KYV_LORA_H
#define KYV_KYV_LORA_PACKET_PROTOCOL_PACKET_PROTOCOL_KYV_LORA_H

#include "kyv_lora/device_records.h"
#include "kyv_lora/parameter_kyv_lora.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAES;
class CConfigProtocol;
namespace packet_report {
struct SCountedForm;
}

// A beacon UUID table: UUID number -> entry whose first 16 bytes are the
// beacon UUID (white-list entries are longer, UUID-list entries exactly 16).
// Held by value: a parser's copy shares nothing with the caller's table.
using CBeaconUuidTable = std::map<int, std::vector<unsigned char>>;

// One report packet: the caller's zeroed buffer and its size in, the
// packet's length and the number of the batch's leading records it holds
// out. A packager never writes past `capacity`: records that do not fit are
// left for the next packet (the caller packs the rest again). A packager
// that refuses (non-zero result) leaves length 0 and packed 0: nothing to
// send, the caller skips the batch.
struct SReportBuffer
{
    SReportBuffer(char* buffer, int size) : data(buffer), capacity(size) {}
    char* data;
    int capacity;
    int length = 0;
    size_t packed = 0;
};

// The rolling report counters (32 bits, all ones roll to 0), advanced before
// use, so a first report carries 1.
struct SReportCounters
{
    uint32_t zib = 0;       // classic 'v' 'F' reports, module version byte 2 of 5 on
    uint32_t beacon = 0;    // classic 'v' 'G' V53 records, byte 2 of 5 on
    uint32_t zibNew = 0;    // layouts 7 and 6
    uint32_t beaconNew = 0; // layouts 8 and 'H' (layout 4 repeats it)
};

// The report forms, for the batch sizes of the uplink timer.
enum class EReportForm
{
    Zib,                      // 'v' 'F' classic
    ZibBeacons,               // 'v' 'G' classic
    Qel,                      // 'w' 'F'
    QelBeacons,               // 'w' 'G'
    MW4,                      // 'x' 'F'
    MW4Beacons,               // 'x' 'G'
    VelkV2Beacons,            // 0x85, by scan mode
    VelkV2Triggers,           // 0x85, 17
    ZibV5306,                 // layout 7
    ZibNetV5306,              // layout 6
    ZibBeaconsV5306,          // layout 8
    ZibAndBeaconsAll,         // 'v' 'H'
    ZibNetBeaconsV5306,       // layout 4
    ZibAndBeaconsThrough,     // framed
};

// The mode-0 codec: turns the radio modules' replies into device records and
// device records into report packets. No thread and no lock of its own; the
// parsers read no member, so any thread may call them; the packagers keep
// the report counters and run in one thread (the uplink timer).
//
// Every parser reads only inside the length it is given (never the caller's
// buffer size), only appends to the caller's lists, and answers:
//   -1  envelope refused (header, length, check byte, counts past the reply);
//    0  frame accepted, with or without records;
//   4/5 the short empty replies of their families.
// The tag-info and wearable parsers hand back the pending count as soon as
// the header matched, before the check byte is tested.
class CPacketProtocolKyvLora
{
public:
    CPacketProtocolKyvLora();
    ~CPacketProtocolKyvLora();
    CPacketProtocolKyvLora(const CPacketProtocolKyvLora&) = delete;
    CPacketProtocolKyvLora& operator=(const CPacketProtocolKyvLora&) = delete;

    // The gateway MAC (6 bytes) and its upper-case hex text; always 0.
    int Init(const char* mac);
    const unsigned char* Mac() const { return m_mac; }
    const std::string& MacText() const { return m_mac_text; }

    // Module version reply 89 53 v0 v1 v2 sum: 3 bytes into version.
    int HandleKyvLoraVersion(const char* reply, int length, char* version) const;
    // New version reply, 9 bytes (six version bytes) or 8 (five, then 0):
    // 6 bytes into version.
    int HandleKyvLoraVersionNew(const char* reply, int length, char* version) const;
    // Number reply: the value and its copy; number = the value, signed.
    int HandleKyvLoraNumber(const char* reply, int length, int& number) const;
    // Node parameters of one tag class: 8 bytes and their sum.
    int HandleKyvLoraNodeParas(const char* reply, int length, CNodeParas& paras) const;

    // RSSI codes: 5-bit (2 x code - 92) and 6-bit (code - 93), as signed bytes.
    static int DecodeRssi(int code);
    static int DecodeRssiV2(int code);
    // No caller: logs and answers -1 for every reply, out untouched.
    int HandleKyvLoraZibControl(const char* reply, int length, int& out) const;
    // No caller: 23 when the high nibble is 2, else 36.
    static int DecodeBattery(unsigned char value);

    // Tag-info reply 88 50, by the 3-byte module version v0 v1 v2 (v0 is not
    // looked at): v1 0x50, 0x51, 0x52; v1 0x53 with v2 0, 1, 2..255. Any other
    // version answers -1 at once and touches nothing.
    int HandleKyvLoraZibInfo(const char* version, CBeaconUuidTable table, const char* reply, int length,
                             std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending) const;
    int HandleKyvLoraZibInfoV50(const char* reply, int length, std::vector<CZibInfo>& records,
                                std::vector<CZibInfo>& acks, int& pending) const;
    int HandleKyvLoraZibInfoV51(CBeaconUuidTable table, const char* reply, int length, std::vector<CZibInfo>& records,
                                std::vector<CZibInfo>& acks, int& pending) const;
    int HandleKyvLoraZibInfoV52(CBeaconUuidTable table, const char* reply, int length, std::vector<CZibInfo>& records,
                                std::vector<CZibInfo>& acks, int& pending) const;
    int HandleKyvLoraZibInfoV53(CBeaconUuidTable table, const char* reply, int length, std::vector<CZibInfo>& records,
                                std::vector<CZibInfo>& acks, int& pending) const;
    int HandleKyvLoraZibInfoV5301(CBeaconUuidTable table, const char* reply, int length,
                                  std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending) const;
    int HandleKyvLoraZibInfoV5302(CBeaconUuidTable table, const char* reply, int length,
                                  std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending) const;
    // Protocol-3.1 tag-info reply 88 70 (send-protocol versions 19 and 20).
    int HandleKyvLoraZibInfoV5306(CBeaconUuidTable table, const char* reply, int length,
                                  std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending) const;

    // Second-family reply 89 50 into record (replaced whole on 0 only).
    int HandleKyvLoraQelInfo(const char* reply, int length, CQelInfo& record, int& pending) const;
    // Wearable reply 91 01: parsed when v0 has the high nibble 9 (not 0x99)
    // and v1 is 1; any other version answers -1 and touches nothing.
    int HandleKyvLoraMW4Info(const char* version, const char* reply, int length, std::vector<CMW4Info>& records,
                             std::vector<CMW4Info>& acks, int& pending) const;
    int HandleKyvLoraMW4InfoV01(const char* reply, int length, std::vector<CMW4Info>& records,
                                std::vector<CMW4Info>& acks, int& pending) const;

    // Gate scan-data reply 88 60. sequence is the poll's one-byte counter:
    // advanced when the module echoes it, else set to the echo. The version
    // and the table are accepted and not read. A rejected reply changes none
    // of the outputs.
    int HandleVelkV2ScanDatas(const char* version, CBeaconUuidTable table, const char* reply, int length,
                              unsigned char& sequence, std::vector<CIbeaconInfo>& beacons,
                              std::vector<CTriggerLf>& triggers, int& pending, int& scanMode) const;
    // response points at a 31-byte scan-response slot, length is its length
    // byte. 0 and the maker fields set for the maker's own beacons, else -1
    // and record unchanged.
    static int BeaconResponseProcess(const unsigned char* response, int length, CIbeaconInfo& record);
    // version: the beacon's 3 version bytes.
    static bool IsIntervalFiveSecondProtocol(const unsigned char* version);

    // Scan-response and advertising data slots of a gate reply.
    static constexpr int kGateDataSlot = 31;

    // --- report packets (big-endian fields; records as the parsers left them)
    // The 20-byte report header (12 bytes for subtype 'H': no time): type,
    // subtype, layout byte 1, length, MAC, the clock's time, count. -1 and
    // nothing written when the buffer is shorter.
    int GetHeader(unsigned char type, unsigned char subtype, uint16_t length, unsigned char count, char* buffer,
                  int capacity) const;
    // The 21-byte gate header: type, subtype, 1, byte 3 left to the packager,
    // length, MAC, time, count.
    int GetHeaderVelkV2(unsigned char type, unsigned char subtype, uint16_t length, unsigned char count, char* buffer,
                        int capacity) const;

    // Classic reports (send-protocol versions below 19), by the master
    // module's 3-byte version.
    int PackageZib(const char* version, const std::vector<CZibInfo>& records, SReportBuffer& out);
    int PackageZibBeacons(const char* version, const std::vector<CZibInfo>& records, SReportBuffer& out);
    // Second family, wearables and gates (every send-protocol version).
    int PackageQel(const std::vector<CQelInfo>& records, SReportBuffer& out) const;
    int PackageQelBeacons(const std::vector<CQelInfo>& records, SReportBuffer& out) const;
    int PackageMW4(const std::vector<CMW4Info>& records, SReportBuffer& out) const;
    // A device with more beacons than the packet holds keeps those that fit
    // (logged); the count in its device part says how many.
    int PackageMW4Beacons(const std::vector<CMW4Info>& records, SReportBuffer& out) const;
    // -1 (nothing written) for a scan mode outside 1-5.
    int PackageVelkV2Beacons(int scanMode, const std::vector<CIbeaconInfo>& records, SReportBuffer& out) const;
    int PackageVelkV2Triggers(const std::vector<CTriggerLf>& records, SReportBuffer& out) const;

    // Protocol-3.1 and framed reports, chosen by the send-protocol version
    // and the on/off flag: ZibNew 19 only, ZibBeaconsNew 19 to 21. Any other
    // version answers the 30-byte zero packet (result 0, the batch taken).
    int PackageZibNew(unsigned char version, const std::vector<CZibInfo>& records, SReportBuffer& out,
                      unsigned char onOffFlag);
    int PackageZibBeaconsNew(unsigned char version, const std::vector<CZibInfo>& records, SReportBuffer& out,
                             unsigned char onOffFlag);
    int PackageZibV5306(const std::vector<CZibInfo>& records, SReportBuffer& out);
    int PackageZibNetV5306(const std::vector<CZibInfo>& records, SReportBuffer& out);
    int PackageZibBeaconsV5306(const std::vector<CZibInfo>& records, SReportBuffer& out);
    int PackageZibAndBeaconsAll(const std::vector<CZibInfo>& records, SReportBuffer& out);
    // Only net-test records are written; the others are logged and dropped,
    // and the header's length and count cover the records written.
    int PackageZibNetBeaconsV5306(const std::vector<CZibInfo>& records, SReportBuffer& out);
    // Framed report of the records' raw module reports, numbered from the
    // codec's own configurator counter and sealed with the data server's
    // key (slot 3) unless the key state says plain.
    int PackageZibAndBeaconsThrough(const std::vector<CZibInfo>& records, SReportBuffer& out);

    // The most records of a form that one packet of `capacity` bytes holds
    // even when each is as large as the form allows (gate sightings by the
    // scan mode; any other mode: the largest); at least 1.
    static size_t WorstCaseBatch(EReportForm form, int capacity, int scanMode = 0);
    // The selectors' zero packet for an unknown send-protocol version.
    static constexpr int kUnknownVersionLength = 30;

    // --- seams: the header clock (GetCurrentTimeMillisecond unless set), the
    // report counters, and the debug line of the framed report's plain bytes
    // (off until set).
    using Clock = uint64_t (*)();
    void SetClock(Clock clock) { m_clock = clock; }
    SReportCounters ReportCounters() const { return m_counters; }
    void SetReportCounters(const SReportCounters& counters) { m_counters = counters; }
    void SetDebug(bool on) { m_debug = on; }

private:
    // Layouts 7, 6, 8 and 'H': a header, records and a counter.
    int PackageCounted(const packet_report::SCountedForm& form, const std::vector<CZibInfo>& records, SReportBuffer& out);
    // The error line and the 30-byte zero packet of a selector.
    int PackageUnknownVersion(const char* selector, unsigned char version, const std::vector<CZibInfo>& records,
                              SReportBuffer& out) const;

    unsigned char m_mac[6] = {};
    std::string m_mac_text;
    // Serve the pass-through packager.
    std::unique_ptr<CAES> m_aes;
    std::unique_ptr<CConfigProtocol> m_config_protocol;
    Clock m_clock;
    SReportCounters m_counters;
    bool m_debug = false;
};

#endif
