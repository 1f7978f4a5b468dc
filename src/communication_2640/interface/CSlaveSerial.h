#ifndef KYV_COMMUNICATION_2640_INTERFACE_CSLAVESERIAL_H
#define KYV_COMMUNICATION_2640_INTERFACE_CSLAVESERIAL_H

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "util/mutex.h"

#include <mutex>

// The MQTT stack's link to the slave radio module on /dev/ttyS2: the slave's
// command table (CSerialRequestTable::Slave) under a control lock held for
// each whole request and for opening and closing. Before every request the
// stored software version becomes the long module version, which alone
// picks the meaning of 0xFF74 to 0xFF77. Logs through Logger.
class CSlaveSerial : public CModuleLink
{
public:
    CSlaveSerial() {}
    ~CSlaveSerial();

    // Opens the port only when 3 or more channels are configured (else 0
    // and nothing changes). Both wait for a request in flight.
    int InitSlave();
    int CloseSlave();
    // Raw byte channel; nothing in the daemon uses it.
    int SerialWriteControlSlave(const char* bytes, int count);
    int SerialReadControlSlave(unsigned char* buffer, int size);

    int InitSerial();
    int CloseSerial(int fd);

    // reply must hold kSerialReplyBufferSize (512) bytes.
    int SerialControlSlave(const char* request, int length, char* reply);
    int SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply);
    // The module's firmware download (FD FD FA): always 3, the outcome in
    // reply byte 1 (1 done, 0 failed).
    int SerialBootloaderV53(int fd, const unsigned char* request, unsigned char* reply);

    static constexpr const char* kDevice = "/dev/ttyS2";
    static constexpr int kBootLine = 1;
    static constexpr int kResetLine = 2;
    static constexpr int kMinChannels = 3;

private:
    // Held for each whole request; the download lock is taken inside it.
    // Recursive: a firmware download saves and restores the module's
    // parameters with requests of its own from inside its request.
    std::recursive_mutex m_controlMutex;
};

#endif
