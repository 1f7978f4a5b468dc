#ifndef KYV_TOOLS_SERIALCFG_READOUT_H
#define KYV_TOOLS_SERIALCFG_READOUT_H

#include "serialcfg/serialcfg_codes.h"
#include "serialcfg/serialcfg_console.h"
#include "serialcfg/serialcfg_parameters.h"
#include "serialcfg/serialcfg_serial.h"

#include <functional>
#include <string>

namespace serialcfg {

// Reads every parameter of the module and shows them as one table. Each read
// stores what its reply holds whatever the result, so a failed read leaves 0
// (frequencies: the band base) and the read-out goes on.
class CParameterReadout
{
public:
    CParameterReadout(CKyvLoraSerial& serial, CConsole& console) : m_serial(serial), m_console(console) {}

    // Reads everything in the order the model rules need: the version first.
    void ReadAllParameters();
    // Clears the screen, then the help box.
    void DisplayHeader();
    // The table; deviceName names the chosen module.
    void Display(const std::string& deviceName);

    const SerialParameters& Parameters() const { return m_read; }
    const Beacon* BeaconList() const { return m_beaconList; }

    // Plain reads of one register: FF r r, the value from the reply.
    int ReadByte(uint8_t writeCode, uint32_t& field, uint32_t add = 0);
    int ReadWord(uint8_t writeCode, uint32_t& field);

    int ReadVersion(SerialParameters& parameters);
    int ReadLoraNumber(uint32_t& field) { return ReadByte(code::kLoraNumber, field); }
    int ReadSF(uint32_t& field) { return ReadByte(code::kSf, field); }
    int ReadCentralFrequency1(uint32_t& field) { return ReadByte(code::kCentralFrequency1, field, Base()); }
    int ReadCentralFrequency2(uint32_t& field) { return ReadByte(code::kCentralFrequency2, field, Base()); }
    int ReadDirectFrequency(uint32_t& frequency1, uint32_t& frequency2);
    int ReadCommunicateMode(uint32_t& field) { return ReadByte(code::kCommunicateMode, field); }
    int ReadCellNumberHigh(uint32_t& field) { return ReadByte(code::kCellNumberHigh, field); }
    int ReadCellNumberLow(uint32_t& field) { return ReadByte(code::kCellNumberLow, field); }
    int ReadGPSOnOff(uint8_t& field);
    int ReadGPSActiveInterval(uint32_t& field) { return ReadWord(code::kGpsActiveInterval, field); }
    int ReadGPSSleepInterval(uint32_t& field) { return ReadWord(code::kGpsSleepInterval, field); }
    int ReadBaseStationConfigStatus(uint32_t& field) { return ReadByte(code::kBaseStationConfigStatus, field); }
    int ReadSelfCheckInterval(uint32_t& field) { return ReadWord(code::kSelfCheckInterval, field); }
    int ReadLoraNumberHigh(uint32_t& field) { return ReadByte(code::kLoraNumberHigh, field); }
    int ReadBeaconSignalInterval(uint32_t& field) { return ReadByte(code::kBeaconSignalInterval, field); }
    // The module's offset byte as it stands (no band base).
    int ReadBeaconSignalCentralFreq(uint32_t& field) { return ReadByte(code::kBeaconSignalCentralFreq, field); }
    int ReadBeaconSignalTimeOffset(uint32_t& field) { return ReadWord(code::kBeaconSignalTimeOffset, field); }
    int ReadPublicPingSlotPeriod(uint32_t& field) { return ReadByte(code::kPublicPingSlotPeriod, field); }
    int ReadCommunicationPowerAdaptive(uint32_t& field) { return ReadByte(code::kCommunicationPowerAdaptive, field); }
    int ReadRxDelay(uint32_t& field) { return ReadByte(code::kRxDelay, field); }
    int ReadUUIDVersion(uint32_t& field) { return ReadByte(code::kUuidVersion, field); }
    int ReadLCNetWorkMode(uint32_t& field) { return ReadByte(code::kLcNetWorkMode, field); }
    int ReadDirectBroadcastPwr(uint32_t& field) { return ReadByte(code::kDirectBroadcastPwr, field); }
    int ReadSLchannelSwitchThreshold(int32_t& field);
    int ReadMinRptInterval(uint8_t* bytes);
    // Class 0 (A), 1 (B) or 2 (C): 8 bytes.
    int ReadClassNodeParameters(int nodeClass, uint8_t* bytes);
    int ReadBeaconWhiteList(Beacon* list);

    std::string ReadCoverageArea();
    std::string ReadKYVWorkMode();
    std::string ReadKyvPowerMode();
    std::string ReadTxPowerLevel();
    std::string ReadDeviceSupportFunction();

    static std::string AlarmFlagChange(uint32_t value);
    static std::string LedChange(uint32_t value);
    static std::string Flag(uint32_t value);

private:
    // FF r r; take sees the reply (zeros where nothing came) whatever the result.
    int ReadRegister(uint8_t writeCode, const std::function<void(const ReplyBuffer&)>& take);
    uint32_t Base() const { return BandOf(m_read.version[0]).base; }
    uint8_t Model() const { return m_read.version[0]; }

    CKyvLoraSerial& m_serial;
    CConsole& m_console;
    SerialParameters m_read;
    Beacon m_beaconList[Beacon::kEntries];
    std::string m_coverageArea;
    std::string m_workMode;
    std::string m_powerMode;
    std::string m_txPowerLevel;
    std::string m_supportFunction;
};

} // namespace serialcfg

#endif
