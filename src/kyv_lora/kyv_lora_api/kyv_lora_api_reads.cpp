// Parameter reads: one request on the module's link, the read's own test of
// the reply by its form, then the value is set and confirmed in the store at
// once. The parameter reads are rows of one table; the white list, the UUID
// list, the command counts, the dated version and the LED status have their
// own steps.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/module_register_settings.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/builtin_whitelist.h"
#include "kyv_lora/kyv_lora_api/module_exchange_texts.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "util/console.h"
#include "util/data_convert_util.h"

#include <array>
#include <cstdio>
#include <string>

using namespace kyv_lora_api;

namespace kyv_lora_api {

// How a read tests its reply.
enum class EForm
{
    // Passes when the reply has at least two bytes and they match; the value image then keeps both
    // bytes.
    EqualPair,   // 2 bytes, equal
    NumberPair,  // the codec's number reply
    SumTriple,   // 3 bytes, the last their sum
    PlainTriple, // 3 bytes, not tested
    PlainQuad,   // 4 bytes, not tested
    // FormLength keeps nine reply bytes for this form, after the class byte.
    NodeParas,   // the codec's node-parameter reply
    // The test spans the whole reply, whatever its length, but FormLength stores only six bytes.
    Wearable,    // the last byte the sum of those before
};

// How the information line shows the value.
enum class EShow
{
    Decimal,  // the stored byte
    // For example, bytes 0x01 0x2C show as 300.
    Word,     // bytes 0 and 1, big-endian
    Reply,    // the reply in hex
    // Decodes the stored image through CNodeParas::FromImage and shows five of its fields after
    // the info text.
    Node,
    // Decodes the image through CMW4NodeParas::FromImage and shows five of its fields after the
    // info text.
    Wearable,
    // Shows byte 0 after the info text, then byte 1 under a fixed second-frequency label that no
    // row overrides.
    Directed,
};

// One module's texts for a read: label names the exchange through Texts, info starts the INFO
// line, and error is logged when the reply test fails.
struct SReadTexts
{
    const char* label;
    const char* info;
    const char* error;
    // Where the request line or the reply label differ from the label.
    const char* requestLine = nullptr;
    // When set, ReadParameter appends " return datas: " to it and uses the result as the reply
    // line; nullptr keeps the line Texts built.
    const char* replyLabel = nullptr;
};

// One table row holds everything ReadParameter needs for a read: the request, the reply test, the
// stored image, the shown line and the log texts.
struct SParameterRead
{
    // ReadParameter stores the value under code - 1; for example, 0x4D is stored under 0x4C.
    uint8_t code;  // the module's read code (write code + 1)
    // When set, this byte follows the code in the request and also leads the stored image, so one
    // code can serve several classes.
    int cls;       // class byte of a class read, -1 for none
    EForm form;
    // This flag picks byte 1 instead of byte 0 for the shown value and is also passed to the
    // store. kGpsActiveInterval and kGpsSleepInterval reuse 0x75 and 0x77 with the flag false, so
    // only the flag tells those pairs apart.
    bool aoa;      // 0x75 and 0x77 read as the AoA interval and protocol version
    EShow show;
    // Tag used for both the exchange texts and every console line of the read.
    const char* tag;
    // Indexed by ModuleIndex, so every nonzero module number uses the second entry.
    SReadTexts texts[2]; // master, slave
};

} // namespace kyv_lora_api

namespace {

// Marks a row with no class byte; then the request is just 0xFF and the code, and the image starts
// with the reply.
constexpr int kNone = -1;

// Reads that exist for one module only, or whose two branches share texts,
// repeat the master's texts.
const SParameterRead kLoraNumber = {0x47, kNone, EForm::NumberPair, false, EShow::Decimal, kTag,
    {{"Get lora number", "Lora Number = ", "Get Lora Number failed!"},
     {"Get Slave lora number", "Slave Lora Number = ", "Get Slave Lora Number failed!"}}};
// Only ReadLoraNumberHigh uses this row and it takes any module, so both entries are the same.
const SParameterRead kLoraNumberHigh = {0x89, kNone, EForm::NumberPair, false, EShow::Decimal, kTag,
    {{"Get lora number High", "Lora Number High = ", "Get Lora Number High failed!"},
     {"Get lora number High", "Lora Number High = ", "Get Lora Number High failed!"}}};
const SParameterRead kSpreadingFactor = {0x4D, kNone, EForm::EqualPair, false, EShow::Decimal, kTag,
    {{"Get spreading factor", "Spreading factor = ", "Get Spreading Factor failed!"},
     {"Get Slave spreading factor", "Slave Spreading factor = ", "Get Slave Spreading Factor failed!"}}};
const SParameterRead kFrequency1 = {0x4F, kNone, EForm::EqualPair, false, EShow::Decimal, kTag,
    {{"Get Frequency1", "Frequency1 = ", "Get Frequency1 failed!"},
     {"Get Slave Frequency1", "Frequency1 = ", "Get Slave Frequency1 failed!"}}};
const SParameterRead kFrequency2 = {0x63, kNone, EForm::EqualPair, false, EShow::Decimal, kTag,
    {{"Get Frequency2", "Frequency2 = ", "Get Frequency2 failed!"},
     {"Get Slave Frequency2", "Frequency2 = ", "Get Slave Frequency2 failed!"}}};
const SParameterRead kCommunicationMode = {0x59, kNone, EForm::EqualPair, false, EShow::Decimal, kTag,
    {{"Get Communication mode", "Communication mode = ", "Get Communication mode failed!"},
     {"Get Slave Communication mode", "Communication mode = ", "Get Slave Communication mode failed!"}}};
const SParameterRead kCellNumberHigh = {0x5D, kNone, EForm::EqualPair, false, EShow::Decimal, kTag,
    {{"Get cell number high", "Cell number high = ", "Get cell number high failed!"},
     {"Get Slave cell number high", "Cell number high = ", "Get Slave cell number high failed!"}}};
const SParameterRead kCellNumberLow = {0x5F, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get cell number low", "Cell number low = ", "Get cell number low failed!"},
     {"Get Slave cell number low", "Cell number low = ", "Get Slave cell number low failed!"}}};
