// The parameter read exchange of the mode-1 engines and the parameters
// they read.
#include "communication_2640/protocol/module_reads.h"

#include "communication_2640/protocol/engine_log.h"
#include "communication_2640/protocol/module_codes.h"
#include "communication_2640/protocol/module_exchange.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/serial_exchange.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdio>
#include <cstring>

namespace module_reads {

namespace {

using engine_log::FormatInt;
using module_param::ReadCode;

// Largest reply any kind expects, the 9-byte node parameter record; Send is given the kind's own
// length, so no reply runs past this buffer.
constexpr int kMaxReply = 9;
// Read waits this long before each re-ask, never before the first exchange.
constexpr uint32_t kReaskPauseMs = 100;

// Reads a byte as two's complement for the log texts: 0xFF gives -1, 0x7F gives 127.
int Signed(unsigned char byte)
{
    return static_cast<signed char>(byte);
}

// Big-endian 16-bit value of the first two bytes: 01 2C gives 256 + 44 = 300. Used to log
// intervals and offsets.
int Word(const unsigned char* bytes)
{
    return bytes[0] * 256 + bytes[1];
}

// Log text followed by the value in decimal, for the texts that carry no printf form.
std::string Appended(const char* text, int value)
{
    return text + CDataConvertUtil::to_string(value);
}

// Fills a printf form with m_maxIbeaconNum, m_activeModeFre, m_sleepModeFre, m_alarmFlag and
// m_led, in that order, so the form must hold five conversions in that order; snprintf cuts the
// line to 255 characters.
std::string NodeLine(const char* format, const CNodeParas& p)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, p.m_maxIbeaconNum, p.m_activeModeFre, p.m_sleepModeFre, p.m_alarmFlag, p.m_led);
    return text;
}

} // namespace

// Each parameter's store step: given the configuration store, the module, the accepted reply and
// the value text, it sets and then confirms the value and returns the line Read logs.
#define STORE_LAMBDA [](CParametersConfig& s, bool slave, const SAccepted& got, const char* text) -> std::string
// Module argument for the store calls that take one: 0 for the master, 1 for the slave.
#define MODULE_BYTE static_cast<unsigned char>(slave ? 1 : 0)

