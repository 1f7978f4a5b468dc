/*
 * Drives the master radio module's serial port through a CSerialLine, with opening, closing and
 * request dispatch serialised by a recursive mutex. SerialControl hands a request to
 * SnifferSerial. That rereads the stored module versions and builds a dispatch call holding the
 * version fields, boot and reset lines, the AOA meaning and a bootloader download callback. It
 * runs the call through the master request table and keeps the method the table chose. Version
 * requests (0x6746) are traced step by step at debug level.
 */
#include "communication_2640/interface/CMasterSerial.h"

#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/serial_request_table.h"
#include "kyv_lora/serial_store_seam.h"
#include "util/logger.h"

#include <cstdio>
#include <cstring>

namespace {

// Request codes are the first two request bytes read big-endian.
constexpr uint16_t kVersionCode = 0x6746;
// The report poll runs every 10 ms: it is not logged.
constexpr uint16_t kQuietCode = 0x6675;

// The version request's steps at Debug level, each received byte echoed.
class CVersionTrace : public CExchangeTrace
{
public:
    void Drained(int got) override
    {
        if (got > 0)
        {
            Log("Clear %d words in read buffer!", got);
        }
        else
        {
            Log("Buffer is empty!");
        }
    }
    // Negative reads are not logged. Each received byte is echoed in hex to stdout.
    void Read(const uint8_t* data, int got) override
    {
        if (got == 0)
        {
            Log("read ret = 0!");
            return;
        }
        if (got < 0)
        {
            return;
        }
        Log("Read %d bytes from serial port!", got);
        for (int i = 0; i < got; ++i)
        {
            std::printf("%x ", data[i]);
        }
        std::fflush(stdout);
    }
    void Accepted(int length) override
    {
        // A UWB module answers 8 bytes.
        Log(length == 8 ? "UWB current_frame_length = %d" : "current_frame_length = %d", length);
        Log("Frame head found!");
    }
    void Refused() override { Log("No Frame head found!"); }

private:
    template <typename... Args>
    static void Log(const char* format, Args... args)
    {
        // Every trace line is logged under the name "GetVersionRequest" with this file's path.
        Logger::GetInstance()->logDebug(__FILE__, __LINE__, "GetVersionRequest", format, args...);
    }
};

} // namespace

CMasterSerial::~CMasterSerial()
{
    // Closes only while the port holds a valid descriptor.
    if (m_port.Fd() >= 0)
    {
        CloseSerial(m_port.Fd());
    }
}

int CMasterSerial::Init()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return InitSerial();
}

int CMasterSerial::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return CloseSerial(m_port.Fd());
}

// Raw reads and writes take no lock, unlike Init, Close and SerialControl.
int CMasterSerial::SerialWriteControl(const char* bytes, int count)
{
    return m_port.Write(bytes, count);
}

int CMasterSerial::SerialReadControl(unsigned char* buffer, int size)
{
    return m_port.Read(buffer, size);
}

int CMasterSerial::InitSerial()
{
    return m_port.Open(kDevice, "Init Master serial start...", CSerialLine::LogReport(__FILE__));
}

int CMasterSerial::CloseSerial(int fd)
{
    KYV_LOG_INFO("Master Serial Close...!");
    return m_port.CloseIfHeld(fd);
}

int CMasterSerial::SerialControl(const char* request, int length, char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return SnifferSerial(m_port.Fd(), length, reinterpret_cast<unsigned char*>(const_cast<char*>(request)),
                         reinterpret_cast<unsigned char*>(reply));
}

int CMasterSerial::SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply)
{
    // Cleared first, so a rejected request leaves no method from an earlier call.
    m_lastMethod = nullptr;
    if (length < 2 || request == nullptr)
    {
        return CSerialRequestTable::kTooShort;
    }
    const SStoredModuleVersions stored = CSerialStoreSeam::Read();
    std::memcpy(m_hard_ver, stored.hardware, sizeof(stored.hardware));
    // The newer software version fills m_soft_ver, which is then used for the AOA meaning.
    std::memcpy(m_soft_ver, stored.softwareNew, sizeof(m_soft_ver));

    // For example, the bytes 0x67 0x46 give 0x6746.
    const uint16_t code = static_cast<uint16_t>(request[0] << 8 | request[1]);
    if (code != kQuietCode)
    {
        // Codes from 0xFF00 up are logged by their low byte only.
        KYV_LOG_DEBUG("instruction head is %x", code >= 0xFF00 ? code & 0xFF : code);
    }
    SDispatchCall call(fd, m_moduleVersion, m_moduleVersionNew, kBootLine, kResetLine);
    call.context.apSendProtocolVersion = stored.apSendProtocolVersion;
    call.context.closedPortTimesOut = true;
    CVersionTrace versionTrace;
    if (code == kVersionCode)
    {
        // The trace lives on the stack and is used only while Dispatch runs.
        call.context.trace = &versionTrace;
    }
    call.aoa = CKyvLoraSerial::AoaMeaning(m_moduleVersionNew, m_hard_ver, m_soft_ver);
    // The download callback captures this object, so it must outlive the dispatch.
    call.download = [this](int port, const uint8_t* input, uint8_t* out) { return SerialBootloaderV53(port, input, out); };
    const int result = CSerialRequestTable::Dispatch(CSerialRequestTable::Master(), length, request, reply, call);
    m_lastMethod = call.method;
    return result;
}

