/*
 * Runs the slave module's requests. SerialControlSlave takes the control lock, copies the stored
 * new software version into m_moduleVersionNew, and hands the request to SnifferSerial.
 * SnifferSerial builds the dispatch call from this link's port, versions and boot and reset lines
 * and runs it through the slave command table. Opening and closing take the same lock, so a
 * request never runs while the port is being replaced. A firmware download reached through the
 * table calls back into SerialBootloaderV53 on this object with the lock already held.
 */
#include "communication_2640/interface/CSlaveSerial.h"

#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/serial_request_table.h"
#include "kyv_lora/serial_store_seam.h"
#include "util/logger.h"

#include <cstring>

namespace {

// The first two request bytes, high byte first, of the node-parameter write; after dispatch, the
// method result is logged only for requests that start with these bytes.
constexpr uint16_t kClassNodeWrite = 0xFF60;

} // namespace

CSlaveSerial::~CSlaveSerial()
{
    // A negative descriptor means no port is held, so destruction closes nothing.
    if (m_port.Fd() >= 0)
    {
        CloseSerial(m_port.Fd());
    }
}

int CSlaveSerial::InitSlave()
{
    // Read afresh from the store on each call and before the lock is taken; below 3 channels the
    // port is left as it is and 0 is returned.
    if (CSerialStoreSeam::Read().channelNumber < kMinChannels)
    {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return InitSerial();
}

int CSlaveSerial::CloseSlave()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return CloseSerial(m_port.Fd());
}

int CSlaveSerial::SerialWriteControlSlave(const char* bytes, int count)
{
    return m_port.Write(bytes, count);
}

int CSlaveSerial::SerialReadControlSlave(unsigned char* buffer, int size)
{
    return m_port.Read(buffer, size);
}

int CSlaveSerial::InitSerial()
{
    return m_port.Open(kDevice, "Slave serial start...", CSerialLine::LogReport(__FILE__));
}

int CSlaveSerial::CloseSerial(int fd)
{
    KYV_LOG_INFO("Slave Serial Close...");
    return m_port.CloseIfHeld(fd);
}

int CSlaveSerial::SerialControlSlave(const char* request, int length, char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    // The copy is made under the lock before each dispatch, so the AoA meaning chosen in
    // SnifferSerial comes from the version stored when this request began.
    const SStoredModuleVersions stored = CSerialStoreSeam::Read();
    std::memcpy(m_moduleVersionNew, stored.softwareNew, sizeof(m_moduleVersionNew));
    return SnifferSerial(m_port.Fd(), length, reinterpret_cast<unsigned char*>(const_cast<char*>(request)),
                         reinterpret_cast<unsigned char*>(reply));
}

int CSlaveSerial::SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply)
{
    SDispatchCall call(fd, m_moduleVersion, m_moduleVersionNew, kBootLine, kResetLine);
    call.context.apSendProtocolVersion = CSerialStoreSeam::Read().apSendProtocolVersion;
    call.context.closedPortTimesOut = true;
    // AoaMeaning is derived from the long version alone; m_moduleVersion is passed to the call but
    // plays no part here.
    call.aoa = CKyvLoraSerialSlave::AoaMeaning(m_moduleVersionNew);
    call.download = [this](int port, const uint8_t* input, uint8_t* out) { return SerialBootloaderV53(port, input, out); };
    const int result = CSerialRequestTable::Dispatch(CSerialRequestTable::Slave(), length, request, reply, call);
    // Kept after every dispatch, including those that matched no method.
    m_lastMethod = call.method;
    // Combines the first two bytes into one code: FF 60 gives 0xFF60. The length check keeps a
    // one-byte request from reading request[1].
    if (call.method != nullptr && length >= 2 && (request[0] << 8 | request[1]) == kClassNodeWrite)
    {
        KYV_LOG_DEBUG("---->111-------->%d", call.methodResult);
    }
    return result;
}

