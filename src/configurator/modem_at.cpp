/*
 * Sends one AT command to the 4G modem's serial port and reads its reply lines, retrying up to
 * kAttempts times until a reply line is recognised. Run takes a process-wide mutex, opens the port
 * through CAtPort, writes the command, and then reads whole lines. Each line goes through
 * ClassifyLine, which uses kLineRules, then to the optional sink, and then to the console as the
 * text built by Describe. IsFinalResult decides when an attempt's reading ends. CAtPort keeps the
 * bytes read past a line end in its buffer for the next ReadLine, so lines are never split between
 * reads.
 */
#include "configurator/modem_at.h"

#include "util/board.h"
#include "util/console.h"
#include "util/logger.h"
#include "util/net_address.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// PortPath chooses between these two paths by modem type, and Run passes the chosen one through
// CBoard::Path before opening it.
const char* const kCat1Port = "/dev/ttyUSB1";
const char* const kCat4Port = "/dev/ttyUSB3";
// All pauses are in milliseconds: after opening, after an ordinary write, after the longer
// data-call write, and between failed attempts.
const uint32_t kOpenPauseMs = 10;
const uint32_t kWritePauseMs = 100;
const uint32_t kDataCallPauseMs = 500;
const uint32_t kRetryPauseMs = 100;
// linesRead is counted across all attempts of one Run and is never reset. Once it passes the
// limit, every later attempt stops after its first line.
const size_t kCat1LineLimit = 100;
const size_t kCat4LineLimit = 200;

// Character positions of the values in their reply lines.
const size_t kCsqAt = 6;      // "+CSQ: 31,99"
// "+ICCID: " is 8 characters, so the ICCID text starts at 8. The two characters at 12 and 13 are
// the ICCID's fifth and sixth digits, which pick the operator.
const size_t kIccidAt = 8;    // "+ICCID: 8986..."
const size_t kIccidDigitsAt = 12;
const size_t kNetModeAt = 11; // "+CNSMOD: 0,8"

// One dialogue at a time: the modem has one AT port and its reply lines
// belong to whoever wrote the command.
std::mutex g_dialogueMutex;

// Each rule carries a bit mask so it can apply to one modem type or to both. ClassifyLine turns
// any type other than Cat1 or Cat4 into mask 0, which matches no rule.
enum TypeMask
{
    kMaskCat1 = 1,
    kMaskCat4 = 2,
    kMaskBoth = kMaskCat1 | kMaskCat4,
};

// command is compared with the text as sent, types with the mask, and text with the reply line,
// including its '\n' when exact is set.
struct SLineRule
{
    const char* command;
    int types;
    bool exact; // the whole line, else its beginning
    const char* text;
    SModemLine::Kind kind;
};

// Rules are tried in order and the first full match wins. For echo-off and dial mode, Cat1 accepts
// any line that begins with "OK", while echo-off on Cat4 needs exactly "OK\n".
const SLineRule kLineRules[] = {
    {ModemCommand::kCardReady, kMaskBoth, true, "OK\n", SModemLine::kCardReady},
    {ModemCommand::kSignal, kMaskBoth, false, "+CSQ", SModemLine::kSignal},
    {ModemCommand::kIccidCat1, kMaskCat1, false, "+ICCID", SModemLine::kIccid},
    {ModemCommand::kIccidCat4, kMaskCat4, false, "+ICCID", SModemLine::kIccid},
    {ModemCommand::kNetMode, kMaskBoth, false, "+CNSMOD", SModemLine::kNetMode},
    {ModemCommand::kEchoOff, kMaskCat1, false, "OK", SModemLine::kEchoOff},
    {ModemCommand::kEchoOff, kMaskCat4, true, "OK\n", SModemLine::kEchoOff},
    {ModemCommand::kDialMode, kMaskCat1, false, "OK", SModemLine::kDialMode},
    {ModemCommand::kAttached, kMaskCat1, false, "+CGATT: 1", SModemLine::kAttached},
    {ModemCommand::kDataCall, kMaskCat4, true, "OK\n", SModemLine::kDataCall},
};

// These lines are compared whole, including their '\n'. "OK\n" is checked separately because it
// ends a dialogue without being printed.
const char* const kFinalLines[] = {"ERROR\n", "BUSY\n", "NO ANSWER\n", "NO CARRIER\n", "NO DIALTONE\n"};

// The bounds check lets callers probe offsets past the line's end, which then read as "not a
// digit".
bool IsDigit(const std::string& line, size_t at)
{
    return at < line.size() && line[at] >= '0' && line[at] <= '9';
}

