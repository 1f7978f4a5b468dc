#ifndef KYV_COMMUNICATION_2640_PROTOCOL_MODULE_CODES_H
#define KYV_COMMUNICATION_2640_PROTOCOL_MODULE_CODES_H

// The module parameters by their write code, for the engine's reads and
// writes alike: a parameter's read code is its write code plus one. Requests
// on these codes are led by 0xFF, which the module does not receive.

namespace module_param {

constexpr unsigned char kLead = 0xFF;

constexpr unsigned char kLoraNumber = 0x46;
constexpr unsigned char kSpreadingFactor = 0x4C;
constexpr unsigned char kFrequency1 = 0x4E;
constexpr unsigned char kDirectedFrequency = 0x56;
constexpr unsigned char kCommunicationMode = 0x58;
constexpr unsigned char kCellNumberHigh = 0x5C;
constexpr unsigned char kCellNumberLow = 0x5E;
constexpr unsigned char kNodeParas = 0x60; // one class per request
constexpr unsigned char kFrequency2 = 0x62;
constexpr unsigned char kBeaconWhiteList = 0x64; // write only
constexpr unsigned char kGpsOnOffFlag = 0x68;
constexpr unsigned char kGpsActiveInterval = 0x74; // the AoA interval on AoA modules
constexpr unsigned char kGpsSleepInterval = 0x76;  // the protocol version on AoA modules
constexpr unsigned char kBaseStationStatus = 0x78;
constexpr unsigned char kSelfCheckInterval = 0x7A;
constexpr unsigned char kDeviceSupportFunction = 0x86;
constexpr unsigned char kLoraNumberHigh = 0x88;
constexpr unsigned char kBeaconInterval = 0x8A;
constexpr unsigned char kBeaconFreq = 0x8C;
constexpr unsigned char kBeaconTimeOffset = 0x8E;
constexpr unsigned char kPowerMode = 0x92;
constexpr unsigned char kAdaptivePowerMode = 0x94;
constexpr unsigned char kRxDelay = 0x96;
constexpr unsigned char kUuidVersion = 0x98;
constexpr unsigned char kLcNetWorkMode = 0x9C;
constexpr unsigned char kMinRptInterval = 0x9E;
constexpr unsigned char kDirectBroadcastPwr = 0xA0;
constexpr unsigned char kSlChannelSwitchThreshold = 0xA2;
// The save: FF FF FF.
constexpr unsigned char kSave = 0xFF;

constexpr unsigned char ReadCode(unsigned char writeCode)
{
    return static_cast<unsigned char>(writeCode + 1);
}

} // namespace module_param


#endif
