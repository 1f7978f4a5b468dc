// The configurator stack's firmware download requests (FD FD FA): the
// shared download with each link's wording and lines, and its owner's save
// and restore of the module's parameters (the module API's, through this
// same link: the link's recursive lock lets those requests through).
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"

#include <mutex>

int CKyvLoraSerial::SerialBootloaderV53(int, const unsigned char*, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return Download(0, ELinkWording::Mode0Master, kBootLine, kResetLine, m_keeping, [this] { CloseSerial(m_port.Fd()); },
                    reply);
}

int CKyvLoraSerialSlave::SerialBootloaderV53(int, const unsigned char*, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    return Download(1, ELinkWording::Mode0Slave, kBootLine, kResetLine, m_keeping, [this] { CloseSerial(m_port.Fd()); },
                    reply);
}
