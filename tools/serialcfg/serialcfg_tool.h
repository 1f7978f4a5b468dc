#ifndef KYV_TOOLS_SERIALCFG_TOOL_H
#define KYV_TOOLS_SERIALCFG_TOOL_H

#include "serialcfg/serialcfg_console.h"
#include "serialcfg/serialcfg_menu.h"
#include "serialcfg/serialcfg_readout.h"
#include "serialcfg/serialcfg_serial.h"
#include "serialcfg/serialcfg_writes.h"

#include <string>

namespace serialcfg {

// The console tool: login, the gateway's services stopped, the module
// chosen, its parameters shown, then the menu until the engineer saves and
// leaves, leaves, or the console's input ends. Always ends with status 0.
class CSerialCfgTool
{
public:
    explicit CSerialCfgTool(CConsole& console);

    int Run();

    // Up to three attempts at the password, typed without echo: 0, or -1
    // after the third wrong one.
    int LoginKey();
    // 1 (master module, /dev/ttyS1) or 2 (slave, /dev/ttyS2); always 0.
    int ConfigChoseDevicePort(uint8_t* port);

    // The password's SHA-256 (64 hexadecimal digits) is the uci setting
    // below; without one the tool's long-standing password holds.
    static constexpr const char* kPasswordKey = "SysSerialCfgPasswordSha256";
    static constexpr const char* kKillScript = "./kill_all.sh";
    static constexpr int kBootLine = 5;
    static constexpr int kMaxPasswordLength = 20;
    static constexpr int kAttempts = 3;
    static constexpr int kFirstNumber = 1;
    static constexpr int kLastNumber = 35;

private:
    bool PasswordMatches(const std::string& entry) const;
    void MenuLoop();
    void PrintMenu();
    // Runs one menu number (not 17) with its save request.
    void RunNumber(int number);
    void WhiteListLoop();
    // false after 'n': the fresh read-out has been shown and the tool leaves.
    bool ContinueQuestion();

    CConsole& m_console;
    std::ostream& m_out;
    CKyvLoraSerial m_serial;
    CParameterWrites m_writes;
    CParameterReadout m_readout;
    CConfigMenu m_menu;
    std::string m_deviceName;
};

} // namespace serialcfg

#endif
