#ifndef KYV_TESTS_PACKET_PROTOCOL_REPORT_FIXTURE_H
#define KYV_TESTS_PACKET_PROTOCOL_REPORT_FIXTURE_H

// Report packets for the golden tables: a codec with a known MAC and clock,
// records whose every field holds its own byte (a field written in the
// wrong place shows), and the packet out of a heap buffer of exactly the
// capacity given (ASan sees a write past it). Expected packets are written
// as hex from the report layout tables.

#include "packet_fixture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace packettest {

constexpr uint64_t kNow = 0x0000018C12345678ULL;
constexpr const char* kNowHex = "00 00 01 8C 12 34 56 78 ";
constexpr const char* kMacHex = "02 4B 59 56 00 02 ";
constexpr int kTimerBuffer = 1024;

inline uint64_t FixedClock()
{
    return kNow;
}

inline std::unique_ptr<CPacketProtocolKyvLora> ReportCodec()
{
    std::unique_ptr<CPacketProtocolKyvLora> codec(new CPacketProtocolKyvLora());
    const char mac[6] = {0x02, 0x4B, 0x59, 0x56, 0x00, 0x02};
    codec->Init(mac);
    codec->SetClock(FixedClock);
    return codec;
}

// "TT SS LL LEN(2) MAC TIME COUNT" of the 20-byte header, as hex text.
inline std::string Head(const std::string& typeSubtype, const std::string& layout, const std::string& length,
                        const std::string& count)
{
    return typeSubtype + " " + layout + " " + length + " " + kMacHex + kNowHex + count + " ";
}

struct SPacked
{
    int result = 0;
    Bytes bytes;         // the packet: the first `length` bytes
    Bytes whole;         // the whole buffer
    size_t packed = 0;
    std::string log;
};

// pack(SReportBuffer&) -> result, into a fresh zeroed buffer of `capacity`.
template <typename Packager>
SPacked PackInto(int capacity, Packager&& pack)
{
    std::vector<char> buffer(static_cast<size_t>(capacity), 0);
    SReportBuffer out(buffer.data(), capacity);
    out.length = -7;
    out.packed = 99;
    SPacked packed;
    {
        LogCapture log;
        packed.result = pack(out);
        packed.log = log.Text();
    }
    EXPECT_GE(out.length, 0);
    EXPECT_LE(out.length, capacity);
    const size_t length = out.length > 0 ? static_cast<size_t>(out.length) : 0;
    packed.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(length));
    packed.whole.assign(buffer.begin(), buffer.end());
    packed.packed = out.packed;
    return packed;
}

template <typename Packager>
SPacked Pack(Packager&& pack)
{
    return PackInto(kTimerBuffer, std::forward<Packager>(pack));
}

inline uint16_t Field16(const Bytes& packet, size_t at)
{
    return static_cast<uint16_t>(packet.at(at) << 8 | packet.at(at + 1));
}

