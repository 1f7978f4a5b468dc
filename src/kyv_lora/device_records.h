#ifndef KYV_KYV_LORA_DEVICE_RECORDS_H
#define KYV_KYV_LORA_DEVICE_RECORDS_H

#include <cstdint>
#include <vector>

// Plain value records of one device report or sighting each, passed from the
// parsers of module replies to the packagers of server reports. A constructed
// record holds the empty value of every field (mostly 0xFF, 127 for signal
// values); writers overwrite what a report carries. Copies are deep: the
// compiler-made copy operations copy every array and every list element.
// MAC values are the 6-byte address read big-endian; multi-byte arrays keep
// the radio report's order, most significant first.

// Empty MAC value: the low 48 bits set.
constexpr uint64_t kEmptyMacValue = 0x0000FFFFFFFFFFFFULL;
// Empty signal value (RSSI, SNR, measured and transmit power).
constexpr unsigned char kEmptySignal = 127;

// One network-test entry of a tag report.
class CNetTestInfo
{
public:
    unsigned char m_gatewayNum = 0;
    unsigned char m_tagRxSnr = 0;
    unsigned char m_gatewayRxSnr = 0;
    unsigned char m_netRssi = 0;
    unsigned char m_tagRxRssi = 0;
    unsigned char m_gatewayRxRssi = 0;
};

// One beacon sighting: iBeacon advertisement, optional scan response, and the
// maker's own beacon data.
class CIbeaconInfo
{
public:
    CIbeaconInfo();

    uint64_t m_macValue = kEmptyMacValue;
    unsigned char m_mac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char m_uuid[16] = {};
    unsigned char m_major[2] = {};
    unsigned char m_minor[2] = {};
    unsigned char m_adverData[31];
    unsigned char m_responseData[31];
    unsigned char m_measuredPower = kEmptySignal;
    unsigned char m_adverDataLength = 0xFF;
    unsigned char m_responseDataLength = 0xFF;
    int32_t m_rssi = kEmptySignal;
    unsigned char m_battery = 0xFF;
    unsigned char m_temperature = 0xFF;
    unsigned char m_txPower = kEmptySignal;
    int32_t m_rssiSpare = kEmptySignal;
    uint64_t m_timeStamp = UINT64_MAX;
    int32_t m_uuidNumber = 0;
    unsigned char m_firmwareVersion[3] = {0xFF, 0xFF, 0xFF};
    unsigned char m_ownBeacon = 0;
    int32_t m_intervalMs = 255;
};

// One tag report; or, in the MQTT stack and from send-protocol version 21,
// only the receive time and the raw report of the master or slave module.
class CZibInfo
{
public:
    // Raw report area: [0] length L (0 = none), [1] the frame's data-kind
    // byte (frame byte 3), [2..99] payload copied from frame byte 5 on.
    static constexpr int kRawReportSize = 100;
    static constexpr int kRawReportPayloadMax = kRawReportSize - 2;
    static constexpr int kFrameDataKindOffset = 3;
    static constexpr int kFramePayloadOffset = 5;

    // Stores payloadLength bytes of a module frame (from byte 5) with the
    // frame's data-kind byte in the raw area of the module (0 master, any
    // other value slave) and sets the length byte to the bytes stored.
    // A payload longer than the area or than the frame holds is cut, with a
    // WARN, to what fits. Returns the bytes stored, or -1 (area untouched)
    // for a frame without a data-kind byte or a negative length.
    int SetRawReport(int module, const unsigned char* frame, int frameLength, int payloadLength);

