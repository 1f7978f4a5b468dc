// The radio module settings of the store: each Set/Confirm operation is one
// row of the tables below (where the setting lives, its confirm line, its uci
// key); the generic set and confirm of the store do the work.

#include "configurator/parameters_config.h"

#include "start_app/status_manager.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every console confirm line starts with this prefix unless its row picks another one through
// Prefix; Row puts it into each new row.
const char* const kInfoPrefix = "<INFO>\t<Configurator>\t";
// Two slave confirm lines have always carried this spelling; log readers
// match it as it is.
const char* const kInfoPrefixLower = "<INFO>\t<configurator>\t";
// The Logger lines of the store name its main source file, wherever the
// operation's code lives.
const char* const kStoreSource = "parameters_config.cpp";
// Text fields are copied into their image as a full 256-byte block. The text itself is cut with
// strnlen at this bound, so a field with no NUL still gives at most 256 characters.
const size_t kTextFieldBytes = 256;
// An address is copied into its image as exactly this many bytes, and those same bytes are turned
// into the text form.
const size_t kAddressBytes = 4;

// How a confirm line shows the newly active setting.
enum class CShow
{
    Signed,    // the value in signed decimal
    // The widened value is printed as it is stored, so a stored -1 prints as 4294967295.
    Unsigned,  // the 32-bit value in unsigned decimal
    // For example, a stored -56 masks to 200.
    LowByte,   // the value's low 8 bits in unsigned decimal
    ImageHex,  // the image bytes in upper-case hexadecimal
    // The byte is passed through Logger::Escape before it is printed, so a control byte does not
    // break the console line.
    Character, // the value's low byte written as it is
    // These rows go to the Logger under the row's function name, never to the console, so their
    // prefix is not used.
    Logged,    // a Logger Info line: label + value (none for 0 and below)
    None,      // no line
};

// A field with every pointer null and zero width. Rows with no wide image carry it, and SetRow and
// ConfirmRow skip the wide step when wide.value is null.
const CParaField kNoField = {nullptr, nullptr, nullptr, 0};

// One setting of one module: where it lives and how its confirm reports it.
struct CRadioRow
{
    // Which members hold the setting: the value member and/or the byte image, as chosen by
    // KYV_PARA_FIELD, KYV_PARA_VALUE or KYV_PARA_BYTE.
    CParaField field;
    // Printed straight after the prefix with no separator added, so any space between label and
    // value must be part of the label.
    const char* label;
    CShow show;
    // Starts the console line. ConfirmRow ignores it for Logged and None rows.
    const char* prefix;
    CParaField wide;      // a 32-bit image that takes the widened value too
    const char* uciKey;   // persisted ("%d") before the line when set
    const char* function; // Logged rows: the operation the line names

    // Each modifier returns a changed copy and leaves this row as it is. That lets the const
    // tables below be built by chaining, for example Row(...).Persist(key).
    CRadioRow Persist(const char* key) const
    {
        CRadioRow row = *this;
        row.uciKey = key;
        return row;
    }
    CRadioRow WideImage(const CParaField& image) const
    {
        CRadioRow row = *this;
        row.wide = image;
        return row;
    }
    CRadioRow Prefix(const char* prefix) const
    {
        CRadioRow row = *this;
        row.prefix = prefix;
        return row;
    }
    // Also forces show to Logged, so the show passed to Row is replaced for any row built with
    // LogAs.
    CRadioRow LogAs(const char* operation) const
    {
        CRadioRow row = *this;
        row.show = CShow::Logged;
        row.function = operation;
        return row;
    }
};

// The base row: standard prefix, no wide image, no uci key and no function name. The modifiers
// above fill those in.
CRadioRow Row(const CParaField& field, const char* label, CShow show = CShow::Signed)
{
    return {field, label, show, kInfoPrefix, kNoField, nullptr, nullptr};
}

// A setting that has only its byte, no value field.
#define KYV_PARA_BYTE(imageMember) \
    CParaField { nullptr, nullptr, KYV_PARA_IMAGE_OF(imageMember) }

// Module argument: 0 the master (row 0), any other value the slave (row 1).
size_t Module(unsigned char module)
{
    // For example, module 2 selects the slave row in the same way as module 1.
    return module == 0 ? 0 : 1;
}

// The argument's type says how a one-byte setting widens; a byte image
// gives its unsigned big-endian number.
int SetField(CParametersConfig& store, const CParaField& field, signed char byte)
{
    // The cast keeps the byte's bits, so -1 and 255 store the same byte. The only difference from
    // the unsigned overload is the true flag passed to SetPendingByte.
    return store.SetPendingByte(field, static_cast<unsigned char>(byte), true);
}

int SetField(CParametersConfig& store, const CParaField& field, unsigned char byte)
{
    // The flag is false here, so the unsigned overload never asks for sign widening.
    return store.SetPendingByte(field, byte, false);
}

// A pointer argument sets the image from bytes. How many bytes are read is set by the field, not
// by this call.
int SetField(CParametersConfig& store, const CParaField& field, const unsigned char* bytes)
{
    return store.SetPendingImage(field, bytes);
}

// Overload resolution on Arg picks one of the three SetField calls above. If the row has a wide
// image, it is set first with the same argument, but only the main field's result is returned.
template <typename Arg>
int SetRow(CParametersConfig& store, const CRadioRow& row, Arg arg)
{
    if (row.wide.value != nullptr)
    {
        SetField(store, row.wide, arg);
    }
    return SetField(store, row.field, arg);
}

