#ifndef KYV_SIM_MODULE_PACKET_REPORTS_H
#define KYV_SIM_MODULE_PACKET_REPORTS_H

// The report frames of the mode-0 module families, built from descriptions
// of what the devices reported. Written from the modules' wire tables, not
// from the gateway's parsers:
//   tag info 88 50 of module versions 0x50, 0x51, 0x52, 0x53 00 / 01 / 02+,
//   protocol-3.1 tag info 88 70, second family 89 50, wearable 91 01,
//   gate scan data 88 60 (scan modes 1 to 5).
// Every frame ends with the 8-bit sum of the bytes before it. Frames carry
// the pending count given here; CReportModule (report_module.h) rewrites it
// to what its queue holds when it serves them.

#include "module/module_sim.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kyvsim {

// Classic (V50) beacon slot: 13-bit beacon id, 5-bit RSSI code.
struct SV50Beacon
{
    uint16_t id = 0;
    uint8_t rssiCode = 0;
};

// Difference-coded beacon entry (5.1 on and 3.1): the first entry is sent in
// full, each later one as the difference of its major x 65536 + minor from
// the first's, without its leading zero bytes (at most three left out).
// rawDifference >= 0 sends that difference instead (an oversize one is how a
// module reports nothing usable).
struct SBeaconEntry
{
    uint8_t uuidNumber = 0; // 4 bits
    uint8_t rssiCode = 0;   // 6 bits
    uint16_t major = 0;
    uint16_t minor = 0;
    int64_t rawDifference = -1;
};

struct SGpsBlock
{
    uint8_t state = 1; // 2 bits
    bool south = false;
    bool west = false;
    uint8_t latitudeDegrees = 0;
    uint32_t latitudeFraction = 0; // 24 bits
    uint8_t longitudeDegrees = 0;
    uint32_t longitudeFraction = 0;
    uint8_t interval = 0;
};

// Net-test entry as sent: gateway number, directed RSSI, tag receive RSSI,
// tag receive SNR, gateway receive RSSI, gateway receive SNR.
using NetTestEntry = std::array<uint8_t, 6>;

struct STagInfo
{
    // 0 normal, 1 special (command headers), 2 empty, 3 net test.
    uint8_t type = 0;
    // V50: 14 bits; V51 to V53 and 3.1 net test: 30 bits; 3.1 types 0 and 1: the 32-bit tag id.
    uint32_t tag = 0x00010203;
    uint8_t battery = 2;   // 2 bits
    uint8_t status = 0;    // 3 bits
    uint8_t retry = 0;     // 3 bits
    uint8_t frameCounter = 0; // 4 bits: V52, V53 family, 3.1
    uint8_t firmware = 0;  // 3 bits: V53 family, 3.1 net test
    uint8_t hardware = 0;  // 4 bits: V53 family, 3.1 net test
    uint8_t tagAlarm = 0;  // V5302 and 3.1: 6 bits (3.1 types 0, 1: 4 bits)
    std::vector<SV50Beacon> v50Beacons;
    std::vector<SBeaconEntry> beacons;
    std::optional<SGpsBlock> gps; // V53 family, types 0 and 1
    uint8_t channel = 0;
    uint8_t rssi = 0;
    uint8_t snr = 0;
    // Special frames: the command headers h0 h1 h2 (V50: three bytes, the
    // frame's sum is the fourth; V51/V52: four bytes h0-h3; V53, V5301: the
    // first; V5302 and 3.1: up to five, their count first).
    std::vector<std::array<uint8_t, 4>> headers;
    // Net test.
    bool netTestFlag = true;
    uint32_t netCounter = 0;
    int announcedEntries = -1; // the count field; -1: the entries' number
    uint8_t bestGateway = 0;
    std::vector<NetTestEntry> netEntries;
    // Protocol 3.1, types 0 and 1.
    std::array<uint8_t, 6> versionParts{1, 0, 3, 1, 9, 5}; // 6, 4, 3, 4, 4, 7 bits
    uint8_t deviceType = 1;
    uint8_t motion = 0;
    uint8_t alarm = 0;
    uint8_t charger = 0;
    uint8_t loraNumber = 0;
    uint8_t cellHigh = 0;
    uint8_t cellLow = 0;
};

enum class ETagForm
{
    V50,
    V51,
    V52,
    V53,
    V5301,
    V5302,
    V31,
};

