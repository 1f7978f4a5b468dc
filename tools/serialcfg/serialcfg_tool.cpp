/*
 * Drives the serial configuration console: a password login checked against a SHA-256 digest, the
 * gateway's services stopped by a script, a master or slave port chosen, the module's parameters
 * read and shown, then a numbered menu loop. CSerialCfgTool owns the serial link m_serial, and the
 * writes, read-out and menu objects all work through it. Each menu number indexes the kMenuItems
 * table, whose save policy decides whether a save frame follows the handler. When console input
 * ends, SEndOfInput is thrown and Run ends quietly.
 */
#include "serialcfg/serialcfg_tool.h"

#include "configurator/parameters_config.h"
#include "serialcfg/serialcfg_texts.h"
#include "util/board.h"
#include "util/data_convert_util.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace serialcfg {

namespace {

// Carriage return, as delivered in raw key mode, ends a password entry.
constexpr int kEnterKey = 13;
constexpr int kBackspaceKey = 8; // Ctrl-H: the entry starts again
// SHA-256 of the tool's long-standing password.
constexpr const char* kDefaultPasswordSha256 = "e49611b1440759154908bb988901f611503c4cdaac6ac44a30001ce6704f1d06";

// How a handler's result becomes a save: OnSuccess saves only when the handler returns 0, Always
// saves whatever it returns, and Never sends no save frame afterwards.
enum class ESave
{
    OnSuccess,
    Always,
    Never,
};

// One menu row: a CConfigMenu handler, called on m_menu, and its save policy. A null handler marks
// a number the loop handles itself.
struct SMenuItem
{
    int (CConfigMenu::*function)();
    ESave save;
};

// Numbers 1 to 32; 13 (the white-list loop) and 17 (save and leave) are the
// loop's own.
const SMenuItem kMenuItems[] = {
    {&CConfigMenu::ConfigLoraNumber, ESave::OnSuccess},
    {&CConfigMenu::ConfigCoverageArea, ESave::OnSuccess},
    {&CConfigMenu::ConfigCentralFrequency1, ESave::OnSuccess},
    {&CConfigMenu::ConfigCentralFrequency2, ESave::OnSuccess},
    {&CConfigMenu::ConfigDirectFrequency, ESave::OnSuccess},
    {&CConfigMenu::ConfigCellNumberHigh, ESave::OnSuccess},
    {&CConfigMenu::ConfigCellNumberLow, ESave::OnSuccess},
    {&CConfigMenu::ConfigGPSOnOff, ESave::OnSuccess},
    {&CConfigMenu::ConfigGPSActiveInterval, ESave::OnSuccess},
    {&CConfigMenu::ConfigGPSSleepInterval, ESave::OnSuccess},
    {&CConfigMenu::ConfigBaseStationConfigStatus, ESave::Always},
    {&CConfigMenu::ConfigClassParameters, ESave::OnSuccess},
    {nullptr, ESave::Never},
    {&CConfigMenu::ConfigSelfCheckInterval, ESave::OnSuccess},
    {&CConfigMenu::ConfigOnOffFlag, ESave::Never},
    {&CConfigMenu::ConfigOutFlag, ESave::Never},
    {nullptr, ESave::Never},
    {&CConfigMenu::ConfigTxPowerLevel, ESave::OnSuccess},
    {&CConfigMenu::ConfigDeviceSupportFunction, ESave::OnSuccess},
    {&CConfigMenu::ConfigLoraNumberHigh, ESave::OnSuccess},
    {&CConfigMenu::ConfigBeaconSignalInterval, ESave::OnSuccess},
    {&CConfigMenu::ConfigBeaconSignalCentralFreq, ESave::OnSuccess},
    {&CConfigMenu::ConfigBeaconSignalTimeOffset, ESave::OnSuccess},
    {&CConfigMenu::ConfigPublicPingSlotPeriod, ESave::OnSuccess},
    {&CConfigMenu::ConfigKyvPowerMode, ESave::OnSuccess},
    {&CConfigMenu::ConfigCommunicationPowerAdaptive, ESave::OnSuccess},
    {&CConfigMenu::ConfigRxDelay, ESave::OnSuccess},
    {&CConfigMenu::ConfigUUIDVersion, ESave::OnSuccess},
    {&CConfigMenu::ConfigCW, ESave::Never},
    {&CConfigMenu::ConfigDirectBroadcastPwr, ESave::OnSuccess},
    {&CConfigMenu::ConfigMinRptInterval, ESave::OnSuccess},
    {&CConfigMenu::ConfigSLchannelSwitchThreshold, ESave::OnSuccess},
};
// These two must stay on the null rows of kMenuItems, at index 12 and 16. RunNumber never calls a
// null handler only because 13 and 17 are caught before the table is indexed.
constexpr int kWhiteListNumber = 13;
constexpr int kSaveAndLeaveNumber = 17;

// Hashes the text's raw bytes and returns the digest as lower-case hex, so it can be compared
// directly with a stored digest that has also been lowered.
std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex = CDataConvertUtil::BytesToHexString(digest, SHA256_DIGEST_LENGTH);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
}

} // namespace

