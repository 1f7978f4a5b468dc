/*
 * Drives the master module link. Each public call takes the recursive control lock. SerialControl
 * hands a request to SnifferSerial, which refreshes the stored hardware and software versions and
 * fills a dispatch call with the boot and reset lines, the stored send-protocol version, the AoA
 * choice and a download callback. It then runs the master command table and keeps the method the
 * table picked in m_lastMethod.
 */
#include "kyv_lora/kyv_lora_serial.h"

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "kyv_lora/serial_request_table.h"
#include "kyv_lora/serial_store_seam.h"


#include <cstdio>
#include <cstring>
#include <mutex>

CKyvLoraSerial::CKyvLoraSerial() {}

// Closes only while a descriptor is held (Fd() is not negative), so destroying a link that was
// never opened prints no close line.
CKyvLoraSerial::~CKyvLoraSerial()
{
    if (m_port.Fd() >= 0)
    {
        CloseSerial(m_port.Fd());
    }
}

int CKyvLoraSerial::Init()
{
    // The lock is recursive, so InitSerial can take it again on this same thread without blocking.
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return InitSerial();
}

int CKyvLoraSerial::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return CloseSerial(m_port.Fd());
}

int CKyvLoraSerial::SerialWriteControl(const char* bytes, int count)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return m_port.Write(bytes, count);
}

int CKyvLoraSerial::SerialReadControl(unsigned char* buffer, int size)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return m_port.Read(buffer, size);
}

int CKyvLoraSerial::InitSerial()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return m_port.Open(kDevice, "Init Master serial start...", CSerialLine::ConsoleReport);
}

int CKyvLoraSerial::CloseSerial(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    const int result = m_port.CloseIfHeld(fd);
    // The close result is printed whatever it is, so a failed close is still reported.
    std::printf("<INFO>\t<Kyv Lora>\tMaster Serial Close...%d\n", result);
    std::fflush(stdout);
    return result;
}

int CKyvLoraSerial::SerialControl(const char* request, int length, char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return SnifferSerial(m_port.Fd(), length, reinterpret_cast<unsigned char*>(const_cast<char*>(request)),
                         reinterpret_cast<unsigned char*>(reply));
}

bool CKyvLoraSerial::AoaMeaning(const unsigned char* moduleVersionNew, const unsigned char* hardwareVersion,
                                const unsigned char* softwareVersionNew)
{
    // Example: a byte 4 of 0x80 reads as -128 as a signed byte, so the first test fails. Then only
    // a software byte 3 of at least 3 together with a hardware byte 1 of 0xA0 to 0xAF gives true.
    return static_cast<signed char>(moduleVersionNew[4]) > 0 ||
           (static_cast<signed char>(softwareVersionNew[3]) >= 3 && (hardwareVersion[1] & 0xF0) == 0xA0);
}

int CKyvLoraSerial::SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply)
{
    // Cleared first so that a request refused as too short leaves no method from an earlier call.
    m_lastMethod = nullptr;
    if (length < 2)
    {
        return CSerialRequestTable::kTooShort;
    }
    const SStoredModuleVersions stored = CSerialStoreSeam::Read();
    std::memcpy(m_hard_ver, stored.hardware, sizeof(stored.hardware));
    std::memcpy(m_soft_ver, stored.softwareNew, sizeof(m_soft_ver));

    SDispatchCall call(fd, m_moduleVersion, m_moduleVersionNew, kBootLine, kResetLine);
    call.context.apSendProtocolVersion = stored.apSendProtocolVersion;
    call.aoa = AoaMeaning(m_moduleVersionNew, m_hard_ver, m_soft_ver);
    // The download callback runs inside Dispatch on this thread, and it re-enters this link
    // through SerialBootloaderV53.
    call.download = [this](int port, const uint8_t* input, uint8_t* out) { return SerialBootloaderV53(port, input, out); };
    const int result = CSerialRequestTable::Dispatch(CSerialRequestTable::Master(), length, request, reply, call);
    m_lastMethod = call.method;
    return result;
}

