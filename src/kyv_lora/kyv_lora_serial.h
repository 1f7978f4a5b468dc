#ifndef KYV_KYV_LORA_KYV_LORA_SERIAL_H
#define KYV_KYV_LORA_KYV_LORA_SERIAL_H

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "util/mutex.h"

#include <mutex>

// The configurator stack's link to the master radio module on /dev/ttyS1.
// Every request goes through SerialControl, which dispatches it by the
// module command table (serial_request_table.h) and runs its exchange in the
// caller's thread, holding the link's lock (see m_controlMutex).
class CKyvLoraSerial : public CModuleLink
{
public:
    CKyvLoraSerial();
    ~CKyvLoraSerial();

    int Init();
    int Close();
    // The firmware loader's raw byte channel.
    int SerialWriteControl(const char* bytes, int count);
    int SerialReadControl(unsigned char* buffer, int size);

    int InitSerial();
    int CloseSerial(int fd);

    // reply must hold kSerialReplyBufferSize (512) bytes.
    int SerialControl(const char* request, int length, char* reply);
    int SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply);

    // The meaning of 0xFF74 to 0xFF77: true for AoA interval and protocol
    // version, false for the GPS intervals.
    static bool AoaMeaning(const unsigned char* moduleVersionNew, const unsigned char* hardwareVersion,
                           const unsigned char* softwareVersionNew);

    static constexpr const char* kDevice = "/dev/ttyS1";
    static constexpr int kBootLine = 5;
    static constexpr int kResetLine = 4;

private:
    // Held for each whole request and reply, for open and close and for the
    // raw channel, so exchanges of several threads (module threads, the
    // configurator's requests) never interleave on the line. Recursive: the
    // firmware download saves and restores the module's parameters through
    // SerialControl from inside its own request.
    std::recursive_mutex m_controlMutex;
    // The stored versions, refreshed by every dispatch. Kept per link rather
    // than process-wide so links in different threads never share them.
    unsigned char m_hard_ver[4] = {};
    unsigned char m_soft_ver[6] = {};
};

#endif