// The writes and read-out objects hold references to the one serial link. It is opened only later,
// by Init in Run.
CSerialCfgTool::CSerialCfgTool(CConsole& console)
    : m_console(console),
      m_out(console.Out()),
      m_writes(m_serial, console.Out()),
      m_readout(m_serial, console),
      m_menu(console, m_writes, m_readout)
{
}

// Returns 0 on every path: a refused login, a finished menu, or input that ended mid-session. Port
// 1 is only a default for ConfigChoseDevicePort to overwrite.
int CSerialCfgTool::Run()
{
    try
    {
        if (LoginKey() < 0)
        {
            return 0;
        }
        // Stops the gateway's services so the port is the tool's alone.
        CBoard::Run({kKillScript});
        uint8_t port = 1;
        ConfigChoseDevicePort(&port);
        // The link must be open before the read-out, so the header and values shown describe the
        // chosen module.
        m_serial.Init(port);
        m_readout.ReadAllParameters();
        m_readout.DisplayHeader();
        m_readout.Display(m_deviceName);
        MenuLoop();
    }
    catch (const SEndOfInput&)
    {
        m_out << std::endl;
    }
    return 0;
}

// The expected digest is read from the parameters config under kPasswordKey, and an absent or
// empty value falls back to the built-in digest. Both sides are lowered, so a stored digest
// written in upper-case hex still matches.
bool CSerialCfgTool::PasswordMatches(const std::string& entry) const
{
    std::string expected;
    CParametersConfig().ReadConfigUnit(kPasswordKey, expected);
    if (expected.empty())
    {
        expected = kDefaultPasswordSha256;
    }
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
    // Compared as a C text: a NUL key ends it.
    return Sha256Hex(entry.substr(0, entry.find('\0'))) == expected;
}

// Each attempt collects keys until Enter or kMaxPasswordLength characters. At the limit, the next
// key is still read but dropped. For example, with 20 keys taken, the 21st ends the entry whatever
// it is. The raw-key guard lasts for the whole function, so echo stays off through all attempts
// and the refusal message.
int CSerialCfgTool::LoginKey()
{
    // No echo from before the banner on: keys typed as soon as it shows
    // are never echoed.
    CConsole::CRawKeys keys(m_console);
    m_out << text::kBar << text::kEmpty;
    for (const char* line : text::kBanner)
    {
        m_out << line;
    }
    m_out << text::kEmpty << text::kBar << std::endl;
    for (int attempt = 1; attempt <= kAttempts; ++attempt)
    {
        std::string entry;
        for (;;)
        {
            const int key = keys.GetKey();
            if (static_cast<int>(entry.size()) == kMaxPasswordLength || key == kEnterKey)
            {
                break;
            }
            if (key == kBackspaceKey)
            {
                entry.clear();
                continue;
            }
            entry.push_back(static_cast<char>(key));
        }
        if (PasswordMatches(entry))
        {
            return 0;
        }
        // Prints the attempt number and the attempts left. For example, after the first wrong
        // entry it prints 1 and 2.
        m_out << text::kAttemptHead << attempt << text::kAttemptMiddle << kAttempts - attempt << text::kAttemptTail
              << std::endl;
    }
    m_out << text::kRefused << text::kBar << std::endl;
    return -1;
}

// Asks until the first character read is s, S, m or M. Any other answer prints an error and throws
// away the rest of that line before asking again.
int CSerialCfgTool::ConfigChoseDevicePort(uint8_t* port)
{
    for (;;)
    {
        m_out << text::kChoosePort;
        const char choice = m_console.ReadChar();
        if (choice == 's' || choice == 'S')
        {
            *port = 2;
            m_deviceName = text::kSlaveDevice;
            m_out << text::kChoseSlave << std::endl;
            return 0;
        }
        if (choice == 'm' || choice == 'M')
        {
            *port = 1;
            m_deviceName = text::kMasterDevice;
            m_out << text::kChoseMaster << std::endl;
            return 0;
        }
        m_out << text::kPortWrong << std::endl;
        m_console.DiscardLine();
    }
}

