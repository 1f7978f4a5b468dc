#include "kyv_lora/kyv_lora_serial.h"

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "kyv_lora/serial_request_table.h"
#include "kyv_lora/serial_store_seam.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

CKyvLoraSerial::CKyvLoraSerial() {}

CKyvLoraSerial::~CKyvLoraSerial()
{
    if (m_fd >= 0)
    {
        CloseSerial(m_fd);
    }
}

int CKyvLoraSerial::Init()
{
    return InitSerial();
}

int CKyvLoraSerial::Close()
{
    return CloseSerial(m_fd);
}

int CKyvLoraSerial::SerialWriteControl(const char* bytes, int count)
{
    return m_fd < 0 ? -1 : static_cast<int>(write(m_fd, bytes, static_cast<size_t>(count)));
}

int CKyvLoraSerial::SerialReadControl(unsigned char* buffer, int size)
{
    return m_fd < 0 ? -1 : static_cast<int>(read(m_fd, buffer, static_cast<size_t>(size)));
}

int CKyvLoraSerial::InitSerial()
{
    if (m_fd >= 0)
    {
        // Reopening replaces the descriptor; the old one must not leak.
        close(m_fd);
        m_fd = -1;
    }
    return CSerialLine::Open(kDevice, "<INFO>\t<Kyv Lora>\tInit Master serial start...", m_fd, m_baud);
}

int CKyvLoraSerial::CloseSerial(int fd)
{
    // Only descriptors this link opened are closed: never fd 0 or -1.
    const int result = fd > 0 ? close(fd) : -1;
    if (fd == m_fd)
    {
        m_fd = -1;
    }
    std::printf("<INFO>\t<Kyv Lora>\tMaster Serial Close...%d\n", result);
    std::fflush(stdout);
    return result;
}

void CKyvLoraSerial::SetSpeed(int fd, int speed)
{
    CSerialLine::SetSpeed(fd, speed, m_baud);
}

int CKyvLoraSerial::SetParity(int fd, int databits, int stopbits, int parity)
{
    return CSerialLine::SetParity(fd, databits, stopbits, parity);
}

int CKyvLoraSerial::SerialControl(const char* request, int length, char* reply)
{
    return SnifferSerial(m_fd, length, reinterpret_cast<unsigned char*>(const_cast<char*>(request)),
                         reinterpret_cast<unsigned char*>(reply));
}

bool CKyvLoraSerial::AoaMeaning(const unsigned char* moduleVersionNew, const unsigned char* hardwareVersion,
                                const unsigned char* softwareVersionNew)
{
    return static_cast<signed char>(moduleVersionNew[4]) > 0 ||
           (static_cast<signed char>(softwareVersionNew[3]) >= 3 && (hardwareVersion[1] & 0xF0) == 0xA0);
}

int CKyvLoraSerial::SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply)
{
    m_lastMethod = nullptr;
    if (length < 2)
    {
        return CSerialRequestTable::kTooShort;
    }
    const SStoredModuleVersions stored = CSerialStoreSeam::Read();
    std::memcpy(m_hard_ver, stored.hardware, sizeof(stored.hardware));
    std::memcpy(m_soft_ver, stored.softwareNew, sizeof(m_soft_ver));

    SDispatchCall call;
    call.fd = fd;
    call.context.moduleVersion = m_moduleVersion;
    call.context.moduleVersionNew = m_moduleVersionNew;
    call.context.apSendProtocolVersion = stored.apSendProtocolVersion;
    call.context.bootLine = kBootLine;
    call.context.resetLine = kResetLine;
    call.aoa = AoaMeaning(m_moduleVersionNew, m_hard_ver, m_soft_ver);
    call.download = [this](int port, const uint8_t* input, uint8_t* out) { return SerialBootloaderV53(port, input, out); };
    const int result = CSerialRequestTable::Dispatch(CSerialRequestTable::Master(), length, request, reply, call);
    m_lastMethod = call.method;
    return result;
}

int CKyvLoraSerial::SerialBootloaderV53(int, const unsigned char*, unsigned char*)
{
    return -1;
}
