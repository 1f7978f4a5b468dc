// The parameter writes of the engine (the shared writes with this engine's
// texts), and the write-back that puts the active parameter set into a
// module again after its firmware was replaced. Writes leave the
// configuration store as it is.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/module_writes.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"

#include <vector>

namespace mw = module_writes;

namespace {

// Size of the buffer written for one empty white-list slot; only its first byte, the slot index,
// is set.
constexpr int kWhitelistEntryBytes = 23;
// The write-back writes this many slots: the stored entries first, then empty slots up to this
// count.
constexpr int kWhitelistSlots = 10;
// Flag sent with a stored white-list entry; kEntryEmpty goes with each padding slot.
constexpr unsigned char kEntryStored = 1;
constexpr unsigned char kEntryEmpty = 0;
// From this send-protocol version on the module also takes the device,
// beacon, delay and UUID settings; LC modules (version byte 0 'E') also the
// LC settings.
constexpr unsigned int kFullWriteBackVersion = 21;
// Compared with the first byte of VersionNew() to decide whether the LC settings are written.
constexpr unsigned char kLcModule = 0x45;

// clang-format off
const mw::SEngine kWrites = {
    protocol2640_15_43::kSource,
    {
        {"set lora number low instruction datas: ", "set lora number low return datas: ", "set lora number low failed!"},
        {"set lora number high instruction datas: ", "set lora number high return datas: ", "set lora number high failed!"},
        {"set cell number high instruction datas: ", "set cell number high return datas: ", "set cell number high failed!"},
        {"set cell number low instruction datas: ", "set cell number low return datas: ", "set cell number low failed!"},
        {"set Device Support Function instruction datas: ", "set Device Support Function return datas: ", "set Device Support Function failed!"},
        {"set Spreading factor instruction datas: ", "set Spreading factor return datas: ", " set Center Spreading factor failed!"},
        {"set Center Frequency1 instruction datas: ", "set Center Frequency1 return datas: ", "set Center Frequency1 failed!"},
        {"set Center Frequency2 instruction datas: ", "set Center Frequency2 return datas: ", "set Center Frequency2 failed!"},
        {"set Communication mode instruction datas: ", "set Communication mode return datas: ", "set Center Communication mode failed!"},
        {"set DirectedFrequency instruction datas: ", "set DirectedFrequency return datas: ", "set DirectedFrequency failed!"},
        {"set iBeacon config instruction datas: ", "set iBeacon config return datas: ", "set iBeacon config failed!"},
        {"set Beacon White List instruction datas: ", "set Beacon White List return datas: ", "set Beacon White List failed!"},
        {"Bootloader set Beacon White List instruction datas: ", "Bootloader set Beacon White List return datas: ", "set Beacon White List failed!"},
        {"set Beacon Frequence instruction datas: ", "set Beacon Frequence return datas: ", "set Beacon Frequence failed!"},
        {"set Beacon interval instruction datas: ", "set Beacon interval return datas: ", "set Beacon interval failed!"},
        {"set Beacon Time Offset instruction datas: ", "set Beacon Time Offset return datas: ", "set Beacon Time Offset failed!"},
        {"set RX delay instruction datas: ", "set RX delay return datas: ", "set RX delay failed!"},
        {"set UUID Version instruction datas: ", "set UUID Version return datas: ", "set UUID Version failed!"},
        {"set LC Networkmode instruction datas: ", "set LC Networkmode return datas: ", "set LC Networkmode failed!"},
        {"set LC MinRptInterval instruction datas: ", "set LC MinRptInterval return datas: ", "set LC MinRptInterval failed!"},
        {"set LC DirectBroadcastPwr instruction datas: ", "set LC DirectBroadcastPwr return datas: ", "Bootloader set LC DirectBroadcastPwr failed!"},
        {"set SLchannelSwitchThreshold instruction datas: ", "set SLchannelSwitchThreshold return datas: ", "set SLchannelSwitchThreshold failed!"},
        {"write save instruction datas: ", "write save return datas: ", "write save failed!"},
    },
    true,
};
// clang-format on

bool IsSlave(DeviceType device)
{
    // Any device other than kDeviceMaster is written as the slave.
    return device != kDeviceMaster;
}

// What the write-back writes into one module, taken from the active set.
struct SModuleValues
{
    // One raw byte per single-byte setting. Members are filled by position, so MasterValues and
    // SlaveValues must list their fields in this same order.
    unsigned char numberHigh, number, cellLow, cellHigh, directed1, directed2;
    unsigned char frequency1, frequency2, spreadingFactor, communicationMode;
    // The pointers point into the CParameterKyvLora the values were built from, so that set must
    // outlive the struct. WriteBack keeps its copy until it returns.
    const CNodeParas* node[3];
    unsigned char beaconFreq, beaconInterval, rxDelay, uuidVersion;
    const unsigned char* timeOffset; // 2 bytes
    unsigned char lcNetWorkMode, directBroadcastPwr, slChannelSwitchThreshold;
    const unsigned char* minRptInterval; // 3 bytes
};

// Picks the master fields of the set. SlaveValues picks the matching *Slave fields, in the same
// order.
SModuleValues MasterValues(const CParameterKyvLora& p)
{
    return {p.m_loraNumberHighRaw, p.m_loraNumberRaw, p.m_cellNumLowRaw, p.m_cellNumHighRaw, p.m_directedFrequency1Raw,
            p.m_directedFrequency2Raw, p.m_frequency1Raw, p.m_frequency2Raw, p.m_spreadingFactorRaw, p.m_communicationModeRaw,
            {&p.m_nodeParasA, &p.m_nodeParasB, &p.m_nodeParasC}, p.m_beaconFreqRaw, p.m_beaconIntervalRaw, p.m_rxDelayRaw,
            p.m_uuidVersionRaw, p.m_beaconTimeOffsetRaw, p.m_lcNetWorkModeRaw, p.m_directBroadcastPwrRaw,
            p.m_slChannelSwitchThresholdRaw, p.m_minRptIntervalRaw};
}

SModuleValues SlaveValues(const CParameterKyvLora& p)
{
    return {p.m_loraNumberHighSlaveRaw, p.m_loraNumberSlaveRaw, p.m_cellNumLowSlaveRaw, p.m_cellNumHighSlaveRaw,
            p.m_directedFrequency1SlaveRaw, p.m_directedFrequency2SlaveRaw, p.m_frequency1SlaveRaw, p.m_frequency2SlaveRaw,
            p.m_spreadingFactorSlaveRaw, p.m_communicationModeSlaveRaw,
            {&p.m_nodeParasASlave, &p.m_nodeParasBSlave, &p.m_nodeParasCSlave}, p.m_beaconFreqSlaveRaw,
            p.m_beaconIntervalSlaveRaw, p.m_rxDelaySlaveRaw, p.m_uuidVersionSlaveRaw, p.m_beaconTimeOffsetSlaveRaw,
            p.m_lcNetWorkModeSlaveRaw, p.m_directBroadcastPwrSlaveRaw, p.m_slChannelSwitchThresholdSlaveRaw,
            p.m_minRptIntervalSlaveRaw};
}

// Only reinterprets the pointer, with no copy, so the bytes stay owned by the parameter set or
// white-list map.
const char* Chars(const unsigned char* bytes)
{
    return reinterpret_cast<const char*>(bytes);
}

} // namespace