void CSerialCfgTool::PrintMenu()
{
    m_out << text::kBar << text::kEmpty << text::kMenuTitle << text::kEmpty;
    for (const char* line : text::kMenuItems)
    {
        m_out << line;
    }
    m_out << text::kEmpty << text::kBar << std::endl << text::kMenuPrompt;
}

// Each round drives the boot line high, shows the menu, reads a number and drops the rest of the
// line. An out-of-range number, such as 0 or 36, clears the screen and shows the allowed range
// without asking the continue question. 17 saves and leaves at once. Every other number runs and
// is followed by the continue question.
void CSerialCfgTool::MenuLoop()
{
    for (;;)
    {
        // The master module's boot-loader and watchdog-feed line high.
        CBoard::WriteGpio(kBootLine, 1);
        PrintMenu();
        // The number is read as 64 bits and range-checked before RunNumber narrows it to int, so a
        // huge entry cannot wrap into the range.
        const int64_t number = m_console.ReadSigned();
        m_console.DiscardLine();
        if (number < kFirstNumber || number > kLastNumber)
        {
            m_console.Clear();
            m_out << text::kBarNoBreak << text::kMenuRangeHead << kFirstNumber << text::kMenuRangeDash << kLastNumber
                  << text::kMenuRangeTail << text::kBar << std::endl;
            continue;
        }
        if (number == kSaveAndLeaveNumber)
        {
            m_writes.WriteSave();
            return;
        }
        RunNumber(static_cast<int>(number));
        if (!ContinueQuestion())
        {
            return;
        }
    }
}

// 13 is sent to the white-list loop before the table is touched, because its row is null. Other
// numbers index kMenuItems[number - 1] only if they fall within the table's 32 rows. For example,
// 15 calls ConfigOnOffFlag, whose Never row sends no save, while 11 saves even when its handler
// fails.
void CSerialCfgTool::RunNumber(int number)
{
    if (number == kWhiteListNumber)
    {
        WhiteListLoop();
        return;
    }
    if (number > static_cast<int>(sizeof(kMenuItems) / sizeof(kMenuItems[0])))
    {
        return; // 33 to 35: nothing
    }
    const SMenuItem& item = kMenuItems[number - 1];
    // Calls the handler on m_menu through the member pointer. Its result is used only to decide on
    // the save below.
    const int result = (m_menu.*item.function)();
    if (item.save == ESave::Always || (item.save == ESave::OnSuccess && result == 0))
    {
        m_writes.WriteSave();
    }
}

// Runs the white-list handler again and again, asking after each entry whether to add another. A
// successful entry is saved only once the answer is y or n, so an invalid answer delays the save.
// n ends the loop and y runs the handler again.
void CSerialCfgTool::WhiteListLoop()
{
    for (;;)
    {
        const int result = m_menu.ConfigBeaconWhiteList();
        for (;;)
        {
            m_out << text::kWhiteListAgain;
            const char answer = m_console.ReadChar();
            if (answer == 'y' || answer == 'n')
            {
                if (result == 0)
                {
                    m_writes.WriteSave();
                }
                if (answer == 'n')
                {
                    return;
                }
                break;
            }
            // The message asks for a new answer, so the question comes again;
            // the write just made is saved once it is answered.
            m_out << text::kWhiteListWrongAnswer << std::endl;
            m_console.DiscardLine();
        }
    }
}

// Only 'n' and 'y' end the question. 'n' reads every parameter back from the module and shows it
// before the tool leaves, so the engineer sees what the module now holds. 'y' drops the rest of
// the line and clears the screen for the next menu.
bool CSerialCfgTool::ContinueQuestion()
{
    for (;;)
    {
        m_out << text::kContinueQuestion;
        const char answer = m_console.ReadChar();
        if (answer == 'n')
        {
            m_console.Clear();
            m_readout.ReadAllParameters();
            m_readout.Display(m_deviceName);
            m_out << text::kEmptyNoBreak << text::kEmpty << text::kLeftOk << text::kBar << std::endl;
            return false;
        }
        if (answer == 'y')
        {
            m_console.DiscardLine();
            m_console.Clear();
            return true;
        }
        m_out << text::kBar << text::kContinueWrong << std::endl;
        m_console.DiscardLine();
    }
}

} // namespace serialcfg
