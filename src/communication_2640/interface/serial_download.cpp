// The MQTT stack's firmware download requests (FD FD FA): the shared
// download with each link's wording and lines. The module's parameters are
// saved and restored by what the radio protocol installed on the router;
// those requests come back through this link inside its own request.
#include "communication_2640/interface/CMasterSerial.h"
#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/interface/CSlaveSerial.h"

#include <mutex>

int CMasterSerial::SerialBootloaderV53(int, const unsigned char*, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return Download(0, ELinkWording::Mode1Master, kBootLine, kResetLine, CSerialCall::ParameterKeeping(),
                    [this] { CloseSerial(m_port.Fd()); }, reply);
}

int CSlaveSerial::SerialBootloaderV53(int, const unsigned char*, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return Download(1, ELinkWording::Mode1Slave, kBootLine, kResetLine, CSerialCall::ParameterKeeping(),
                    [this] { CloseSerial(m_port.Fd()); }, reply);
}
