#ifndef KYV_CONFIGURATOR_MODEM_AT_H
#define KYV_CONFIGURATOR_MODEM_AT_H

#include <cstdint>
#include <functional>
#include <string>

// Modem types, by the interface the modem brings up.
enum ModemType
{
    kModemNone = 0,
    kModemCat1 = 1, // interface usb0, AT port /dev/ttyUSB1
    kModemCat4 = 4, // interface wwan0, AT port /dev/ttyUSB3
};

// AT commands the gateway sends (exact texts; the classifier keys on them).
namespace ModemCommand {
constexpr const char* kCardReady = "AT+CPIN?\r\n";
constexpr const char* kSignal = "AT+CSQ\r\n";
constexpr const char* kIccidCat1 = "AT+CICCID\r\n";
constexpr const char* kIccidCat4 = "AT+ICCID\r\n";
constexpr const char* kNetMode = "AT+CNSMOD?\r\n";
constexpr const char* kEchoOff = "ate0\r\n";
constexpr const char* kDialMode = "at+dialmode=0\r\n";
constexpr const char* kAttached = "AT+CGATT?\r\n";
// The backslash stands for the shell quoting the Cat4 modem's dial was
// written with; on the wire it is "AT$QCRMCALL=1,1".
constexpr const char* kDataCall = "AT\\$QCRMCALL=1,1\r\n";
} // namespace ModemCommand

// What one recognised reply line says.
struct SModemLine
{
    enum Kind
    {
        kUnknown,
        kCardReady, // "OK" to AT+CPIN?
        kSignal,    // +CSQ
        kIccid,     // +ICCID
        kNetMode,   // +CNSMOD
        kEchoOff,
        kDialMode,
        kAttached,  // +CGATT: 1
        kDataCall,  // OK to AT$QCRMCALL
    };
    Kind kind = kUnknown;
    int csq = 0;
    int8_t rssi = 0;
    // Operator code (1 Mobile, 2 Unicom, 3 Telecom, 0xFF unknown) and the two
    // ICCID digits it came from (-1 when the line is too short for them).
    uint8_t operatorCode = 0xFF;
    int operatorDigits = -1;
    std::string iccid; // at most kIccidMax characters
    uint32_t netMode = 0;

    static constexpr size_t kIccidMax = 32;
};

// The AT dialogue with the 4G modem: one command, its reply lines read and
// classified, at most five attempts. Lines are read whole and never past
// their end; one dialogue runs at a time, so two threads never take each
// other's reply lines.
class CModemAt
{
public:
    // Called for each recognised line, before its console text is printed.
    using LineSink = std::function<void(const SModemLine&)>;

    // Runs `command` on the port of `type` (Cat1 or Cat4); `card` (1, else
    // card 2) only chooses the console texts. Returns the classification of
    // the last line read (1 recognised, -2 not), -1 when the port cannot be
    // opened or written or no line comes, 0 for any other type.
    static int Run(int type, const std::string& command, unsigned char card, const LineSink& sink);

    // 1 for a final result line (OK, ERROR, BUSY, NO ANSWER, NO CARRIER,
    // NO DIALTONE, +CME ERROR:, +CMS ERROR:), printed unless it is OK; else 0.
    static int IsFinalResult(const char* line);

    // Classifies one reply line (with its line end) of `command`; true when
    // recognised, with `out` filled.
    static bool ClassifyLine(int type, const std::string& command, const std::string& line, SModemLine& out);

    // The console text of a recognised line for `card`.
    static std::string Describe(int type, const SModemLine& line, unsigned char card);

    static const char* PortPath(int type);

    // How long a read waits for the rest of a line (or the first one).
    static constexpr int kLineWaitMs = 300;
    static constexpr int kAttempts = 5;
    static constexpr size_t kLineMax = 1023;
};

#endif