// One or two digits from `at`; -1 when there is none.
int SmallNumber(const std::string& line, size_t at)
{
    if (!IsDigit(line, at))
    {
        return -1;
    }
    const int first = line[at] - '0';
    // "+CSQ: 31,99" gives 31 at offset 6. "+CSQ: 9,99" gives 9, because ',' is not a digit.
    return IsDigit(line, at + 1) ? first * 10 + (line[at + 1] - '0') : first;
}

// Maps the two ICCID digits to the operator codes listed in SModemLine. -1 (no digits) and any
// unlisted value give 0xFF.
uint8_t OperatorOf(int digits)
{
    switch (digits)
    {
    case 0: case 2: case 4: case 7: case 8:
        return 1;
    case 1: case 6: case 9:
        return 2;
    case 3: case 5: case 11:
        return 3;
    default:
        return 0xFF;
    }
}

void ParseIccid(const std::string& line, SModemLine& out)
{
    // The digits must lie before the line end.
    const size_t textEnd = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    // Both digits must come before the line end, so "+ICCID: 8986\n" leaves operatorDigits at -1,
    // the value ClassifyLine reset it to, and the operator becomes 0xFF.
    if (kIccidDigitsAt + 1 < textEnd && IsDigit(line, kIccidDigitsAt) && IsDigit(line, kIccidDigitsAt + 1))
    {
        out.operatorDigits = (line[kIccidDigitsAt] - '0') * 10 + (line[kIccidDigitsAt + 1] - '0');
    }
    out.operatorCode = OperatorOf(out.operatorDigits);
    // The line end and the 8 characters before the ICCID are not part of it;
    // Telecom cards count one character fewer.
    const long cut = out.operatorCode == 3 ? 10 : 9;
    // For a 29-character line (8 prefix characters, 20 ICCID characters, '\n'), the cut of 9 keeps
    // 20 characters and the Telecom cut of 10 keeps 19.
    long length = static_cast<long>(line.size()) - cut;
    if (length < 0)
    {
        length = 0;
    }
    // The result is clamped to kIccidMax, so a very long line still yields at most 32 characters.
    length = std::min<long>(length, static_cast<long>(SModemLine::kIccidMax));
    // A line of 8 characters or fewer gives an empty ICCID instead of calling substr out of range.
    out.iccid = line.size() > kIccidAt ? line.substr(kIccidAt, static_cast<size_t>(length)) : std::string();
}

// The port, opened for one dialogue; lines are read whole.
class CAtPort
{
public:
    // The destructor hands the descriptor to CloseDescriptor, so every return from Run goes
    // through it.
    ~CAtPort() { CloseDescriptor(m_fd); }

    bool Open(const std::string& path)
    {
        // The port opens blocking, so the first write of a dialogue blocks. O_NOCTTY keeps the tty
        // from becoming the controlling terminal, and O_CLOEXEC keeps it out of child processes.
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return m_fd >= 0;
    }

    // Loops until every byte is out. EAGAIN, possible only once SetNonBlocking has run in an
    // earlier attempt, waits up to kLineWaitMs for room. EINTR retries. A zero-byte write or any
    // other error returns false.
    bool Write(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            const ssize_t done = write(m_fd, bytes.data() + sent, bytes.size() - sent);
            if (done > 0)
            {
                sent += static_cast<size_t>(done);
            }
            else if (done < 0 && errno == EAGAIN)
            {
                pollfd ready = {m_fd, POLLOUT, 0};
                if (poll(&ready, 1, CModemAt::kLineWaitMs) <= 0)
                {
                    return false;
                }
            }
            else if (!(done < 0 && errno == EINTR))
            {
                return false;
            }
        }
        return true;
    }

    // Applied after the first write, so read never blocks and poll does all the waiting. If
    // F_GETFL fails, the flags are left as they are.
    void SetNonBlocking()
    {
        const int flags = fcntl(m_fd, F_GETFL);
        if (flags >= 0)
        {
            fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        }
    }

    // The next line with its line end, at most kLineMax characters. A line
    // still arriving is waited for (kLineWaitMs without a byte); what came
    // of it by then is the line. False when nothing came at all.
    bool ReadLine(std::string& line)
    {
        for (;;)
        {
            // A line end within the first kLineMax characters ends the line, and the '\n' is kept.
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos && end < CModemAt::kLineMax)
            {
                return Take(end + 1, line);
            }
            // With no line end in the first kLineMax bytes, the line is cut there. 1500 bytes
            // without '\n' are handed out as 1023 bytes and then 477.
            if (m_buffer.size() >= CModemAt::kLineMax)
            {
                return Take(CModemAt::kLineMax, line);
            }
            // Fill fails on a timeout, end of file, or a read error. Whatever is buffered is then
            // handed out as a partial line.
            if (!Fill())
            {
                break;
            }
        }
        return !m_buffer.empty() && Take(m_buffer.size(), line);
    }