// clang-format off
int Protocol2640_15_43::writeLoraNumber(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kLoraNumber, IsSlave(device), value); }
// Each single-byte write passes the engine texts, the field id, the module and the value to
// mw::Byte, and returns its result unchanged.
int Protocol2640_15_43::writeLoraNumberHigh(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kLoraNumberHigh, IsSlave(device), value); }
int Protocol2640_15_43::writeCellNumberHigh(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kCellNumberHigh, IsSlave(device), value); }
int Protocol2640_15_43::writeCellNumberLow(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kCellNumberLow, IsSlave(device), value); }
int Protocol2640_15_43::writeSpreadingfactor(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kSpreadingFactor, IsSlave(device), value); }
int Protocol2640_15_43::writeCenterFrequency1(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kFrequency1, IsSlave(device), value); }
int Protocol2640_15_43::writeCenterFrequency2(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kFrequency2, IsSlave(device), value); }
int Protocol2640_15_43::writeCommunicationMode(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kCommunicationMode, IsSlave(device), value); }
int Protocol2640_15_43::writeBeaconFreq(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kBeaconFreq, IsSlave(device), value); }
int Protocol2640_15_43::writeBeaconInterval(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kBeaconInterval, IsSlave(device), value); }
int Protocol2640_15_43::writeRXdelay(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kRxDelay, IsSlave(device), value); }
int Protocol2640_15_43::writeUUIDVersion(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kUuidVersion, IsSlave(device), value); }
int Protocol2640_15_43::writeLCNetWorkMode(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kLcNetWorkMode, IsSlave(device), value); }
int Protocol2640_15_43::writeDirectBroadcastPwr(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kDirectBroadcastPwr, IsSlave(device), value); }
int Protocol2640_15_43::writeSLchannelSwitchThreshold(DeviceType device, unsigned char value) { return mw::Byte(kWrites, mw::kSlChannelSwitchThreshold, IsSlave(device), value); }
int Protocol2640_15_43::writeSave(DeviceType device) { return mw::Save(kWrites, IsSlave(device)); }
int Protocol2640_15_43::writeBeaconTimeoffset(DeviceType device, const char* offset) { return mw::BeaconTimeOffset(kWrites, IsSlave(device), offset); }
int Protocol2640_15_43::writeMinRptInterval(DeviceType device, const char* interval) { return mw::MinRptInterval(kWrites, IsSlave(device), interval); }
// flag is sent with the entry as given; the write-back passes kEntryStored or kEntryEmpty.
int Protocol2640_15_43::writeBeaconWhiteList(DeviceType device, const char* entry, char flag) { return mw::WhiteList(kWrites, IsSlave(device), entry, flag); }
// This variant takes a lead byte instead of a device, so it picks no module through IsSlave.
int Protocol2640_15_43::writeBeaconWhiteListFOM1(char lead, const char* entry, char flag) { return mw::WhiteListFom1(kWrites, lead, entry, flag); }
// clang-format on

