#ifndef KYV_TOOLS_SERIALCFG_WRITES_H
#define KYV_TOOLS_SERIALCFG_WRITES_H

#include "serialcfg/serialcfg_codes.h"
#include "serialcfg/serialcfg_serial.h"

#include <ostream>

namespace serialcfg {

// The module's write requests: each frames one value and returns the link's
// result unchanged (reply length, or the row's negative code). Values wider
// than their field are cut to it.
class CParameterWrites
{
public:
    CParameterWrites(CKyvLoraSerial& serial, std::ostream& out) : m_serial(serial), m_out(out) {}

    // FF code body.. sum, the sum over code and body.
    static Bytes ParameterFrame(uint8_t code, const uint8_t* body, int count);
    // 67 code value sum, the sum over the three bytes before it.
    static Bytes FlagFrame(uint8_t flagCode, uint8_t value);
    // 67 code sum.
    static Bytes CwFrame(uint8_t channelCode);
    static Bytes SaveFrame() { return {0xFF, 0xFF, 0xFF}; }
    static Bytes Value8Frame(uint8_t code, uint32_t value);
    static Bytes Value16Frame(uint8_t code, uint32_t value);

    int Write8(uint8_t code, uint32_t value);
    int Write16(uint8_t code, uint32_t value);
    int WriteRecord(uint8_t code, const uint8_t* bytes, int count);

    int WriteLoraNumber(uint32_t value) { return Write8(code::kLoraNumber, value); }
    int WriteSF(uint32_t value) { return Write8(code::kSf, value); }
    int WriteCentralFrequency1(uint32_t offset) { return Write8(code::kCentralFrequency1, offset); }
    int WriteCentralFrequency2(uint32_t offset) { return Write8(code::kCentralFrequency2, offset); }
    int WriteDirectFrequency(uint32_t offset1, uint32_t offset2);
    int WriteCommunicateMode(uint32_t value) { return Write8(code::kCommunicateMode, value); }
    int WriteCellNumberHigh(uint32_t value) { return Write8(code::kCellNumberHigh, value); }
    int WriteCellNumberLow(uint32_t value) { return Write8(code::kCellNumberLow, value); }
    int WriteGPSOnOff(uint32_t value) { return Write8(code::kGpsOnOff, value); }
    int WriteGPSActiveInterval(uint32_t seconds) { return Write16(code::kGpsActiveInterval, seconds); }
    int WriteGPSSleepInterval(uint32_t seconds) { return Write16(code::kGpsSleepInterval, seconds); }
    int WriteBaseStationConfigStatus(uint32_t value) { return Write8(code::kBaseStationConfigStatus, value); }
    int WriteSelfCheckInterval(uint32_t minutes) { return Write16(code::kSelfCheckInterval, minutes); }
    int WriteTxPowerLevel(uint32_t value) { return Write8(code::kTxPowerLevel, value); }
    int WriteLoraNumberHigh(uint32_t value) { return Write8(code::kLoraNumberHigh, value); }
    int WriteBeaconSignalInterval(uint32_t value) { return Write8(code::kBeaconSignalInterval, value); }
    int WriteBeaconSignalCentralFreq(uint32_t offset) { return Write8(code::kBeaconSignalCentralFreq, offset); }
    int WriteBeaconSignalTimeOffset(uint32_t value) { return Write16(code::kBeaconSignalTimeOffset, value); }
    int WritePublicPingSlotPeriod(uint32_t value) { return Write8(code::kPublicPingSlotPeriod, value); }
    int WriteKyvPowerMode(uint32_t value) { return Write8(code::kKyvPowerMode, value); }
    int WriteCommunicationPowerAdaptive(uint32_t value) { return Write8(code::kCommunicationPowerAdaptive, value); }
    int WriteRxDelay(uint32_t value) { return Write8(code::kRxDelay, value); }
    int WriteUUIDVersion(uint32_t value) { return Write8(code::kUuidVersion, value); }
    int WriteLCNetWorkMode(uint32_t value) { return Write8(code::kLcNetWorkMode, value); }
    int WriteDirectBroadcastPwr(uint32_t value) { return Write8(code::kDirectBroadcastPwr, value); }
    // -128 to 0, sent as its two's-complement byte.
    int WriteSLchannelSwitchThreshold(int32_t value) { return Write8(code::kSlChannelSwitchThreshold, static_cast<uint32_t>(value)); }

    // 9 bytes: class, count, motion interval, rest interval, alarm, indicator.
    int WriteClassNodeParameters(const uint8_t* record) { return WriteRecord(code::kClassNodeParameters, record, 9); }
    // One 24-byte Beacon entry.
    int WriteBeaconWhiteList(const uint8_t* entry) { return WriteRecord(code::kBeaconWhiteList, entry, 24); }
    // Model, backup battery, device channels, 4G.
    int WriteDeviceSupportFunction(const uint8_t* bytes) { return WriteRecord(code::kDeviceSupportFunction, bytes, 4); }
    // SF7, SF10, SF11.
    int WriteMinRptInterval(const uint8_t* bytes) { return WriteRecord(code::kMinRptInterval, bytes, 3); }

    // These three also judge the reply and print their outcome.
    int WriteOnOffFlag(uint8_t value);
    int WriteOutFlag(uint8_t value);
    int WriteSave();
    // 0xD1 channel 1, 0xD2 channel 2.
    int WriteCWCommand(uint8_t channelCode);

private:
    int Send(const Bytes& request, ReplyBuffer& reply) { return m_serial.Send(request, reply); }
    int WriteFlag(uint8_t flagCode, uint8_t value, uint8_t replyCode);

    CKyvLoraSerial& m_serial;
    std::ostream& m_out;
};

} // namespace serialcfg

#endif