private:
    bool Take(size_t count, std::string& line)
    {
        line = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        // A NUL ends the line as the console and the tests see it.
        line.resize(std::strlen(line.c_str()));
        return true;
    }

    // Adds at most one read of up to 256 bytes per call, so ReadLine rechecks for a line end after
    // each chunk.
    bool Fill()
    {
        for (;;)
        {
            pollfd ready = {m_fd, POLLIN, 0};
            // An interrupted poll restarts with the full kLineWaitMs.
            const int polled = poll(&ready, 1, CModemAt::kLineWaitMs);
            if (polled < 0 && errno == EINTR)
            {
                continue;
            }
            if (polled <= 0)
            {
                return false;
            }
            char chunk[256];
            const ssize_t got = read(m_fd, chunk, sizeof(chunk));
            if (got > 0)
            {
                m_buffer.append(chunk, static_cast<size_t>(got));
                return true;
            }
            // A read of 0 (end of file) or a hard error ends the fill. EAGAIN and EINTR go back to
            // polling.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
            {
                return false;
            }
        }
    }

    int m_fd = -1;
    std::string m_buffer;
};

// The format attribute lets the compiler check the arguments against the format. vsnprintf cuts
// any text beyond 255 characters.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

} // namespace

const char* CModemAt::PortPath(int type)
{
    // Any type other than Cat1 gets the Cat4 port. Run has already returned 0 for other types
    // before it calls this.
    return type == kModemCat1 ? kCat1Port : kCat4Port;
}

int CModemAt::IsFinalResult(const char* line)
{
    if (std::strcmp(line, "OK\n") == 0)
    {
        return 1;
    }
    // The CME and CMS error lines carry a code after the colon, so only their prefix is compared.
    bool final = line[0] == '+' && (std::strncmp(line + 1, "CME ERROR:", 10) == 0 ||
                                    std::strncmp(line + 1, "CMS ERROR:", 10) == 0);
    for (const char* text : kFinalLines)
    {
        final = final || std::strcmp(line, text) == 0;
    }
    // "ERROR\n" prints as "\nERROR\n\n". A line without '\n' gets one less newline.
    if (final)
    {
        // The line keeps its own end; only the modem's text is escaped.
        std::string text(line);
        const bool ended = !text.empty() && text.back() == '\n';
        if (ended)
        {
            text.pop_back();
        }
        printf("\n%s%s\n", Logger::Escape(text).c_str(), ended ? "\n" : "");
        fflush(stdout);
    }
    return final ? 1 : 0;
}

bool CModemAt::ClassifyLine(int type, const std::string& command, const std::string& line, SModemLine& out)
{
    const int mask = type == kModemCat1 ? kMaskCat1 : type == kModemCat4 ? kMaskCat4 : 0;
    for (const SLineRule& rule : kLineRules)
    {
        // command is the text as sent, cut to kLineMax, so any command not listed in the rules is
        // never recognised.
        if ((rule.types & mask) == 0 || command != rule.command)
        {
            continue;
        }
        // compare returns nonzero when the line is shorter than the rule's text, so short lines do
        // not match prefix rules.
        const bool matches = rule.exact ? line == rule.text : line.compare(0, std::strlen(rule.text), rule.text) == 0;
        if (!matches)
        {
            continue;
        }
        // Resetting out first means no field from an earlier line survives, and operatorDigits
        // starts at -1 for ParseIccid.
        out = SModemLine();
        out.kind = rule.kind;
        if (rule.kind == SModemLine::kSignal)
        {
            // One digit ("+CSQ: 9,99") is read as one; no digit is no value.
            out.csq = SmallNumber(line, kCsqAt);
            if (out.csq < 0)
            {
                return false;
            }
            // For csq 31, the RSSI is 2 * 31 - 113 = -51.
            out.rssi = static_cast<int8_t>(2 * out.csq - 113);
        }
        else if (rule.kind == SModemLine::kNetMode)
        {
            const int mode = SmallNumber(line, kNetModeAt);
            if (mode < 0)
            {
                return false;
            }
            out.netMode = static_cast<uint32_t>(mode);
        }
        else if (rule.kind == SModemLine::kIccid)
        {
            ParseIccid(line, out);
        }
        return true;
    }
    return false;
}

