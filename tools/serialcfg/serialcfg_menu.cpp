/*
 * Runs each configuration entry of the serial tool. An entry prompts, reads an answer and checks
 * its range, asking again until it is accepted, then sends the value to the module through
 * CParameterWrites and prints a success or failure line. The readers built by Unsigned, Digit and
 * Local store the answer into the m_write record or a local before the check. Range builds the
 * check and Send binds a write method. Entries with several fields call Step once per field, then
 * build one byte record and write it once. Model, band and the white-list in use come from the
 * last read-out in m_readout.
 */
#include "serialcfg/serialcfg_menu.h"

#include "util/data_convert_util.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace serialcfg {

namespace {

// Upper limits for parameters that are sent as one byte and as two bytes.
constexpr int64_t kByteMax = 255;
constexpr int64_t kWordMax = 65535;
// 32 hexadecimal digits make the 16 UUID bytes of a white-list entry.
constexpr size_t kUuidDigits = 32;
// Subtracted from the beacon frequency in MHz before it is sent; for example, 480 goes out as 80.
constexpr uint32_t kBeaconFreqBase = 400; // every model

std::string Join(const char* prefix, int64_t value)
{
    // For example, Join("No.", 5) gives "No.5".
    return prefix + std::to_string(value);
}

void PutWord(uint8_t* at, int64_t value)
{
    // Cast to 16 bits; every caller's range keeps the value within 0 to 65535.
    CDataConvertUtil::Uint16ToBytes2(static_cast<uint16_t>(value), at);
}

// y/Y 1, n/N 0, anything else -1 (out of range).
int64_t YesNo(char answer)
{
    if (answer == 'y' || answer == 'Y')
    {
        return 1;
    }
    return answer == 'n' || answer == 'N' ? 0 : -1;
}

} // namespace

// ---- the common loop ---------------------------------------------------------

int CConfigMenu::Entry(const text::SEntryTexts& texts, const Reader& read, const Judge& accept, const Writer& write,
                       const char* succeeded, const char* failed)
{
    // A rejected answer prints the out-of-range text and drops the rest of the line, so the same
    // bad token is not read again. An accepted value is written exactly once, and the method
    // returns 0 or the write's negative result.
    for (;;)
    {
        m_out << texts.prompt;
        // The reader may already have stored this value in m_write, whether or not it is accepted.
        const int64_t value = read();
        if (!accept(value))
        {
            Reject(texts.outOfRange);
            continue;
        }
        return Report(Join(texts.prefix, value), write(value), succeeded, failed);
    }
}

// Like Entry but sends nothing: it returns the first accepted value, for multi-field entries that
// build one record.
int64_t CConfigMenu::Step(const std::string& prompt, const Reader& read, const Judge& accept, const char* rejected)
{
    for (;;)
    {
        m_out << prompt;
        const int64_t value = read();
        if (accept(value))
        {
            return value;
        }
        Reject(rejected);
    }
}

void CConfigMenu::Reject(const char* message)
{
    if (message != nullptr)
    {
        m_out << message << std::endl;
    }
    // DiscardLine also clears the error state, so a non-number left in the input cannot make the
    // prompt loop forever.
    m_console.DiscardLine();
}

// A negative result is printed after the failure text and returned unchanged; any other result
// prints the success text and gives 0.
int CConfigMenu::Report(const std::string& head, int result, const char* succeeded, const char* failed)
{
    if (result < 0)
    {
        m_out << head << failed << result << std::endl;
        return result;
    }
    m_out << head << succeeded << std::endl;
    return 0;
}

CConfigMenu::Reader CConfigMenu::Unsigned(uint32_t SerialParameters::*field)
{
    return [this, field] {
        const int64_t value = m_console.ReadUnsigned();
        // The int64 answer is narrowed to 32 bits and stored in m_write before the range check
        // runs.
        m_write.*field = static_cast<uint32_t>(value);
        return value;
    };
}

CConfigMenu::Reader CConfigMenu::Digit(uint32_t SerialParameters::*field)
{
    return [this, field] {
        // One character minus '0', so '3' gives 3; a letter gives a value outside every range used
        // with it.
        const int64_t value = m_console.ReadChar() - '0';
        m_write.*field = static_cast<uint32_t>(value);
        return value;
    };
}

CConfigMenu::Reader CConfigMenu::Local(int64_t& value, bool isSigned)
{
    // Holds a reference to the caller's local, which is only safe because Entry and Step run the
    // reader before that method returns.
    return [this, &value, isSigned] {
        value = isSigned ? m_console.ReadSigned() : m_console.ReadUnsigned();
        return value;
    };
}

