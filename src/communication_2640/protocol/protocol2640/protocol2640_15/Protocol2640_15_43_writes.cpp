// The parameter writes of the engine, one parameter per request FF c value..
// sum, answered with two bytes; and the write-back that puts the active
// parameter set into a module again after its firmware was replaced. Writes
// leave the configuration store as it is.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_codes.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"

#include <cstring>
#include <string>
#include <vector>

namespace param = protocol2640_15_43::param;
using protocol2640_15_43::FormatInt;

namespace {

constexpr int kWriteReplyLength = 2;
constexpr unsigned char kAck = 0x55;
constexpr int kWhitelistEntryBytes = 23;
constexpr int kWhitelistSlots = 10;
constexpr unsigned char kEntryStored = 1;
constexpr unsigned char kEntryEmpty = 0;
// From this send-protocol version on the module also takes the device,
// beacon, delay and UUID settings; LC modules (version byte 0 'E') also the
// LC settings.
constexpr unsigned int kFullWriteBackVersion = 21;
constexpr unsigned char kLcModule = 0x45;

enum class EWriteTest
{
    EqualPair, // reply byte 0 equals byte 1
    Ack,       // reply byte 0 is 0x55
};

struct SParameterWrite
{
    const char* name;
    unsigned char code;
    int width; // value bytes between the code and the sum
    EWriteTest test;
    const char* label; // of the debug lines
    const char* failure;
};

// clang-format off
const SParameterWrite kLoraNumber = {"writeLoraNumber", param::kLoraNumber, 1, EWriteTest::EqualPair, "set lora number low", "set lora number low failed!"};
const SParameterWrite kLoraNumberHigh = {"writeLoraNumberHigh", param::kLoraNumberHigh, 1, EWriteTest::EqualPair, "set lora number high", "set lora number high failed!"};
const SParameterWrite kCellNumberHigh = {"writeCellNumberHigh", param::kCellNumberHigh, 1, EWriteTest::EqualPair, "set cell number high", "set cell number high failed!"};
const SParameterWrite kCellNumberLow = {"writeCellNumberLow", param::kCellNumberLow, 1, EWriteTest::EqualPair, "set cell number low", "set cell number low failed!"};
const SParameterWrite kDeviceSupport = {"writeDeviceSupportFunction", param::kDeviceSupportFunction, 4, EWriteTest::EqualPair, "set Device Support Function", "set Device Support Function failed!"};
const SParameterWrite kSpreadingFactor = {"writeSpreadingfactor", param::kSpreadingFactor, 1, EWriteTest::Ack, "set Spreading factor", " set Center Spreading factor failed!"};
const SParameterWrite kFrequency1 = {"writeCenterFrequency1", param::kFrequency1, 1, EWriteTest::Ack, "set Center Frequency1", "set Center Frequency1 failed!"};
const SParameterWrite kFrequency2 = {"writeCenterFrequency2", param::kFrequency2, 1, EWriteTest::Ack, "set Center Frequency2", "set Center Frequency2 failed!"};
const SParameterWrite kCommunicationMode = {"writeCommunicationMode", param::kCommunicationMode, 1, EWriteTest::Ack, "set Communication mode", "set Center Communication mode failed!"};
const SParameterWrite kDirectedFrequency = {"writeDirectedFrequency", param::kDirectedFrequency, 2, EWriteTest::Ack, "set DirectedFrequency", "set DirectedFrequency failed!"};
const SParameterWrite kNodeParas = {"writeNodeparas", param::kNodeParas, 9, EWriteTest::Ack, "set iBeacon config", "set iBeacon config failed!"};
const SParameterWrite kWhiteList = {"writeBeaconWhiteList", param::kBeaconWhiteList, 24, EWriteTest::Ack, "set Beacon White List", "set Beacon White List failed!"};
const SParameterWrite kWhiteListFom1 = {"writeBeaconWhiteListFOM1", param::kBeaconWhiteList, 24, EWriteTest::Ack, "Bootloader set Beacon White List", "set Beacon White List failed!"};
const SParameterWrite kBeaconFreq = {"writeBeaconFreq", param::kBeaconFreq, 1, EWriteTest::Ack, "set Beacon Frequence", "set Beacon Frequence failed!"};
const SParameterWrite kBeaconInterval = {"writeBeaconInterval", param::kBeaconInterval, 1, EWriteTest::Ack, "set Beacon interval", "set Beacon interval failed!"};
const SParameterWrite kBeaconTimeOffset = {"writeBeaconTimeoffset", param::kBeaconTimeOffset, 2, EWriteTest::Ack, "set Beacon Time Offset", "set Beacon Time Offset failed!"};
const SParameterWrite kRxDelay = {"writeRXdelay", param::kRxDelay, 1, EWriteTest::Ack, "set RX delay", "set RX delay failed!"};
const SParameterWrite kUuidVersion = {"writeUUIDVersion", param::kUuidVersion, 1, EWriteTest::Ack, "set UUID Version", "set UUID Version failed!"};
const SParameterWrite kLcNetWorkMode = {"writeLCNetWorkMode", param::kLcNetWorkMode, 1, EWriteTest::Ack, "set LC Networkmode", "set LC Networkmode failed!"};
const SParameterWrite kMinRptInterval = {"writeMinRptInterval", param::kMinRptInterval, 3, EWriteTest::Ack, "set LC MinRptInterval", "set LC MinRptInterval failed!"};
const SParameterWrite kDirectBroadcastPwr = {"writeDirectBroadcastPwr", param::kDirectBroadcastPwr, 1, EWriteTest::Ack, "set LC DirectBroadcastPwr", "Bootloader set LC DirectBroadcastPwr failed!"};
const SParameterWrite kSlChannelSwitchThreshold = {"writeSLchannelSwitchThreshold", param::kSlChannelSwitchThreshold, 1, EWriteTest::Ack, "set SLchannelSwitchThreshold", "set SLchannelSwitchThreshold failed!"};
const SParameterWrite kSave = {"writeSave", param::kSave, 0, EWriteTest::Ack, "write save", "write save failed!"};
// clang-format on

const unsigned char* Bytes(const char* bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes);
}

