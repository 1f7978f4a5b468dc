#ifndef KYV_KYV_LORA_KYV_LORA_SERIAL_SLAVE_H
#define KYV_KYV_LORA_KYV_LORA_SERIAL_SLAVE_H

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "util/mutex.h"

#include <mutex>

// The configurator stack's link to the slave radio module on /dev/ttyS2: the
// master link's engine with the slave's table (CSerialRequestTable::Slave),
// lines and texts. Before every request it takes the stored software
// version as its long module version, which alone picks the meaning of
// 0xFF74 to 0xFF77. Exchanges hold the link's lock, as on the master link.
class CKyvLoraSerialSlave : public CModuleLink
{
public:
    CKyvLoraSerialSlave() {}
    ~CKyvLoraSerialSlave();

    int InitSlave();
    int CloseSlave();
    // The firmware loader's raw byte channel.
    int SerialWriteControlSlave(const char* bytes, int count);
    int SerialReadControlSlave(unsigned char* buffer, int size);

    int InitSerial();
    int CloseSerial(int fd);

    // reply must hold kSerialReplyBufferSize (512) bytes.
    int SerialControlSlave(const char* request, int length, char* reply);
    int SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply);

    // The slave's meaning of 0xFF74 to 0xFF77: AoA when byte 4 of the long
    // version is above 0 as a signed byte.
    static bool AoaMeaning(const unsigned char* moduleVersionNew);

    static constexpr const char* kDevice = "/dev/ttyS2";
    static constexpr int kBootLine = 1;
    static constexpr int kResetLine = 2;

private:
    // Held for each whole request and reply, open, close and the raw
    // channel; recursive for the download's nested save and restore.
    std::recursive_mutex m_controlMutex;
};

#endif