CConfigMenu::Judge CConfigMenu::Range(int64_t min, int64_t max)
{
    return [min, max](int64_t value) { return value >= min && value <= max; };
}

CConfigMenu::Writer CConfigMenu::Send(int (CParameterWrites::*write)(uint32_t))
{
    return [this, write](int64_t value) { return (m_writes.*write)(static_cast<uint32_t>(value)); };
}

// ---- plain entries -----------------------------------------------------------

int CConfigMenu::ConfigLoraNumber()
{
    return Entry(text::kLoraNumber, Unsigned(&SerialParameters::loraNumber), Range(1, kByteMax),
                 Send(&CParameterWrites::WriteLoraNumber));
}

int CConfigMenu::ConfigCellNumberHigh()
{
    return Entry(text::kCellHigh, Unsigned(&SerialParameters::cellNumberHigh), Range(1, kByteMax),
                 Send(&CParameterWrites::WriteCellNumberHigh));
}

int CConfigMenu::ConfigCellNumberLow()
{
    return Entry(text::kCellLow, Unsigned(&SerialParameters::cellNumberLow), Range(1, kByteMax),
                 Send(&CParameterWrites::WriteCellNumberLow));
}

int CConfigMenu::ConfigSelfCheckInterval()
{
    return Entry(text::kSelfCheck, Unsigned(&SerialParameters::selfCheckInterval), Range(1, kWordMax),
                 Send(&CParameterWrites::WriteSelfCheckInterval));
}

int CConfigMenu::ConfigTxPowerLevel()
{
    int64_t level = 0;
    // The level is kept in a local, so nothing is stored in m_write.
    return Entry(text::kTxPower, Local(level), Range(1, 3), Send(&CParameterWrites::WriteTxPowerLevel));
}

int CConfigMenu::ConfigLoraNumberHigh()
{
    return Entry(text::kLoraNumberHigh, Unsigned(&SerialParameters::loraNumberHigh), Range(0, kByteMax),
                 Send(&CParameterWrites::WriteLoraNumberHigh));
}

int CConfigMenu::ConfigBeaconSignalInterval()
{
    return Entry(text::kBeaconInterval, Unsigned(&SerialParameters::beaconSignalInterval), Range(1, kByteMax),
                 Send(&CParameterWrites::WriteBeaconSignalInterval));
}

int CConfigMenu::ConfigBeaconSignalCentralFreq()
{
    // Accepted from 470 to 510 MHz and sent as an offset from 400, for example 510 as 110.
    return Entry(text::kBeaconFreq, Unsigned(&SerialParameters::beaconSignalCentralFreq), Range(470, 510),
                 [this](int64_t mhz) { return m_writes.WriteBeaconSignalCentralFreq(static_cast<uint32_t>(mhz) - kBeaconFreqBase); });
}

int CConfigMenu::ConfigBeaconSignalTimeOffset()
{
    return Entry(text::kBeaconTimeOffset, Unsigned(&SerialParameters::beaconSignalTimeOffset), Range(0, kWordMax),
                 Send(&CParameterWrites::WriteBeaconSignalTimeOffset));
}

int CConfigMenu::ConfigPublicPingSlotPeriod()
{
    return Entry(text::kPingSlot, Unsigned(&SerialParameters::publicPingSlotPeriod), Range(0, kByteMax),
                 Send(&CParameterWrites::WritePublicPingSlotPeriod));
}

int CConfigMenu::ConfigKyvPowerMode()
{
    int64_t mode = 0;
    return Entry(text::kPowerMode, Local(mode), Range(0, 2), Send(&CParameterWrites::WriteKyvPowerMode));
}

int CConfigMenu::ConfigCommunicationPowerAdaptive()
{
    // y or n map to 1 or 0; any other key maps to -1, which the range refuses.
    return Entry(text::kPowerAdaptive, [this] { return YesNo(m_console.ReadChar()); }, Range(0, 1),
                 Send(&CParameterWrites::WriteCommunicationPowerAdaptive));
}

int CConfigMenu::ConfigRxDelay()
{
    return Entry(text::kRxDelay, Unsigned(&SerialParameters::rxDelay), Range(0, kByteMax),
                 Send(&CParameterWrites::WriteRxDelay));
}