// The three node-parameter rows share code 0x61 and differ only in the class byte 0, 1 or 2. For
// example, class B stores 01 followed by nine reply bytes.
const SParameterRead kNodeParasA = {0x61, 0, EForm::NodeParas, false, EShow::Node, kTag,
    {{"Get node paras A", "Class A", "Get Node paras A failed!"},
     {"Get Slave node paras A", "Slave Class A", "Get Slave Node paras A failed!"}}};
const SParameterRead kNodeParasB = {0x61, 1, EForm::NodeParas, false, EShow::Node, kTag,
    {{"Get node paras B", "Class B", "Get Node paras B failed!"},
     {"Get Slave node paras B", "Slave Class B", "Get Slave Node paras B failed!"}}};
const SParameterRead kNodeParasC = {0x61, 2, EForm::NodeParas, false, EShow::Node, kTag,
    {{"Get node paras C", "Class C", "Get Node paras C failed!"},
     {"Get Slave node paras C", "Slave Class C", "Get Slave Node paras C failed!"}}};
// Only master wrappers use the three 0x7D rows, so each row repeats the master texts in the slave
// entry.
const SParameterRead kWearableA = {0x7D, 0, EForm::Wearable, false, EShow::Wearable, kTag,
    {{"Get OrvaKimble node paras A", "Class A", "Get OrvaKimble Node paras A failed!,checksum Error!"},
     {"Get OrvaKimble node paras A", "Class A", "Get OrvaKimble Node paras A failed!,checksum Error!"}}};
const SParameterRead kWearableB = {0x7D, 1, EForm::Wearable, false, EShow::Wearable, kTag,
    {{"Get OrvaKimble node paras B", "Class B", "Get OrvaKimble Node paras B failed!,checksum Error!"},
     {"Get OrvaKimble node paras B", "Class B", "Get OrvaKimble Node paras B failed!,checksum Error!"}}};
const SParameterRead kWearableKyv = {0x7D, 2, EForm::Wearable, false, EShow::Wearable, kTag,
    {{"Get OrvaKimble node paras Kyv", "Class Kyv", "Get OrvaKimble Node paras Kyv failed!,checksum Error!"},
     {"Get OrvaKimble node paras Kyv", "Class Kyv", "Get OrvaKimble Node paras Kyv failed!,checksum Error!"}}};
// The third reply byte must equal the sum of the first two. For example, 05 0A 0F passes; the two
// frequencies show as 5 and 10.
const SParameterRead kDirectedFrequency = {0x57, kNone, EForm::SumTriple, false, EShow::Directed, kTagUpper,
    {{"Get DirectedFrequency", "DirectedFrequency1 = ", "Get DirectedFrequency failed!"},
     {"Get Slave DirectedFrequency", "DirectedFrequency1 = ", "Get Slave DirectedFrequency failed!"}}};
// Same code as kGpsActiveInterval; aoa true makes the show use byte 1 and marks the stored value
// for the store.
const SParameterRead kAoAInterval = {0x75, kNone, EForm::PlainTriple, true, EShow::Decimal, kTagUpper,
    {{"Get AoAInterval", "AoAInterval = ", "Get AoAInterval failed!"},
     {"Get Slave AoAInterval", "AoAinterval = ", "Slave Get AoAInterval failed!"}}};
// Same code as kGpsSleepInterval; it differs only by the aoa flag, its plain three-byte test and
// its decimal show.
const SParameterRead kProtocolVersion = {0x77, kNone, EForm::PlainTriple, true, EShow::Decimal, kTagUpper,
    {{"Get CommunicationProtocolVersion", "CommunicationProtocolVersion = ", "Get CommunicationProtocolVersion failed!"},
     {"Get Slave CommunicationProtocolVersion", "Slave CommunicationProtocolVersion = ",
      "Get Slave CommunicationProtocolVersion failed!"}}};
const SParameterRead kGpsActiveInterval = {0x75, kNone, EForm::SumTriple, false, EShow::Word, kTagUpper,
    {{"Get GpsActiveInterval", "GpsActiveinterval = ", "Get GpsActiveInterval failed!"},
     {"Get Slave GpsActiveInterval", "GpsActiveinterval = ", "Slave Get GpsActiveInterval failed!"}}};
const SParameterRead kGpsSleepInterval = {0x77, kNone, EForm::SumTriple, false, EShow::Word, kTagUpper,
    {{"Get GpsSleepInterval", "GpsSleepinterval = ", "Get GpsSleepInterval failed!"},
     {"Get Slave GpsSleepInterval", "GpsSleepinterval = ", "Get Slave GpsSleepInterval failed!"}}};
