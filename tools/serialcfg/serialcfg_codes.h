#ifndef KYV_TOOLS_SERIALCFG_CODES_H
#define KYV_TOOLS_SERIALCFG_CODES_H

#include <cstdint>

// The module's parameter codes the tool uses. A parameter is written with
// FF code value.. sum and read with FF code+1 code+1.
namespace serialcfg {
namespace code {

constexpr uint8_t kLoraNumber = 0x46;
constexpr uint8_t kSf = 0x4C;
constexpr uint8_t kCentralFrequency1 = 0x4E;
constexpr uint8_t kDirectFrequency = 0x56;
constexpr uint8_t kCommunicateMode = 0x58;
constexpr uint8_t kCellNumberHigh = 0x5C;
constexpr uint8_t kCellNumberLow = 0x5E;
constexpr uint8_t kClassNodeParameters = 0x60;
constexpr uint8_t kCentralFrequency2 = 0x62;
constexpr uint8_t kBeaconWhiteList = 0x64;
constexpr uint8_t kGpsOnOff = 0x68;
constexpr uint8_t kGpsActiveInterval = 0x74;
constexpr uint8_t kGpsSleepInterval = 0x76;
constexpr uint8_t kBaseStationConfigStatus = 0x78;
constexpr uint8_t kSelfCheckInterval = 0x7A;
constexpr uint8_t kTxPowerLevel = 0x84;
constexpr uint8_t kDeviceSupportFunction = 0x86;
constexpr uint8_t kLoraNumberHigh = 0x88;
constexpr uint8_t kBeaconSignalInterval = 0x8A;
constexpr uint8_t kBeaconSignalCentralFreq = 0x8C;
constexpr uint8_t kBeaconSignalTimeOffset = 0x8E;
constexpr uint8_t kPublicPingSlotPeriod = 0x90;
constexpr uint8_t kKyvPowerMode = 0x92;
constexpr uint8_t kCommunicationPowerAdaptive = 0x94;
constexpr uint8_t kRxDelay = 0x96;
constexpr uint8_t kUuidVersion = 0x98;
constexpr uint8_t kLcNetWorkMode = 0x9C;
constexpr uint8_t kMinRptInterval = 0x9E;
constexpr uint8_t kDirectBroadcastPwr = 0xA0;
constexpr uint8_t kSlChannelSwitchThreshold = 0xA2;

constexpr uint8_t Read(uint8_t writeCode) { return static_cast<uint8_t>(writeCode + 1); }

// Flag writes 67 code value sum, and the CW test 67 D0+channel sum.
constexpr uint8_t kFlagLead = 0x67;
constexpr uint8_t kOnOffFlag = 0x47;
constexpr uint8_t kOutFlag = 0x48;
constexpr uint8_t kCwBase = 0xD0;
constexpr uint8_t kParameterLead = 0xFF;

} // namespace code
} // namespace serialcfg

#endif