// Moves a row's setting from pending to active and then reports the new active value as the row's
// show asks.
void ConfirmRow(CParametersConfig& store, const CRadioRow& row)
{
    if (row.wide.value != nullptr)
    {
        // The wide image is confirmed first, with no uci key and no print of its own.
        store.ConfirmSetting({row.wide, nullptr, nullptr, CConfirmPrint::None});
    }
    // The confirm persists uciKey when the row has one. Its result is the value used below when
    // the field has a value member.
    const int confirmed = store.ConfirmSetting({row.field, row.uciKey, nullptr, CConfirmPrint::None});
    if (row.show == CShow::None)
    {
        return;
    }
    // The image is copied out inside ReadActive so the formatting below works on a copy. It is
    // filled only when the field has an image.
    std::vector<unsigned char> image;
    if (row.field.image != nullptr)
    {
        image = store.ReadActive([&](const CParameterKyvLora& set) {
            const unsigned char* bytes = row.field.Image(set);
            return std::vector<unsigned char>(bytes, bytes + row.field.width);
        });
    }
    // A setting kept only as its byte shows that byte widened with its sign.
    const int value = row.field.value != nullptr ? confirmed : static_cast<signed char>(image.at(0));
    std::string shown;
    // Every branch except Logged and None builds the text that goes after the label on one console
    // line.
    switch (row.show)
    {
    case CShow::Signed: shown = std::to_string(value); break;
    case CShow::Unsigned: shown = std::to_string(static_cast<uint32_t>(value)); break;
    case CShow::LowByte: shown = std::to_string(value & 0xFF); break;
    case CShow::ImageHex: shown = CDataConvertUtil::BytesToHexString(image.data(), static_cast<int>(image.size())); break;
    case CShow::Character: shown = Logger::Escape(std::string(1, static_cast<char>(value))); break;
    case CShow::Logged:
        // Logged lines name kStoreSource and the row's function, and the value follows the label
        // directly.
        Logger::GetInstance()->logInfo(kStoreSource, __LINE__, row.function,
                                       std::string(row.label) + CDataConvertUtil::to_string(value));
        return;
    case CShow::None: return;
    }
    // For example, a master number of 5 prints the prefix followed by "ConfirmKyvLoraNumber: 5".
    CConsoleOut::Line(std::string(row.prefix) + row.label + shown);
}

// Records and maps: the whole member moves from pending to active.
template <typename T>
int SetMember(CParametersConfig& store, T CParameterKyvLora::*member, const T& value)
{
    store.EditPending([&](CParameterKyvLora& set) { set.*member = value; });
    return 0;
}

template <typename T>
T ConfirmMember(CParametersConfig& store, T CParameterKyvLora::*member)
{
    // The pending value is copied first and written to the active set in a second call. The copy
    // is returned so the caller can print what became active.
    const T value = store.ReadPending([&](const CParameterKyvLora& set) { return set.*member; });
    store.EditActive([&](CParameterKyvLora& set) { set.*member = value; });
    return value;
}

// The caller's label names the first field, so the string starts with the bare number. For
// example, an m_maxIbeaconNum of 4 and an m_activeModeFre of 10 begin "4 ,active mode fre: 10".
std::string Describe(const CNodeParas& p)
{
    return std::to_string(p.m_maxIbeaconNum) + " ,active mode fre: " + std::to_string(p.m_activeModeFre) +
           " ,sleep mode fre: " + std::to_string(p.m_sleepModeFre) + " ,alarm flag: " +
           std::to_string(p.m_alarmFlag) + " ,led: " + std::to_string(p.m_led);
}

// Like the CNodeParas form, but the first number is m_alarmFlag, which the record labels name.
std::string Describe(const CMW4NodeParas& p)
{
    return std::to_string(p.m_alarmFlag) + " ,Send Period: " + std::to_string(p.m_sendPeriod) +
           " ,Beacon Filter: " + std::to_string(p.m_beaconFilter) + " ,Led Action: " +
           std::to_string(p.m_ledAction) + " ,Beacon Max Num: " + std::to_string(p.m_beaconMaxNum);
}

// Confirms the member and prints the newly active record on one console line after the standard
// prefix.
template <typename T>
void ConfirmRecord(CParametersConfig& store, T CParameterKyvLora::*member, const char* label)
{
    CConsoleOut::Line(std::string(kInfoPrefix) + label + Describe(ConfirmMember(store, member)));
}

// A null entry gives an empty string, so only the key is printed for it.
std::string EntryHex(const std::shared_ptr<const CBeaconUuidEntry>& entry)
{
    return entry ? CDataConvertUtil::BytesToHexString(entry->data(), static_cast<int>(entry->size())) : "";
}

// ---------------------------------------------------------------- the rows

// Separate master and slave operations: [0] master, [1] slave.
const CRadioRow kLoraNumber[2] = {
    Row(KYV_PARA_FIELD(m_loraNumber, m_loraNumberRaw), "ConfirmKyvLoraNumber: "),
    Row(KYV_PARA_FIELD(m_loraNumberSlave, m_loraNumberSlaveRaw), "Confirm Slave KyvLoraNumber: ")};
// Each pair of tables in this group holds the master row at index 0 and the slave row at index 1.
// The TWINS macro below reads both indexes.
const CRadioRow kSpreadingFactor[2] = {
    Row(KYV_PARA_FIELD(m_spreadingFactor, m_spreadingFactorRaw), "ConfirmKyvLoraSpreadingFactor: "),
    Row(KYV_PARA_FIELD(m_spreadingFactorSlave, m_spreadingFactorSlaveRaw), "Confirm Slave KyvLoraSpreadingFactor: ")};
const CRadioRow kFrequency1[2] = {
    Row(KYV_PARA_FIELD(m_frequency1, m_frequency1Raw), "ConfirmKyvLoraFrequency1: "),
    Row(KYV_PARA_FIELD(m_frequency1Slave, m_frequency1SlaveRaw), "Confirm Slave KyvLoraFrequency1: ")};
const CRadioRow kFrequency2[2] = {
    Row(KYV_PARA_FIELD(m_frequency2, m_frequency2Raw), "ConfirmKyvLoraFrequency2: "),
    Row(KYV_PARA_FIELD(m_frequency2Slave, m_frequency2SlaveRaw), "Confirm Slave KyvLoraFrequency2: ")};
const CRadioRow kCommunicationMode[2] = {
    Row(KYV_PARA_FIELD(m_communicationMode, m_communicationModeRaw), "ConfirmKyvLoraCommunication: "),
    Row(KYV_PARA_FIELD(m_communicationModeSlave, m_communicationModeSlaveRaw), "Confirm Slave KyvLoraCommunication: ")};
const CRadioRow kCellNumHigh[2] = {
    Row(KYV_PARA_FIELD(m_cellNumHigh, m_cellNumHighRaw), "ConfirmKyvLoraCellNumHigh: "),
    Row(KYV_PARA_FIELD(m_cellNumHighSlave, m_cellNumHighSlaveRaw), "Confirm Slave KyvLoraCellNumHigh: ")};