// A value line: text, the value (nothing for 0 and below), text.
std::string Line(const char* before, int value, const char* after = " success......")
{
    return before + CDataConvertUtil::to_string(value) + after;
}

bool Passes(EWriteTest test, int result, const unsigned char* reply)
{
    if (result != kWriteReplyLength)
    {
        return false;
    }
    return test == EWriteTest::EqualPair ? reply[0] == reply[1] : reply[0] == kAck;
}

// FF, code, `row.width` value bytes, the sum of everything after FF; sent,
// logged and tested. `info` is the line logged on success.
int SendWrite(const SParameterWrite& row, bool slave, const unsigned char* value, const std::string& info)
{
    const int length = row.width + 3;
    std::vector<unsigned char> request(static_cast<size_t>(length), 0);
    request[0] = param::kLead;
    request[1] = row.code;
    if (row.width > 0)
    {
        std::memcpy(request.data() + 2, value, static_cast<size_t>(row.width));
    }
    request[static_cast<size_t>(length - 1)] = SerialSum8(request.data() + 1, length - 2);
    ENGINE_LOG_DEBUG(row.name, std::string(row.label) + " instruction datas: " + CDataConvertUtil::BytesToHexString(request.data(), length));

    unsigned char reply[kWriteReplyLength] = {};
    const int result = CModuleExchange::Send(slave, request.data(), length, reply, kWriteReplyLength);
    ENGINE_LOG_DEBUG(row.name, std::string(row.label) + " return datas: " + CModuleExchange::ReplyHex(reply, result, kWriteReplyLength) +
                                   "\tlength:" + std::to_string(result));
    if (!Passes(row.test, result, reply))
    {
        ENGINE_LOG_ERROR(row.name, std::string(row.failure));
        return -1;
    }
    ENGINE_LOG_INFO(row.name, info);
    return 0;
}

int SendByte(const SParameterWrite& row, DeviceType device, unsigned char value, const std::string& info)
{
    return SendWrite(row, device != kDeviceMaster, &value, info);
}

// What the write-back writes into one module, taken from the active set.
struct SModuleValues
{
    unsigned char numberHigh, number, cellLow, cellHigh, directed1, directed2;
    unsigned char frequency1, frequency2, spreadingFactor, communicationMode;
    const CNodeParas* node[3];
    unsigned char beaconFreq, beaconInterval, rxDelay, uuidVersion;
    const unsigned char* timeOffset; // 2 bytes
    unsigned char lcNetWorkMode, directBroadcastPwr, slChannelSwitchThreshold;
    const unsigned char* minRptInterval; // 3 bytes
};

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

const char* Chars(const unsigned char* bytes)
{
    return reinterpret_cast<const char*>(bytes);
}

} // namespace

