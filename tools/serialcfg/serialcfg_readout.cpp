/*
 * Reads a module's parameters over the serial link into one SerialParameters set plus a beacon
 * list and four display texts, then prints them. Most registers go through ReadRegister, which
 * turns a write code into its read frame and hands the reply to a callback that stores the value;
 * the version, status, class-node and white-list requests build their own frames.
 * ReadAllParameters reads the version first, then every register in a fixed order. Display only
 * prints what the last ReadAllParameters stored, so it must come after it.
 */
#include "serialcfg/serialcfg_readout.h"

#include "serialcfg/serialcfg_texts.h"
#include "util/data_convert_util.h"

#include <array>
#include <cstring>

namespace serialcfg {

namespace {

const Bytes kVersionRequest{0x67, 0x46, 0xAD};
const Bytes kStatusRequest{0x66, 0x6D, 0xD3};
const uint8_t kStatusHeader[2] = {0x88, 0x6D};
constexpr uint8_t kWhiteListLead = 0x66;
constexpr uint8_t kNodeReadCode = 0x61;
// A white-list reply is 28 bytes, and its 24-byte entry starts at byte 3, which leaves one byte
// after the entry.
constexpr int kWhiteListReply = 28;
constexpr int kWhiteListEntryAt = 3;
// A version reply of at least this many bytes carries six version bytes; any shorter reply carries
// three.
constexpr int kLongVersionReply = 7;
// The work-mode byte sits at one of these two offsets of the status reply, chosen by OlderThanC on
// the model.
constexpr int kWorkModeAtOld = 3;
constexpr int kWorkModeAtNew = 20;
constexpr int kWorkModes = 5;

uint32_t Word(const uint8_t* bytes)
{
    uint32_t value = 0;
    // Two reply bytes are widened into a 32-bit value; the byte order is the one
    // CDataConvertUtil::Bytes2ToUint32 uses.
    CDataConvertUtil::Bytes2ToUint32(&value, bytes);
    return value;
}

// The text of a value from a list, or the fallback.
const char* Pick(const char* const* texts, int count, uint32_t value, const char* fallback)
{
    // Because value is unsigned, one comparison rejects both ends: with count 3, a value of 3
    // gives the fallback, and so does 0xFFFFFFFF.
    return value < static_cast<uint32_t>(count) ? texts[value] : fallback;
}

} // namespace

// The frame is the lead byte followed by the read code twice. take runs whatever Send returned, so
// the caller stores from the reply even after a failed send, and only the returned result shows
// the failure.
int CParameterReadout::ReadRegister(uint8_t writeCode, const std::function<void(const ReplyBuffer&)>& take)
{
    const uint8_t read = code::Read(writeCode);
    ReplyBuffer reply;
    const int result = m_serial.Send({code::kParameterLead, read, read}, reply);
    take(reply);
    return result;
}

int CParameterReadout::ReadByte(uint8_t writeCode, uint32_t& field, uint32_t add)
{
    // Stores the first reply byte plus add; for example, a reply byte of 20 with add 400 stores
    // 420.
    return ReadRegister(writeCode, [&](const ReplyBuffer& reply) { field = reply[0] + add; });
}

int CParameterReadout::ReadWord(uint8_t writeCode, uint32_t& field)
{
    return ReadRegister(writeCode, [&](const ReplyBuffer& reply) { field = Word(reply.data()); });
}

int CParameterReadout::ReadVersion(SerialParameters& parameters)
{
    ReplyBuffer reply;
    const int result = m_serial.Send(kVersionRequest, reply);
    // A failed or short send also picks three bytes. The bytes are copied from reply offset 2, and
    // the length is returned rather than Send's result.
    parameters.versionLength = result >= kLongVersionReply ? 6 : 3;
    std::memcpy(parameters.version, reply.data() + 2, static_cast<size_t>(parameters.versionLength));
    return parameters.versionLength;
}

int CParameterReadout::ReadDirectFrequency(uint32_t& frequency1, uint32_t& frequency2)
{
    // Both frequencies are counted from Base(); with a base of 400, reply bytes 20 and 25 give 420
    // and 425.
    return ReadRegister(code::kDirectFrequency, [&](const ReplyBuffer& reply) {
        frequency1 = reply[0] + Base();
        frequency2 = reply[1] + Base();
    });
}

int CParameterReadout::ReadGPSOnOff(uint8_t& field)
{
    return ReadRegister(code::kGpsOnOff, [&](const ReplyBuffer& reply) { field = reply[0]; });
}

int CParameterReadout::ReadSLchannelSwitchThreshold(int32_t& field)
{
    return ReadRegister(code::kSlChannelSwitchThreshold,
                        [&](const ReplyBuffer& reply) { field = static_cast<int8_t>(reply[0]); });
}

int CParameterReadout::ReadMinRptInterval(uint8_t* bytes)
{
    return ReadRegister(code::kMinRptInterval, [&](const ReplyBuffer& reply) { std::memcpy(bytes, reply.data(), 3); });
}

int CParameterReadout::ReadClassNodeParameters(int nodeClass, uint8_t* bytes)
{
    ReplyBuffer reply;
    const uint8_t selector = static_cast<uint8_t>(nodeClass);
    // The last frame byte is the read code plus the class selector, truncated to one byte.
    const int result = m_serial.Send({code::kParameterLead, kNodeReadCode, selector,
                                      static_cast<uint8_t>(kNodeReadCode + selector)},
                                     reply);
    // Eight bytes are copied whatever Send returned.
    std::memcpy(bytes, reply.data(), SerialParameters::kClassBytes);
    return result;
}

int CParameterReadout::ReadBeaconWhiteList(Beacon* list)
{
    int result = 0;
    // The entries at indices 0 to 9 are each requested with their own frame, which ends in the
    // byte sum of two lead bytes and the index.
    for (int i = 0; i < Beacon::kEntries; ++i)
    {
        const uint8_t index = static_cast<uint8_t>(i);
        ReplyBuffer reply;
        result = m_serial.Send({kWhiteListLead, kWhiteListLead, index,
                                static_cast<uint8_t>(kWhiteListLead + kWhiteListLead + index)},
                               reply);
        if (result == kWhiteListReply)
        {
            std::memcpy(list[i].bytes, reply.data() + kWhiteListEntryAt, Beacon::kSize);
        }
        else
        {
            // On any other reply length the entry keeps its earlier bytes, and one line with the
            // index and the result is printed.
            m_console.Out() << text::kWhiteListReadHead << i << text::kWhiteListReadTail << result << std::endl;
        }
    }
    // Only the result of the last request is returned, so an earlier failure is not visible here.
    return result;
}

std::string CParameterReadout::ReadCoverageArea()
{
    struct SCoverageRule
    {
        uint32_t mode;
        int sf; // -1: any
        const char* text;
    };
    // The large-coverage model by its network coverage mode, the others by
    // their communication mode.
    using Rules = std::array<SCoverageRule, 3>;
    static const Rules kLarge = {{{0, 10, text::kCoverageS3L}, {1, 11, text::kCoverageS3XL}, {2, 7, text::kCoverage4S}}};
    static const Rules kOthers = {{{3, -1, text::kCoverageXS}, {2, 7, text::kCoverageS}, {2, 9, text::kCoverageM}}};
    const bool large = Model() == kModelE;
    // The mode is bound by reference, so the value read also stays in m_read for Display.
    uint32_t& mode = large ? m_read.lcNetWorkMode : m_read.communicationMode;
    if (large)
    {
        ReadLCNetWorkMode(mode);
    }
    else
    {
        ReadCommunicateMode(mode);
    }
    // Only a failed SF read gives the error text here; the result of the mode read is not checked.
    if (ReadSF(m_read.sf) < 0)
    {
        return text::kCoverageError;
    }
    // The rules are tried in order and the first match wins; an sf of -1 matches any SF. For
    // example, on a model other than E, mode 2 with SF 9 gives the M text, while mode 2 with SF 8
    // matches no rule.
    for (const SCoverageRule& rule : large ? kLarge : kOthers)
    {
        if (mode == rule.mode && (rule.sf < 0 || m_read.sf == static_cast<uint32_t>(rule.sf)))
        {
            return rule.text;
        }
    }
    return text::kCoverageError;
}

std::string CParameterReadout::ReadKYVWorkMode()
{
    ReplyBuffer reply;
    const int result = m_serial.Send(kStatusRequest, reply);
    // The mode byte is taken before the result check, but it is used only once the two header
    // bytes match.
    const uint32_t mode = reply[OlderThanC(Model()) ? kWorkModeAtOld : kWorkModeAtNew];
    if (result < 0 || reply[0] != kStatusHeader[0] || reply[1] != kStatusHeader[1])
    {
        return text::kWorkModeDefault;
    }
    // Modes 0 to 4 have texts; any other value gives the default.
    return Pick(text::kWorkModes, kWorkModes, mode, text::kWorkModeDefault);
}

std::string CParameterReadout::ReadKyvPowerMode()
{
    uint32_t mode = 0;
    ReadByte(code::kKyvPowerMode, mode);
    // Modes 0 to 2 have texts; any other value, including a failed read that leaves 0 untouched,
    // maps as Pick decides.
    return Pick(text::kPowerModes, 3, mode, text::kError);
}

std::string CParameterReadout::ReadTxPowerLevel()
{
    uint32_t level = 0;
    ReadByte(code::kTxPowerLevel, level);
    // Levels 1 to 3; 0 wraps past the list.
    return Pick(text::kTxPowerLevels, 3, level - 1u, text::kError);
}

std::string CParameterReadout::ReadDeviceSupportFunction()
{
    uint8_t reply[4] = {};
    ReadRegister(code::kDeviceSupportFunction, [&](const ReplyBuffer& bytes) { std::memcpy(reply, bytes.data(), 4); });
    // Each of the four reply bytes selects one phrase, and the phrases are joined in byte order
    // into one line.
    std::string support = reply[0] == 1 ? text::kModelKyv1p : (reply[0] == 2 ? text::kModelKyv2p : text::kModelUnknown);
    support += reply[1] == 1 ? text::kBackupYes : text::kBackupNo;
    support += reply[2] == 4 ? text::kChannelsBoth : text::kChannelsMaster;
    support += reply[3] == 1 ? text::k4gYes : text::k4gNo;
    return support;
}

std::string CParameterReadout::AlarmFlagChange(uint32_t value)
{
    // Values 0 to 3 pick their own text; any other value picks the fifth entry of the list.
    return Pick(text::kAlarmTexts, 4, value, text::kAlarmTexts[4]);
}

std::string CParameterReadout::LedChange(uint32_t value)
{
    return Pick(text::kLedTexts, 4, value, text::kLedTexts[4]);
}

std::string CParameterReadout::Flag(uint32_t value)
{
    return value != 0 ? text::kFlagOn : text::kFlagOff;
}

void CParameterReadout::ReadAllParameters()
{
    SerialParameters& p = m_read;
    ReadVersion(p);
    // The coverage read already reads SF and a mode register; the later ReadSF and
    // ReadCommunicateMode calls read them again into the same fields.
    m_coverageArea = ReadCoverageArea();
    m_workMode = ReadKYVWorkMode();
    ReadLoraNumber(p.loraNumber);
    ReadSF(p.sf);
    ReadCentralFrequency1(p.centralFrequency1);
    ReadCentralFrequency2(p.centralFrequency2);
    ReadDirectFrequency(p.directFrequency1, p.directFrequency2);
    ReadCommunicateMode(p.communicationMode);
    ReadCellNumberHigh(p.cellNumberHigh);
    ReadCellNumberLow(p.cellNumberLow);
    ReadGPSOnOff(p.gpsOnOff);
    ReadGPSActiveInterval(p.gpsActiveInterval);
    ReadGPSSleepInterval(p.gpsSleepInterval);
    ReadBaseStationConfigStatus(p.configStatus);
    // Classes 0 to 2 fill classNode rows A, B and C in turn.
    for (int nodeClass = 0; nodeClass < 3; ++nodeClass)
    {
        ReadClassNodeParameters(nodeClass, p.classNode[nodeClass]);
    }
    // Each read's result is ignored, so a failed register keeps whatever its reader stored.
    ReadBeaconWhiteList(m_beaconList);
    ReadSelfCheckInterval(p.selfCheckInterval);
    ReadLoraNumberHigh(p.loraNumberHigh);
    ReadBeaconSignalInterval(p.beaconSignalInterval);
    ReadBeaconSignalCentralFreq(p.beaconSignalCentralFreq);
    ReadBeaconSignalTimeOffset(p.beaconSignalTimeOffset);
    m_powerMode = ReadKyvPowerMode();
    ReadCommunicationPowerAdaptive(p.powerAdaptive);
    ReadRxDelay(p.rxDelay);
    ReadPublicPingSlotPeriod(p.publicPingSlotPeriod);
    m_txPowerLevel = ReadTxPowerLevel();
    m_supportFunction = ReadDeviceSupportFunction();
    ReadUUIDVersion(p.uuidVersion);
    ReadMinRptInterval(p.minRptInterval);
    ReadDirectBroadcastPwr(p.directBroadcastPwr);
    ReadSLchannelSwitchThreshold(p.slChannelSwitchThreshold);
}

void CParameterReadout::DisplayHeader()
{
    std::ostream& out = m_console.Out();
    // Clears the console, then prints the help lines between two bars and flushes so the header
    // appears at once.
    m_console.Clear();
    out << text::kBar;
    for (const char* line : text::kHelpLines)
    {
        out << line;
    }
    out << text::kBar << std::flush;
}

void CParameterReadout::Display(const std::string& deviceName)
{
    using namespace text;
    const SerialParameters& p = m_read;
    std::ostream& out = m_console.Out();
    out << kBar << kEmpty;
    out << kVersionHead << deviceName << kVersionLabel
        << CDataConvertUtil::BytesToHexString(p.version, p.versionLength);
    out << kEmpty << kCurrentParameters << kEmpty;
    out << kRowLoraNumber << p.loraNumber;
    out << kRowCoverage << m_coverageArea;
    out << kRowCentral1 << p.centralFrequency1;
    out << kRowCentral2 << p.centralFrequency2;
    out << kRowDirect1 << p.directFrequency1;
    out << kRowDirect2 << p.directFrequency2;
    out << kRowCellHigh << p.cellNumberHigh;
    out << kRowCellLow << p.cellNumberLow;
    out << kRowGpsOnOff << static_cast<unsigned>(p.gpsOnOff) << Flag(p.gpsOnOff);
    out << kRowGpsActive << p.gpsActiveInterval;
    out << kRowGpsSleep << p.gpsSleepInterval;
    out << kRowConfigStatus << p.configStatus;
    out << kRowSelfCheck << p.selfCheckInterval;
    out << kRowWorkMode << m_workMode;
    out << kRowLoraNumberHigh << p.loraNumberHigh;
    out << kRowBeaconInterval << p.beaconSignalInterval;
    out << kRowBeaconFreq << p.beaconSignalCentralFreq;
    out << kRowBeaconOffset << p.beaconSignalTimeOffset;
    out << kRowPowerMode << m_powerMode;
    out << kRowPowerAdaptive << p.powerAdaptive << Flag(p.powerAdaptive);
    out << kRowRxDelay << p.rxDelay;
    out << kRowPingSlot << p.publicPingSlotPeriod;
    out << kRowTxPower << m_txPowerLevel;
    out << kRowSupport << m_supportFunction;
    out << kRowUuidVersion << p.uuidVersion;
    out << kRowMinRpt << CDataConvertUtil::BytesToHexString(p.minRptInterval, 3);
    out << kRowDirectPwr << p.directBroadcastPwr;
    out << kRowLcNetWorkMode << p.lcNetWorkMode;
    out << kRowSf << p.sf;
    out << kRowThreshold << p.slChannelSwitchThreshold;
    for (int nodeClass = 0; nodeClass < 3; ++nodeClass)
    {
        const uint8_t* node = p.classNode[nodeClass];
        // Each class row is 8 bytes: a byte at 0, words at 1 and 3, the alarm byte at 5 with its
        // text, bytes 6 and 7 in hex, and the LED text from byte 7.
        out << kClassRows[nodeClass] << static_cast<unsigned>(node[0]) << kClassMotion << Word(node + 1) << kClassRest
            << Word(node + 3) << kClassAlarm << static_cast<unsigned>(node[5]) << AlarmFlagChange(node[5]) << kClassLed
            << CDataConvertUtil::BytesToHexString(node + 6, 2) << LedChange(node[7]);
    }
    for (int i = 0; i < Beacon::kEntries; ++i)
    {
        const Beacon& entry = m_beaconList[i];
        // Only entries whose valid byte is exactly 1 are printed.
        if (entry.Valid() != 1)
        {
            continue;
        }
        // An entry's row carries i + 32 and i + 1; the first entry prints 32 and 1.
        out << kBeaconRowHead << i + 32 << kBeaconNumber << i + 1 << kBeaconUuid
            << CDataConvertUtil::BytesToHexString(entry.Uuid(), Beacon::kUuidSize) << kBeaconMajor << entry.Major()
            << kBeaconMinorStart << entry.MinorStart() << kBeaconMinorEnd << entry.MinorEnd();
    }
    out << kEmpty << kBar << std::endl;
}

} // namespace serialcfg