const SParameterRead kSelfCheckInterval = {0x7B, kNone, EForm::SumTriple, false, EShow::Word, kTagUpper,
    {{"Get SelfCheckInterval", "SelfCheckInterval = ", "Get SelfCheckIntercal failed!"},
     {"Get Slave SelfCheckInterval", "SelfCheckInterval = ", "Get Slave SelfCheckIntercal failed!"}}};
const SParameterRead kBaseStationStatus = {0x79, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get BaseStationStatus", "Get BaseStationStatus = ", "Get BaseStationStatus failed!"},
     {"Get Slave BaseStationStatus", "Get Slave BaseStationStatus = ", "Get Slave BaseStationStatus failed!"}}};
const SParameterRead kGpsOnOffFlag = {0x69, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get GpsOnOffFlag", "Get GpsOnOffFlag = ", "Get GpsOnOffFlag failed!"},
     {"Get Slave GpsOnOffFlag", "Get GpsOnOffFlag = ", "Get Slave GpsOnOffFlag failed!"}}};
const SParameterRead kBeaconFreq = {0x8D, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master Beacon Freq", "Get Master Beacon Freq = ", "Get Master Beacon Freq failed!"},
     {"Get Slave Beacon Freq", "Get Slave Beacon Freq = ", "Get Salve Beacon Freq failed!"}}};
const SParameterRead kBeaconInterval = {0x8B, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master Beacon Interval", "Get Master Beacon Interval = ", "Get Master Beacon Interval failed!"},
     {"Get Slave Beacon Interval", "Get Slave Beacon Interval = ", "Get Salve Beacon Interval failed!"}}};
// Only the slave entry overrides the request line; the master uses its label.
const SParameterRead kBeaconTimeOffset = {0x8F, kNone, EForm::PlainTriple, false, EShow::Word, kTagUpper,
    {{"Get Master Beacon Time Offset", "Get Master Beacon Time Offset = ", "Get Master Beacon Time Offset failed!"},
     {"Get Slave Beacon Time Offset", "Get Slave Beacon Time Offset = ", "Get Salve Beacon Time Offset failed!",
      "Get Slave Beacon Interval Time Offset datas: ", nullptr}}};
const SParameterRead kPowerMode = {0x93, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master Kyv Power Mode", "Get Master Power Mode = ", "Get Master Power Mode failed!"},
     {"Get Slave Power Mode", "Get Slave Power Mode = ", "Get Salve Power Mode failed!"}}};
// Both entries override only the reply label; the request line still comes from the label.
const SParameterRead kAdaptivePowerMode = {0x95, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master Communication Adaptive Power Mode", "Get Master Adaptice Power Mode = ",
      "Get Master Adaptive Power Mode failed!", nullptr, "Get Master Communication AdaptivePower Mode"},
     {"Get Slave Communication Adaptice Power Mode", "Get Slave Adaptive Power Mode = ",
      "Get Salve Adaptive Power Mode failed!", nullptr, "Get Slave Communication Power Mode"}}};
const SParameterRead kUuidVersion = {0x99, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master UUIDVersion", "Get Master UUIDVersion = ", "Get Master UUIDVersion failed!"},
     {"Get Slave UUIDVersion", "Get Slave UUIDVersion = ", "Get Salve UUIDVersion failed!"}}};
const SParameterRead kLCNetWorkMode = {0x9D, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master LC Net Work Mode", "Get Master LCNetWorkMode = ", "Get Master LCNetWorkMode failed!"},
     {"Get Slave LCNetWorkMode", "Get Slave LCNetWorkMode = ", "Get Salve LCNetWorkMode failed!"}}};
// Stores four reply bytes and shows the whole reply in hex, not a single number.
const SParameterRead kMinRptInterval = {0x9F, kNone, EForm::PlainQuad, false, EShow::Reply, kTagUpper,
    {{"Get Master MinRptInterval", "Get Master MinRptInterval = ", "Get Master MinRptInterval failed!"},
     {"Get Slave MinRptInterval", "Get Slave MinRptInterval = ", "Get Salve MinRptInterval failed!"}}};
const SParameterRead kDirectBroadcastPwr = {0xA1, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master DirectBroadcastPwr", "Get Master DirectBroadcastPwr = ", "Get Master DirectBroadcastPwr failed!"},
     {"Get Slave DirectBroadcastPwr", "Get Slave DirectBroadcastPwr = ", "Get Salve DirectBroadcastPwr failed!"}}};
const SParameterRead kSLchannelSwitchThreshold = {0xA3, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master SLchannelSwitchThreshold", "Get Master SLchannelSwitchThreshold = ",
      "Get Master SLchannelSwitchThreshold failed!"},
     {"Get Slave SLchannelSwitchThreshold", "Get Slave SLchannelSwitchThreshold = ",
      "Get Salve SLchannelSwitchThreshold failed!"}}};
const SParameterRead kRxDelay = {0x97, kNone, EForm::EqualPair, false, EShow::Decimal, kTagUpper,
    {{"Get Master Rx Delay", "Get Master Rx Delay = ", "Get Master Rx Delay failed!"},
     {"Get Slave Rx Delay", "Get Slave Rx Delay = ", "Get Salve Rx Delay failed!"}}};

