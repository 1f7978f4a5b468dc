/*
 * Opens the module's serial port and sends each request through the tool's command table to the
 * shared dispatcher, which writes it and collects the reply. SerialControl and Send both end in
 * SnifferSerial. SnifferSerial passes the port descriptor and module version to the dispatch call
 * and records the method the dispatcher chose. If no port is open, each request still waits out
 * its full time before it fails.
 */
#include "serialcfg/serialcfg_serial.h"

#include "serialcfg/serialcfg_request_table.h"

namespace serialcfg {

CKyvLoraSerial::~CKyvLoraSerial()
{
    CloseSerial(m_port.Fd());
}

const char* CKyvLoraSerial::Device(uint8_t port)
{
    return port == 2 ? "/dev/ttyS2" : "/dev/ttyS1";
}

int CKyvLoraSerial::Init(uint8_t port)
{
    return InitSerial(port);
}

int CKyvLoraSerial::InitSerial(uint8_t port)
{
    // Only the failures are shown; the console belongs to the dialogue.
    const CSerialLine::Report errorsOnly = [](bool error, const char* text) {
        if (error)
        {
            CSerialLine::ConsoleReport(true, text);
        }
    };
    return m_port.Open(Device(port), "", errorsOnly);
}

void CKyvLoraSerial::CloseSerial(int fd)
{
    m_port.CloseIfHeld(fd);
}

int CKyvLoraSerial::SerialWriteControl(const char* bytes, int count)
{
    return m_port.Write(bytes, count);
}

int CKyvLoraSerial::SerialReadControl(unsigned char* buffer, int size)
{
    return m_port.Read(buffer, size);
}

int CKyvLoraSerial::SerialControl(const char* request, int length, char* reply)
{
    return SnifferSerial(m_port.Fd(), length, reinterpret_cast<unsigned char*>(const_cast<char*>(request)),
                         reinterpret_cast<unsigned char*>(reply));
}

int CKyvLoraSerial::SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply)
{
    SDispatchCall call(fd, m_moduleVersion, nullptr, -1, -1);
    // Without a port every request still takes its whole wait before failing.
    call.context.closedPortTimesOut = true;
    call.maxRequestLength = kToolMaxRequestLength;
    const int result = CSerialRequestTable::Dispatch(ToolRequestTable(), length, request, reply, call);
    // Recorded after every dispatch, whatever the result.
    m_lastMethod = call.method;
    return result;
}

int CKyvLoraSerial::Send(const Bytes& request, ReplyBuffer& reply)
{
    // Zeroing first makes bytes the module never sent read as 0. The read-out's failed reads
    // depend on this.
    reply.fill(0);
    return SerialControl(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()),
                         reinterpret_cast<char*>(reply.data()));
}

} // namespace serialcfg
