#ifndef KYV_COMMUNICATION_2640_INTERFACE_CMASTERSERIAL_H
#define KYV_COMMUNICATION_2640_INTERFACE_CMASTERSERIAL_H

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "util/mutex.h"

#include <mutex>

// The MQTT stack's link to the master radio module on /dev/ttyS1. The same
// command table and exchanges as the configurator stack's master link
// (CSerialRequestTable::Master), with a control lock held for each whole
// request, and for opening and closing, so no request ever runs on a
// descriptor being closed or replaced. Logs through Logger.
class CMasterSerial : public CModuleLink
{
public:
    CMasterSerial() {}
    ~CMasterSerial();

    // Both wait for a request in flight.
    int Init();
    int Close();
    // Raw byte channel; nothing in the daemon uses it.
    int SerialWriteControl(const char* bytes, int count);
    int SerialReadControl(unsigned char* buffer, int size);

    int InitSerial();
    int CloseSerial(int fd);

    // reply must hold kSerialReplyBufferSize (512) bytes.
    int SerialControl(const char* request, int length, char* reply);
    int SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply);
    // The module's firmware download (FD FD FA): always 3, the outcome in
    // reply byte 1 (1 done, 0 failed).
    int SerialBootloaderV53(int fd, const unsigned char* request, unsigned char* reply);

    static constexpr const char* kDevice = "/dev/ttyS1";
    static constexpr int kBootLine = 5;
    static constexpr int kResetLine = 4;

private:
    // Held for each whole request; the download lock is taken inside it.
    // Recursive: a firmware download saves and restores the module's
    // parameters with requests of its own from inside its request.
    std::recursive_mutex m_controlMutex;
    // The stored versions, refreshed by every dispatch; bytes 2 and 3 of
    // m_hard_ver are never used.
    unsigned char m_hard_ver[4] = {};
    unsigned char m_soft_ver[6] = {};
};

#endif