// Reply bytes the form holds; the value image is taken from them.
int FormLength(EForm form)
{
    // Gives how many reply bytes go into the stored image, counted from byte 0.
    switch (form)
    {
    case EForm::EqualPair:
    case EForm::NumberPair:
        return 2;
    case EForm::SumTriple:
    case EForm::PlainTriple:
        return 3;
    case EForm::PlainQuad:
        return 4;
    case EForm::NodeParas:
        return 9;
    case EForm::Wearable:
        return 6;
    }
    // Reached only by a value outside the listed enumerators, which would store no reply bytes.
    return 0;
}

// The read's own test; the codec's result for its two forms.
int TestReply(const CPacketProtocolKyvLora& codec, EForm form, const SModuleReply& reply)
{
    // Returns 0 when the reply passes. The two codec forms return the codec's own result, so the
    // caller may get a code other than -1.
    const unsigned char* r = reply.bytes;
    const char* text = reinterpret_cast<const char*>(r);
    // The parsed number and node parameters are only outputs the codec needs; the value itself
    // comes from the reply bytes later.
    int number = 0;
    CNodeParas paras;
    switch (form)
    {
    case EForm::EqualPair:
        return reply.Has(2) && r[0] == r[1] ? 0 : -1;
    case EForm::NumberPair:
        return codec.HandleKyvLoraNumber(text, reply.count, number);
    case EForm::SumTriple:
        // For example, 01 2C 2D passes because 0x01 + 0x2C = 0x2D; 01 2C 2E fails.
        return reply.Has(3) && r[2] == SerialSum8(r, 2) ? 0 : -1;
    case EForm::PlainTriple:
        return reply.Has(3) ? 0 : -1;
    case EForm::PlainQuad:
        return reply.Has(4) ? 0 : -1;
    case EForm::NodeParas:
        return codec.HandleKyvLoraNodeParas(text, reply.count, paras);
    case EForm::Wearable:
        // The count check comes first so that r[reply.count - 1] is never read from an empty
        // reply.
        return reply.count > 0 && r[reply.count - 1] == SerialSum8(r, reply.count - 1) ? 0 : -1;
    }
    // An unknown form counts as a failed reply.
    return -1;
}

std::string Shown(const SParameterRead& read, const SReadTexts& texts, const SModuleReply& reply)
{
    const unsigned char* r = reply.bytes;
    // Only the Decimal show uses this byte; the other shows read the reply directly.
    const unsigned char value = read.aoa ? r[1] : r[0];
    char text[256];
    switch (read.show)
    {
    case EShow::Decimal:
        // Only number replies are signed: byte 0xFF shows as -1 for them and as 255 for every
        // other form.
        return texts.info + std::to_string(read.form == EForm::NumberPair ? static_cast<signed char>(value) : value);
    case EShow::Word:
        return texts.info + std::to_string(r[0] * 256 + r[1]);
    case EShow::Reply:
        // Shows every reply byte, including any beyond the four that are stored.
        return texts.info + CDataConvertUtil::BytesToHexString(r, reply.count);
    case EShow::Directed:
        return texts.info + std::to_string(r[0]) + "\t\tDirectedFrequency2 = " + std::to_string(r[1]);
    case EShow::Node:
    {
        const CNodeParas p = CNodeParas::FromImage(r);
        // snprintf cuts the line at 255 characters, so a long info text cannot overrun the buffer.
        std::snprintf(text, sizeof(text), "%s, max ibeacon num: %d ,active mode fre: %d ,sleep mode fre: %d ,alarm flag: %d ,led: %d",
                      texts.info, p.m_maxIbeaconNum, p.m_activeModeFre, p.m_sleepModeFre, p.m_alarmFlag, p.m_led);
        return text;
    }
    case EShow::Wearable:
    {
        const CMW4NodeParas p = CMW4NodeParas::FromImage(r);
        std::snprintf(text, sizeof(text), "%s, Alarm Flag: %d ,Send Period: %d ,Beacon Filter: %d ,Led Action : %d ,Beacon Max Num: %d",
                      texts.info, p.m_alarmFlag, p.m_sendPeriod, p.m_beaconFilter, p.m_ledAction, p.m_beaconMaxNum);
        return text;
    }
    }
    // Reached only by a show value outside the listed cases; the line then carries just the info
    // text.
    return texts.info;
}

// Maps the module number to the texts and store index: 0 stays 0 and any other value, such as 5,
// becomes 1.
unsigned char ModuleIndex(unsigned char module)
{
    return module != 0 ? 1 : 0;
}

} // namespace