const CRadioRow kCellNumLow[2] = {
    Row(KYV_PARA_FIELD(m_cellNumLow, m_cellNumLowRaw), "ConfirmKyvLoraCellNumLow: "),
    Row(KYV_PARA_FIELD(m_cellNumLowSlave, m_cellNumLowSlaveRaw), "Confirm Slave KyvLoraCellNumLow: ")};
// Here the value and the byte image are two separate value fields. WideImage makes each set write
// the same argument to both, while the confirm prints only the value member.
const CRadioRow kOnOffFlag[2] = {
    Row(KYV_PARA_VALUE(m_onOffFlag), "ConfirmKyvLoraOnOffFlag: ").WideImage(KYV_PARA_VALUE(m_onOffFlagRaw)),
    Row(KYV_PARA_VALUE(m_onOffFlagSlave), "Confirm Slave KyvLoraOnOffFlag: ")
        .WideImage(KYV_PARA_VALUE(m_onOffFlagSlaveRaw))};
// The master keeps value and image in one field. The slave uses a separate wide image, so both
// forms are still set together.
const CRadioRow kOutFlag[2] = {
    Row(KYV_PARA_FIELD(m_outFlag, m_outFlagRaw), "ConfirmKyvLoraOutFlag: "),
    Row(KYV_PARA_VALUE(m_outFlagSlave), "Confirm Slave KyvLoraOutFlag: ").WideImage(KYV_PARA_VALUE(m_outFlagSlaveRaw))};
const CRadioRow kRestZibCommandCount[2] = {
    Row(KYV_PARA_FIELD(m_restZibCommandCount, m_restZibCommandCountRaw), "ConfirmKyvLoraRestZibCommandCount: "),
    Row(KYV_PARA_FIELD(m_restZibCommandCountSlave, m_restZibCommandCountSlaveRaw),
        "ConfirmK Slave yvLoraRestZibCommandCount: ")};
const CRadioRow kZibCommandCount[2] = {
    Row(KYV_PARA_FIELD(m_zibCommandCount, m_zibCommandCountRaw), "ConfirmKyvLoraZibCommandCount: "),
    Row(KYV_PARA_FIELD(m_zibCommandCountSlave, m_zibCommandCountSlaveRaw), "Confirm Slave KyvLoraZibCommandCount: ")};
// These rows print nothing when confirmed; they only move the setting from pending to active. The
// slave holds only a byte.
const CRadioRow kCommandConfigState[2] = {
    Row(KYV_PARA_VALUE(m_2640CommandConfigState), "", CShow::None),
    Row(KYV_PARA_BYTE(m_2640CommandConfigStateSlave), "", CShow::None)};
const CRadioRow kDirectedFrequency1[2] = {
    Row(KYV_PARA_FIELD(m_directedFrequency1, m_directedFrequency1Raw), "ConfirmKyvLoraDirectedFrequency1: "),
    Row(KYV_PARA_FIELD(m_directedFrequency1Slave, m_directedFrequency1SlaveRaw),
        "Confirm Slave KyvLoraDirectedFrequency1: ")};
const CRadioRow kDirectedFrequency2[2] = {
    Row(KYV_PARA_FIELD(m_directedFrequency2, m_directedFrequency2Raw), "ConfirmKyvLoraDirectedFrequency2: "),
    Row(KYV_PARA_FIELD(m_directedFrequency2Slave, m_directedFrequency2SlaveRaw),
        "Confirm Slave KyvLoraDirectedFrequency2: ")};
// Printed as unsigned, so a flag stored widened from -1 shows as 4294967295.
const CRadioRow kGpsOnOffFlag[2] = {
    Row(KYV_PARA_FIELD(m_gpsOnOffFlag, m_gpsOnOffFlagRaw), "ConfirmKyvLoraGpsOnOffFlag: ", CShow::Unsigned),
    Row(KYV_PARA_FIELD(m_gpsOnOffFlagSlave, m_gpsOnOffFlagSlaveRaw), "Confirm Slave KyvLoraGpsOnOffFlag: ",
        CShow::Unsigned)};
const CRadioRow kGpsActiveInterval[2] = {
    Row(KYV_PARA_FIELD(m_gpsActiveInterval, m_gpsActiveIntervalRaw), "ConfirmKyvLoraGpsActiveInterval: "),
    Row(KYV_PARA_FIELD(m_gpsActiveIntervalSlave, m_gpsActiveIntervalSlaveRaw),
        "Confirm Slave KyvLoraGpsActiveInterval: ")};
const CRadioRow kGpsSleepInterval[2] = {
    Row(KYV_PARA_FIELD(m_gpsSleepInterval, m_gpsSleepIntervalRaw), "ConfirmKyvLoraGpsSleepInterval: "),
    Row(KYV_PARA_FIELD(m_gpsSleepIntervalSlave, m_gpsSleepIntervalSlaveRaw),
        "Confirm Slave KyvLoraGpsSleepInterval: ")};
const CRadioRow kSelfCheckInterval[2] = {
    Row(KYV_PARA_FIELD(m_selfCheckInterval, m_selfCheckIntervalRaw), "ConfirmSelfCheckInterval: "),
    Row(KYV_PARA_FIELD(m_selfCheckIntervalSlave, m_selfCheckIntervalSlaveRaw), "Confirm Slave SelfCheckInterval: ")};
const CRadioRow kBaseStationStatus[2] = {
    Row(KYV_PARA_FIELD(m_baseStationStatus, m_baseStationStatusRaw), "ConfirmBaseStationStatus: "),
    Row(KYV_PARA_FIELD(m_baseStationStatusSlave, m_baseStationStatusSlaveRaw), "Confirm Slave BaseStationStatus: ")};
// Only the master row is logged, and its label has no trailing space, so a count of 3 gives
// "ConfirmKyvLoraBeaconUuidWhiteListNumber:3". The slave prints to the console.
const CRadioRow kWhiteListNumber[2] = {
    Row(KYV_PARA_FIELD(m_beaconUuidWhiteListNumber, m_beaconUuidWhiteListNumberRaw),
        "ConfirmKyvLoraBeaconUuidWhiteListNumber:")
        .LogAs("ConfirmKyvLoraBeaconUuidWhiteListNumber"),
    Row(KYV_PARA_FIELD(m_beaconUuidWhiteListNumberSlave, m_beaconUuidWhiteListNumberSlaveRaw),
        "Confirm Slave KyvLoraBeaconUuidWhiteListNumber: ")};