int Protocol2640_15_43::writeDirectedFrequency(DeviceType device, unsigned char frequency1, unsigned char frequency2)
{
    return mw::DirectedFrequency(kWrites, IsSlave(device), frequency1, frequency2);
}

int Protocol2640_15_43::writeDeviceSupportFunction(DeviceType device, char kyvType, char backupBattery, char channelNumber, char support4G)
{
    return mw::DeviceSupport(kWrites, IsSlave(device), kyvType, backupBattery, channelNumber, support4G);
}

// nodeClass and the three interval and LED buffers pass through untouched; mw::NodeParas reads the
// buffers.
int Protocol2640_15_43::writeNodeparas(DeviceType device, unsigned char nodeClass, unsigned char number, const char* activeInterval,
                                       const char* sleepInterval, unsigned char alarmFlag, const char* led)
{
    return mw::NodeParas(kWrites, IsSlave(device), nodeClass, number, activeInterval, sleepInterval, alarmFlag, led);
}

// ---- write-back -----------------------------------------------------------------

int Protocol2640_15_43::afterMasterBootloaderWriteParameters()
{
    // Both write-backs share WriteBack; only the module flag differs.
    return WriteBack(false);
}

int Protocol2640_15_43::afterSlaveBootloaderWriteParameters()
{
    return WriteBack(true);
}