// Builds the request, runs one exchange, tests the reply, stores the image and then logs it. It
// returns 0 on success or the test's nonzero result; a failed read leaves the store as it was.
int CKyvLoraApi::ReadParameter(const SParameterRead& read, unsigned char module)
{
    const unsigned char m = ModuleIndex(module);
    const SReadTexts& texts = read.texts[m];

    // Every table read starts with 0xFF followed by the read code.
    ModuleBytes frame{0xFF, read.code};
    if (read.cls != kNone)
    {
        frame.push_back(static_cast<unsigned char>(read.cls));
    }
    // WithSum finishes the frame once the class byte, if any, is in place, so the class byte comes
    // before the sum.
    frame = WithSum(frame);
    SExchangeTexts lines = Texts(read.tag, texts.label);
    if (texts.requestLine != nullptr)
    {
        lines.request = texts.requestLine;
    }
    if (texts.replyLabel != nullptr)
    {
        lines.reply = std::string(texts.replyLabel) + " return datas: ";
    }
    SModuleReply reply;
    // The raw module number goes to Exchange, while the texts and the store use the 0/1 index.
    // Exchange's own result is not checked; the reply test alone decides.
    Exchange(module, frame, reply, lines);

    const int tested = TestReply(*m_packet_protocol, read.form, reply);
    if (tested != 0)
    {
        CConsoleOut::Tagged("ERROR", read.tag, texts.error);
        // Returns before the store is touched, so the last confirmed value stays.
        return tested;
    }
    // The register's value image: the class byte first for class reads.
    ModuleBytes value;
    if (read.cls != kNone)
    {
        value.push_back(static_cast<unsigned char>(read.cls));
    }
    // For example, a SumTriple read with no class stores three bytes, while node class C stores 02
    // followed by nine reply bytes.
    value.insert(value.end(), reply.bytes, reply.bytes + FormLength(read.form));
    // The value is set and confirmed in one step under the write code, the module index and the
    // aoa flag.
    CModuleRegisterSettings::SetAndConfirm(*CParametersConfig::GetInstance(), static_cast<uint8_t>(read.code - 1), m,
                                           read.aoa, value.data(), static_cast<int>(value.size()));
    // Logged only after the store holds the new value.
    CConsoleOut::Tagged("INFO", read.tag, Shown(read, texts, reply));
    return 0;
}

// clang-format off
int CKyvLoraApi::ReadLoraNumber() { return ReadParameter(kLoraNumber, 0); }
// Each Slave wrapper passes module 1; the wrappers that take a module pass it on unchanged.
int CKyvLoraApi::ReadLoraNumberSlave() { return ReadParameter(kLoraNumber, 1); }
int CKyvLoraApi::ReadLoraNumberHigh(unsigned char module) { return ReadParameter(kLoraNumberHigh, module); }
int CKyvLoraApi::ReadSpreadingFactor() { return ReadParameter(kSpreadingFactor, 0); }
int CKyvLoraApi::ReadSpreadingFactorSlave() { return ReadParameter(kSpreadingFactor, 1); }
int CKyvLoraApi::ReadCenterFrequency1() { return ReadParameter(kFrequency1, 0); }
int CKyvLoraApi::ReadCenterFrequency1Slave() { return ReadParameter(kFrequency1, 1); }
int CKyvLoraApi::ReadCenterFrequency2() { return ReadParameter(kFrequency2, 0); }
int CKyvLoraApi::ReadCenterFrequency2Slave() { return ReadParameter(kFrequency2, 1); }
int CKyvLoraApi::ReadCommunicationMode() { return ReadParameter(kCommunicationMode, 0); }
int CKyvLoraApi::ReadCommunicationModeSlave() { return ReadParameter(kCommunicationMode, 1); }
int CKyvLoraApi::ReadCellNumberHigh() { return ReadParameter(kCellNumberHigh, 0); }
int CKyvLoraApi::ReadCellNumberHighSlave() { return ReadParameter(kCellNumberHigh, 1); }
int CKyvLoraApi::ReadCellNumberLow() { return ReadParameter(kCellNumberLow, 0); }
int CKyvLoraApi::ReadCellNumberLowSlave() { return ReadParameter(kCellNumberLow, 1); }
int CKyvLoraApi::ReadNodeParasA() { return ReadParameter(kNodeParasA, 0); }
int CKyvLoraApi::ReadNodeParasASlave() { return ReadParameter(kNodeParasA, 1); }
int CKyvLoraApi::ReadNodeParasB() { return ReadParameter(kNodeParasB, 0); }
int CKyvLoraApi::ReadNodeParasBSlave() { return ReadParameter(kNodeParasB, 1); }
int CKyvLoraApi::ReadNodeParasC() { return ReadParameter(kNodeParasC, 0); }
int CKyvLoraApi::ReadNodeParasCSlave() { return ReadParameter(kNodeParasC, 1); }
// These reads exist only for the master module, so they always pass module 0.
int CKyvLoraApi::ReadOrvaKimbleNodeParasA() { return ReadParameter(kWearableA, 0); }
int CKyvLoraApi::ReadOrvaKimbleNodeParasB() { return ReadParameter(kWearableB, 0); }
int CKyvLoraApi::ReadOrvaKimbleNodeParasKyv() { return ReadParameter(kWearableKyv, 0); }
int CKyvLoraApi::ReadDirectedFrequency() { return ReadParameter(kDirectedFrequency, 0); }
int CKyvLoraApi::ReadDirectedFrequencySlave() { return ReadParameter(kDirectedFrequency, 1); }
int CKyvLoraApi::ReadAoAInterval() { return ReadParameter(kAoAInterval, 0); }
int CKyvLoraApi::ReadAoAIntervalSlave() { return ReadParameter(kAoAInterval, 1); }
int CKyvLoraApi::ReadCommunicationProtocolVersion() { return ReadParameter(kProtocolVersion, 0); }
int CKyvLoraApi::ReadCommunicationProtocolVersionSlave() { return ReadParameter(kProtocolVersion, 1); }
int CKyvLoraApi::ReadGpsActiveInterval() { return ReadParameter(kGpsActiveInterval, 0); }
int CKyvLoraApi::ReadGpsActiveIntervalSlave() { return ReadParameter(kGpsActiveInterval, 1); }
int CKyvLoraApi::ReadGpsSleepInterval() { return ReadParameter(kGpsSleepInterval, 0); }
int CKyvLoraApi::ReadGpsSleepIntervalSlave() { return ReadParameter(kGpsSleepInterval, 1); }
int CKyvLoraApi::ReadSelfCheckInterval() { return ReadParameter(kSelfCheckInterval, 0); }
int CKyvLoraApi::ReadSelfCheckIntervalSlave() { return ReadParameter(kSelfCheckInterval, 1); }
int CKyvLoraApi::ReadBaseStationStatus() { return ReadParameter(kBaseStationStatus, 0); }
int CKyvLoraApi::ReadBaseStationStatusSlave() { return ReadParameter(kBaseStationStatus, 1); }
int CKyvLoraApi::ReadGpsOnOffFlag() { return ReadParameter(kGpsOnOffFlag, 0); }
int CKyvLoraApi::ReadGpsOnOffFlagSlave() { return ReadParameter(kGpsOnOffFlag, 1); }
int CKyvLoraApi::ReadBeaconFreq(unsigned char module) { return ReadParameter(kBeaconFreq, module); }
int CKyvLoraApi::ReadBeaconInterval(unsigned char module) { return ReadParameter(kBeaconInterval, module); }
int CKyvLoraApi::ReadBeaconTimeOffset(unsigned char module) { return ReadParameter(kBeaconTimeOffset, module); }
int CKyvLoraApi::ReadKyvPowerMode(unsigned char module) { return ReadParameter(kPowerMode, module); }
int CKyvLoraApi::ReadKyvAdaptivePowerMode(unsigned char module) { return ReadParameter(kAdaptivePowerMode, module); }
int CKyvLoraApi::ReadKyvUUIDVersion(unsigned char module) { return ReadParameter(kUuidVersion, module); }
int CKyvLoraApi::ReadLCNetWorkMode(unsigned char module) { return ReadParameter(kLCNetWorkMode, module); }
int CKyvLoraApi::ReadMinRptInterval(unsigned char module) { return ReadParameter(kMinRptInterval, module); }
int CKyvLoraApi::ReadDirectBroadcastPwr(unsigned char module) { return ReadParameter(kDirectBroadcastPwr, module); }
int CKyvLoraApi::ReadSLchannelSwitchThreshold(unsigned char module) { return ReadParameter(kSLchannelSwitchThreshold, module); }
int CKyvLoraApi::ReadKyvRxDelay(unsigned char module) { return ReadParameter(kRxDelay, module); }
// clang-format on