// clang-format off
int Protocol2640_15_43::writeLoraNumber(DeviceType device, unsigned char value) { return SendByte(kLoraNumber, device, value, Line("lora number low = ", value)); }
int Protocol2640_15_43::writeLoraNumberHigh(DeviceType device, unsigned char value) { return SendByte(kLoraNumberHigh, device, value, Line("lora number high = ", value)); }
int Protocol2640_15_43::writeCellNumberHigh(DeviceType device, unsigned char value) { return SendByte(kCellNumberHigh, device, value, FormatInt("Cell number high =%d,success......", value)); }
int Protocol2640_15_43::writeCellNumberLow(DeviceType device, unsigned char value) { return SendByte(kCellNumberLow, device, value, FormatInt("Cell number low = %d,success......", value)); }
int Protocol2640_15_43::writeSpreadingfactor(DeviceType device, unsigned char value) { return SendByte(kSpreadingFactor, device, value, Line("set Spreading factor = ", value)); }
int Protocol2640_15_43::writeCenterFrequency1(DeviceType device, unsigned char value) { return SendByte(kFrequency1, device, value, Line("set Center Frequency1  = ", value)); }
int Protocol2640_15_43::writeCenterFrequency2(DeviceType device, unsigned char value) { return SendByte(kFrequency2, device, value, Line("set Center Frequency2 = ", value)); }
int Protocol2640_15_43::writeCommunicationMode(DeviceType device, unsigned char value) { return SendByte(kCommunicationMode, device, value, Line("set Communication mode =  ", value)); }
int Protocol2640_15_43::writeBeaconFreq(DeviceType device, unsigned char value) { return SendByte(kBeaconFreq, device, value, Line("set Beacon Frequence = ", value)); }
int Protocol2640_15_43::writeBeaconInterval(DeviceType device, unsigned char value) { return SendByte(kBeaconInterval, device, value, Line("set Beacon interval = ", value)); }
int Protocol2640_15_43::writeRXdelay(DeviceType device, unsigned char value) { return SendByte(kRxDelay, device, value, Line("set RX delay =  ", value)); }
int Protocol2640_15_43::writeUUIDVersion(DeviceType device, unsigned char value) { return SendByte(kUuidVersion, device, value, Line("set UUID Version = ", value)); }
int Protocol2640_15_43::writeLCNetWorkMode(DeviceType device, unsigned char value) { return SendByte(kLcNetWorkMode, device, value, Line("set LC Networkmode = ", value)); }
int Protocol2640_15_43::writeDirectBroadcastPwr(DeviceType device, unsigned char value) { return SendByte(kDirectBroadcastPwr, device, value, Line("set LC DirectBroadcastPwr = ", value)); }
int Protocol2640_15_43::writeSLchannelSwitchThreshold(DeviceType device, unsigned char value) { return SendByte(kSlChannelSwitchThreshold, device, value, Line("set SLchannelSwitchThreshold = ", static_cast<signed char>(value))); }
// clang-format on

int Protocol2640_15_43::writeDeviceSupportFunction(DeviceType device, char kyvType, char backupBattery, char channelNumber, char support4G)
{
    const char value[4] = {kyvType, backupBattery, channelNumber, support4G};
    return SendWrite(kDeviceSupport, device != kDeviceMaster, Bytes(value), "Set Device Support Function success......");
}

int Protocol2640_15_43::writeDirectedFrequency(DeviceType device, unsigned char frequency1, unsigned char frequency2)
{
    const unsigned char value[2] = {frequency1, frequency2};
    const std::string info = Line("set DirectedFrequency1 =", frequency1, "") + Line("set DirectedFrequency2 =", frequency2, " success.......");
    return SendWrite(kDirectedFrequency, device != kDeviceMaster, value, info);
}

int Protocol2640_15_43::writeNodeparas(DeviceType device, unsigned char nodeClass, unsigned char number, const char* activeInterval,
                                       const char* sleepInterval, unsigned char alarmFlag, const char* led)
{
    const unsigned char value[9] = {nodeClass, number, Bytes(activeInterval)[0], Bytes(activeInterval)[1], Bytes(sleepInterval)[0],
                                    Bytes(sleepInterval)[1], alarmFlag, Bytes(led)[0], Bytes(led)[1]};
    return SendWrite(kNodeParas, device != kDeviceMaster, value, Line("set Max iBeacon number =  ", number));
}

