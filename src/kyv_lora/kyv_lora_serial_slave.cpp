/*
 * Drives the slave module link the same way as the master link: each public call takes the
 * recursive control lock. SerialControlSlave copies the stored long software version into
 * m_moduleVersionNew. SnifferSerial then builds a dispatch call from that version, the slave's
 * boot and reset lines and the stored send-protocol version, runs the slave command table, and
 * keeps the method it picked.
 */
#include "kyv_lora/kyv_lora_serial_slave.h"

#include "kyv_lora/serial_request_table.h"
#include "kyv_lora/serial_store_seam.h"

#include <cstdio>
#include <cstring>
#include <mutex>

CKyvLoraSerialSlave::~CKyvLoraSerialSlave()
{
    // Only a held descriptor is closed, so a link that was never opened prints no close line.
    if (m_port.Fd() >= 0)
    {
        CloseSerial(m_port.Fd());
    }
}

int CKyvLoraSerialSlave::InitSlave()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return InitSerial();
}

int CKyvLoraSerialSlave::CloseSlave()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return CloseSerial(m_port.Fd());
}

int CKyvLoraSerialSlave::SerialWriteControlSlave(const char* bytes, int count)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return m_port.Write(bytes, count);
}

int CKyvLoraSerialSlave::SerialReadControlSlave(unsigned char* buffer, int size)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return m_port.Read(buffer, size);
}

int CKyvLoraSerialSlave::InitSerial()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return m_port.Open(kDevice, "Init Slave serial start...", CSerialLine::ConsoleReport);
}

int CKyvLoraSerialSlave::CloseSerial(int fd)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    // Printed before the close, and also when nothing is open.
    std::printf("<INFO>\t<Kyv Lora>\tSlave Serial Close...\n");
    std::fflush(stdout);
    return m_port.CloseIfHeld(fd);
}

int CKyvLoraSerialSlave::SerialControlSlave(const char* request, int length, char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    const SStoredModuleVersions stored = CSerialStoreSeam::Read();
    // Must come before SnifferSerial: AoaMeaning reads byte 4 of this copy, so the AoA choice
    // follows the stored version at each request.
    std::memcpy(m_moduleVersionNew, stored.softwareNew, sizeof(m_moduleVersionNew));
    return SnifferSerial(m_port.Fd(), length, reinterpret_cast<unsigned char*>(const_cast<char*>(request)),
                         reinterpret_cast<unsigned char*>(reply));
}

bool CKyvLoraSerialSlave::AoaMeaning(const unsigned char* moduleVersionNew)
{
    // Example: a byte 4 of 0x05 gives true, while 0x00 or 0x80 (-128 as a signed byte) give false.
    return static_cast<signed char>(moduleVersionNew[4]) > 0;
}

int CKyvLoraSerialSlave::SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply)
{
    SDispatchCall call(fd, m_moduleVersion, m_moduleVersionNew, kBootLine, kResetLine);
    // The send-protocol version is read from the store again at every dispatch, so a change stored
    // between requests takes effect on the next one.
    call.context.apSendProtocolVersion = CSerialStoreSeam::Read().apSendProtocolVersion;
    call.aoa = AoaMeaning(m_moduleVersionNew);
    call.download = [this](int port, const uint8_t* input, uint8_t* out) { return SerialBootloaderV53(port, input, out); };
    const int result = CSerialRequestTable::Dispatch(CSerialRequestTable::Slave(), length, request, reply, call);
    m_lastMethod = call.method;
    return result;
}