// Byte-only settings, so the value shown is the image's first byte widened with its sign. The
// master prints it as unsigned and the slave writes it as a character.
const CRadioRow kAoAInterval[2] = {
    Row(KYV_PARA_BYTE(m_aoaInterval), "Confirm AoA Interval: ", CShow::Unsigned),
    Row(KYV_PARA_BYTE(m_aoaIntervalSlave), "Confirm Slave AoA Interval: ", CShow::Character)};
// Also byte-only. Both modules print the sign-widened first byte as unsigned.
const CRadioRow kCommunicationProtocolVersion[2] = {
    Row(KYV_PARA_BYTE(m_communicationProtocolVersion), "Confirm CommunicationProtocolVersion: ", CShow::Unsigned),
    Row(KYV_PARA_BYTE(m_communicationProtocolVersionSlave), "Confirm slave CommunicationProtocolVersion: ",
        CShow::Unsigned)};

// One pair of operations for both modules: [0] master, [1] slave.
const CRadioRow kNumberHigh[2] = {
    Row(KYV_PARA_FIELD(m_loraNumberHigh, m_loraNumberHighRaw), "Confirm Master High KyvLoraNumber: "),
    Row(KYV_PARA_FIELD(m_loraNumberHighSlave, m_loraNumberHighSlaveRaw), "Confirm Slave High KyvLoraNumber: ")};
// The BY_MODULE macro reads these pairs and picks the index with Module, so any nonzero module
// argument selects the slave row.
const CRadioRow kBeaconFreq[2] = {
    Row(KYV_PARA_FIELD(m_beaconFreq, m_beaconFreqRaw), "Confirm Master Beacon Frequency: "),
    Row(KYV_PARA_FIELD(m_beaconFreqSlave, m_beaconFreqSlaveRaw), "Confirm Slave Beacon Frequency: ")};
const CRadioRow kBeaconInterval[2] = {
    Row(KYV_PARA_FIELD(m_beaconInterval, m_beaconIntervalRaw), "Confirm Master Beacon Interval: "),
    Row(KYV_PARA_FIELD(m_beaconIntervalSlave, m_beaconIntervalSlaveRaw), "Confirm Slave Beacon Interval: ")};
const CRadioRow kBeaconTimeOffset[2] = {
    Row(KYV_PARA_FIELD(m_beaconTimeOffset, m_beaconTimeOffsetRaw), "Confirm Master Beacon Time offset: "),
    Row(KYV_PARA_FIELD(m_beaconTimeOffsetSlave, m_beaconTimeOffsetSlaveRaw), "Confirm Slave Beacon Time offset: ")};
const CRadioRow kPowerMode[2] = {
    Row(KYV_PARA_FIELD(m_powerMode, m_powerModeRaw), "Confirm Kyv Power Mode: "),
    Row(KYV_PARA_FIELD(m_powerModeSlave, m_powerModeSlaveRaw), "Confirm Slave Kyv Power Mode: ")};
const CRadioRow kPowerAdaptive[2] = {
    Row(KYV_PARA_FIELD(m_powerAdaptive, m_powerAdaptiveRaw), "Confirm Communication power Adaptive mode: "),
    Row(KYV_PARA_FIELD(m_powerAdaptiveSlave, m_powerAdaptiveSlaveRaw),
        "Confirm Slave Communication power adaptive mode: ")};
const CRadioRow kUuidVersion[2] = {
    Row(KYV_PARA_FIELD(m_uuidVersion, m_uuidVersionRaw), "Confirm UUID Version: "),
    Row(KYV_PARA_FIELD(m_uuidVersionSlave, m_uuidVersionSlaveRaw), "Confirm Slave UUID Version: ")};
const CRadioRow kRxDelay[2] = {
    Row(KYV_PARA_FIELD(m_rxDelay, m_rxDelayRaw), "Confirm Kyv Rx Delay: "),
    Row(KYV_PARA_FIELD(m_rxDelaySlave, m_rxDelaySlaveRaw), "Confirm Slave Kyv Rx Delay: ")};
const CRadioRow kLcNetWorkMode[2] = {
    Row(KYV_PARA_FIELD(m_lcNetWorkMode, m_lcNetWorkModeRaw), "Confirm Master LC Net Work Mode: "),
    Row(KYV_PARA_FIELD(m_lcNetWorkModeSlave, m_lcNetWorkModeSlaveRaw), "Confirm Slave LC Net Work Mode: ")};
// Shown as the image bytes in hex, not as the value. Every byte of the field's width is printed.
const CRadioRow kMinRptInterval[2] = {
    Row(KYV_PARA_FIELD(m_minRptInterval, m_minRptIntervalRaw), "Confirm Master Min Rpt Interval: ", CShow::ImageHex),
    Row(KYV_PARA_FIELD(m_minRptIntervalSlave, m_minRptIntervalSlaveRaw), "Confirm Slave Min Rpt Interval: ",
        CShow::ImageHex)};
// Only the low 8 bits of the value are shown. The slave line uses the lower-case prefix.
const CRadioRow kDirectBroadcastPwr[2] = {
    Row(KYV_PARA_FIELD(m_directBroadcastPwr, m_directBroadcastPwrRaw), "Confirm Master Direct Broadcast Power: ",
        CShow::LowByte),
    Row(KYV_PARA_FIELD(m_directBroadcastPwrSlave, m_directBroadcastPwrSlaveRaw),
        "Confirm Slave Direct Broadcast Power: ", CShow::LowByte)
        .Prefix(kInfoPrefixLower)};
const CRadioRow kSlChannelSwitchThreshold[2] = {
    Row(KYV_PARA_FIELD(m_slChannelSwitchThreshold, m_slChannelSwitchThresholdRaw),
        "Confirm Master SLchannelSwitchThreshold: "),
    Row(KYV_PARA_FIELD(m_slChannelSwitchThresholdSlave, m_slChannelSwitchThresholdSlaveRaw),
        "Confirm Slave SLchannelSwitchThreshold: ")
        .Prefix(kInfoPrefixLower)};

