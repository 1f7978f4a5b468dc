#ifndef KYV_KYV_LORA_PACKET_PROTOCOL_REPLY_PARSING_H
#define KYV_KYV_LORA_PACKET_PROTOCOL_REPLY_PARSING_H

// What the codec's reply parsers share: the envelope tests and their console
// lines, bit fields, the classic tag part, the difference-coded beacon
// entries and the net-test tail. Internal to the codec.

#include "kyv_lora/device_records.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include <cstdint>
#include <string>
#include <vector>

namespace packet_reply {

// Bits hi..lo of a byte, hi >= lo.
inline unsigned Bits(unsigned char byte, int hi, int lo)
{
    return (static_cast<unsigned>(byte) >> lo) & ((1u << (hi - lo + 1)) - 1u);
}

// A byte as the module's console lines print it: sign-extended, so 0x88
// shows as ffffff88 under %02x.
inline int AsSigned(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

// Byte i of a reply, 0 where the reply has none (only for console lines).
inline unsigned char ByteOrZero(const unsigned char* reply, int length, int i)
{
    return i < length ? reply[i] : 0;
}

// Header test: at least minLength bytes (never fewer than 2) starting h0 h1.
bool HeaderOk(const unsigned char* reply, int length, int minLength, unsigned char h0, unsigned char h1);
// Prints format (a "len = %d, header1 = %02x, header2 = %02x" line) with the
// length and the first two bytes as signed values.
void PrintHeaderFalse(const char* format, const unsigned char* reply, int length);
// The 8-bit sum of every byte but the last; true when it equals the last.
bool SumOk(const unsigned char* reply, int length, unsigned char& computed);

// The tag-info envelope: at least 5 bytes, 0x88 h1, the pending count of
// byte 2 handed back at once, the 8-bit sum last. false when refused (the
// header or checksum line printed, with the bytes as signed values): the
// parser answers -1. printType adds the "data_type = " line before the sum test.
bool TagEnvelopeOk(const unsigned char* frame, int length, unsigned char h1, const char* headerFalse,
                   const char* checksumFalse, int& pending, bool printType = false);
constexpr int kTagEmptyLength = 5;

// Number and MAC of a tag: the low 48 bits, most significant first.
void SetMac(uint64_t number, uint64_t& macValue, unsigned char* mac);
// Five-byte acknowledgement header: the four bytes and their 8-bit sum.
void SetAckHeader(unsigned char* header, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3);
// An acknowledgement record of a tag: its MAC (and, withNumber, its 64-bit
// number) and the header b0 b1 b2 b3 with their sum; nothing else set.
CZibInfo AckRecord(const CZibInfo& tag, bool withNumber, unsigned char b0, unsigned char b1, unsigned char b2,
                   unsigned char b3);
// "\tHeader:" and the first four header bytes.
std::string HeaderText(const unsigned char* header);

// The 30-bit tag number of bytes at (bits 5-0), at+1, at+4, at+5.
uint64_t TagNumber30(const unsigned char* frame, int at);

// Classic tag part (tag-info 88 50 from protocol 5.3, and the net-test
// record of protocol 3.1 one byte further on), `at` = its first byte:
//   at..at+1, at+4..at+5 tag number; at+2 battery, status, beacon count;
//   at+3 retry, firmware, GPS bit, net-test bit; at+7 frame counter, hardware
//   bits 3-2; at+8 hardware bits 1-0, tag alarm status (bits 5-0).
// Sets number, MAC, battery, status, retry, frame counter, version byte,
// GPS flag and the parsed marker; returns the beacon count.
int ReadClassicTagPart(const unsigned char* frame, int at, CZibInfo& record);
// The tag alarm status of the classic tag part.
unsigned char ClassicAlarmStatus(const unsigned char* frame, int at);

// Console texts of one parser's beacon entries.
struct SBeaconTexts
{
    const char* found;
    const char* notFound;
    const char* dropped;
};

// Decodes `count` difference-coded beacon entries from frame[begin] up to
// frame[end] (exclusive) into beacons; an entry that would cross `end` ends
// the list. Returns the position after the last entry read.
int DecodeBeaconEntries(const unsigned char* frame, int begin, int end, int count, const CBeaconUuidTable& table,
                        const SBeaconTexts& texts, std::vector<CIbeaconInfo>& beacons);
// Beacon texts of the protocol 5.x tag-info parsers, normal and special frames.
extern const SBeaconTexts kZibNormalBeaconTexts;
extern const SBeaconTexts kZibSpecialBeaconTexts;

// The beacons of a record line: "\tBeacon" k ":uuid number:" ... ; prefix is
// "\tBeacon" or "Beacon".
std::string BeaconsText(const std::vector<CIbeaconInfo>& beacons, const char* prefix);

// A tag record line from the battery on: "\tBattery:" "\tStatus:" "\tRetry:"
// "\tBeaconNum:" (count), then `extra`, "\tBeacons Empty!" when the count is
// 0, then the beacons ("\tBeacon" k ...).
std::string TagFieldsText(const CZibInfo& record, int count, const std::string& extra);
// "\tPacketChannel:" "\tPacketRSSI:" "\tPacketSNR:" of a record.
std::string PacketText(const CZibInfo& record);

// Net-test tail, `at` = first net counter byte: counter (4 bytes), entry
// count (bits 7-4 of at+4), best gateway (at+5), entries of 6 bytes from
// at+7, at most five.
void ReadNetTestTail(const unsigned char* frame, int at, CZibInfo& record);
// The net lines of a record's log.
std::string NetTestText(const CZibInfo& record);

constexpr int kMaxNetTestEntries = 5;
constexpr int kNetTestEntrySize = 6;
// Headers a special frame's header area holds.
constexpr int kMaxSpecialHeaders = 5;
// Beacon entries: the first 6 bytes, later 3 to 6; seven fill 42.
constexpr int kBeaconAreaSize = 42;

} // namespace packet_reply

#endif