int CConfigMenu::ConfigUUIDVersion()
{
    return Entry(text::kUuidVersion, Unsigned(&SerialParameters::uuidVersion), Range(0, 7),
                 Send(&CParameterWrites::WriteUUIDVersion));
}

int CConfigMenu::ConfigDirectBroadcastPwr()
{
    return Entry(text::kDirectPwr, Unsigned(&SerialParameters::directBroadcastPwr), Range(0, 22),
                 Send(&CParameterWrites::WriteDirectBroadcastPwr));
}

int CConfigMenu::ConfigSLchannelSwitchThreshold()
{
    return Entry(text::kThreshold,
                 [this] {
                     // Read as signed, so that values from -128 to 0 are accepted.
                     const int64_t value = m_console.ReadSigned();
                     m_write.slChannelSwitchThreshold = static_cast<int32_t>(value);
                     return value;
                 },
                 Range(-128, 0), [this](int64_t value) { return m_writes.WriteSLchannelSwitchThreshold(static_cast<int32_t>(value)); });
}

int CConfigMenu::ConfigBaseStationConfigStatus()
{
    return Entry(text::kConfigStatus, Digit(&SerialParameters::configStatus), Range(0, 3),
                 Send(&CParameterWrites::WriteBaseStationConfigStatus));
}

int CConfigMenu::ConfigCW()
{
    // Channel 1 sends command 0xD1 and channel 2 sends 0xD2, with texts of its own for success and
    // failure.
    return Entry(text::kCw, Unsigned(&SerialParameters::cwChannel), Range(1, 2),
                 [this](int64_t channel) { return m_writes.WriteCWCommand(static_cast<uint8_t>(code::kCwBase + channel)); },
                 text::kCwOk, text::kCwFailed);
}

int CConfigMenu::ConfigGPSOnOff()
{
    return Entry(text::kGpsOnOff,
                 [this] {
                     const int64_t value = m_console.ReadChar() - '0';
                     m_write.gpsOnOff = static_cast<uint8_t>(value);
                     return value;
                 },
                 Range(0, 1), Send(&CParameterWrites::WriteGPSOnOff));
}

// The GPS intervals only mean something in communication modes 2 and 3.
int CConfigMenu::ConfigGPSActiveInterval()
{
    // Returns 0 without prompting unless the read-out shows communication mode 2 or 3.
    const uint32_t mode = m_readout.Parameters().communicationMode;
    if (mode != 2 && mode != 3)
    {
        return 0;
    }
    return Entry({text::kGpsActivePrompt, text::kGpsActivePrefix, text::kGpsActiveRange},
                 Unsigned(&SerialParameters::gpsActiveInterval), Range(0, kWordMax),
                 Send(&CParameterWrites::WriteGPSActiveInterval));
}

int CConfigMenu::ConfigGPSSleepInterval()
{
    const uint32_t mode = m_readout.Parameters().communicationMode;
    if (mode != 2 && mode != 3)
    {
        return 0;
    }
    // Unlike the active interval, the sleep interval may not be 0.
    return Entry({text::kGpsSleepPrompt, text::kGpsSleepPrefix, text::kGpsSleepRange},
                 Unsigned(&SerialParameters::gpsSleepInterval), Range(1, kWordMax),
                 Send(&CParameterWrites::WriteGPSSleepInterval));
}

// ---- frequencies -------------------------------------------------------------

int CConfigMenu::ConfigCentralFrequency1()
{
    const SBand band = Band();
    return Entry({text::kCentral1Prompts[band.promptIndex], text::kCentral1Prefix, text::kCentral1Range},
                 Unsigned(&SerialParameters::centralFrequency1),
                 [this, band](int64_t mhz) {
                     // Besides the band's limits, the value must differ from the other central
                     // frequency last entered into m_write; it is sent minus the band's base.
                     return Range(band.centralMin, band.centralMax)(mhz) && mhz != m_write.centralFrequency2;
                 },
                 [this, band](int64_t mhz) { return m_writes.WriteCentralFrequency1(static_cast<uint32_t>(mhz) - band.base); });
}

int CConfigMenu::ConfigCentralFrequency2()
{
    const SBand band = Band();
    const Reader read = Unsigned(&SerialParameters::centralFrequency2);
    return Entry({text::kCentral2Prompts[band.promptIndex], text::kCentral2Prefix, text::kCentral2Range},
                 [this, read, band] {
                     const int64_t mhz = read();
                     // Only for prompt index 2 is the value read echoed back after the prompt.
                     if (band.promptIndex == 2)
                     {
                         m_out << mhz;
                     }
                     return mhz;
                 },
                 [this, band](int64_t mhz) {
                     return Range(band.centralMin, band.centralMax)(mhz) && mhz != m_write.centralFrequency1;
                 },
                 [this, band](int64_t mhz) { return m_writes.WriteCentralFrequency2(static_cast<uint32_t>(mhz) - band.base); });
}

