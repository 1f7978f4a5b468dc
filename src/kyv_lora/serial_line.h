#ifndef KYV_KYV_LORA_SERIAL_LINE_H
#define KYV_KYV_LORA_SERIAL_LINE_H

#include "kyv_lora/firmware/firmware_download.h"
#include "util/mutex.h"
#include <functional>
#include <string>

// Line set-up shared by the module links: open, speed, raw 8N1.
class CSerialLine
{
public:
    // How a link words the set-up steps: console lines or its log.
    using Report = std::function<void(bool error, const char* text)>;

    // Opens the board's port (read-write, non-blocking, no controlling
    // terminal) and sets 115200 8N1 raw; openingText is the link's first
    // line. Returns 0, or -1 when the line set-up fails; fd is -1 when the
    // open failed.
    static int Open(const std::string& device, const char* openingText, const Report& report, int& fd, int& baud);

    // Applies every entry of the speed table equal to speed (115200 twice);
    // an unknown speed changes nothing.
    static void SetSpeed(int fd, int speed, int& baud);
    // 0, or -1 with the reason on standard error.
    static int SetParity(int fd, int databits, int stopbits, int parity);

    // The configurator stack's wording: "<INFO>\t<Kyv Lora>\t" + text.
    static void ConsoleReport(bool error, const char* text);
    // The MQTT stack's: Logger lines naming the link's source file and
    // "InitSerial".
    static Report LogReport(const char* sourceFile);

    static constexpr int kLineSpeed = 115200;
    static constexpr unsigned kSetUpPauseMs = 100;
};

// The port of one module link: the descriptor (-1 while none is held) and
// the line speed. A link never reads, writes or closes a descriptor it no
// longer holds: the number may by then belong to another file.
class CModulePort
{
public:
    CModulePort() {}
    ~CModulePort() { Close(); }
    CModulePort(const CModulePort&) = delete;
    CModulePort& operator=(const CModulePort&) = delete;

    // Closes a held port first, so reopening never leaks a descriptor.
    int Open(const char* device, const char* openingText, const CSerialLine::Report& report);
    // Closes fd when it is the held port: close's result, else -1.
    int CloseIfHeld(int fd);
    int Close() { return CloseIfHeld(m_fd); }
    // One raw write or read on the held port; -1 without one.
    int Write(const char* bytes, int count);
    int Read(unsigned char* buffer, int size);
    void SetSpeed(int fd, int speed) { CSerialLine::SetSpeed(fd, speed, m_baud); }

    int Fd() const { return m_fd; }
    int Baud() const { return m_baud; }

private:
    int m_fd = -1;
    int m_baud = 0;
};

// What every module link (master and slave, both stacks) holds and forwards
// alike: its port, the module versions its dispatches read, the request
// method the last dispatch ran, the download lock and what keeps the
// module's parameters across a download.
class CModuleLink
{
public:
    CModuleLink() {}
    CModuleLink(const CModuleLink&) = delete;
    CModuleLink& operator=(const CModuleLink&) = delete;

    void SetSpeed(int fd, int speed) { m_port.SetSpeed(fd, speed); }
    int SetParity(int fd, int databits, int stopbits, int parity)
    {
        return CSerialLine::SetParity(fd, databits, stopbits, parity);
    }
    // How the link's owner saves and restores the module's parameters
    // around a firmware download; set before the link's first request.
    void SetParameterKeeping(SParameterKeeping keeping) { m_keeping = std::move(keeping); }

    int Fd() const { return m_port.Fd(); }
    int Baud() const { return m_port.Baud(); }
    const unsigned char* ModuleVersion() const { return m_moduleVersion; }
    const unsigned char* ModuleVersionNew() const { return m_moduleVersionNew; }
    // The request method the last dispatch ran (null when none ran).
    const char* LastMethod() const { return m_lastMethod; }

protected:
    ~CModuleLink() {}

    // The shared download request on this link (its control lock held by
    // the caller): closePort closes the link's own port.
    int Download(unsigned char module, ELinkWording wording, int bootLine, int resetLine, const SParameterKeeping& keeping,
                 std::function<void()> closePort, unsigned char* reply);

    // Descriptor (-1 while closed or never opened) and line speed.
    CModulePort m_port;
    // Taken only inside a request (after a link's control lock, if any).
    CMutex m_downloadMutex;
    unsigned char m_moduleVersion[3] = {};
    unsigned char m_moduleVersionNew[6] = {};
    const char* m_lastMethod = nullptr;
    SParameterKeeping m_keeping;
};

#endif
