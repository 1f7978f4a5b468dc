/*
 * Opens and configures a link's serial port and wraps the descriptor for the link that owns it.
 * CSerialLine::Open opens the board's path for the device, reports each step through a Report
 * callback, then sets speed and parity and pauses before it returns. ConsoleReport and LogReport
 * are the two Report forms: one writes tagged console lines, the other writes Logger lines.
 * CModulePort holds the descriptor and baud that Open fills in. CModuleLink packs its download
 * arguments, together with its own mutex, into one request for the firmware downloader.
 */
#include "kyv_lora/serial_line.h"

#include "util/board.h"
#include "util/console.h"
#include "util/logger.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

// One table entry: the numeric rate SetSpeed compares against, and the termios constant it applies
// for that rate.
struct SSpeed
{
    int rate;
    speed_t code;
};

// The board's table, 17 entries: a rate listed twice is applied twice.
const SSpeed kSpeeds[] = {
    {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600}, {4800, B4800},
    {2400, B2400},     {1200, B1200},   {300, B300},     {115200, B115200}, {38400, B38400}, {19200, B19200},
    {9600, B9600},     {4800, B4800},   {2400, B2400},   {1200, B1200},   {300, B300},
};

} // namespace

void CSerialLine::ConsoleReport(bool error, const char* text)
{
    CConsoleOut::Tagged(error ? "ERROR" : "INFO", "Kyv Lora", text);
}

CSerialLine::Report CSerialLine::LogReport(const char* sourceFile)
{
    return [sourceFile](bool error, const char* text) {
        Logger* logger = Logger::GetInstance();
        if (error)
        {
            // __LINE__ is this line, not the caller's. Only the sourceFile pointer is captured, so
            // the string it points to must outlive the returned Report.
            logger->logError(sourceFile, __LINE__, "InitSerial", std::string(text));
        }
        else
        {
            logger->logInfo(sourceFile, __LINE__, "InitSerial", std::string(text));
        }
    };
}

int CSerialLine::Open(const std::string& device, const char* openingText, const Report& report, int& fd, int& baud)
{
    int result = 0;
    report(false, openingText);
    // With O_NONBLOCK set, reads and writes return at once instead of waiting for the line.
    fd = open(CBoard::Path(device).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        // perror prints the device name followed by the errno text.
        std::perror(device.c_str());
        report(true, "Open serial failed!");
        fd = -1;
    }
    else
    {
        report(false, "Open serial success!");
    }
    // Speed and parity run whatever the open returned. With fd -1, tcgetattr in SetParity fails,
    // so Open returns -1.
    SetSpeed(fd, kLineSpeed, baud);
    if (SetParity(fd, 8, 1, 'N') == -1)
    {
        report(true, "Set Parity Error!");
        result = -1;
    }
    else
    {
        report(false, "Set Parity Success!");
    }
    CBoard::SleepMs(kSetUpPauseMs);
    return result;
}

void CSerialLine::SetSpeed(int fd, int speed, int& baud)
{
    struct termios options = {};
    if (tcgetattr(fd, &options) != 0)
    {
        // Applied below all the same; tcsetattr reports the failure.
    }
    // With speed 115200, entries 0 and 9 both match. Each match flushes, sets both directions and
    // flushes again, and baud becomes 115200.
    for (const SSpeed& entry : kSpeeds)
    {
        if (entry.rate != speed)
        {
            continue;
        }
        baud = entry.rate;
        // Discards unread input and unsent output queued at the old settings, in both directions.
        tcflush(fd, TCIOFLUSH);
        cfsetispeed(&options, entry.code);
        cfsetospeed(&options, entry.code);
        if (tcsetattr(fd, TCSANOW, &options) != 0)
        {
            // The return ends the loop early; baud already holds this entry's rate.
            std::perror("tcsetattr fd1");
            return;
        }
        tcflush(fd, TCIOFLUSH);
    }
}