// ---- white list and UUID list ---------------------------------------------

namespace {

// The white-list read asks slots 0 to 9 in turn, one exchange per slot.
constexpr int kWhitelistSlots = 10;
constexpr int kUuidSlots = 15;
// A slot answer needs at least this many bytes, so bytes 4 to 26 of an entry are in range.
constexpr int kWhitelistReply = 28;
constexpr int kUuidReply = 20;
// Length of the entry kept per slot in the in-memory tables and the store.
constexpr size_t kEntryBytes = 23;
constexpr size_t kUuidBytes = 16;
// Protocol versions at or above this keep the entry starting one byte earlier, at reply byte 3.
constexpr int kThroughProtocolVersion = 21;


// A slot's answer: count and header; its byte 2 is 1 when the slot is in use.
bool SlotAnswer(const SModuleReply& reply, int length, unsigned char h1)
{
    // Checks the length first, then the fixed 0x88 lead byte and the request's own second byte
    // (0x56 for the white list, 0x54 for UUIDs).
    return reply.Has(length) && reply.bytes[0] == 0x88 && reply.bytes[1] == h1;
}

bool SlotListed(const SModuleReply& reply, int length, unsigned char h1)
{
    // Reply byte 2 must be 1; an answer with any other value there counts as an empty slot.
    return SlotAnswer(reply, length, h1) && reply.bytes[2] == 1;
}

struct SWhitelistTexts
{
    const char* label;
    const char* entry;
};

// Indexed by the module index: the master texts first, then the slave texts.
const SWhitelistTexts kWhitelistTexts[2] = {
    {"Get zib beacon white list map", "BeaconWhitelist map "},
    {"Get Slave zib beacon white list map", "Slave BeaconWhitelist map "},
};

} // namespace