std::string CModemAt::Describe(int type, const SModemLine& line, unsigned char card)
{
    // Card 1 prints as 1, and every other value of card prints as 2.
    const int number = card == 1 ? 1 : 2;
    const int length = static_cast<int>(line.iccid.size());
    // The ICCID comes from the modem, so it is escaped before it is formatted into console text.
    const std::string shownIccid = Logger::Escape(line.iccid);
    const char* iccid = shownIccid.c_str();
    switch (line.kind)
    {
    case SModemLine::kCardReady:
        return Format("\nCard %d CPIN flag %d\n\n", number, 1);
    case SModemLine::kSignal:
        return Format("\nCard %d CSQ Value = %d, RSSI = %d\n\n", number, line.csq, line.rssi);
    case SModemLine::kIccid:
        switch (line.operatorCode)
        {
        case 1:
            return Format("Card %d China Mobil Operator, ICCID length = %d, %s\n\n", number, length, iccid);
        case 2:
            return Format("Card %d China Unicom Operator, ICCID length = %d, %s\n\n", number, length, iccid);
        case 3:
            return Format("Card %d China Telecom Operator, ICCID length = %d, %s\n\n", number, length, iccid);
        default:
            // With operator 0xFF, the text shows the raw digits, or -1 when the line had none.
            return Format("\nCard %d Uknow Operator %d, maybe test card or Inactive, ICCID length = %d, %s\n\n",
                          number, line.operatorDigits, length, iccid);
        }
    case SModemLine::kNetMode:
        return Format("\nCard %d CNSMOD =  %d\n\n", number, static_cast<int>(line.netMode));
    case SModemLine::kEchoOff:
        return type == kModemCat1 ? "\nClose 4G echo success !!\n" : "\nClose 4G echo success!\n\n";
    case SModemLine::kDialMode:
        return "\nSet RNDIS OK !!!\n";
    case SModemLine::kDataCall:
        return Format("\nCard %d QCRMCALL flag %d\n\n", number, 1);
    // kAttached falls here along with kUnknown, so a recognised "+CGATT: 1" writes an empty
    // console text.
    default:
        return std::string();
    }
}

int CModemAt::Run(int type, const std::string& command, unsigned char card, const LineSink& sink)
{
    // Other types return before the mutex is locked or any port is opened.
    if (type != kModemCat1 && type != kModemCat4)
    {
        return 0;
    }
    // The lock is held for the whole dialogue, including every retry and pause.
    std::lock_guard<std::mutex> dialogue(g_dialogueMutex);
    const char* port = PortPath(type);
    CAtPort at;
    if (!at.Open(CBoard::Path(port)))
    {
        CConsoleOut::Write(std::string("\n<ERROR>\t<Configurator>\tOpen 4G Modem ") + port + " Failed!");
        return -1;
    }
    CBoard::SleepMs(kOpenPauseMs);
    // sent is the text that is logged and classified. wire is the text actually written.
    const std::string sent = command.substr(0, kLineMax);
    const bool dataCall = type == kModemCat4 && sent == ModemCommand::kDataCall;
    std::string wire = sent;
    // "AT\\$QCRMCALL=1,1\r\n" goes out as "AT$QCRMCALL=1,1\r\n\n" on Cat4 only.
    if (dataCall)
    {
        // What the shell made of the quoted text: no backslash, echo's line end.
        wire.erase(wire.find('\\'), 1);
        wire += '\n';
    }
    const size_t lineLimit = type == kModemCat1 ? kCat1LineLimit : kCat4LineLimit;
    size_t linesRead = 0;
    // result stays -2 until a line is recognised. It is then overwritten by each following line,
    // so a recognised "+CSQ" line followed by an unrecognised final line returns -2 without a
    // retry.
    int result = -2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt)
    {
        CConsoleOut::Write(std::string("\n<INFO>\t<Configurator>\tPut Command to ") + port + " : " + sent);
        const bool written = at.Write(wire);
        // The pause comes before the write result is checked, so a failed write still waits.
        CBoard::SleepMs(dataCall ? kDataCallPauseMs : kWritePauseMs);
        if (!written)
        {
            CConsoleOut::Write(std::string("\n<ERROR>\t<Configurator>\tPut to ") + port + " failed! " + sent);
            return -1;
        }
        // This is repeated on every attempt, and setting O_NONBLOCK again changes nothing.
        at.SetNonBlocking();
        bool recognised = false;
        for (;;)
        {
            std::string line;
            if (!at.ReadLine(line))
            {
                CConsoleOut::Write("\n<ERROR>\t<Configurator>\tGet command Return Failed!");
                return -1;
            }
            ++linesRead;
            SModemLine parsed;
            if (ClassifyLine(type, sent, line, parsed))
            {
                if (sink)
                {
                    sink(parsed);
                }
                CConsoleOut::Write(Describe(type, parsed, card));
                result = 1;
                recognised = true;
            }
            else
            {
                result = -2;
            }
            // Reading for this attempt stops at a final result line or once the shared line count
            // passes the type's limit.
            if (IsFinalResult(line.c_str()) == 1 || linesRead > lineLimit)
            {
                break;
            }
        }
        // Only an attempt in which no line was recognised is retried.
        if (recognised)
        {
            break;
        }
        // No pause follows the last attempt.
        if (attempt < kAttempts)
        {
            CBoard::SleepMs(kRetryPauseMs);
        }
    }
    return result;
}