// Settings held once per set.
const CRadioRow kBackupBattery = Row(KYV_PARA_FIELD(m_backupBattery, m_backupBatteryRaw), "Confirm Backup Battery: ");
// Rows held once per set take no module index. Each one backs a single Set and Confirm pair.
const CRadioRow kKyvType = Row(KYV_PARA_FIELD(m_kyvType, m_kyvTypeRaw), "Confirm Kyv type: ");
const CRadioRow kIsSupport4G = Row(KYV_PARA_FIELD(m_isSupport4G, m_isSupport4GRaw), "Confirm Kyv1p support 4G: ");
const CRadioRow kChannelNumber =
    Row(KYV_PARA_FIELD(m_kyv1pChannelNumber, m_kyv1pChannelNumberRaw), "Confirm Kyv1p Channel Number: ");
// Uses a predefined ParaField. Persist makes its confirm store the new value under
// "AlarmLedControl" before the line is printed.
const CRadioRow kAlarmLedControl =
    Row(ParaField::kAlarmLedControl, "ConfirmAlarmLedControl: ", CShow::Unsigned).Persist("AlarmLedControl");
const CRadioRow kClose2640Mode =
    Row(ParaField::kClose2640Mode, "ConfirmConfigOpenOrClose2640Mode: ", CShow::Unsigned).Persist("Close2640Mode");
// Reported through the Logger under ConfirmGetKyvVersionResult, with no space between the label
// and the value.
const CRadioRow kGetKyvVersionResult =
    Row(KYV_PARA_FIELD(m_getKyvVersionResult, m_getKyvVersionResultRaw), "ConfirmGetKyvVersionResult:")
        .LogAs("ConfirmGetKyvVersionResult");
// Also persisted when confirmed, under "VelkV2Scanmode".
const CRadioRow kVelkV2Scanmode = Row(ParaField::kVelkV2Scanmode, "ConfirmVelkV2Scanmode: ").Persist("VelkV2Scanmode");
const CRadioRow kVelkV2Scanmode2 =
    Row(KYV_PARA_FIELD(m_velkV2Scanmode2, m_velkV2Scanmode2Raw), "ConfirmVelkV2Scanmode2: ");
const CRadioRow kVelkV2Scanmode2Fre =
    Row(KYV_PARA_FIELD(m_velkV2Scanmode2Fre, m_velkV2Scanmode2FreRaw), "ConfirmVelkV2Scanmode2Fre: ");
// Uses a predefined field with no uci key, so its confirm only prints.
const CRadioRow kVelkV2RssiThreshold = Row(ParaField::kVelkV2RssiThreshold, "ConfirmVelkV2RssiThreshold: ");

} // namespace

// ---------------------------------------------------------------- operations

// Set and Confirm of the master and their Slave twins, from one row pair.
#define KYV_RADIO_TWINS(Name, Arg, rows)                                                                   \
    int CParametersConfig::Set##Name(Arg arg) { return SetRow(*this, rows[0], arg); }                     \
    void CParametersConfig::Confirm##Name() { ConfirmRow(*this, rows[0]); }                               \
    int CParametersConfig::Set##Name##Slave(Arg arg) { return SetRow(*this, rows[1], arg); }              \
    void CParametersConfig::Confirm##Name##Slave() { ConfirmRow(*this, rows[1]); }

// One Set and one Confirm that take the module last.
#define KYV_RADIO_BY_MODULE(Name, Arg, rows)                                                               \
    int CParametersConfig::Set##Name(Arg arg, unsigned char module)                                        \
    {                                                                                                      \
        return SetRow(*this, rows[Module(module)], arg);                                                   \
    }                                                                                                      \
    void CParametersConfig::Confirm##Name(unsigned char module) { ConfirmRow(*this, rows[Module(module)]); }

// A setting held once per set.
#define KYV_RADIO_SINGLE(SetName, ConfirmName, Arg, row)                                                   \
    int CParametersConfig::SetName(Arg arg) { return SetRow(*this, row, arg); }                           \
    void CParametersConfig::ConfirmName() { ConfirmRow(*this, row); }

// A nested record: the set copies it into the pending set, the confirm into the active one.
#define KYV_RADIO_RECORD(Name, Type, member, label)                                                        \
    int CParametersConfig::Set##Name(const Type& arg) { return SetMember(*this, &CParameterKyvLora::member, arg); } \
    void CParametersConfig::Confirm##Name() { ConfirmRecord(*this, &CParameterKyvLora::member, label); }

// The Arg type in each macro below is what selects the SetField overload: unsigned char stores
// without sign widening, signed char stores with it, and a pointer copies an image.
KYV_RADIO_TWINS(KyvLoraNumber, unsigned char, kLoraNumber)
KYV_RADIO_TWINS(KyvLoraSpreadingFactor, unsigned char, kSpreadingFactor)
KYV_RADIO_TWINS(KyvLoraFrequency1, signed char, kFrequency1)
KYV_RADIO_TWINS(KyvLoraFrequency2, signed char, kFrequency2)
KYV_RADIO_TWINS(KyvLoraCommunicationMode, unsigned char, kCommunicationMode)
KYV_RADIO_TWINS(KyvLoraCellNumHigh, unsigned char, kCellNumHigh)
KYV_RADIO_TWINS(KyvLoraCellNumLow, unsigned char, kCellNumLow)
KYV_RADIO_TWINS(KyvLoraOnOffFlag, signed char, kOnOffFlag)
KYV_RADIO_TWINS(KyvLoraOutFlag, signed char, kOutFlag)
KYV_RADIO_TWINS(KyvLoraRestZibCommandCount, signed char, kRestZibCommandCount)
KYV_RADIO_TWINS(KyvLoraZibCommandCount, signed char, kZibCommandCount)
KYV_RADIO_TWINS(KyvLora2640CommandConfigState, signed char, kCommandConfigState)
KYV_RADIO_TWINS(KyvLoraGpsOnOffFlag, signed char, kGpsOnOffFlag)
KYV_RADIO_TWINS(KyvLoraGpsActiveInterval, const unsigned char*, kGpsActiveInterval)
KYV_RADIO_TWINS(KyvLoraGpsSleepInterval, const unsigned char*, kGpsSleepInterval)
KYV_RADIO_TWINS(SelfCheckInterval, const unsigned char*, kSelfCheckInterval)
KYV_RADIO_TWINS(BaseStationStatus, signed char, kBaseStationStatus)
KYV_RADIO_TWINS(KyvLoraBeaconUuidWhiteListNumber, signed char, kWhiteListNumber)
KYV_RADIO_TWINS(AoAInterval, signed char, kAoAInterval)
KYV_RADIO_TWINS(CommunicationProtocolVersion, signed char, kCommunicationProtocolVersion)