int CConfigMenu::ConfigDirectFrequency()
{
    const SBand band = Band();
    const Judge inBand = Range(band.directMin, band.directMax);
    // Both frequencies are asked for before the single write; the second must differ from the
    // first, and both are sent as offsets from the band's base.
    const int64_t first = Step(text::kDirect1Prompts[band.promptIndex], Unsigned(&SerialParameters::directFrequency1),
                               inBand, text::kDirect1Range);
    const int64_t second = Step(text::kDirect2Prompts[band.promptIndex], Unsigned(&SerialParameters::directFrequency2),
                                [&](int64_t mhz) { return inBand(mhz) && mhz != first; }, text::kDirect2Range);
    const int result = m_writes.WriteDirectFrequency(static_cast<uint32_t>(first) - band.base,
                                                     static_cast<uint32_t>(second) - band.base);
    // The line shows both frequencies around a middle text that depends on the result.
    const char* middle = result < 0 ? text::kDirectFailedMiddle : text::kDirectOkMiddle;
    return Report(Join(text::kDirectPrefix, first) + Join(middle, second), result);
}

// ---- coverage ----------------------------------------------------------------

int CConfigMenu::ConfigCoverageArea()
{
    struct SCoverage
    {
        const char* word;
        uint32_t mode;
        // An SF of 0 means the choice sends no SF write.
        uint32_t sf; // 0: none sent
    };
    using Choices = std::array<SCoverage, 3>;
    static const Choices kLargeCoverage = {{{text::kCoverageS, 2, 7}, {text::kCoverageM, 0, 10}, {text::kCoverageL, 1, 11}}};
    static const Choices kCoverage = {{{text::kCoverageXS, 3, 0}, {text::kCoverageS, 2, 7}, {text::kCoverageM, 2, 9}}};
    // Model E uses the large table and the network-mode write; other models use the
    // communication-mode write.
    const bool large = m_readout.Parameters().version[0] == kModelE;
    for (;;)
    {
        m_out << (large ? text::kCoveragePromptE : text::kCoveragePrompt);
        const std::string word = m_console.ReadWord();
        const SCoverage* chosen = nullptr;
        // There is no break, so if two words were equal the later entry would win.
        for (const SCoverage& coverage : large ? kLargeCoverage : kCoverage)
        {
            if (word == coverage.word)
            {
                chosen = &coverage;
            }
        }
        if (chosen == nullptr)
        {
            m_out << text::kCoveragePrefix << word << text::kCoverageRange << std::endl;
            m_console.DiscardLine();
            continue;
        }
        int result = 0;
        if (large)
        {
            m_write.lcNetWorkMode = chosen->mode;
            result = m_writes.WriteLCNetWorkMode(chosen->mode);
        }
        else
        {
            m_write.communicationMode = chosen->mode;
            result = m_writes.WriteCommunicateMode(chosen->mode);
        }
        // The SF is stored in m_write in any case but sent only if the mode write succeeded.
        if (chosen->sf != 0)
        {
            m_write.sf = chosen->sf;
            if (result >= 0)
            {
                result = m_writes.WriteSF(chosen->sf);
            }
        }
        return Report(text::kCoveragePrefix + word, result);
    }
}

// ---- flags -------------------------------------------------------------------

int CConfigMenu::ConfigOnOffFlag()
{
    for (;;)
    {
        for (const char* line : text::kOnOffHelp)
        {
            m_out << line << std::endl;
        }
        m_out << text::kOnOffPrompt;
        const int64_t value = m_console.ReadChar() - '0';
        // Stored before the check; the value indexes the 0 to 5 message tables only after it has
        // passed.
        m_write.onOffFlag = static_cast<uint32_t>(value);
        if (!Range(0, 5)(value))
        {
            Reject(text::kFunctionRange);
            continue;
        }
        const int result = m_writes.WriteOnOffFlag(static_cast<uint8_t>(value));
        m_out << (result < 0 ? text::kOnOffFailed[value] : text::kOnOffOk[value]) << std::endl;
        return result < 0 ? result : 0;
    }
}