int Protocol2640_15_43::writeBeaconWhiteList(DeviceType device, const char* entry, char flag)
{
    unsigned char value[kWhitelistEntryBytes + 1];
    std::memcpy(value, entry, kWhitelistEntryBytes);
    value[kWhitelistEntryBytes] = static_cast<unsigned char>(flag);
    return SendWrite(kWhiteList, device != kDeviceMaster, value, FormatInt("set Beacon White List = %d success", static_cast<signed char>(flag)));
}

int Protocol2640_15_43::writeBeaconWhiteListFOM1(char lead, const char* entry, char flag)
{
    // The lead byte, then the entry's first 22 bytes; the flag takes the place of its last.
    unsigned char value[kWhitelistEntryBytes + 1];
    value[0] = static_cast<unsigned char>(lead);
    std::memcpy(value + 1, entry, kWhitelistEntryBytes - 1);
    value[kWhitelistEntryBytes] = static_cast<unsigned char>(flag);
    return SendWrite(kWhiteListFom1, false, value, Line("Bootloader set Beacon White List = ", static_cast<signed char>(flag), "success......."));
}

int Protocol2640_15_43::writeBeaconTimeoffset(DeviceType device, const char* offset)
{
    return SendWrite(kBeaconTimeOffset, device != kDeviceMaster, Bytes(offset),
                     Line("set Beacon Time Offset = ", static_cast<signed char>(offset[0])));
}

int Protocol2640_15_43::writeMinRptInterval(DeviceType device, const char* interval)
{
    return SendWrite(kMinRptInterval, device != kDeviceMaster, Bytes(interval),
                     "set LC MinRptInterval = " + CDataConvertUtil::BytesToHexString(Bytes(interval), 3) + " success......");
}

int Protocol2640_15_43::writeSave(DeviceType device)
{
    return SendWrite(kSave, device != kDeviceMaster, nullptr, "write save success.......");
}

// ---- write-back -----------------------------------------------------------------

int Protocol2640_15_43::afterMasterBootloaderWriteParameters()
{
    return WriteBack(false);
}

int Protocol2640_15_43::afterSlaveBootloaderWriteParameters()
{
    return WriteBack(true);
}

int Protocol2640_15_43::WriteBack(bool slave)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const CParameterKyvLora set = store->GetKyvLoraParameters();
    const unsigned int apVersion = static_cast<unsigned char>(store->GetApSendProtocolVersion());
    // m_versionNew starts zeroed (no 'E'): until the engine has read the
    // module's version the LC settings are left to the module.
    const bool lcModule = VersionNew()[0] == kLcModule;
    const WhitelistMap whitelist = slave ? SlaveWhitelist() : MasterWhitelist();

    CSerialCall* router = CSerialCall::GetInstance();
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
    for (unsigned char nodeClass = 0; nodeClass < 3; ++nodeClass)
    {
        const CNodeParas* node = v.node[nodeClass];
        steps.push_back([&, nodeClass, node] {
            return writeNodeparas(d, nodeClass, static_cast<unsigned char>(node->m_maxIbeaconNum), Chars(node->m_activeModeFreRaw),
                                  Chars(node->m_sleepModeFreRaw), static_cast<unsigned char>(node->m_alarmFlag), Chars(node->m_ledRaw));
        });
    }
    for (const auto& item : whitelist)
    {
        const WhitelistEntry* entry = &item.second;
        steps.push_back([&, entry] { return writeBeaconWhiteList(d, Chars(entry->data()), kEntryStored); });
    }
    for (int slot = static_cast<int>(whitelist.size()); slot < kWhitelistSlots; ++slot)
    {
        steps.push_back([&, slot] {
            char empty[kWhitelistEntryBytes] = {static_cast<char>(slot)};
            return writeBeaconWhiteList(d, empty, kEntryEmpty);
        });
    }
    if (apVersion >= kFullWriteBackVersion)
    {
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
        if (lcModule)
        {
            steps.push_back([&] { return writeLCNetWorkMode(d, v.lcNetWorkMode); });
            steps.push_back([&] { return writeMinRptInterval(d, Chars(v.minRptInterval)); });
            steps.push_back([&] { return writeDirectBroadcastPwr(d, v.directBroadcastPwr); });
            steps.push_back([&] { return writeSLchannelSwitchThreshold(d, v.slChannelSwitchThreshold); });
        }
    }
    steps.push_back([&] { return writeSave(d); });
    return RunSequence(steps);
}
