// The parameter reads of the engine: one request FF c [class] sum, one
// reply check, then the value is stored and confirmed at once.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"

#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_codes.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43_log.h"
#include "configurator/parameters_config.h"
#include "util/board.h"
#include "util/data_convert_util.h"

#include <cstring>

using protocol2640_15_43::FormatInt;
using protocol2640_15_43::param::ReadCode;
namespace param = protocol2640_15_43::param;

namespace {

// How the engine tests a reply, and its length.
enum class EReply
{
    EqualPair,  // 2: b b
    NumberPair, // 2: both zero or both non-zero (handleKyvLoraNumber)
    SumTriple,  // 3: b0 b1 (b0 + b1)
    NodeParas,  // 9: eight bytes and their sum (handleKyvLoraNodeParas)
    Any3,       // 3: no test of the bytes
    Any4,       // 4: no test of the bytes
    Pair3,      // 3: no test; the value is byte 1
};

int ReplyLength(EReply kind)
{
    switch (kind)
    {
    case EReply::EqualPair:
    case EReply::NumberPair:
        return 2;
    case EReply::NodeParas:
        return 9;
    case EReply::Any4:
        return 4;
    default:
        return 3;
    }
}

constexpr int kMaxReply = 9;
constexpr uint32_t kReaskPauseMs = 100;

// What a checked reply gave.
struct SAccepted
{
    const unsigned char* reply;
    int number;              // handleKyvLoraNumber's value
    const CNodeParas* paras; // handleKyvLoraNodeParas's record
};

struct SReadTexts
{
    const char* request;
    const char* reply;
    const char* value; // printf form with %d, or a text the value follows
    const char* failure;
};

int Signed(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

int Word(const unsigned char* bytes)
{
    return bytes[0] * 256 + bytes[1];
}

std::string Appended(const char* text, int value)
{
    return text + CDataConvertUtil::to_string(value);
}

std::string NodeLine(const char* format, const CNodeParas& p)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, p.m_maxIbeaconNum, p.m_activeModeFre, p.m_sleepModeFre, p.m_alarmFlag, p.m_led);
    return text;
}

// One parameter read of the engine, for the master and the slave module.
struct SParameterRead
{
    const char* name[2]; // operation names: master, slave
    uint8_t code;
    int classByte;       // -1: the request has no parameter byte
    EReply kind;
    int reasks;          // further requests while the module answers FF FF
    SReadTexts texts[2];
    // Stores and confirms the value for the module, returns the Info line.
    std::string (*store)(CParametersConfig& store, bool slave, const SAccepted& got, const char* valueText);
};

#define STORE_LAMBDA [](CParametersConfig& s, bool slave, const SAccepted& got, const char* text) -> std::string
#define MODULE_BYTE static_cast<unsigned char>(slave ? 1 : 0)

// --- one read per module twin -------------------------------------------------

const SParameterRead kLoraNumber = {
    {"readMasterLora2640Number", "readSlaveLora2640Number"}, ReadCode(param::kLoraNumber), -1, EReply::NumberPair, 0,
    {{"Get Lora Number instruction datas: ", "Get Lora Number return datas: ", "Lora Number =%d ", "Get Lora Number failed!"},
     {"Get Slave Lora Number instruction datas: ", "Get Slave Lora Number return datas: ", "Lora Number = ", "Get Lora Number failed!"}},
    STORE_LAMBDA {
        const unsigned char value = static_cast<unsigned char>(got.number);
        if (slave)
        {
            s.SetKyvLoraNumberSlave(value);
            s.ConfirmKyvLoraNumberSlave();
            return Appended(text, value);
        }
        s.SetKyvLoraNumber(value);
        s.ConfirmKyvLoraNumber();
        return FormatInt(text, value);
    }};

const SParameterRead kLoraNumberHigh = {
    {"readMasterLora2640NumberHigh", "readSlaveLora2640NumberHigh"}, ReadCode(param::kLoraNumberHigh), -1, EReply::NumberPair, 0,
    {{"Get Lora Number High instruction datas: ", "Get Lora Number High return datas: ", "Lora Number High = %d", "Get Lora Number High failed!"},
     {"Get slave Lora Number High instruction datas: ", "Get slave Lora Number High return datas: ", "slave Lora Number High = ",
      "Get slave Lora Number High failed!"}},
    STORE_LAMBDA {
        const unsigned char value = static_cast<unsigned char>(got.number);
        s.SetKyvLoraNumberHigh(value, MODULE_BYTE);
        s.ConfirmKyvLoraNumberHigh(MODULE_BYTE);
        return slave ? Appended(text, value) : FormatInt(text, value);
    }};