int CConfigMenu::ConfigOutFlag()
{
    for (;;)
    {
        m_out << text::kOutHelp << std::endl << text::kOutPrompt;
        const int64_t value = m_console.ReadChar() - '0';
        // Stored before the check; only 0 or 1 index the message tables.
        m_write.outFlag = static_cast<uint32_t>(value);
        if (!Range(0, 1)(value))
        {
            Reject(text::kFunctionRange);
            continue;
        }
        const int result = m_writes.WriteOutFlag(static_cast<uint8_t>(value));
        m_out << (result < 0 ? text::kOutFailed[value] : text::kOutOk[value]) << std::endl;
        return result < 0 ? result : 0;
    }
}

// ---- records -----------------------------------------------------------------

int CConfigMenu::ConfigClassParameters()
{
    const auto character = [this] { return static_cast<int64_t>(m_console.ReadChar()); };
    // Class letters A to C become 0 to 2, and count digits '1' to '7' become 1 to 7.
    const int64_t nodeClass = Step(text::kClassPrompt, character, Range('A', 'C'), text::kClassRange) - 'A';
    const int64_t count = Step(text::kCountPrompt, character, Range('1', '7'), text::kCountRange) - '0';
    int64_t motion = 0;
    int64_t rest = 0;
    Step(text::kMotionPrompt, Local(motion), Range(1, kWordMax), text::kMotionRange);
    Step(text::kRestPrompt, Local(rest), Range(1, kWordMax), text::kRestRange);
    const int64_t alarm = Step(std::string(text::kAlarmHelp) + "\n" + text::kAlarmPrompt, character, Range('0', '3'),
                               text::kAlarmRange) - '0';
    const int64_t led = Step(std::string(text::kLedHelp) + "\n" + text::kLedPrompt, character, Range('0', '3'),
                             text::kLedRange) - '0';

    // Record layout: byte 0 is the class, byte 1 the count, bytes 2 to 3 motion, bytes 4 to 5
    // rest, byte 6 alarm, and bytes 7 to 8 the LED as a word.
    uint8_t* record = m_write.classNodeRequest;
    record[0] = static_cast<uint8_t>(nodeClass);
    record[1] = static_cast<uint8_t>(count);
    PutWord(record + 2, motion);
    PutWord(record + 4, rest);
    record[6] = static_cast<uint8_t>(alarm);
    PutWord(record + 7, led);
    const int result = m_writes.WriteClassNodeParameters(record);
    // The prefix is chosen by the class index, followed by the whole record in hex.
    return Report(text::kClassPrefixes[nodeClass] +
                      CDataConvertUtil::BytesToHexString(record, sizeof(m_write.classNodeRequest)),
                  result);
}

int CConfigMenu::ConfigBeaconWhiteList()
{
    for (;;)
    {
        // '1' adds an entry and '0' deletes one; anything else is refused and the question is
        // asked again.
        m_out << text::kWhiteListChoose;
        const char choice = m_console.ReadChar();
        if (choice == '1')
        {
            return ConfigWhiteListAdd();
        }
        if (choice == '0')
        {
            return ConfigWhiteListDelete();
        }
        Reject(text::kWhiteListChooseRange);
    }
}