// Queries each slot, builds a by-slot table and an ordered table, then swaps both into the object
// under the lock and sets and confirms the count and list in the store. When read is given, it
// also records which slots answered as held or empty. It returns 0 in every case.
int CKyvLoraApi::ReadWhitelist(unsigned char module, CWhitelistSlots* read)
{
    const unsigned char m = ModuleIndex(module);
    // Read once before the loop, so every slot is kept in the same layout.
    const bool through = static_cast<unsigned char>(CParametersConfig::GetInstance()->GetApSendProtocolVersion()) >=
                         kThroughProtocolVersion;
    // bySlot is keyed by slot number. byOrder is keyed 1, 2, … in the order the held slots were
    // found, and orderSlots holds the slot behind each of those keys.
    CBeaconUuidTable bySlot;
    CBeaconUuidTable byOrder;
    std::vector<unsigned char> orderSlots;
    bool answered = false;
    for (int slot = 0; slot < kWhitelistSlots; ++slot)
    {
        SModuleReply reply;
        Exchange(m, WithSum({0x66, 0x66, static_cast<unsigned char>(slot)}), reply, Texts(kTag, kWhitelistTexts[m].label));
        // One nonempty reply from any slot is enough to count the module as having answered.
        answered = answered || reply.count > 0;
        const bool listed = SlotListed(reply, kWhitelistReply, 0x56);
        // Slots whose answer fails the length or header check keep their earlier state in read.
        if (read != nullptr && SlotAnswer(reply, kWhitelistReply, 0x56))
        {
            // Past the slot byte, the 22 bytes a write carries after it.
            SWhitelistSlot& known = (*read)[static_cast<size_t>(slot)];
            known.state = listed ? SWhitelistSlot::EState::Held : SWhitelistSlot::EState::Empty;
            if (listed)
            {
                // Copies only as many bytes as the caller's slot entry holds, starting at reply
                // byte 4.
                std::copy(reply.bytes + 4, reply.bytes + 4 + known.entry.size(), known.entry.begin());
            }
        }
        if (!listed)
        {
            continue;
        }
        const unsigned char* entry = reply.bytes + 4;
        bySlot[slot].assign(entry, entry + kEntryBytes);
        CConsoleOut::Tagged("DEBUG", kTag,
                            kWhitelistTexts[m].entry + std::to_string(slot) + ": " +
                                CDataConvertUtil::BytesToHexString(entry, kEntryBytes));
        // From the pass-through protocol on the entry is kept with its slot
        // byte in front, less the flag byte.
        const unsigned char* kept = through ? reply.bytes + 3 : entry;
        // For example, if slots 2 and 5 are held, byOrder gets keys 1 and 2 and orderSlots becomes
        // {2, 5}.
        byOrder[static_cast<int>(byOrder.size()) + 1].assign(kept, kept + kEntryBytes);
        orderSlots.push_back(static_cast<unsigned char>(slot));
    }
    if (!answered)
    {
        // A silent module leaves the lists and the store as they were; the
        // read still succeeds, so a start-up goes on past a module that
        // does not know the request.
        return 0;
    }
    // Built-in entries are written after the module's slots, so they replace any module entry at
    // the same slot. They go only into bySlot, not into byOrder or the stored count.
    for (int i = 0; i < builtin_whitelist::kCount; ++i)
    {
        const auto entry = builtin_whitelist::Entry(i);
        bySlot[builtin_whitelist::kFirstSlot + i].assign(entry.begin(), entry.end());
    }
    CBeaconUuidWhiteList stored;
    std::vector<SHandedEntry> handed;
    // orderSlots[handed.size()] pairs each entry with its slot. This relies on the loop visiting
    // byOrder in the order its keys 1, 2, … were given.
    for (const auto& item : byOrder)
    {
        auto copy = std::make_shared<CBeaconUuidEntry>();
        std::copy(item.second.begin(), item.second.end(), copy->begin());
        stored[static_cast<uint32_t>(item.first)] = copy;
        handed.push_back({copy, orderSlots[handed.size()], through});
    }
    {
        // Swapping under the lock lets WhitelistTable and WhitelistBackupTable copies see either
        // the whole old table or the whole new one.
        std::lock_guard<std::mutex> lock(m_table_mutex);
        (m != 0 ? m_beacon_whitelist_map_slave : m_beacon_whitelist_map).swap(bySlot);
        (m != 0 ? m_beacon_whitelist_backup_map_slave : m_beacon_whitelist_backup_map).swap(byOrder);
        m_whitelist_handed[m].swap(handed);
    }
    CParametersConfig* store = CParametersConfig::GetInstance();
    // There are at most ten held slots, so the count fits in a signed char.
    const signed char count = static_cast<signed char>(stored.size());
    // Each value is set and then confirmed, for the slave module or the master according to the
    // index.
    if (m != 0)
    {
        store->SetKyvLoraBeaconUuidWhiteListNumberSlave(count);
        store->ConfirmKyvLoraBeaconUuidWhiteListNumberSlave();
        store->SetKyvLoraBeaconUuidWhiteListSlave(stored);
        store->ConfirmKyvLoraBeaconUuidWhiteListSlave();
    }
    else
    {
        store->SetKyvLoraBeaconUuidWhiteListNumber(count);
        store->ConfirmKyvLoraBeaconUuidWhiteListNumber();
        store->SetKyvLoraBeaconUuidWhiteList(stored);
        store->ConfirmKyvLoraBeaconUuidWhiteList();
    }
    return 0;
}

int CKyvLoraApi::ReadBeaconWhitelist() { return ReadWhitelist(0); }
int CKyvLoraApi::ReadBeaconWhitelistSlave() { return ReadWhitelist(1); }