inline std::string Hex2(int value)
{
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

// Records: each field its own byte.
// Tag 1: MAC 11..16, battery 21, status 22, retry 23, hardware/firmware 24,
// tag alarm 25, channel 26, RSSI 27, SNR 28, device type 29, motion 2A,
// alarm 2B, charger 2C, frame counter 2D, LoRa 2E, cell 2F 30, version
// 31..36, GPS 41..4D, time 0000018C00000A0B.
constexpr const char* kTag1Time = "00 00 01 8C 00 00 0A 0B ";
inline CZibInfo Tag1()
{
    CZibInfo r;
    const unsigned char mac[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    std::copy(mac, mac + 6, r.m_mac);
    r.m_macValue = 0x111213141516ULL;
    r.m_battery = 0x21;
    r.m_workStatus = 0x22;
    r.m_retry = 0x23;
    r.m_hardwareFirmware = 0x24;
    r.m_zibAlarmStatus = 0x25;
    r.m_packetChannel = 0x26;
    r.m_packetRssi = 0x27;
    r.m_packetSnr = 0x28;
    r.m_deviceType = 0x29;
    r.m_motionStatus = 0x2A;
    r.m_alarmStatus = 0x2B;
    r.m_chargerStatus = 0x2C;
    r.m_frameCounter = 0x12D; // low 8 bits 2D
    r.m_loraNumber = 0x2E;
    r.m_cellNumberHigh = 0x2F;
    r.m_cellNumberLow = 0x30;
    for (int i = 0; i < 6; ++i)
    {
        r.m_version[i] = static_cast<unsigned char>(0x31 + i);
    }
    r.m_gpsState = 0x41;
    r.m_longitudeWest = 0x42;
    r.m_longitudeDegrees = 0x43;
    r.m_latitudeSouth = 0x44;
    r.m_latitudeDegrees = 0x45;
    for (int i = 0; i < 4; ++i)
    {
        r.m_longitudeFractionBytes[i] = static_cast<unsigned char>(0x46 + i);
        r.m_latitudeFractionBytes[i] = static_cast<unsigned char>(0x4A + i);
    }
    r.m_netTestFlag = 0;
    r.m_timeStamp = 0x0000018C00000A0BULL;
    r.m_valid = 1;
    return r;
}

// Tag 2: MAC 61..66, status 72, time 0000018C00000C0D, no beacons.
constexpr const char* kTag2Time = "00 00 01 8C 00 00 0C 0D ";
inline CZibInfo Tag2()
{
    CZibInfo r = Tag1();
    const unsigned char mac[6] = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
    std::copy(mac, mac + 6, r.m_mac);
    r.m_workStatus = 0x72;
    r.m_timeStamp = 0x0000018C00000C0DULL;
    return r;
}

// Beacon k (1..7): UUID 16 x (B0 + k), major (C0 + k) 01, minor (D0 + k) 02,
// RSSI -(48 + k) (CF for k = 1), UUID number k.
inline CIbeaconInfo Beacon(int k)
{
    CIbeaconInfo b;
    std::fill(b.m_uuid, b.m_uuid + 16, static_cast<unsigned char>(0xB0 + k));
    b.m_major[0] = static_cast<unsigned char>(0xC0 + k);
    b.m_major[1] = 0x01;
    b.m_minor[0] = static_cast<unsigned char>(0xD0 + k);
    b.m_minor[1] = 0x02;
    b.m_rssi = -(48 + k);
    b.m_uuidNumber = k;
    return b;
}

inline std::string BeaconHex(int k)
{
    std::string uuid;
    const std::string byte = Hex2(0xB0 + k);
    for (int i = 0; i < 16; ++i)
    {
        uuid += byte + " ";
    }
    return uuid + Hex2(0xC0 + k) + " 01 " + Hex2(0xD0 + k) + " 02 " + Hex2(256 - 48 - k) + " ";
}

inline CZibInfo WithBeacons(CZibInfo r, int count)
{
    for (int k = 1; k <= count; ++k)
    {
        r.m_ibeaconInfos.push_back(Beacon(k));
    }
    return r;
}

// Net-test tag: MAC E1..E6, hardware/firmware 24, status 22, net counter
// 51 52 53 54, reported count 02, best gateway 56, Tag 1's time; entries
// 01 61..65 and 02 71..75 (gateway, directed RSSI, tag RSSI, tag SNR,
// gateway RSSI, gateway SNR).
inline CZibInfo NetTag(int beacons)
{
    CZibInfo r = WithBeacons(Tag1(), beacons);
    const unsigned char mac[6] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
    std::copy(mac, mac + 6, r.m_mac);
    r.m_netTestFlag = 1;
    for (int i = 0; i < 4; ++i)
    {
        r.m_netTestFrameCounterBytes[i] = static_cast<unsigned char>(0x51 + i);
    }
    r.m_netTestCount = 0x02;
    r.m_netTestBestGatewayNum = 0x56;
    for (unsigned char base : {0x60, 0x70})
    {
        CNetTestInfo e;
        e.m_gatewayNum = static_cast<unsigned char>(base >> 4 == 6 ? 1 : 2);
        e.m_netRssi = static_cast<unsigned char>(base + 1);
        e.m_tagRxRssi = static_cast<unsigned char>(base + 2);
        e.m_tagRxSnr = static_cast<unsigned char>(base + 3);
        e.m_gatewayRxRssi = static_cast<unsigned char>(base + 4);
        e.m_gatewayRxSnr = static_cast<unsigned char>(base + 5);
        r.m_netTestInfos.push_back(e);
    }
    return r;
}
constexpr const char* kNetPartHex = "E1 E2 E3 E4 E5 E6 24 22 ";
constexpr const char* kNetTailHex = "51 52 53 54 02 56 00 00 01 8C 00 00 0A 0B 01 61 62 63 64 65 02 71 72 73 74 75 ";

} // namespace packettest

#endif