int CConfigMenu::ConfigWhiteListAdd()
{
    int64_t number = 0;
    // Entered from 1, stored zero-based in byte 0.
    Step(text::kUuidNumberPrompt, Local(number), Range(1, Beacon::kEntries), text::kUuidNumberRange);
    std::string uuid;
    for (;;)
    {
        m_out << text::kUuidPrompt;
        uuid = m_console.ReadWord();
        // Only hexadecimal digits make bytes the module can be sent.
        if (uuid.size() == kUuidDigits &&
            std::all_of(uuid.begin(), uuid.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        {
            break;
        }
        Reject(text::kUuidRange);
    }
    int64_t major = 0;
    int64_t minorStart = 0;
    int64_t minorEnd = 0;
    Step(text::kMajorPrompt, Local(major), Range(0, kWordMax), text::kMajorRange);
    Step(text::kMinorStartPrompt, Local(minorStart), Range(0, kWordMax), text::kMinorStartRange);
    Step(text::kMinorEndPrompt, Local(minorEnd), Range(0, kWordMax), text::kMinorEndRange);

    Beacon& entry = m_write.whiteListEntry;
    entry.bytes[0] = static_cast<uint8_t>(number - 1);
    // UUID in bytes 1 to 16, then major, minor start and minor end as words; byte 23 set to 1
    // marks the entry in use.
    CDataConvertUtil::HexStringToBytes(uuid, entry.bytes + 1);
    PutWord(entry.bytes + 17, major);
    PutWord(entry.bytes + 19, minorStart);
    PutWord(entry.bytes + 21, minorEnd);
    entry.bytes[23] = 1;
    const int result = m_writes.WriteBeaconWhiteList(entry.bytes);
    const std::string sep = text::kSeparator;
    return Report(Join(text::kWhiteListAddPrefix, number) + sep +
                      CDataConvertUtil::BytesToHexString(entry.Uuid(), Beacon::kUuidSize) + sep +
                      std::to_string(major) + sep + std::to_string(minorStart) + sep + std::to_string(minorEnd) + sep +
                      "1",
                  result);
}

// Only entries the last read-out showed in use can be deleted.
int CConfigMenu::ConfigWhiteListDelete()
{
    // Points into the last read-out; a number is accepted only if its entry there has Valid()
    // equal to 1.
    const Beacon* list = m_readout.BeaconList();
    int64_t number = 0;
    Step(text::kUuidNumberPrompt, Local(number),
         [list](int64_t n) { return n >= 1 && n <= Beacon::kEntries && list[n - 1].Valid() == 1; },
         text::kDeleteNumberRange);
    Beacon& entry = m_write.whiteListEntry;
    // The read-out entry is copied, its in-use byte cleared, and the whole entry written back; the
    // report shows the entry's own fields.
    entry = list[number - 1];
    entry.bytes[23] = 0;
    const int result = m_writes.WriteBeaconWhiteList(entry.bytes);
    const std::string sep = text::kSeparator;
    return Report(Join(text::kWhiteListDeletePrefix, entry.Index() + 1) + sep +
                      CDataConvertUtil::BytesToHexString(entry.Uuid(), Beacon::kUuidSize) + sep +
                      std::to_string(entry.Major()) + sep + std::to_string(entry.MinorStart()) + sep +
                      std::to_string(entry.MinorEnd()) + sep + "0",
                  result, text::kSucceededSpace);
}

int CConfigMenu::ConfigDeviceSupportFunction()
{
    int64_t model = 0;
    int64_t channels = 0;
    const auto answer = [this] { return YesNo(m_console.ReadChar()); };
    // Model and channel count are read signed; battery and 4G are y or n answers.
    Step(text::kSupportModelPrompt, Local(model, true), Range(1, 2), text::kEntryWrong);
    const int64_t battery = Step(text::kSupportBatteryPrompt, answer, Range(0, 1), text::kEntryWrong);
    Step(text::kSupportChannelsPrompt, Local(channels, true), [](int64_t n) { return n == 2 || n == 4; },
         text::kEntryWrong);
    const int64_t support4g = Step(text::kSupport4gPrompt, answer, Range(0, 1), text::kEntryWrong);
    // Sent as four bytes in the order model, battery, channels, 4G.
    const uint8_t bytes[4] = {static_cast<uint8_t>(model), static_cast<uint8_t>(battery), static_cast<uint8_t>(channels),
                              static_cast<uint8_t>(support4g)};
    const int result = m_writes.WriteDeviceSupportFunction(bytes);
    if (result < 0)
    {
        m_out << text::kSupportFailed << result << std::endl;
        return result;
    }
    m_out << text::kSupportOk << std::endl;
    return 0;
}

int CConfigMenu::ConfigMinRptInterval()
{
    int64_t sf7 = 0;
    int64_t sf10 = 0;
    int64_t sf11 = 0;
    Step(text::kSf7Prompt, Local(sf7), Range(2, kByteMax), text::kSf7Range);
    Step(text::kSf10Prompt, Local(sf10), Range(8, kByteMax), text::kSf10Range);
    // With no message, a refused SF11 value only drops the line and asks again.
    Step(text::kSf11Prompt, Local(sf11), Range(8, kByteMax), nullptr);
    uint8_t* bytes = m_write.minRptInterval;
    bytes[0] = static_cast<uint8_t>(sf7);
    bytes[1] = static_cast<uint8_t>(sf10);
    bytes[2] = static_cast<uint8_t>(sf11);
    const int result = m_writes.WriteMinRptInterval(bytes);
    // The report shows the three bytes as hex.
    return Report(text::kMinRptPrefix + CDataConvertUtil::BytesToHexString(bytes, 3), result);
}

} // namespace serialcfg
