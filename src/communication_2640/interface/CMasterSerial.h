#ifndef KYV_COMMUNICATION_2640_INTERFACE_CMASTERSERIAL_H
#define KYV_COMMUNICATION_2640_INTERFACE_CMASTERSERIAL_H

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"
#include "util/mutex.h"

// The MQTT stack's link to the master radio module on /dev/ttyS1. The same
// command table and exchanges as the configurator stack's master link
// (CSerialRequestTable::Master), with a control lock held for each whole
// request, and for opening and closing, so no request ever runs on a
// descriptor being closed or replaced. Logs through Logger.
class CMasterSerial
{
public:
    CMasterSerial() {}
    ~CMasterSerial();
    CMasterSerial(const CMasterSerial&) = delete;
    CMasterSerial& operator=(const CMasterSerial&) = delete;

    // Both wait for a request in flight.
    int Init();
    int Close();
    // Raw byte channel; nothing in the daemon uses it.
    int SerialWriteControl(const char* bytes, int count);
    int SerialReadControl(unsigned char* buffer, int size);

    int InitSerial();
    int CloseSerial(int fd);
    void SetSpeed(int fd, int speed);
    int SetParity(int fd, int databits, int stopbits, int parity);

    // reply must hold kSerialReplyBufferSize (512) bytes.
    int SerialControl(const char* request, int length, char* reply);
    int SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply);

    // Firmware download of the module (0xFDFD): comes with the firmware
    // loader; until then it fails and the dispatcher answers -120.
    int SerialBootloaderV53(int fd, const unsigned char* request, unsigned char* reply);

    int Fd() const { return m_port.Fd(); }
    int Baud() const { return m_port.Baud(); }
    const unsigned char* ModuleVersion() const { return m_moduleVersion; }
    const unsigned char* ModuleVersionNew() const { return m_moduleVersionNew; }
    const char* LastMethod() const { return m_lastMethod; }

    static constexpr const char* kDevice = "/dev/ttyS1";
    static constexpr int kBootLine = 5;
    static constexpr int kResetLine = 4;

private:
    CModulePort m_port;
    // Order: control, then download (taken only inside a request).
    CMutex m_downloadMutex;
    CMutex m_controlMutex;
    unsigned char m_moduleVersion[3] = {};
    unsigned char m_moduleVersionNew[6] = {};
    // The stored versions, refreshed by every dispatch; bytes 2 and 3 of
    // m_hard_ver are never used.
    unsigned char m_hard_ver[4] = {};
    unsigned char m_soft_ver[6] = {};
    const char* m_lastMethod = nullptr;
};

#endif