KYV_RADIO_RECORD(KyvLoraNodeParasA, CNodeParas, m_nodeParasA, "ConfirmKyvLoraCellNumLow Class A, max ibeacon num: ")
KYV_RADIO_RECORD(KyvLoraNodeParasB, CNodeParas, m_nodeParasB, "ConfirmKyvLoraCellNumLow Class B, max ibeacon num: ")
KYV_RADIO_RECORD(KyvLoraNodeParasC, CNodeParas, m_nodeParasC, "ConfirmKyvLoraCellNumLow Class C, max ibeacon num: ")
KYV_RADIO_RECORD(KyvLoraNodeParasASlave, CNodeParas, m_nodeParasASlave,
                 "Confirm Slave KyvLoraCellNumLow Class A, max ibeacon num: ")
KYV_RADIO_RECORD(KyvLoraNodeParasBSlave, CNodeParas, m_nodeParasBSlave,
                 "Confirm Slave KyvLoraCellNumLow Class B, max ibeacon num: ")
KYV_RADIO_RECORD(KyvLoraNodeParasCSlave, CNodeParas, m_nodeParasCSlave,
                 "Confirm Slave KyvLoraCellNumLow Class C, max ibeacon num: ")
KYV_RADIO_RECORD(OrvaKimbleNodeParasA, CMW4NodeParas, m_orvaKimbleNodeParasA, "ConfirmOrvaKimble Class A, Alarm Flag: ")
KYV_RADIO_RECORD(OrvaKimbleNodeParasB, CMW4NodeParas, m_orvaKimbleNodeParasB, "ConfirmOrvaKimble Class B, Alarm Flag: ")
KYV_RADIO_RECORD(OrvaKimbleNodeParasKyv, CMW4NodeParas, m_orvaKimbleNodeParasKyv,
                 "ConfirmOrvaKimble Class Kyv, Alarm Flag: ")

KYV_RADIO_BY_MODULE(KyvLoraBeaconFreq, signed char, kBeaconFreq)
KYV_RADIO_BY_MODULE(KyvLoraBeaconInterval, signed char, kBeaconInterval)
KYV_RADIO_BY_MODULE(KyvLoraBeaconTimeOffset, const unsigned char*, kBeaconTimeOffset)
KYV_RADIO_BY_MODULE(KyvPowerMode, unsigned char, kPowerMode)
KYV_RADIO_BY_MODULE(CommunicationPowerAdaptive, unsigned char, kPowerAdaptive)
KYV_RADIO_BY_MODULE(KyvLoraUUIDVersion, signed char, kUuidVersion)
KYV_RADIO_BY_MODULE(KyvLoraRxDelay, signed char, kRxDelay)
KYV_RADIO_BY_MODULE(LCNetWorkMode, signed char, kLcNetWorkMode)
KYV_RADIO_BY_MODULE(MinRptInterval, const unsigned char*, kMinRptInterval)
KYV_RADIO_BY_MODULE(DirectBroadcastPwr, signed char, kDirectBroadcastPwr)
KYV_RADIO_BY_MODULE(SLchannelSwitchThreshold, signed char, kSlChannelSwitchThreshold)

KYV_RADIO_SINGLE(SetBackupBattery, ConfirmBackupBattery, unsigned char, kBackupBattery)
KYV_RADIO_SINGLE(SetKyvType, ConfirmKyvType, unsigned char, kKyvType)
KYV_RADIO_SINGLE(SetIsSupport4G, ConfirmIsSupport4G, unsigned char, kIsSupport4G)
KYV_RADIO_SINGLE(SetKyv1pChannelNumber, ConfirmKyv1pChannelNumber, unsigned char, kChannelNumber)
KYV_RADIO_SINGLE(SetAlarmLedControl, ConfirmAlarmLedControl, signed char, kAlarmLedControl)
KYV_RADIO_SINGLE(SetConfigOpenOrClose2640Mode, ConfirmConfigOrClose2640Mode, signed char, kClose2640Mode)
KYV_RADIO_SINGLE(SetGetKyvVersionResult, ConfirmGetKyvVersionResult, signed char, kGetKyvVersionResult)
KYV_RADIO_SINGLE(SetVelkV2Scanmode, ConfirmVelkV2Scanmode, signed char, kVelkV2Scanmode)
KYV_RADIO_SINGLE(SetVelkV2Scanmode2, ConfirmVelkV2Scanmode2, signed char, kVelkV2Scanmode2)
KYV_RADIO_SINGLE(SetVelkV2Scanmode2Fre, ConfirmVelkV2Scanmode2Fre, const unsigned char*, kVelkV2Scanmode2Fre)
KYV_RADIO_SINGLE(SetVelkV2RssiThreshold, ConfirmVelkV2RssiThreshold, signed char, kVelkV2RssiThreshold)

#undef KYV_RADIO_TWINS
#undef KYV_RADIO_BY_MODULE
#undef KYV_RADIO_SINGLE
#undef KYV_RADIO_RECORD

// The status answer to the server reads the master's number high from StatusManager.
int CParametersConfig::SetKyvLoraNumberHigh(unsigned char high, unsigned char module)
{
    // Module chooses the row, so every nonzero module selects the slave row.
    const CRadioRow& row = kNumberHigh[Module(module)];
    // The set's result is not used, so this method always returns 0.
    SetRow(*this, row, high);
    // Only module 0 updates StatusManager; the slave's number high is stored but not passed on.
    if (module == 0)
    {
        // The value is read back from the pending set after the set, so StatusManager gets the
        // stored value cut to its low byte rather than the raw argument.
        StatusManager::GetInstance()->setNumberHigh(static_cast<char>(GetPendingValue(row.field) & 0xFF));
    }
    return 0;
}

void CParametersConfig::ConfirmKyvLoraNumberHigh(unsigned char module)
{
    // Unlike the set, the confirm does not touch StatusManager.
    ConfirmRow(*this, kNumberHigh[Module(module)]);
}

