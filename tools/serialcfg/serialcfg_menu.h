#ifndef KYV_TOOLS_SERIALCFG_MENU_H
#define KYV_TOOLS_SERIALCFG_MENU_H

#include "serialcfg/serialcfg_console.h"
#include "serialcfg/serialcfg_parameters.h"
#include "serialcfg/serialcfg_readout.h"
#include "serialcfg/serialcfg_texts.h"
#include "serialcfg/serialcfg_writes.h"

#include <functional>
#include <string>

namespace serialcfg {

// The menu's configuration functions. Each asks for its value until the
// entry is in range, writes it and reports the outcome in one line; the
// result is 0 after a good write (or when there was nothing to ask), else
// the write's negative result. Entries are kept in Entered() before their
// range test; the read-out supplies the model rules and the white list.
class CConfigMenu
{
public:
    CConfigMenu(CConsole& console, CParameterWrites& writes, const CParameterReadout& readout)
        : m_console(console), m_out(console.Out()), m_writes(writes), m_readout(readout)
    {
    }

    const SerialParameters& Entered() const { return m_write; }

    int ConfigLoraNumber();
    int ConfigCoverageArea();
    int ConfigCentralFrequency1();
    int ConfigCentralFrequency2();
    int ConfigDirectFrequency();
    int ConfigCellNumberHigh();
    int ConfigCellNumberLow();
    int ConfigGPSOnOff();
    int ConfigGPSActiveInterval();
    int ConfigGPSSleepInterval();
    int ConfigBaseStationConfigStatus();
    int ConfigClassParameters();
    int ConfigBeaconWhiteList();
    int ConfigSelfCheckInterval();
    int ConfigOnOffFlag();
    int ConfigOutFlag();
    int ConfigTxPowerLevel();
    int ConfigDeviceSupportFunction();
    int ConfigLoraNumberHigh();
    int ConfigBeaconSignalInterval();
    int ConfigBeaconSignalCentralFreq();
    int ConfigBeaconSignalTimeOffset();
    int ConfigPublicPingSlotPeriod();
    int ConfigKyvPowerMode();
    int ConfigCommunicationPowerAdaptive();
    int ConfigRxDelay();
    int ConfigUUIDVersion();
    int ConfigCW();
    int ConfigDirectBroadcastPwr();
    int ConfigMinRptInterval();
    int ConfigSLchannelSwitchThreshold();

private:
    using Reader = std::function<int64_t()>;
    using Judge = std::function<bool(int64_t)>;
    using Writer = std::function<int(int64_t)>;

    // The common entry loop: prompt, read (the reader keeps the entry),
    // judge, write, report with the prefix and the entered value.
    int Entry(const text::SEntryTexts& texts, const Reader& read, const Judge& accept, const Writer& write,
              const char* succeeded = text::kSucceeded, const char* failed = text::kFailed);
    // One step of a longer entry: asks until the entry is accepted.
    int64_t Step(const std::string& prompt, const Reader& read, const Judge& accept, const char* rejected);
    // A rejected entry: its message (if any) on a line, then the rest of the
    // input line is dropped.
    void Reject(const char* message);
    // "prefix value 成功！" or "prefix value 失败!ret = result"; 0 or the result.
    int Report(const std::string& head, int result, const char* succeeded = text::kSucceeded,
               const char* failed = text::kFailed);

    // Readers that keep the entry in a field of Entered().
    Reader Unsigned(uint32_t SerialParameters::*field);
    Reader Digit(uint32_t SerialParameters::*field);
    Reader Local(int64_t& value, bool isSigned = false);
    static Judge Range(int64_t min, int64_t max);
    Writer Send(int (CParameterWrites::*write)(uint32_t));

    int ConfigWhiteListAdd();
    int ConfigWhiteListDelete();
    SBand Band() const { return BandOf(m_readout.Parameters().version[0]); }

    CConsole& m_console;
    std::ostream& m_out;
    CParameterWrites& m_writes;
    const CParameterReadout& m_readout;
    SerialParameters m_write;
};

} // namespace serialcfg

#endif