int CSerialLine::SetParity(int fd, int databits, int stopbits, int parity)
{
    struct termios options = {};
    if (tcgetattr(fd, &options) != 0)
    {
        std::perror("SetupSerial 1");
        return -1;
    }
    // The old size bits must be cleared first, since CS7 and CS8 are ORed in.
    options.c_cflag &= ~CSIZE;
    switch (databits)
    {
    case 7:
        options.c_cflag |= CS7;
        break;
    case 8:
        options.c_cflag |= CS8;
        break;
    default:
        std::fputs("Unsupported data size\n", stderr);
        return -1;
    }
    switch (parity)
    {
    case 'n':
    case 'N':
        options.c_cflag &= ~PARENB;
        options.c_iflag &= ~INPCK;
        break;
    case 'o':
    case 'O':
        options.c_cflag |= (PARODD | PARENB);
        options.c_iflag |= INPCK;
        break;
    case 'e':
    case 'E':
        options.c_cflag |= PARENB;
        options.c_cflag &= ~PARODD;
        options.c_iflag |= INPCK;
        break;
    case 's':
    case 'S':
        // 's' is handled as no parity here. The stop-bit switch below sets CSTOPB again in any
        // case.
        options.c_cflag &= ~PARENB;
        options.c_cflag &= ~CSTOPB;
        break;
    default:
        std::fputs("Unsupported parity\n", stderr);
        return -1;
    }
    switch (stopbits)
    {
    case 1:
        options.c_cflag &= ~CSTOPB;
        break;
    case 2:
        options.c_cflag |= CSTOPB;
        break;
    default:
        std::fputs("Unsupported stop bits\n", stderr);
        return -1;
    }
    // Every parity except n/N ends with input parity checking on, 's'/'S' included.
    if (parity != 'n' && parity != 'N')
    {
        options.c_iflag |= INPCK;
    }
    tcflush(fd, TCIFLUSH);
    // Raw: the port is non-blocking, so VTIME never makes a read wait.
    options.c_cc[VTIME] = 150;
    options.c_cc[VMIN] = 0;
    // Raw input: no signal characters, no line editing and no echo of any kind.
    options.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE);
    options.c_oflag &= ~OPOST;
    options.c_cflag &= ~CRTSCTS;
    options.c_iflag &= ~(IGNBRK | ICRNL | IXON | IXOFF);
    if (tcsetattr(fd, TCSANOW, &options) != 0)
    {
        std::perror("SetupSerial 3");
        return -1;
    }
    return 0;
}

int CModulePort::Open(const char* device, const char* openingText, const CSerialLine::Report& report)
{
    Close();
    return CSerialLine::Open(device, openingText, report, m_fd, m_baud);
}

int CModulePort::CloseIfHeld(int fd)
{
    // Refuses -1 and any descriptor this port no longer holds.
    if (fd < 0 || fd != m_fd)
    {
        return -1;
    }
    // Cleared before close, so the port counts as closed even when close fails.
    m_fd = -1;
    return close(fd);
}

int CModulePort::Write(const char* bytes, int count)
{
    // One write call. A partial count, or -1 when the non-blocking port would block, goes straight
    // back to the caller.
    return m_fd < 0 ? -1 : static_cast<int>(write(m_fd, bytes, static_cast<size_t>(count)));
}

int CModulePort::Read(unsigned char* buffer, int size)
{
    return m_fd < 0 ? -1 : static_cast<int>(read(m_fd, buffer, static_cast<size_t>(size)));
}

int CModuleLink::Download(unsigned char module, ELinkWording wording, int bootLine, int resetLine,
                          const SParameterKeeping& keeping, std::function<void()> closePort, unsigned char* reply)
{
    SLinkDownload download;
    download.module = module;
    download.wording = wording;
    download.bootLine = bootLine;
    download.resetLine = resetLine;
    download.keeping = keeping;
    download.closePort = std::move(closePort);
    // Points at this link's own mutex, which lives as long as the link does.
    download.downloadLock = &m_downloadMutex;
    return CFirmwareDownload::Request(download, reply);
}