namespace {
// The directed frequencies share one module register: two settings, set and
// confirmed together.
int SetDirectedFrequency(CParametersConfig& store, size_t module, unsigned char frequency1,
                         unsigned char frequency2)
{
    // Frequency 1 is always set before frequency 2. Only the second set's result is returned.
    SetRow(store, kDirectedFrequency1[module], frequency1);
    return SetRow(store, kDirectedFrequency2[module], frequency2);
}

void ConfirmDirectedFrequency(CParametersConfig& store, size_t module)
{
    // Confirmed in the same order as the set, so frequency 1's line always comes before frequency
    // 2's.
    ConfirmRow(store, kDirectedFrequency1[module]);
    ConfirmRow(store, kDirectedFrequency2[module]);
}
} // namespace

int CParametersConfig::SetKyvLoraDirectedFrequency(unsigned char frequency1, unsigned char frequency2)
{
    // Index 0 is the master row of both directed-frequency tables.
    return SetDirectedFrequency(*this, 0, frequency1, frequency2);
}

void CParametersConfig::ConfirmKyvLoraDirectedFrequency()
{
    ConfirmDirectedFrequency(*this, 0);
}

int CParametersConfig::SetKyvLoraDirectedFrequencySlave(unsigned char frequency1, unsigned char frequency2)
{
    // Index 1 is the slave row of both tables.
    return SetDirectedFrequency(*this, 1, frequency1, frequency2);
}

void CParametersConfig::ConfirmKyvLoraDirectedFrequencySlave()
{
    ConfirmDirectedFrequency(*this, 1);
}

int CParametersConfig::SetKyvLoraBeaconUuidWhiteList(const CBeaconUuidWhiteList& list)
{
    // The whole list replaces the pending one, so any entry left out of list is gone from the
    // pending set.
    return SetMember(*this, &CParameterKyvLora::m_beaconUuidWhiteList, list);
}

void CParametersConfig::ConfirmKyvLoraBeaconUuidWhiteList()
{
    // Each entry of the newly active list gives one Logger line: the key as an int, directly
    // followed by the entry's bytes in hex. An empty list logs nothing.
    for (const auto& entry : ConfirmMember(*this, &CParameterKyvLora::m_beaconUuidWhiteList))
    {
        Logger::GetInstance()->logInfo(kStoreSource, __LINE__, __FUNCTION__,
                                       "ConfirmKyvLoraBeacon:" +
                                           CDataConvertUtil::to_string(static_cast<int>(entry.first)) +
                                           EntryHex(entry.second));
    }
}

int CParametersConfig::SetKyvLoraBeaconUuidWhiteListSlave(const CBeaconUuidWhiteList& list)
{
    return SetMember(*this, &CParameterKyvLora::m_beaconUuidWhiteListSlave, list);
}

void CParametersConfig::ConfirmKyvLoraBeaconUuidWhiteListSlave()
{
    for (const auto& entry : ConfirmMember(*this, &CParameterKyvLora::m_beaconUuidWhiteListSlave))
    {
        // The slave list goes to the console instead, with two spaces between the key and the hex
        // bytes.
        CConsoleOut::Line(std::string(kInfoPrefix) + "Confirm Slave KyvLoraBeacon: " + std::to_string(entry.first) + "  " +
                          EntryHex(entry.second));
    }
}

int CParametersConfig::SetKyvLoraBeaconWhitelist(const CBeaconWhitelist& whitelist)
{
    // The whole map is stored in the pending set, the same way as the lists above.
    return SetMember(*this, &CParameterKyvLora::m_beaconWhitelist, whitelist);
}

// ---------------------------------------------------------------- send destinations, set side

namespace {

// A 4-byte address: the bytes are the image, their dotted form the text.
int SetPendingAddress(CParametersConfig& store, const CParaField& field, const unsigned char* address)
{
    // Image and text are written in one EditPending call, so the two forms change together.
    store.EditPending([&](CParameterKyvLora& set) {
        // Exactly four bytes are read, so address must point to at least four bytes.
        std::memcpy(field.image(set), address, kAddressBytes);
        CDataConvertUtil::IpBytesToStr(address, set.*field.text);
    });
    return 0;
}

// A 256-byte text field: the bytes are the image, the text ends at the first
// NUL or after the whole field.
std::string SetPendingTextField(CParametersConfig& store, const CParaField& field, const unsigned char* bytes)
{
    const char* text = reinterpret_cast<const char*>(bytes);
    // strnlen stops at the field size, so a field with no NUL becomes 256 characters.
    const std::string value(text, strnlen(text, kTextFieldBytes));
    store.EditPending([&](CParameterKyvLora& set) {
        // All 256 bytes are copied even when the text is shorter, so bytes must point to a full
        // field.
        std::memcpy(field.image(set), bytes, kTextFieldBytes);
        set.*field.text = value;
    });
    // The text is returned so a caller can print what was stored.
    return value;
}

// The text goes through Logger::Escape, so control characters in a received field cannot break the
// console line.
void PrintSetLine(const char* operation, const std::string& text)
{
    CConsoleOut::Line("<INFO>\t " + std::string(operation) + " = " + Logger::Escape(text));
}

// The line is printed before the lock is taken, and the pending string changes only under
// m_dataMutex. address must be a NUL-terminated string.
int SetPendingServerAddress(CMutex& lock, std::string& pending, const char* operation, const char* address)
{
    const std::string text = address;
    PrintSetLine(operation, text);
    CMutexGuard guard(lock);
    pending = text;
    return 0;
}

// The two raw bytes and their converted number are written under one lock, so readers never see
// one form without the other.
int SetPendingServerPort(CMutex& lock, uint32_t& pending, unsigned char* pendingRaw, const unsigned char* port)
{
    CMutexGuard guard(lock);
    std::memcpy(pendingRaw, port, 2);
    CDataConvertUtil::Bytes2ToUint32(&pending, port);
    return 0;
}

} // namespace

int CParametersConfig::SetKyvLoraSendIpPublic(const unsigned char* address)
{
    // The four-byte form: image plus dotted text, and nothing is printed.
    return SetPendingAddress(*this, ParaField::kSendIpPublic, address);
}

int CParametersConfig::SetKyvLoraSendIpPublicV2(const unsigned char* text)
{
    // Stored like the ZibSniffer field below, but without the console line.
    SetPendingTextField(*this, ParaField::kSendIpPublicV2, text);
    return 0;
}

int CParametersConfig::SetKyvLoraSendIpZibSniffer(const unsigned char* text)
{
    // The printed value is the text cut at the first NUL, not the full 256 bytes.
    PrintSetLine(__FUNCTION__, SetPendingTextField(*this, ParaField::kSendIpZibSniffer, text));
    return 0;
}

