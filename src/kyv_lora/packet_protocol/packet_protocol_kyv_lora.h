#ifndef KYV_KYV_LORA_PACKET_PROTOCOL_PACKET_PROTOCOL_KYV_LORA_H
#define KYV_KYV_LORA_PACKET_PROTOCOL_PACKET_PROTOCOL_KYV_LORA_H

#include "kyv_lora/device_records.h"
#include "kyv_lora/parameter_kyv_lora.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CAES;
class CConfigProtocol;

// A beacon UUID table: UUID number -> entry whose first 16 bytes are the
// beacon UUID (white-list entries are longer, UUID-list entries exactly 16).
// Held by value: a parser's copy shares nothing with the caller's table.
using CBeaconUuidTable = std::map<int, std::vector<unsigned char>>;

// The mode-0 codec: turns the radio modules' replies into device records
// (and, later, device records into report packets). No thread and no lock
// of its own; the parsers read no member, so any thread may call them.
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

private:
    unsigned char m_mac[6] = {};
    std::string m_mac_text;
    // Serve the pass-through packager.
    std::unique_ptr<CAES> m_aes;
    std::unique_ptr<CConfigProtocol> m_config_protocol;
};

#endif