// got.number is the signed first byte of the number pair, so a reply of FF 01 stores 255 after the
// cast back to unsigned char. The master and slave use separate setters and different log forms.
const SParameter kLoraNumber = {
    ReadCode(module_param::kLoraNumber), -1, EReply::NumberPair,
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

// Same number pair check as kLoraNumber, but stored through one setter and one confirm that take
// the module byte.
const SParameter kLoraNumberHigh = {
    ReadCode(module_param::kLoraNumberHigh), -1, EReply::NumberPair,
    STORE_LAMBDA {
        const unsigned char value = static_cast<unsigned char>(got.number);
        s.SetKyvLoraNumberHigh(value, MODULE_BYTE);
        s.ConfirmKyvLoraNumberHigh(MODULE_BYTE);
        return slave ? Appended(text, value) : FormatInt(text, value);
    }};

// Equal pair read: both reply bytes must match, the raw byte is stored and its signed value
// logged, so 0xFE logs as -2.
const SParameter kBaseStationStatus = {
    ReadCode(module_param::kBaseStationStatus), -1, EReply::EqualPair,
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

// The spreading factor, both frequencies, the communication mode and the cell number halves below
// all take this shape: an equal pair, the raw byte stored in master or slave fields, the unsigned
// value appended to the text.
const SParameter kSpreadingFactor = {
    ReadCode(module_param::kSpreadingFactor), -1, EReply::EqualPair,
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

const SParameter kFrequency1 = {
    ReadCode(module_param::kFrequency1), -1, EReply::EqualPair,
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

const SParameter kFrequency2 = {
    ReadCode(module_param::kFrequency2), -1, EReply::EqualPair,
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

const SParameter kCommunicationMode = {
    ReadCode(module_param::kCommunicationMode), -1, EReply::EqualPair,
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

const SParameter kCellNumberHigh = {
    ReadCode(module_param::kCellNumberHigh), -1, EReply::EqualPair,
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

const SParameter kCellNumberLow = {
    ReadCode(module_param::kCellNumberLow), -1, EReply::EqualPair,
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

// The three node parameter reads share one code and differ only in the class byte 0, 1 or 2, which
// makes a 4-byte request; the 9-byte reply passes CheckNodeParas and the decoded record is stored
// as A, B or C.
const SParameter kNodeParasA = {
    ReadCode(module_param::kNodeParas), 0, EReply::NodeParas,
    STORE_LAMBDA {
        if (slave)
        {
            // got.paras is non-null here: Read sets it for every NodeParas reply before storing.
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

const SParameter kNodeParasB = {
    ReadCode(module_param::kNodeParas), 1, EReply::NodeParas,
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

const SParameter kNodeParasC = {
    ReadCode(module_param::kNodeParas), 2, EReply::NodeParas,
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

// Sum triple: the third byte must be the low byte of the first two added. Both value bytes are
// stored and logged as two numbers.
const SParameter kDirectedFrequency = {
    ReadCode(module_param::kDirectedFrequency), -1, EReply::SumTriple,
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

// The reply goes to the store by pointer and the log shows its first two bytes as one big-endian
// word, so 00 3C logs 60.
const SParameter kGpsActiveInterval = {
    ReadCode(module_param::kGpsActiveInterval), -1, EReply::SumTriple,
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

const SParameter kGpsSleepInterval = {
    ReadCode(module_param::kGpsSleepInterval), -1, EReply::SumTriple,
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

const SParameter kGpsOnOffFlag = {
    ReadCode(module_param::kGpsOnOffFlag), -1, EReply::EqualPair,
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

// Same sum triple and word log as the GPS intervals, kept in its own master and slave fields.
const SParameter kSelfCheckInterval = {
    ReadCode(module_param::kSelfCheckInterval), -1, EReply::SumTriple,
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

// Shares the GPS active interval read code but accepts any 3-byte reply and keeps only its middle
// byte; ConfirmAll confirms this one in place of the GPS intervals when aoa is set.
const SParameter kAoaInterval = {
    ReadCode(module_param::kGpsActiveInterval), -1, EReply::Pair3,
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

// Uses the GPS sleep interval read code the same way: any 3-byte reply, middle byte stored as the
// protocol version and logged signed.
const SParameter kProtocolVersion = {
    ReadCode(module_param::kGpsSleepInterval), -1, EReply::Pair3,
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

// From here on the stores take the module byte instead of separate slave setters; most log the
// signed value through the read's %d form.
const SParameter kBeaconFreqParameter = {
    ReadCode(module_param::kBeaconFreq), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetKyvLoraBeaconFreq(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraBeaconFreq(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameter kBeaconIntervalParameter = {
    ReadCode(module_param::kBeaconInterval), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetKyvLoraBeaconInterval(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraBeaconInterval(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

// Any3: only the length is checked. The whole reply goes to the store by pointer and the first two
// bytes are logged as a word.
const SParameter kBeaconTimeOffsetParameter = {
    ReadCode(module_param::kBeaconTimeOffset), -1, EReply::Any3,
    STORE_LAMBDA {
        s.SetKyvLoraBeaconTimeOffset(got.reply, MODULE_BYTE);
        s.ConfirmKyvLoraBeaconTimeOffset(MODULE_BYTE);
        return FormatInt(text, Word(got.reply));
    }};

const SParameter kPowerModeParameter = {
    ReadCode(module_param::kPowerMode), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetKyvPowerMode(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvPowerMode(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameter kAdaptivePowerModeParameter = {
    ReadCode(module_param::kAdaptivePowerMode), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetCommunicationPowerAdaptive(got.reply[0], MODULE_BYTE);
        s.ConfirmCommunicationPowerAdaptive(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameter kRxDelayParameter = {
    ReadCode(module_param::kRxDelay), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetKyvLoraRxDelay(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraRxDelay(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameter kUuidVersionParameter = {
    ReadCode(module_param::kUuidVersion), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetKyvLoraUUIDVersion(got.reply[0], MODULE_BYTE);
        s.ConfirmKyvLoraUUIDVersion(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

const SParameter kLcNetWorkModeParameter = {
    ReadCode(module_param::kLcNetWorkMode), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetLCNetWorkMode(got.reply[0], MODULE_BYTE);
        s.ConfirmLCNetWorkMode(MODULE_BYTE);
        return FormatInt(text, Signed(got.reply[0]));
    }};

// Any4: a 4-byte reply taken by length alone, stored by pointer and logged as the hex of all four
// bytes after the text.
const SParameter kMinRptIntervalParameter = {
    ReadCode(module_param::kMinRptInterval), -1, EReply::Any4,
    STORE_LAMBDA {
        s.SetMinRptInterval(got.reply, MODULE_BYTE);
        s.ConfirmMinRptInterval(MODULE_BYTE);
        return text + CDataConvertUtil::BytesToHexString(got.reply, 4);
    }};

// Logs the unsigned value appended, so its value texts carry no printf form.
const SParameter kDirectBroadcastPwrParameter = {
    ReadCode(module_param::kDirectBroadcastPwr), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetDirectBroadcastPwr(got.reply[0], MODULE_BYTE);
        s.ConfirmDirectBroadcastPwr(MODULE_BYTE);
        return Appended(text, got.reply[0]);
    }};

// Appends the signed value: 0xF6 logs as -10.
const SParameter kSlChannelSwitchThresholdParameter = {
    ReadCode(module_param::kSlChannelSwitchThreshold), -1, EReply::EqualPair,
    STORE_LAMBDA {
        s.SetSLchannelSwitchThreshold(got.reply[0], MODULE_BYTE);
        s.ConfirmSLchannelSwitchThreshold(MODULE_BYTE);
        return Appended(text, Signed(got.reply[0]));
    }};

// --- reads with a module argument ------------------------------------------

const SRead kBeaconFreq = {
    &kBeaconFreqParameter, {"readBeaconFreq", "readBeaconFreq"}, 0,
    {{"Get Master Beacon Freq instruction datas:", "Get Master Beacon Freq return datas: ", "Get Master Beacon Freq =%d",
      "Get Master Beacon Freq failed!"},
     {"Get Slave Beacon Freq instruction datas: ", "Get Slave Beacon Freq return datas: ", "Get Slave Beacon Freq = %d",
      "Get Salve Beacon Freq failed!"}}};

// Each read pairs a parameter with its operation names and texts, index 0 for the master and 1 for
// the slave as Read picks them; the four texts are the request and reply prefixes, the value form
// handed to the store and the failure line.
const SRead kBeaconInterval = {
    &kBeaconIntervalParameter, {"readBeaconInterval", "readBeaconInterval"}, 0,
    {{"Get Master Beacon Interval instruction datas:", "Get Master Beacon Interval return datas: ", "Get Master Beacon Interval = %d",
      "Get Master Beacon Interval failed!"},
     {"Get Slave Beacon Interval instruction datas: ", "Get Slave Beacon Interval return datas: ", "Get Slave Beacon Interval = %d",
      "Get Salve Beacon Interval failed!"}}};

const SRead kBeaconTimeOffset = {
    &kBeaconTimeOffsetParameter, {"readBeaconTimeOffset", "readBeaconTimeOffset"}, 0,
    {{"Get Master Beacon Time Offset instruction datas: ", "Get Master Beacon Time Offset return datas: ",
      "Get Master Beacon Time Offset =  %d", "Get Master Beacon Time Offset failed!"},
     {"Get Slave Beacon Interval Time Offset datas: ", "Get Slave Beacon Time Offset return datas: ", "Get Slave Beacon Time Offset =  %d",
      "Get Salve Beacon Time Offset failed!"}}};

const SRead kPowerMode = {
    &kPowerModeParameter, {"readKyvPowerMode", "readKyvPowerMode"}, 0,
    {{"Get Master Kyv Power Mode instruction datas: ", "Get Master Kyv Power Mode return datas: ", "Get Master Power Mode = %d",
      "Get Master Power Mode failed!"},
     {"Get Slave Power Mode instruction datas: ", "Get Slave Power Mode return datas: ", "Get Slave Power Mode =  %d",
      "Get Salve Power Mode failed!"}}};

const SRead kAdaptivePowerMode = {
    &kAdaptivePowerModeParameter, {"readKyvAdaptivePowerMode", "readKyvAdaptivePowerMode"}, 0,
    {{"Get Master Communication Adaptive Power Mode instruction datas: ", "Get Master Communication AdaptivePower Mode return datas: ",
      "Get Master Adaptice Power Mode =  %d", "Get Master Adaptive Power Mode failed!"},
     {"Get Slave Communication Adaptice Power Mode instruction datas: ", "Get Slave Communication Power Mode return datas: ",
      "Get Slave Adaptive Power Mode =  %d", "Get Salve Adaptive Power Mode failed!"}}};

const SRead kRxDelay = {
    &kRxDelayParameter, {"readKyvRxDelay", "readKyvRxDelay"}, 0,
    {{"Get Master Rx Delay instruction datas: ", "Get Master Rx Delay return datas: ", "Get Master Rx Delay =  %d",
      "Get Master Rx Delay failed!"},
     {"Get Slave Rx Delay instruction datas: ", "Get Slave Rx Delay return datas: ", "Get Slave Rx Delay = %d", "Get Salve Rx Delay failed!"}}};

const SRead kUuidVersion = {
    &kUuidVersionParameter, {"readKyvUUIDVersion", "readKyvUUIDVersion"}, 0,
    {{"Get Master UUIDVersion instruction datas: ", "Get Master UUIDVersion return datas: ", "Get Master UUIDVersion = %d",
      "Get Master UUIDVersion failed!"},
     {"Get Slave UUIDVersion instruction datas: ", "Get Slave UUIDVersion return datas: ", "Get Slave UUIDVersion =  %d",
      "Get Salve UUIDVersion failed!"}}};

const SRead kLcNetWorkMode = {
    &kLcNetWorkModeParameter, {"readLCNetWorkMode", "readLCNetWorkMode"}, 0,
    {{"Get Master LC Net Work Mode instruction datas: ", "Get Master LC Net Work Mode return datas: ", "Get Master LCNetWorkMode = %d",
      "Get Master LCNetWorkMode failed!"},
     {"Get Slave LCNetWorkMode instruction datas: ", "Get Slave LCNetWorkMode return datas: ", "Get Slave LCNetWorkMode = %d",
      "Get Salve LCNetWorkMode failed!"}}};

// The value texts end in '= ' with no printf form: the store appends the hex of the four reply
// bytes.
const SRead kMinRptInterval = {
    &kMinRptIntervalParameter, {"readMinRptInterval", "readMinRptInterval"}, 0,
    {{"Get Master MinRptInterval instruction datas: ", "Get Master MinRptInterval return datas: ", "Get Master MinRptInterval = ",
      "Get Master MinRptInterval failed!"},
     {"Get Slave MinRptInterval instruction datas: ", "Get Slave MinRptInterval return datas: ", "Get Slave MinRptInterval =  ",
      "Get Salve MinRptInterval failed!"}}};

// Its store appends the decimal value, so these texts too carry no %d.
const SRead kDirectBroadcastPwr = {
    &kDirectBroadcastPwrParameter, {"readDirectBroadcastPwr", "readDirectBroadcastPwr"}, 0,
    {{"Get Master DirectBroadcastPwr instruction datas: ", "Get Master DirectBroadcastPwr return datas: ", "Get Master DirectBroadcastPwr = ",
      "Get Master DirectBroadcastPwr failed!"},
     {"Get Slave DirectBroadcastPwr instruction datas: ", "Get Slave DirectBroadcastPwr return datas: ", "Get Slave DirectBroadcastPwr = ",
      "Get Salve DirectBroadcastPwr failed!"}}};

const SRead kSlChannelSwitchThreshold = {
    &kSlChannelSwitchThresholdParameter, {"readSLchannelSwitchThreshold", "readSLchannelSwitchThreshold"}, 0,
    {{"Get Master SLchannelSwitchThreshold instruction datas: ", "Get Master SLchannelSwitchThreshold return datas: ",
      "Get Master SLchannelSwitchThreshold = ", "Get Master SLchannelSwitchThreshold failed!"},
     {"Get Slave SLchannelSwitchThreshold instruction datas: ", "Get Slave SLchannelSwitchThreshold return datas: ",
      "Get Slave SLchannelSwitchThreshold = ", "Get Salve SLchannelSwitchThreshold failed!"}}};

#undef STORE_LAMBDA
#undef MODULE_BYTE

// Expected reply length per kind, also the most bytes Send copies into the reply; SumTriple, Any3
// and Pair3 fall to the default of 3.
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

// Builds the request, sends it, re-asks while the module answers FF FF, checks the reply by its
// kind and, only when accepted, lets the parameter's store set and confirm the value and logs its
// line. Returns 0 or -1; a failed read stores nothing.
int Read(const char* source, const SRead& read, bool slave)
{
    const SParameter& parameter = *read.parameter;
    const char* name = read.name[slave ? 1 : 0];
    const SReadTexts& texts = read.texts[slave ? 1 : 0];
    const int expected = ReplyLength(parameter.kind);
    Logger* log = Logger::GetInstance();

    // Request: lead byte, code, an optional class byte, then the sum. Without a class byte it is 3
    // bytes with the sum over the code alone; with class byte 1 it is lead, code, 01 and a sum
    // over code and 01.
    unsigned char request[4] = {module_param::kLead, parameter.code, 0, 0};
    int requestLength = 3;
    if (parameter.classByte >= 0)
    {
        request[2] = static_cast<unsigned char>(parameter.classByte);
        requestLength = 4;
    }
    // The sum covers the bytes after the lead byte.
    request[requestLength - 1] = SerialSum8(request + 1, requestLength - 2);

    unsigned char reply[kMaxReply] = {};
    int result = 0;
    // Sends at least once and re-asks up to read.reasks more times, only while the reply is FF FF;
    // any other reply or a failed exchange ends the loop.
    for (int ask = 0;; ++ask)
    {
        if (ask > 0)
        {
            CBoard::SleepMs(kReaskPauseMs);
        }
        log->logDebug(source, __LINE__, name, texts.request + CDataConvertUtil::BytesToHexString(request, requestLength));
        // Cleared on each ask so a shorter reply cannot carry bytes from an earlier one into the
        // checks.
        std::memset(reply, 0, sizeof(reply));
        result = CModuleExchange::Send(slave, request, requestLength, reply, expected);
        log->logDebug(source, __LINE__, name,
                      texts.reply + CModuleExchange::ReplyHex(reply, result, expected) + "\tlength:" + CDataConvertUtil::to_string(result));
        // A module that has not settled its cell number yet answers FF FF.
        const bool unsettled = result == 2 && reply[0] == 0xFF && reply[1] == 0xFF;
        // A reply still FF FF after the last re-ask goes on to the checks, where both an equal
        // pair and a number pair accept it.
        if (!unsettled || ask >= read.reasks)
        {
            break;
        }
    }

    // got.reply always points at the reply buffer; number is set only by the number pair check and
    // paras only for node parameters.
    SAccepted got = {reply, 0, nullptr};
    // Lives on this frame; the store runs before Read returns, so the pointer placed in got stays
    // valid while it is used.
    CNodeParas paras;
    bool accepted = false;
    switch (parameter.kind)
    {
    case EReply::EqualPair:
        // result == expected also turns away negative link errors and the router's 100.
        accepted = result == expected && reply[0] == reply[1];
        break;
    case EReply::NumberPair:
        accepted = CheckNumberPair(source, reply, result, got.number) == 0;
        break;
    case EReply::SumTriple:
        // Example: 01 F4 F5 passes since 01 + F4 = F5; the cast drops the carry, so 90 80 10
        // passes too.
        accepted = result == expected && reply[2] == static_cast<unsigned char>(reply[0] + reply[1]);
        break;
    case EReply::NodeParas:
        accepted = CheckNodeParas(source, reply, result, paras) == 0;
        got.paras = &paras;
        break;
    case EReply::Any3:
    case EReply::Any4:
    case EReply::Pair3:
        // Only the length is checked for these kinds; the content is taken as sent.
        accepted = result == expected;
        break;
    }
    if (!accepted)
    {
        // The failure text is logged and -1 returned with the store untouched.
        log->logError(source, __LINE__, name, std::string(texts.failure));
        return -1;
    }
    // The store runs on the parameters config singleton and the text it returns becomes the info
    // line.
    log->logInfo(source, __LINE__, name, parameter.store(*CParametersConfig::GetInstance(), slave, got, texts.value));
    return 0;
}

// Accepts a 2-byte reply whose bytes are both zero or both non-zero and returns the signed first
// byte in value: 05 05 and 05 07 give 5, FF 01 gives -1, 00 05 fails. value is left as it was on
// failure; only a wrong length is logged.
int CheckNumberPair(const char* source, const unsigned char* reply, int length, int& value)
{
    if (length != 2)
    {
        Logger::GetInstance()->logError(source, __LINE__, "handleKyvLoraNumber",
                                        "HandleKyvLoraNumber length false or header false! len = %d, header1 = %02x, header2 = %02x\n",
                                        length, static_cast<int>(static_cast<signed char>(reply[0])),
                                        static_cast<int>(static_cast<signed char>(reply[1])));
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

// Accepts only a 9-byte reply whose last byte equals SerialSum8 over the first eight, then decodes
// it into paras; on failure paras is left unchanged and -1 returned after logging.
int CheckNodeParas(const char* source, const unsigned char* reply, int length, CNodeParas& paras)
{
    if (length != 9)
    {
        Logger::GetInstance()->logError(source, __LINE__, "handleKyvLoraNodeParas", "HandleKyvLoraNodeParas length false! len = %d\n", length);
        return -1;
    }
    // A wrong sum is a failure: the record would be made up.
    if (SerialSum8(reply, 8) != reply[8])
    {
        Logger::GetInstance()->logError(source, __LINE__, "handleKyvLoraNodeParas", std::string("HandleKyvLoraNodeParas checksum false!"));
        return -1;
    }
    NodeParasFromImage(reply, paras);
    return 0;
}

// Confirms one module's parameter set without reading: master or slave fields by slave, the AoA
// interval and protocol version in place of the GPS active and sleep intervals when aoa is set,
// and the last four parameters only with withLc. Each confirm matches a store in the reads above.
void ConfirmAll(bool slave, bool aoa, bool withLc)
{
    CParametersConfig* s = CParametersConfig::GetInstance();
    const unsigned char module = slave ? 1 : 0;
    if (slave)
    {
        s->ConfirmKyvLoraNumberSlave();
        s->ConfirmKyvLoraSpreadingFactorSlave();
        s->ConfirmKyvLoraFrequency1Slave();
        s->ConfirmKyvLoraFrequency2Slave();
        s->ConfirmKyvLoraCommunicationModeSlave();
        s->ConfirmKyvLoraCellNumHighSlave();
        s->ConfirmKyvLoraCellNumLowSlave();
        s->ConfirmKyvLoraNodeParasASlave();
        s->ConfirmKyvLoraNodeParasBSlave();
        s->ConfirmKyvLoraNodeParasCSlave();
        s->ConfirmKyvLoraDirectedFrequencySlave();
        s->ConfirmKyvLoraGpsOnOffFlagSlave();
        // aoa picks which pair the two shared interval read codes stand for, since kAoaInterval
        // and kProtocolVersion reuse the GPS active and sleep codes.
        if (aoa)
        {
            s->ConfirmAoAIntervalSlave();
            s->ConfirmCommunicationProtocolVersionSlave();
        }
        else
        {
            s->ConfirmKyvLoraGpsActiveIntervalSlave();
            s->ConfirmKyvLoraGpsSleepIntervalSlave();
        }
        s->ConfirmBaseStationStatusSlave();
        s->ConfirmSelfCheckIntervalSlave();
    }
    else
    {
        s->ConfirmKyvLoraNumber();
        s->ConfirmKyvLoraSpreadingFactor();
        s->ConfirmKyvLoraFrequency1();
        s->ConfirmKyvLoraFrequency2();
        s->ConfirmKyvLoraCommunicationMode();
        s->ConfirmKyvLoraCellNumHigh();
        s->ConfirmKyvLoraCellNumLow();
        s->ConfirmKyvLoraNodeParasA();
        s->ConfirmKyvLoraNodeParasB();
        s->ConfirmKyvLoraNodeParasC();
        s->ConfirmKyvLoraDirectedFrequency();
        s->ConfirmKyvLoraGpsOnOffFlag();
        if (aoa)
        {
            s->ConfirmAoAInterval();
            s->ConfirmCommunicationProtocolVersion();
        }
        else
        {
            s->ConfirmKyvLoraGpsActiveInterval();
            s->ConfirmKyvLoraGpsSleepInterval();
        }
        s->ConfirmBaseStationStatus();
        s->ConfirmSelfCheckInterval();
    }
    // These confirms take the module byte, 0 or 1, and run for either module.
    s->ConfirmKyvLoraNumberHigh(module);
    s->ConfirmKyvLoraBeaconInterval(module);
    s->ConfirmKyvLoraBeaconFreq(module);
    s->ConfirmKyvLoraBeaconTimeOffset(module);
    s->ConfirmKyvPowerMode(module);
    s->ConfirmCommunicationPowerAdaptive(module);
    s->ConfirmKyvLoraRxDelay(module);
    s->ConfirmKyvLoraUUIDVersion(module);
    if (withLc)
    {
        s->ConfirmLCNetWorkMode(module);
        s->ConfirmMinRptInterval(module);
        s->ConfirmDirectBroadcastPwr(module);
        s->ConfirmSLchannelSwitchThreshold(module);
    }
}

// Decodes a reply image through CNodeParas::FromImage; CheckNodeParas calls it only after the
// length and sum checks pass.
void NodeParasFromImage(const unsigned char* image, CNodeParas& paras)
{
    paras = CNodeParas::FromImage(image);
}

} // namespace module_reads