int CParametersConfig::SetKyvLoraSendIpPrivate(const unsigned char* address)
{
    return SetPendingAddress(*this, ParaField::kSendIpPrivate, address);
}

// Set side only: the confirms of these settings persist them.
#define KYV_RADIO_SET_ONLY(SetName, Arg, field) \
    int CParametersConfig::SetName(Arg arg) { return SetField(*this, field, arg); }

// These pointer setters copy the field's image from the bytes. The signed char setters below store
// one byte with sign widening.
KYV_RADIO_SET_ONLY(SetKyvLoraSendPortPublic, const unsigned char*, ParaField::kSendPortPublic)
KYV_RADIO_SET_ONLY(SetKyvLoraSendPortZibSniffer, const unsigned char*, ParaField::kSendPortZibSniffer)
KYV_RADIO_SET_ONLY(SetKyvLoraSendPortPrivate, const unsigned char*, ParaField::kSendPortPrivate)
KYV_RADIO_SET_ONLY(SetKyvLoraSendFrequentPublic, const unsigned char*, ParaField::kSendFrequentPublic)
KYV_RADIO_SET_ONLY(SetKyvLoraSendFrequentZibSniffer, const unsigned char*, ParaField::kSendFrequentZibSniffer)
KYV_RADIO_SET_ONLY(SetKyvLoraSendFrequentPrivate, const unsigned char*, ParaField::kSendFrequentPrivate)
KYV_RADIO_SET_ONLY(SetKyvLoraSendSocketTypePublic, signed char, ParaField::kSendSocketTypePublic)
KYV_RADIO_SET_ONLY(SetKyvLoraSendSocketTypeZibSniffer, signed char, ParaField::kSendSocketTypeZibSniffer)
KYV_RADIO_SET_ONLY(SetKyvLoraSendSocketTypePrivate, signed char, ParaField::kSendSocketTypePrivate)
KYV_RADIO_SET_ONLY(SetKyvLoraWorkMode, signed char, ParaField::kWorkMode)

#undef KYV_RADIO_SET_ONLY

int CParametersConfig::SetKyvLoraSendIpOuter(const char* address)
{
    // The outer and inner addresses share m_dataMutex with the ports and the run message record.
    return SetPendingServerAddress(m_dataMutex, m_server_ip_outer_pending, __FUNCTION__, address);
}

int CParametersConfig::SetKyvLoraSendIpInner(const char* address)
{
    return SetPendingServerAddress(m_dataMutex, m_server_ip_inner_pending, __FUNCTION__, address);
}

int CParametersConfig::SetKyvLoraSendPortOuter(const unsigned char* port)
{
    return SetPendingServerPort(m_dataMutex, m_server_port_outer_pending, m_server_port_outer_pending_raw, port);
}

int CParametersConfig::SetKyvLoraSendPortInner(const unsigned char* port)
{
    return SetPendingServerPort(m_dataMutex, m_server_port_inner_pending, m_server_port_inner_pending_raw, port);
}

// ---------------------------------------------------------------- getters

int CParametersConfig::getKyvLoraSendFrequentPublic()
{
    // Reads the pending value, so it reflects a set even before that set is confirmed.
    return GetPendingValue(ParaField::kSendFrequentPublic);
}

int CParametersConfig::GetKyvLoraBeaconInterval(unsigned char module)
{
    // The interval and time offset getters read the pending set, while the Rx delay getter reads
    // the active one.
    return GetPendingValue(kBeaconInterval[Module(module)].field);
}

int CParametersConfig::GetKyvLoraBeaconTimeOffset(unsigned char module)
{
    return GetPendingValue(kBeaconTimeOffset[Module(module)].field);
}

int CParametersConfig::GetKyvLoraRxDelay(unsigned char module)
{
    // Returns only what has been confirmed, so an unconfirmed set is not seen here.
    return GetActiveValue(kRxDelay[Module(module)].field);
}

signed char CParametersConfig::GetIsSupport4G()
{
    // Reads the raw byte of the active set and widens it with its sign.
    return static_cast<signed char>(ActiveSignedByte(&CParameterKyvLora::m_isSupport4GRaw));
}

signed char CParametersConfig::GetKyv1pChannelNumber()
{
    // Reads the pending raw byte directly, so an unconfirmed set is already visible here.
    return ReadPending(
        [](const CParameterKyvLora& set) { return static_cast<signed char>(set.m_kyv1pChannelNumberRaw); });
}

signed char CParametersConfig::GetKyvLoraRestZibCommandCount()
{
    // The master's active value cut to its low byte. The slave's count is not read here.
    return static_cast<signed char>(GetActiveValue(kRestZibCommandCount[0].field) & 0xFF);
}

signed char CParametersConfig::GetKyvLora2640CommandConfigState()
{
    return static_cast<signed char>(GetActiveValue(kCommandConfigState[0].field) & 0xFF);
}

// ---------------------------------------------------------------- run message record

int CParametersConfig::SetRunMesegeInfo(unsigned char module, unsigned char value)
{
    // Each call fills only one module's pair. The master's marker is written as 0 and any other
    // module's marker as 1.
    CMutexGuard guard(m_dataMutex);
    if (module == 0)
    {
        m_run_message_master_marker = 0;
        m_run_message_master_value = value;
    }
    else
    {
        m_run_message_slave_marker = 1;
        m_run_message_slave_value = value;
    }
    return 0;
}

void CParametersConfig::GetRunMesegeInfo(unsigned char* masterMarker, unsigned char* masterValue,
                                         unsigned char* slaveMarker, unsigned char* slaveValue)
{
    // The read and the reset happen under one lock, so each stored message is returned once.
    CMutexGuard guard(m_dataMutex);
    *masterMarker = m_run_message_master_marker;
    *masterValue = m_run_message_master_value;
    *slaveMarker = m_run_message_slave_marker;
    *slaveValue = m_run_message_slave_value;
    // After a read, all four fields hold kRunMessageEmpty until the next SetRunMesegeInfo.
    m_run_message_master_marker = kRunMessageEmpty;
    m_run_message_master_value = kRunMessageEmpty;
    m_run_message_slave_marker = kRunMessageEmpty;
    m_run_message_slave_value = kRunMessageEmpty;
}