    uint64_t m_macValue = kEmptyMacValue;
    unsigned char m_mac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char m_battery = 0xFF;
    unsigned char m_workStatus = 0xFF;
    unsigned char m_retry = 0xFF;
    uint64_t m_timeStamp = UINT64_MAX;
    std::vector<CIbeaconInfo> m_ibeaconInfos;
    std::vector<CNetTestInfo> m_netTestInfos;
    unsigned char m_valid = 0;
    unsigned char m_packetChannel = 0xFF;
    unsigned char m_packetRssi = kEmptySignal;
    unsigned char m_packetSnr = kEmptySignal;
    unsigned char m_zibAlarmStatus = 0xFF;
    unsigned char m_ackHeader[5] = {};
    int32_t m_frameCounter = 255;
    unsigned char m_gpsFlag = 0xFF;
    unsigned char m_gpsState = 0xFF;
    unsigned char m_hardwareFirmware = 0xFF;
    unsigned char m_latitudeSouth = 0xFF;
    unsigned char m_longitudeWest = 0xFF;
    unsigned char m_latitudeDegrees = 0xFF;
    uint32_t m_latitudeFraction = UINT32_MAX;
    unsigned char m_latitudeFractionBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char m_longitudeDegrees = 0xFF;
    uint32_t m_longitudeFraction = UINT32_MAX;
    unsigned char m_longitudeFractionBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char m_gpsDataInterval = 0xFF;
    unsigned char m_netTestFlag = 0xFF;
    uint32_t m_netTestFrameCounter = UINT32_MAX;
    unsigned char m_netTestFrameCounterBytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char m_netTestCount = 0xFF;
    unsigned char m_netTestBestGatewayNum = 0xFF;
    unsigned char m_version[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned char m_chargerStatus = 0xFF;
    unsigned char m_motionStatus = 0xFF;
    unsigned char m_deviceType = 0xFF;
    unsigned char m_loraNumber = 0;
    unsigned char m_cellNumberHigh = 0;
    unsigned char m_cellNumberLow = 0;
    unsigned char m_alarmStatus = 0xFF;
    unsigned char m_masterReport[kRawReportSize] = {};
    unsigned char m_slaveReport[kRawReportSize] = {};
    unsigned char m_spare[128] = {};
};

// One report of the second device family with the beacons it saw.
class CQelInfo
{
public:
    uint64_t m_macValue = 0;
    unsigned char m_mac[6] = {};
    unsigned char m_battery = 0;
    int32_t m_number = -1;
    uint64_t m_timeStamp = 0;
    std::vector<CIbeaconInfo> m_ibeaconInfos;
};

// One beacon seen by a wearable.
class CMW4BeaconInfo
{
public:
    uint64_t m_macValue = 0;
    unsigned char m_mac[6] = {};
    unsigned char m_version[3] = {};
    unsigned char m_battery = 0;
    int32_t m_rssi = 0;
    unsigned char m_eventType = 0;
    unsigned char m_triggerNum[2] = {0xFF, 0xFF};
    unsigned char m_antennaNum = 0xFF;
    uint64_t m_timeStamp = 0;
};

// One report of the wearable family (or of a Kyv device using its frame
// format) with the beacons it saw.
class CMW4Info
{
public:
    unsigned char m_cellNumber = 0xFF;
    unsigned char m_loraNumber = 0xFF;
    unsigned char m_version[3] = {0xFF, 0xFF, 0xFF};
    uint64_t m_macValue = 0;
    unsigned char m_mac[6] = {};
    unsigned char m_status = 0xFF;
    unsigned char m_retry = 0;
    unsigned char m_beaconNum = 0xFF;
    unsigned char m_counterHighBits = 0xFF;
    int32_t m_uploadCounter = 0;
    unsigned char m_packetChannel = 0xFF;
    unsigned char m_packetRssi = 0xFF;
    unsigned char m_packetSnr = 0xFF;
    uint64_t m_timeStamp = 0;
    uint32_t m_dataCounter = 0;
    unsigned char m_dataCounterBytes[4] = {};
    unsigned char m_deviceClass = 0xFF;
    std::vector<CMW4BeaconInfo> m_mw4BeaconInfos;
    unsigned char m_ackHeader[5] = {};
};

// One low-frequency trigger event of a VelkV2 gate; all 0 when empty.
class CTriggerLf
{
public:
    uint64_t m_macValue = 0;
    unsigned char m_mac[6] = {};
    unsigned char m_hardware = 0;
    unsigned char m_firmware[2] = {};
    unsigned char m_eventType = 0;
    unsigned char m_battery = 0;
    int32_t m_rssi = 0;
    unsigned char m_triggerNum[2] = {};
    unsigned char m_antennaNum = 0;
    int32_t m_broadcastInterval = 0;
    uint32_t m_triggerCounter = 0;
    unsigned char m_triggerCounterBytes[4] = {};
    int32_t m_bleCounter = 0;
    unsigned char m_txPower = 0;
    uint64_t m_timeStamp = 0;
};

#endif