// Reads the active set, then reopens the module's serial link and builds the whole list of writes
// before RunSequence runs any of them. The lambdas capture d, v, set and whitelist by reference.
// This works because RunSequence is called before these locals go out of scope.
int Protocol2640_15_43::WriteBack(bool slave)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    // A copy of the active set is held for the whole call, so the pointers in v stay valid while
    // the steps run. The store itself is only read.
    const CParameterKyvLora set = store->GetKyvLoraParameters();
    // The version is narrowed to unsigned char first, so only its low 8 bits count; a value of 277
    // would compare as 21.
    const unsigned int apVersion = static_cast<unsigned char>(store->GetApSendProtocolVersion());
    // m_versionNew starts zeroed (no 'E'): until the engine has read the
    // module's version the LC settings are left to the module.
    const bool lcModule = VersionNew()[0] == kLcModule;
    // A copy of the module's own white list. Stored steps point into its entries, so it must live
    // until RunSequence returns.
    const WhitelistMap whitelist = slave ? SlaveWhitelist() : MasterWhitelist();

    CSerialCall* router = CSerialCall::GetInstance();
    // The serial link of the chosen module is closed and then set up again before any write step
    // is built or run.
    if (slave)
    {
        router->closeSlaveSerial();
        router->SlaveSerialInit();
    }
    else
    {
        router->closeMsaterSerial();
        router->MasterSerialInit();
    }

    const DeviceType d = slave ? kDeviceSlave : kDeviceMaster;
    const SModuleValues v = slave ? SlaveValues(set) : MasterValues(set);
    // Steps are handed to RunSequence in the order pushed: numbers, frequencies, mode, node
    // classes, white list, optional settings, then the save.
    std::vector<Step> steps;
    steps.push_back([&] { return writeLoraNumberHigh(d, v.numberHigh); });
    steps.push_back([&] { return writeLoraNumber(d, v.number); });
    steps.push_back([&] { return writeCellNumberLow(d, v.cellLow); });
    steps.push_back([&] { return writeCellNumberHigh(d, v.cellHigh); });
    steps.push_back([&] { return writeDirectedFrequency(d, v.directed1, v.directed2); });
    steps.push_back([&] { return writeCenterFrequency1(d, v.frequency1); });
    steps.push_back([&] { return writeCenterFrequency2(d, v.frequency2); });
    steps.push_back([&] { return writeSpreadingfactor(d, v.spreadingFactor); });
    steps.push_back([&] { return writeCommunicationMode(d, v.communicationMode); });
    // Writes the three node sets as classes 0, 1 and 2. Each lambda copies nodeClass and node,
    // because the loop variables have moved on by the time the step runs.
    for (unsigned char nodeClass = 0; nodeClass < 3; ++nodeClass)
    {
        const CNodeParas* node = v.node[nodeClass];
        steps.push_back([&, nodeClass, node] {
            // m_maxIbeaconNum and m_alarmFlag are narrowed to unsigned char, so only their low
            // byte is written.
            return writeNodeparas(d, nodeClass, static_cast<unsigned char>(node->m_maxIbeaconNum), Chars(node->m_activeModeFreRaw),
                                  Chars(node->m_sleepModeFreRaw), static_cast<unsigned char>(node->m_alarmFlag), Chars(node->m_ledRaw));
        });
    }
    // One step per stored entry, in map order; each captures a pointer to its entry in the local
    // copy.
    for (const auto& item : whitelist)
    {
        const WhitelistEntry* entry = &item.second;
        steps.push_back([&, entry] { return writeBeaconWhiteList(d, Chars(entry->data()), kEntryStored); });
    }
    // Pads the slots left after the stored entries. With 3 stored entries it writes slots 3
    // through 9 as empty, seven steps in all. With 10 or more stored entries it adds none.
    for (int slot = static_cast<int>(whitelist.size()); slot < kWhitelistSlots; ++slot)
    {
        steps.push_back([&, slot] {
            // Only the first byte is set, to the slot index; the other 22 bytes are zero.
            char empty[kWhitelistEntryBytes] = {static_cast<char>(slot)};
            return writeBeaconWhiteList(d, empty, kEntryEmpty);
        });
    }
    // Below version 21, only the base settings and the save are written. At 21 or above, the
    // device, beacon, delay and UUID writes are added here.
    if (apVersion >= kFullWriteBackVersion)
    {
        // The cell number high is written a second time in this block, after the device-support
        // write was added.
        steps.push_back([&] { return writeCellNumberHigh(d, v.cellHigh); });
        steps.push_back([&] {
            return writeDeviceSupportFunction(d, static_cast<char>(set.m_kyvTypeRaw), static_cast<char>(set.m_backupBatteryRaw),
                                              static_cast<char>(set.m_kyv1pChannelNumberRaw), static_cast<char>(set.m_isSupport4GRaw));
        });
        steps.push_back([&] { return writeBeaconFreq(d, v.beaconFreq); });
        steps.push_back([&] { return writeBeaconInterval(d, v.beaconInterval); });
        steps.push_back([&] { return writeBeaconTimeoffset(d, Chars(v.timeOffset)); });
        steps.push_back([&] { return writeRXdelay(d, v.rxDelay); });
        steps.push_back([&] { return writeUUIDVersion(d, v.uuidVersion); });
        // The LC settings are written only when VersionNew() starts with 'E'. While it is still
        // zeroed, they are skipped.
        if (lcModule)
        {
            steps.push_back([&] { return writeLCNetWorkMode(d, v.lcNetWorkMode); });
            steps.push_back([&] { return writeMinRptInterval(d, Chars(v.minRptInterval)); });
            steps.push_back([&] { return writeDirectBroadcastPwr(d, v.directBroadcastPwr); });
            steps.push_back([&] { return writeSLchannelSwitchThreshold(d, v.slChannelSwitchThreshold); });
        }
    }
    // The save is pushed last, so it comes after every write chosen above.
    steps.push_back([&] { return writeSave(d); });
    // Returns what RunSequence returns for the whole list.
    return RunSequence(steps);
}