const SParameterRead kBaseStationStatus = {
    {"readMasterBaseStationStatus", "readSlaveBaseStationStatus"}, ReadCode(param::kBaseStationStatus), -1, EReply::EqualPair, 0,
    {{"Get BaseStationStatus instruction datas: ", "Get BaseStationStatus return datas: ", "Get BaseStationStatus = ", "Get BaseStationStatus failed!"},
     {"Get Slave BaseStationStatus instruction datas: ", "Get Slave BaseStationStatus return datas: ", "Get BaseStationStatus = ",
      "Get BaseStationStatus failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetBaseStationStatusSlave(got.reply[0]);
            s.ConfirmBaseStationStatusSlave();
        }
        else
        {
            s.SetBaseStationStatus(got.reply[0]);
            s.ConfirmBaseStationStatus();
        }
        return Appended(text, Signed(got.reply[0]));
    }};

const SParameterRead kSpreadingFactor = {
    {"readMasterSpreadingFactor", "readSlaveSpreadingFactore"}, ReadCode(param::kSpreadingFactor), -1, EReply::EqualPair, 0,
    {{"Get Spreading Factor instruction datas: ", "Get Spreading Factor return datas: ", "Spreading factor = ", "Get Spreading Factor failed!"},
     {"Get Slave Spreading Factor instruction datas: ", "Get Slave Spreading Factor return datas: ", "Slave Spreading factor = ",
      "Get Slave Spreading Factor failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraSpreadingFactorSlave(got.reply[0]);
            s.ConfirmKyvLoraSpreadingFactorSlave();
        }
        else
        {
            s.SetKyvLoraSpreadingFactor(got.reply[0]);
            s.ConfirmKyvLoraSpreadingFactor();
        }
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kFrequency1 = {
    {"readMasterCenterFrequency1", "readSlaveCenterFrequency1"}, ReadCode(param::kFrequency1), -1, EReply::EqualPair, 0,
    {{"Get Frequency1 instruction datas: ", "Get Frequency1 return datas: ", "Frequency1 = ", "Get Frequency1 failed!"},
     {"Get Slave Frequency1 instruction datas: ", "Get Slave Frequency1 return datas: ", "Slave Frequency1 = ", "Get Slave Frequency1 failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraFrequency1Slave(got.reply[0]);
            s.ConfirmKyvLoraFrequency1Slave();
        }
        else
        {
            s.SetKyvLoraFrequency1(got.reply[0]);
            s.ConfirmKyvLoraFrequency1();
        }
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kFrequency2 = {
    {"readMasterCenterFrequency2", "readSlaveCenterFrequency2"}, ReadCode(param::kFrequency2), -1, EReply::EqualPair, 0,
    {{"Get Frequency2 instruction datas: ", "Get Frequency2 return datas: ", "Frequency2 = ", "Get Frequency2 failed!"},
     {"Get Slave Frequency2 instruction datas: ", "Get Slave Frequency2 return datas: ", "Slave tFrequency2 = ", "Get Slave Frequency2 failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraFrequency2Slave(got.reply[0]);
            s.ConfirmKyvLoraFrequency2Slave();
        }
        else
        {
            s.SetKyvLoraFrequency2(got.reply[0]);
            s.ConfirmKyvLoraFrequency2();
        }
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kCommunicationMode = {
    {"readMasterCommunicationMode", "readSlaveCommunicationMode"}, ReadCode(param::kCommunicationMode), -1, EReply::EqualPair, 0,
    {{"Get Communication mode instruction datas: ", "Get Communication mode return datas: ", "Communication mode = ",
      "Get Communication mode failed!"},
     {"Get Slave Communication mode instruction datas: ", "Get Slave Communication mode return datas: ", "Slave Communication mode = ",
      "Get Slave Communication mode failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraCommunicationModeSlave(got.reply[0]);
            s.ConfirmKyvLoraCommunicationModeSlave();
        }
        else
        {
            s.SetKyvLoraCommunicationMode(got.reply[0]);
            s.ConfirmKyvLoraCommunicationMode();
        }
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kCellNumberHigh = {
    {"readMasterCellNumberHigh", "readSlaveCellNumberHigh"}, ReadCode(param::kCellNumberHigh), -1, EReply::EqualPair, 3,
    {{"Get cell number high instruction datas: ", "Get cell number high return datas: ", "Cell number high = ", "Get cell number high failed!"},
     {"Get Slave cell number high instruction datas: ", "Get Slave cell number high return datas: ", "Slave Cell number high = ",
      "Get Slave cell number high failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraCellNumHighSlave(got.reply[0]);
            s.ConfirmKyvLoraCellNumHighSlave();
        }
        else
        {
            s.SetKyvLoraCellNumHigh(got.reply[0]);
            s.ConfirmKyvLoraCellNumHigh();
        }
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kCellNumberLow = {
    {"readMasterCellNumberLow", "readSlaveCellNumberLow"}, ReadCode(param::kCellNumberLow), -1, EReply::EqualPair, 2,
    {{"Get cell number low instruction datas: ", "Get cell number low return datas: ", "Cell number low = ", "Get cell number low failed!"},
     {"Get Slave cell number low instruction datas: ", "Get Slave cell number low return datas: ", "Slave Cell number low = ",
      "Get Slave cell number low failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraCellNumLowSlave(got.reply[0]);
            s.ConfirmKyvLoraCellNumLowSlave();
        }
        else
        {
            s.SetKyvLoraCellNumLow(got.reply[0]);
            s.ConfirmKyvLoraCellNumLow();
        }
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kNodeParasA = {
    {"readMasterNodeParasA", "readSlaveNodeParasA"}, ReadCode(param::kNodeParas), 0, EReply::NodeParas, 0,
    {{"Get Node paras A instruction datas: ", "Get Node paras A return datas: ",
      "Class A, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Node paras A failed!"},
     {"Get Slave Node paras A instruction datas: ", "Get Slave Node paras A return datas: ",
      "Slave Class A, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Slave Node paras A failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraNodeParasASlave(*got.paras);
            s.ConfirmKyvLoraNodeParasASlave();
        }
        else
        {
            s.SetKyvLoraNodeParasA(*got.paras);
            s.ConfirmKyvLoraNodeParasA();
        }
        return NodeLine(text, *got.paras);
    }};

const SParameterRead kNodeParasB = {
    {"readMasterNodeParasB", "readSlaveNodeParasB"}, ReadCode(param::kNodeParas), 1, EReply::NodeParas, 0,
    {{"Get Node paras B instruction datas: ", "Get Node paras B return datas: ",
      "Class B, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Node paras B failed!"},
     {"Get Slave Node paras B instruction datas: ", "Get Slave Node paras B return datas: ",
      "Slave Class B, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Slave Node paras B failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraNodeParasBSlave(*got.paras);
            s.ConfirmKyvLoraNodeParasBSlave();
        }
        else
        {
            s.SetKyvLoraNodeParasB(*got.paras);
            s.ConfirmKyvLoraNodeParasB();
        }
        return NodeLine(text, *got.paras);
    }};

const SParameterRead kNodeParasC = {
    {"readMasterNodeParasC", "readSlaveNodeParasC"}, ReadCode(param::kNodeParas), 2, EReply::NodeParas, 0,
    {{"Get Node paras C instruction datas: ", "Get Node paras C return datas: ",
      "Class C, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Node paras C failed!"},
     {"Get Slave Node paras C instruction datas: ", "Get Slave Node paras C return datas: ",
      "Slave Class C, max ibeacon num: %d,active mode fre: %d,sleep mode fre: %d,alarm flag: %d,led: %d", "Get Slave Node paras C failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraNodeParasCSlave(*got.paras);
            s.ConfirmKyvLoraNodeParasCSlave();
        }
        else
        {
            s.SetKyvLoraNodeParasC(*got.paras);
            s.ConfirmKyvLoraNodeParasC();
        }
        return NodeLine(text, *got.paras);
    }};

const SParameterRead kDirectedFrequency = {
    {"readMasterDirectedFrequency", "readSlaveDirectedFrequency"}, ReadCode(param::kDirectedFrequency), -1, EReply::SumTriple, 0,
    {{"Get DirectedFrequency instruction datas: ", "Get DirectedFrequency return datas: ", "DirectedFrequency1 =",
      "Get DirectedFrequency failed!"},
     {"Get Slave DirectedFrequency instruction datas: ", "Get Slave DirectedFrequency return datas: ", "Slave DirectedFrequency1 =",
      "Get Slave DirectedFrequency failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraDirectedFrequencySlave(got.reply[0], got.reply[1]);
            s.ConfirmKyvLoraDirectedFrequencySlave();
        }
        else
        {
            s.SetKyvLoraDirectedFrequency(got.reply[0], got.reply[1]);
            s.ConfirmKyvLoraDirectedFrequency();
        }
        return Appended(text, got.reply[0]) + Appended("\tDirectedFrequency2 = ", got.reply[1]);
    }};

const SParameterRead kGpsActiveInterval = {
    {"readMasterGpsActiveInterval", "readSlaveGpsActiveInterval"}, ReadCode(param::kGpsActiveInterval), -1, EReply::SumTriple, 0,
    {{"Get GpsActiveInterval instruction datas: ", "Get GpsActiveInterval return datas: ", "GpsActiveinterval = %d",
      "Get GpsActiveInterval failed!"},
     {"Get Slave GpsActiveInterval instruction datas: ", "Get Slave GpsActiveInterval return datas: ", "Slave GpsActiveinterval = %d",
      "Slave Get GpsActiveInterval failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraGpsActiveIntervalSlave(got.reply);
            s.ConfirmKyvLoraGpsActiveIntervalSlave();
        }
        else
        {
            s.SetKyvLoraGpsActiveInterval(got.reply);
            s.ConfirmKyvLoraGpsActiveInterval();
        }
        return FormatInt(text, Word(got.reply));
    }};

const SParameterRead kGpsSleepInterval = {
    {"readMasterGpsSleepInterval", "readSlaveGpsSleepInterval"}, ReadCode(param::kGpsSleepInterval), -1, EReply::SumTriple, 0,
    {{"Get GpsSleepInterval instruction datas: ", "Get GpsSleepInterval return datas: ", "GpsSleepinterval = %d",
      "Get GpsSleepInterval failed!"},
     {"Get Slave GpsSleepInterval instruction datas: ", "Get Slave GpsSleepInterval return datas: ", "Slave GpsSleepinterval =  %d",
      "Get Slave GpsSleepInterval failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraGpsSleepIntervalSlave(got.reply);
            s.ConfirmKyvLoraGpsSleepIntervalSlave();
        }
        else
        {
            s.SetKyvLoraGpsSleepInterval(got.reply);
            s.ConfirmKyvLoraGpsSleepInterval();
        }
        return FormatInt(text, Word(got.reply));
    }};

const SParameterRead kGpsOnOffFlag = {
    {"readMasterGpsOnOffFlag", "readSlaveGpsOnOffFlag"}, ReadCode(param::kGpsOnOffFlag), -1, EReply::EqualPair, 0,
    {{"Get GpsOnOffFlag instruction datas: ", "Get GpsOnOffFlag return datas: ", "Get GpsOnOffFlag =  %d", "Get GpsOnOffFlag failed!"},
     {"Get Slave GpsOnOffFlag instruction datas: ", "Get Slave GpsOnOffFlag return datas: ", "Slave Get GpsOnOffFlag =  %d",
      "Get Slave GpsOnOffFlag failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetKyvLoraGpsOnOffFlagSlave(got.reply[0]);
            s.ConfirmKyvLoraGpsOnOffFlagSlave();
        }
        else
        {
            s.SetKyvLoraGpsOnOffFlag(got.reply[0]);
            s.ConfirmKyvLoraGpsOnOffFlag();
        }
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kSelfCheckInterval = {
    {"readMasterSelfCheckInterval", "readSlaveSelfCheckInterval"}, ReadCode(param::kSelfCheckInterval), -1, EReply::SumTriple, 0,
    {{"Get SelfCheckInterval instruction datas: ", "Get SelfCheckInterval return datas: ", "SelfCheckInterval =  %d",
      "Get SelfCheckIntercal failed"},
     {"Get Slave SelfCheckInterval instruction datas: ", "Get Slave SelfCheckInterval return datas: ", "Slave SelfCheckInterval =  %d",
      "Get Slave SelfCheckIntercal failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetSelfCheckIntervalSlave(got.reply);
            s.ConfirmSelfCheckIntervalSlave();
        }
        else
        {
            s.SetSelfCheckInterval(got.reply);
            s.ConfirmSelfCheckInterval();
        }
        return FormatInt(text, Word(got.reply));
    }};

const SParameterRead kAoaInterval = {
    {"readMasterAoAInterval", "readSlaveAoAInterval"}, ReadCode(param::kGpsActiveInterval), -1, EReply::Pair3, 0,
    {{"Get AoAInterval instruction datas: ", "Get AoAInterval return datas: ", "AoAInterval = ", "Get AoAInterval failed!"},
     {"Get Slave AoAInterval instruction datas: ", "Get Slave AoAInterval return datas: ", "Slave AoAinterval = ", "Slave Get AoAInterval failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetAoAIntervalSlave(got.reply[1]);
            s.ConfirmAoAIntervalSlave();
        }
        else
        {
            s.SetAoAInterval(got.reply[1]);
            s.ConfirmAoAInterval();
        }
        return Appended(text, Signed(got.reply[1]));
    }};

const SParameterRead kProtocolVersion = {
    {"readMasterCommunicationProtocolVersion", "readSlaveCommunicationProtocolVersion"}, ReadCode(param::kGpsSleepInterval), -1, EReply::Pair3, 0,
    {{"Get CommunicationProtocolVersion instruction datas: ", "Get CommunicationProtocolVersion return datas: ",
      "CommunicationProtocolVersion =  ", "Get CommunicationProtocolVersion failed!"},
     {"Get Slave CommunicationProtocolVersion instruction datas:  ", "Get Slave CommunicationProtocolVersion return datas:  ",
      "Slave CommunicationProtocolVersion = ", "Get Slave CommunicationProtocolVersion failed!"}},
    STORE_LAMBDA {
        if (slave)
        {
            s.SetCommunicationProtocolVersionSlave(got.reply[1]);
            s.ConfirmCommunicationProtocolVersionSlave();
        }
        else
        {
            s.SetCommunicationProtocolVersion(got.reply[1]);
            s.ConfirmCommunicationProtocolVersion();
        }
        return Appended(text, Signed(got.reply[1]));
    }};

// --- reads with a module argument ------------------------------------------

const SParameterRead kBeaconFreq = {
    {"readBeaconFreq", "readBeaconFreq"}, ReadCode(param::kBeaconFreq), -1, EReply::EqualPair, 0,
    {{"Get Master Beacon Freq instruction datas:", "Get Master Beacon Freq return datas: ", "Get Master Beacon Freq =%d",
      "Get Master Beacon Freq failed!"},
     {"Get Slave Beacon Freq instruction datas: ", "Get Slave Beacon Freq return datas: ", "Get Slave Beacon Freq = %d",
      "Get Salve Beacon Freq failed!"}},
    STORE_LAMBDA {
        s.SetKyvLoraBeaconFreq(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraBeaconFreq(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kBeaconInterval = {
    {"readBeaconInterval", "readBeaconInterval"}, ReadCode(param::kBeaconInterval), -1, EReply::EqualPair, 0,
    {{"Get Master Beacon Interval instruction datas:", "Get Master Beacon Interval return datas: ", "Get Master Beacon Interval = %d",
      "Get Master Beacon Interval failed!"},
     {"Get Slave Beacon Interval instruction datas: ", "Get Slave Beacon Interval return datas: ", "Get Slave Beacon Interval = %d",
      "Get Salve Beacon Interval failed!"}},
    STORE_LAMBDA {
        s.SetKyvLoraBeaconInterval(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraBeaconInterval(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kBeaconTimeOffset = {
    {"readBeaconTimeOffset", "readBeaconTimeOffset"}, ReadCode(param::kBeaconTimeOffset), -1, EReply::Any3, 0,
    {{"Get Master Beacon Time Offset instruction datas: ", "Get Master Beacon Time Offset return datas: ",
      "Get Master Beacon Time Offset =  %d", "Get Master Beacon Time Offset failed!"},
     {"Get Slave Beacon Interval Time Offset datas: ", "Get Slave Beacon Time Offset return datas: ", "Get Slave Beacon Time Offset =  %d",
      "Get Salve Beacon Time Offset failed!"}},
    STORE_LAMBDA {
        s.SetKyvLoraBeaconTimeOffset(got.reply, MODULE_BYTE);
        s.ConfirmKyvLoraBeaconTimeOffset(MODULE_BYTE);
        return FormatInt(text, Word(got.reply));
    }};

const SParameterRead kPowerMode = {
    {"readKyvPowerMode", "readKyvPowerMode"}, ReadCode(param::kPowerMode), -1, EReply::EqualPair, 0,
    {{"Get Master Kyv Power Mode instruction datas: ", "Get Master Kyv Power Mode return datas: ", "Get Master Power Mode = %d",
      "Get Master Power Mode failed!"},
     {"Get Slave Power Mode instruction datas: ", "Get Slave Power Mode return datas: ", "Get Slave Power Mode =  %d",
      "Get Salve Power Mode failed!"}},
    STORE_LAMBDA {
        s.SetKyvPowerMode(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvPowerMode(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kAdaptivePowerMode = {
    {"readKyvAdaptivePowerMode", "readKyvAdaptivePowerMode"}, ReadCode(param::kAdaptivePowerMode), -1, EReply::EqualPair, 0,
    {{"Get Master Communication Adaptive Power Mode instruction datas: ", "Get Master Communication AdaptivePower Mode return datas: ",
      "Get Master Adaptice Power Mode =  %d", "Get Master Adaptive Power Mode failed!"},
     {"Get Slave Communication Adaptice Power Mode instruction datas: ", "Get Slave Communication Power Mode return datas: ",
      "Get Slave Adaptive Power Mode =  %d", "Get Salve Adaptive Power Mode failed!"}},
    STORE_LAMBDA {
        s.SetCommunicationPowerAdaptive(got.reply[0], MODULE_BYTE);
        s.ConfirmCommunicationPowerAdaptive(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kRxDelay = {
    {"readKyvRxDelay", "readKyvRxDelay"}, ReadCode(param::kRxDelay), -1, EReply::EqualPair, 0,
    {{"Get Master Rx Delay instruction datas: ", "Get Master Rx Delay return datas: ", "Get Master Rx Delay =  %d",
      "Get Master Rx Delay failed!"},
     {"Get Slave Rx Delay instruction datas: ", "Get Slave Rx Delay return datas: ", "Get Slave Rx Delay = %d", "Get Salve Rx Delay failed!"}},
    STORE_LAMBDA {
        s.SetKyvLoraRxDelay(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraRxDelay(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kUuidVersion = {
    {"readKyvUUIDVersion", "readKyvUUIDVersion"}, ReadCode(param::kUuidVersion), -1, EReply::EqualPair, 0,
    {{"Get Master UUIDVersion instruction datas: ", "Get Master UUIDVersion return datas: ", "Get Master UUIDVersion = %d",
      "Get Master UUIDVersion failed!"},
     {"Get Slave UUIDVersion instruction datas: ", "Get Slave UUIDVersion return datas: ", "Get Slave UUIDVersion =  %d",
      "Get Salve UUIDVersion failed!"}},
    STORE_LAMBDA {
        s.SetKyvLoraUUIDVersion(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraUUIDVersion(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kLcNetWorkMode = {
    {"readLCNetWorkMode", "readLCNetWorkMode"}, ReadCode(param::kLcNetWorkMode), -1, EReply::EqualPair, 0,
    {{"Get Master LC Net Work Mode instruction datas: ", "Get Master LC Net Work Mode return datas: ", "Get Master LCNetWorkMode = %d",
      "Get Master LCNetWorkMode failed!"},
     {"Get Slave LCNetWorkMode instruction datas: ", "Get Slave LCNetWorkMode return datas: ", "Get Slave LCNetWorkMode = %d",
      "Get Salve LCNetWorkMode failed!"}},
    STORE_LAMBDA {
        s.SetLCNetWorkMode(got.reply[0], MODULE_BYTE);
        s.ConfirmLCNetWorkMode(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameterRead kMinRptInterval = {
    {"readMinRptInterval", "readMinRptInterval"}, ReadCode(param::kMinRptInterval), -1, EReply::Any4, 0,
    {{"Get Master MinRptInterval instruction datas: ", "Get Master MinRptInterval return datas: ", "Get Master MinRptInterval = ",
      "Get Master MinRptInterval failed!"},
     {"Get Slave MinRptInterval instruction datas: ", "Get Slave MinRptInterval return datas: ", "Get Slave MinRptInterval =  ",
      "Get Salve MinRptInterval failed!"}},
    STORE_LAMBDA {
        s.SetMinRptInterval(got.reply, MODULE_BYTE);
        s.ConfirmMinRptInterval(MODULE_BYTE);
        return text + CDataConvertUtil::BytesToHexString(got.reply, 4);
    }};

const SParameterRead kDirectBroadcastPwr = {
    {"readDirectBroadcastPwr", "readDirectBroadcastPwr"}, ReadCode(param::kDirectBroadcastPwr), -1, EReply::EqualPair, 0,
    {{"Get Master DirectBroadcastPwr instruction datas: ", "Get Master DirectBroadcastPwr return datas: ", "Get Master DirectBroadcastPwr = ",
      "Get Master DirectBroadcastPwr failed!"},
     {"Get Slave DirectBroadcastPwr instruction datas: ", "Get Slave DirectBroadcastPwr return datas: ", "Get Slave DirectBroadcastPwr = ",
      "Get Salve DirectBroadcastPwr failed!"}},
    STORE_LAMBDA {
        s.SetDirectBroadcastPwr(got.reply[0], MODULE_BYTE);
        s.ConfirmDirectBroadcastPwr(MODULE_BYTE);
        return Appended(text, got.reply[0]);
    }};

const SParameterRead kSlChannelSwitchThreshold = {
    {"readSLchannelSwitchThreshold", "readSLchannelSwitchThreshold"}, ReadCode(param::kSlChannelSwitchThreshold), -1, EReply::EqualPair, 0,
    {{"Get Master SLchannelSwitchThreshold instruction datas: ", "Get Master SLchannelSwitchThreshold return datas: ",
      "Get Master SLchannelSwitchThreshold = ", "Get Master SLchannelSwitchThreshold failed!"},
     {"Get Slave SLchannelSwitchThreshold instruction datas: ", "Get Slave SLchannelSwitchThreshold return datas: ",
      "Get Slave SLchannelSwitchThreshold = ", "Get Salve SLchannelSwitchThreshold failed!"}},
    STORE_LAMBDA {
        s.SetSLchannelSwitchThreshold(got.reply[0], MODULE_BYTE);
        s.ConfirmSLchannelSwitchThreshold(MODULE_BYTE);
        return Appended(text, Signed(got.reply[0]));
    }};

#undef STORE_LAMBDA
#undef MODULE_BYTE

bool IsSlave(DeviceType device)
{
    return device != kDeviceMaster;
}

// Request, reply (with the cell-number re-asks), check, store and confirm.
int ReadParameter(Protocol2640_15_43& engine, const SParameterRead& row, bool slave)
{
    const char* name = row.name[slave ? 1 : 0];
    const SReadTexts& texts = row.texts[slave ? 1 : 0];
    const int expected = ReplyLength(row.kind);

    unsigned char request[4] = {param::kLead, row.code, 0, 0};
    int requestLength = 3;
    if (row.classByte >= 0)
    {
        request[2] = static_cast<unsigned char>(row.classByte);
        requestLength = 4;
    }
    // The sum covers the bytes after the lead byte.
    request[requestLength - 1] = SerialSum8(request + 1, requestLength - 2);

    unsigned char reply[kMaxReply] = {};
    int result = 0;
    for (int ask = 0;; ++ask)
    {
        if (ask > 0)
        {
            CBoard::SleepMs(kReaskPauseMs);
        }
        ENGINE_LOG_DEBUG(name, texts.request + CDataConvertUtil::BytesToHexString(request, requestLength));
        std::memset(reply, 0, sizeof(reply));
        result = CModuleExchange::Send(slave, request, requestLength, reply, expected);
        ENGINE_LOG_DEBUG(name, texts.reply + CModuleExchange::ReplyHex(reply, result, expected) + "\tlength:" +
                                   CDataConvertUtil::to_string(result));
        // A module that has not settled its cell number yet answers FF FF.
        const bool unsettled = result == 2 && reply[0] == 0xFF && reply[1] == 0xFF;
        if (!unsettled || ask >= row.reasks)
        {
            break;
        }
    }

    SAccepted got = {reply, 0, nullptr};
    CNodeParas paras;
    bool accepted = false;
    switch (row.kind)
    {
    case EReply::EqualPair:
        accepted = result == expected && reply[0] == reply[1];
        break;
    case EReply::NumberPair:
        accepted = engine.handleKyvLoraNumber(reinterpret_cast<const char*>(reply), result, got.number) == 0;
        break;
    case EReply::SumTriple:
        accepted = result == expected && reply[2] == static_cast<unsigned char>(reply[0] + reply[1]);
        break;
    case EReply::NodeParas:
        accepted = engine.handleKyvLoraNodeParas(reinterpret_cast<const char*>(reply), result, paras) == 0;
        got.paras = &paras;
        break;
    case EReply::Any3:
    case EReply::Any4:
    case EReply::Pair3:
        accepted = result == expected;
        break;
    }
    if (!accepted)
    {
        ENGINE_LOG_ERROR(name, std::string(texts.failure));
        return -1;
    }
    const std::string line = row.store(*CParametersConfig::GetInstance(), slave, got, texts.value);
    ENGINE_LOG_INFO(name, line);
    return 0;
}

} // namespace

int Protocol2640_15_43::handleKyvLoraNumber(const char* reply, int length, int& value)
{
    if (length != 2)
    {
        ENGINE_LOG_ERROR("handleKyvLoraNumber",
                         "HandleKyvLoraNumber length false or header false! len = %d, header1 = %02x, header2 = %02x\n", length,
                         static_cast<int>(static_cast<signed char>(reply[0])), static_cast<int>(static_cast<signed char>(reply[1])));
        return -1;
    }
    // Not an equality test: the module only has to agree on zero.
    if ((reply[0] == 0) != (reply[1] == 0))
    {
        return -1;
    }
    value = static_cast<signed char>(reply[0]);
    return 0;
}

int Protocol2640_15_43::handleKyvLoraNodeParas(const char* reply, int length, CNodeParas& paras)
{
    if (length != 9)
    {
        ENGINE_LOG_ERROR("handleKyvLoraNodeParas", "HandleKyvLoraNodeParas length false! len = %d\n", length);
        return -1;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reply);
    if (SerialSum8(bytes, 8) != bytes[8])
    {
        ENGINE_LOG_ERROR("handleKyvLoraNodeParas", std::string("HandleKyvLoraNodeParas checksum false!"));
        return -1;
    }
    NodeParasFromImage(bytes, paras);
    return 0;
}

void Protocol2640_15_43::NodeParasFromImage(const unsigned char* image, CNodeParas& paras)
{
    paras = CNodeParas::FromImage(image);
}

// clang-format off
int Protocol2640_15_43::readMasterLora2640Number() { return ReadParameter(*this, kLoraNumber, false); }
int Protocol2640_15_43::readSlaveLora2640Number() { return ReadParameter(*this, kLoraNumber, true); }
int Protocol2640_15_43::readMasterLora2640NumberHigh() { return ReadParameter(*this, kLoraNumberHigh, false); }
int Protocol2640_15_43::readSlaveLora2640NumberHigh() { return ReadParameter(*this, kLoraNumberHigh, true); }
int Protocol2640_15_43::readMasterBaseStationStatus() { return ReadParameter(*this, kBaseStationStatus, false); }
int Protocol2640_15_43::readSlaveBaseStationStatus() { return ReadParameter(*this, kBaseStationStatus, true); }
int Protocol2640_15_43::readMasterSpreadingFactor() { return ReadParameter(*this, kSpreadingFactor, false); }
int Protocol2640_15_43::readSlaveSpreadingFactore() { return ReadParameter(*this, kSpreadingFactor, true); }
int Protocol2640_15_43::readMasterCenterFrequency1() { return ReadParameter(*this, kFrequency1, false); }
int Protocol2640_15_43::readSlaveCenterFrequency1() { return ReadParameter(*this, kFrequency1, true); }
int Protocol2640_15_43::readMasterCenterFrequency2() { return ReadParameter(*this, kFrequency2, false); }
int Protocol2640_15_43::readSlaveCenterFrequency2() { return ReadParameter(*this, kFrequency2, true); }
int Protocol2640_15_43::readMasterCommunicationMode() { return ReadParameter(*this, kCommunicationMode, false); }
int Protocol2640_15_43::readSlaveCommunicationMode() { return ReadParameter(*this, kCommunicationMode, true); }
int Protocol2640_15_43::readMasterCellNumberHigh() { return ReadParameter(*this, kCellNumberHigh, false); }
int Protocol2640_15_43::readSlaveCellNumberHigh() { return ReadParameter(*this, kCellNumberHigh, true); }
int Protocol2640_15_43::readMasterCellNumberLow() { return ReadParameter(*this, kCellNumberLow, false); }
int Protocol2640_15_43::readSlaveCellNumberLow() { return ReadParameter(*this, kCellNumberLow, true); }
int Protocol2640_15_43::readMasterNodeParasA() { return ReadParameter(*this, kNodeParasA, false); }
int Protocol2640_15_43::readSlaveNodeParasA() { return ReadParameter(*this, kNodeParasA, true); }
int Protocol2640_15_43::readMasterNodeParasB() { return ReadParameter(*this, kNodeParasB, false); }
int Protocol2640_15_43::readSlaveNodeParasB() { return ReadParameter(*this, kNodeParasB, true); }
int Protocol2640_15_43::readMasterNodeParasC() { return ReadParameter(*this, kNodeParasC, false); }
int Protocol2640_15_43::readSlaveNodeParasC() { return ReadParameter(*this, kNodeParasC, true); }
int Protocol2640_15_43::readMasterDirectedFrequency() { return ReadParameter(*this, kDirectedFrequency, false); }
int Protocol2640_15_43::readSlaveDirectedFrequency() { return ReadParameter(*this, kDirectedFrequency, true); }
int Protocol2640_15_43::readMasterGpsActiveInterval() { return ReadParameter(*this, kGpsActiveInterval, false); }
int Protocol2640_15_43::readSlaveGpsActiveInterval() { return ReadParameter(*this, kGpsActiveInterval, true); }
int Protocol2640_15_43::readMasterGpsSleepInterval() { return ReadParameter(*this, kGpsSleepInterval, false); }
int Protocol2640_15_43::readSlaveGpsSleepInterval() { return ReadParameter(*this, kGpsSleepInterval, true); }
int Protocol2640_15_43::readMasterGpsOnOffFlag() { return ReadParameter(*this, kGpsOnOffFlag, false); }
int Protocol2640_15_43::readSlaveGpsOnOffFlag() { return ReadParameter(*this, kGpsOnOffFlag, true); }
int Protocol2640_15_43::readMasterSelfCheckInterval() { return ReadParameter(*this, kSelfCheckInterval, false); }
int Protocol2640_15_43::readSlaveSelfCheckInterval() { return ReadParameter(*this, kSelfCheckInterval, true); }
int Protocol2640_15_43::readMasterAoAInterval() { return ReadParameter(*this, kAoaInterval, false); }
int Protocol2640_15_43::readSlaveAoAInterval() { return ReadParameter(*this, kAoaInterval, true); }
int Protocol2640_15_43::readMasterCommunicationProtocolVersion() { return ReadParameter(*this, kProtocolVersion, false); }
int Protocol2640_15_43::readSlaveCommunicationProtocolVersion() { return ReadParameter(*this, kProtocolVersion, true); }
int Protocol2640_15_43::readBeaconFreq(DeviceType device) { return ReadParameter(*this, kBeaconFreq, IsSlave(device)); }
int Protocol2640_15_43::readBeaconInterval(DeviceType device) { return ReadParameter(*this, kBeaconInterval, IsSlave(device)); }
int Protocol2640_15_43::readBeaconTimeOffset(DeviceType device) { return ReadParameter(*this, kBeaconTimeOffset, IsSlave(device)); }
int Protocol2640_15_43::readKyvPowerMode(DeviceType device) { return ReadParameter(*this, kPowerMode, IsSlave(device)); }
int Protocol2640_15_43::readKyvAdaptivePowerMode(DeviceType device) { return ReadParameter(*this, kAdaptivePowerMode, IsSlave(device)); }
int Protocol2640_15_43::readKyvRxDelay(DeviceType device) { return ReadParameter(*this, kRxDelay, IsSlave(device)); }
int Protocol2640_15_43::readKyvUUIDVersion(DeviceType device) { return ReadParameter(*this, kUuidVersion, IsSlave(device)); }
int Protocol2640_15_43::readLCNetWorkMode(DeviceType device) { return ReadParameter(*this, kLcNetWorkMode, IsSlave(device)); }
int Protocol2640_15_43::readMinRptInterval(DeviceType device) { return ReadParameter(*this, kMinRptInterval, IsSlave(device)); }
int Protocol2640_15_43::readDirectBroadcastPwr(DeviceType device) { return ReadParameter(*this, kDirectBroadcastPwr, IsSlave(device)); }
int Protocol2640_15_43::readSLchannelSwitchThreshold(DeviceType device) { return ReadParameter(*this, kSlChannelSwitchThreshold, IsSlave(device)); }
// clang-format on