// The tag-info frame of a module of that form (3.1: 88 70 with byte 4 the
// length after it, as the link reads it).
Bytes TagInfoFrame(ETagForm form, const STagInfo& info, uint8_t pending = 0);
// Nothing to report: 88 50 pending 02 sum.
Bytes EmptyTagInfo(uint8_t pending = 0);

struct SQelReport
{
    int8_t number = 1;
    uint32_t device = 0x123456; // 24 bits
    uint64_t beaconMac = 0xA1A2A3A4A5A6ULL;
    std::array<uint8_t, 16> uuid{};
    uint16_t major = 0;
    uint16_t minor = 0;
    int8_t measuredPower = -59;
    int8_t rssi = -70;
    uint8_t beaconBattery = 100;
    uint8_t temperature = 25;
    uint8_t battery = 3; // 2 bits
};

// 40 bytes; pending must be 1 or more (0 would say "no report").
Bytes QelFrame(const SQelReport& report, int8_t pending = 1);
Bytes EmptyQel();

struct SWearableBeacon
{
    uint64_t mac = 0; // 48 bits; sent as the difference from the previous beacon's
    uint8_t battery = 0; // 2 bits
    bool antenna = false;
    bool versionPresent = false;
    uint8_t a = 0; // version bits, when present
    uint8_t b = 0; // bit 7: version; bits 6-0: RSSI (sent with bit 7 set)
    bool eventPresent = false;
    uint8_t eventType = 0;
    uint16_t triggerNum = 0;
};

struct SWearableRecord
{
    uint8_t cellNumber = 0;
    uint8_t loraNumber = 0;
    std::array<uint8_t, 3> version{0x71, 0x01, 0x00};
    uint32_t device = 0x81020304;
    uint8_t coding = 1; // beacon coding byte
    uint8_t status = 0;
    uint8_t retry = 0;
    bool relay = false; // device type: gateway relay record
    uint8_t counterHigh = 0;   // 2 bits
    uint8_t uploadCounter = 0; // 2 bits
    uint8_t frameCounter = 0;  // 4 bits
    uint32_t dataCounter = 0;  // 24 bits
    int beaconNum = -1;        // -1: the beacons' number
    std::vector<SWearableBeacon> beacons;
    uint8_t channel = 0;
    uint8_t rssi = 0;
    uint8_t snr = 0;
};

struct SWearableAck
{
    uint32_t device = 0;
    std::array<uint8_t, 3> header{};
};

// Byte 2 carries the frame's length (the link reads it), byte 3 the pending
// count (bits 7-5) and the data type.
Bytes WearableFrame(const SWearableRecord& record, uint8_t pending = 0);
Bytes WearableAckFrame(const std::vector<SWearableAck>& acks, uint8_t pending = 0);
Bytes EmptyWearable();

struct SGateTrigger
{
    uint64_t mac = 0;
    int8_t rssi = 0;
    uint8_t hardware = 0;
    uint16_t firmware = 0;
    uint8_t eventType = 0;
    uint8_t battery = 0;
    uint16_t triggerNum = 0;
    uint8_t antenna = 0;
    uint8_t intervalUnits = 0; // 10 ms each
    uint32_t counter = 0;
    uint8_t bleCounter = 0;
    int8_t txPower = 0;
};

struct SGateBeacon
{
    uint64_t mac = 0;
    int8_t rssi = 0;
    // Scan response and advertisement, each in its 31-byte slot; the length
    // byte is the data's size unless given.
    Bytes response;
    Bytes advertisement;
    int responseLength = -1;
    int advertisementLength = -1;
};

// The record sizes follow the scan mode: 7 (mode 1), 39 (2, 4), 71 (3, 5);
// other modes carry MAC and RSSI only. echo: the poll's sequence value.
Bytes GateFrame(uint8_t scanMode, uint8_t echo, const std::vector<SGateTrigger>& triggers,
                const std::vector<SGateBeacon>& beacons, int8_t pending = 0);
// The maker's own scan response: 86 43 marks it, 26 data bytes coded with
// the key in byte 30 (version d0-d2, battery d3, measured power d20, transmit
// power d21, interval code d22).
Bytes MakerResponse(const std::array<uint8_t, 3>& version, uint8_t battery, int8_t measuredPower, int8_t txPower,
                    uint8_t intervalCode, uint8_t key = 0x5A);
// An iBeacon advertisement: flags, the Apple prefix, UUID, major, minor, power.
Bytes IBeaconAdvertisement(const std::array<uint8_t, 16>& uuid, uint16_t major, uint16_t minor, int8_t power);

} // namespace kyvsim

#endif