// Reads UUID slots 0 to 14 from the master module only. Held slots keep 16 bytes from reply byte
// 3, and the new table replaces the old one under the lock only if the module answered.
int CKyvLoraApi::ReadUUIDList()
{
    CBeaconUuidTable uuids;
    bool answered = false;
    for (int index = 0; index < kUuidSlots; ++index)
    {
        SModuleReply reply;
        Exchange(0, WithSum({0x66, 0x54, static_cast<unsigned char>(index)}), reply, Texts(kTag, "Get zib detail uuid map"));
        answered = answered || reply.count > 0;
        if (!SlotListed(reply, kUuidReply, 0x54))
        {
            continue;
        }
        // The slot index is the key, so gaps stay where slots are empty.
        uuids[index].assign(reply.bytes + 3, reply.bytes + 3 + kUuidBytes);
        CConsoleOut::Tagged("DEBUG", kTag,
                            "Uuid map " + std::to_string(index) + ": " +
                                CDataConvertUtil::BytesToHexString(reply.bytes + 3, kUuidBytes));
    }
    if (!answered)
    {
        // As the white list: the table stays, the read succeeds.
        return 0;
    }
    // The old table ends up in the local and is dropped on return.
    std::lock_guard<std::mutex> lock(m_table_mutex);
    m_uuid_map.swap(uuids);
    return 0;
}

// Returns a copy taken under the lock, so the caller keeps a snapshot that later reads do not
// change.
CBeaconUuidTable CKyvLoraApi::WhitelistTable(unsigned char module)
{
    std::lock_guard<std::mutex> lock(m_table_mutex);
    return module != 0 ? m_beacon_whitelist_map_slave : m_beacon_whitelist_map;
}

CBeaconUuidTable CKyvLoraApi::WhitelistBackupTable(unsigned char module)
{
    std::lock_guard<std::mutex> lock(m_table_mutex);
    return module != 0 ? m_beacon_whitelist_backup_map_slave : m_beacon_whitelist_backup_map;
}

CBeaconUuidTable CKyvLoraApi::UuidTable()
{
    std::lock_guard<std::mutex> lock(m_table_mutex);
    return m_uuid_map;
}

// ---- command counts, dated version, LED status ----------------------------

namespace {

constexpr int kLedReply = 4;
constexpr int kVersionWithDateMinimum = 8;

} // namespace

// Sends a fixed three-byte request and returns 0 in every case; the counts are stored only when
// the reply passes IsCommandCountsReply.
int CKyvLoraApi::ReadCommandCounts(unsigned char module)
{
    const unsigned char m = ModuleIndex(module);
    SModuleReply reply;
    Exchange(m, {0x66, 0x56, 0xBC}, reply, Texts(kTag, m != 0 ? "Get Slave rest zib command count" : "Get rest zib command count"));
    const unsigned char* r = reply.bytes;
    // Only a whole reply is stored: a silent module would otherwise read as
    // "no commands held". The read has no failure: start-up goes on.
    if (!IsCommandCountsReply(reply))
    {
        return 0;
    }
    // Reply bytes 2 and 3 are read as signed, so a byte of 0xFF is stored and logged as -1.
    const signed char count = static_cast<signed char>(r[2]);
    const signed char rest = static_cast<signed char>(r[3]);
    // The count and rest value are set and confirmed together for the module index.
    CModuleRegisterSettings::SetAndConfirmCommandCounts(*CParametersConfig::GetInstance(), m, count, rest);
    CConsoleOut::Tagged("INFO", kTag, "Zib command count is " + std::to_string(count));
    CConsoleOut::Tagged("INFO", kTag, "Rest zib command count is " + std::to_string(rest));
    return 0;
}

int CKyvLoraApi::ReadInstructionList() { return ReadCommandCounts(0); }
int CKyvLoraApi::ReadInstructionListSlave() { return ReadCommandCounts(1); }

// The reply is only logged in hex and nothing is stored. Success needs at least eight bytes.
int CKyvLoraApi::ReadKYVVersionWithDate()
{
    SModuleReply reply;
    const SExchangeTexts texts = Texts(kTagUpper, "Get KYV Version With Date");
    Exchange(0, {0x67, 0x33, 0x9A}, reply, texts, false);
    // An empty reply is logged with ret = 0 and returns -1.
    if (reply.count < kVersionWithDateMinimum)
    {
        CConsoleOut::Tagged("ERROR", kTag, "Get KYV Version With Date failed! ret = " + std::to_string(reply.count));
        return -1;
    }
    CConsoleOut::Tagged("DEBUG", kTagUpper,
                        texts.reply + CDataConvertUtil::BytesToHexString(reply.bytes, reply.count) +
                            "\tlength:" + std::to_string(reply.count));
    return 0;
}

// Returns the status byte, 0 or 1, on success and -1 on failure, so a caller can tell a status
// from a failed read.
int CKyvLoraApi::GetAlarmLedControlStatus()
{
    SModuleReply reply;
    Exchange(0, {0x66, 0x6A, 0xD0}, reply, Texts(kTag, "Get Alarm Led Control Status"));
    const unsigned char* r = reply.bytes;
    // Has(4) is tested first so that bytes 0 to 3 are in range. For example, 88 5A 01 E3 passes,
    // because 0x88 + 0x5A + 0x01 = 0xE3, and returns 1.
    if (!reply.Has(kLedReply) || r[3] != SerialSum8(r, 3) || r[0] != 0x88 || r[1] != 0x5A || r[2] > 1)
    {
        CConsoleOut::Tagged("ERROR", kTag, "Get Alarm Led Control Status Failed!");
        return -1;
    }
    CConsoleOut::Tagged("INFO", kTag, "Get Alarm Led Control Status:" + std::to_string(r[2]));
    return r[2];
}
