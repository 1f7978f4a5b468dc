#ifndef KYV_COMMUNICATION_2640_INTERFACE_CSERIALCALL_H
#define KYV_COMMUNICATION_2640_INTERFACE_CSERIALCALL_H

#include "communication_2640/interface/CMasterSerial.h"
#include "communication_2640/interface/CSlaveSerial.h"
#include "util/mutex.h"

#include <atomic>
#include <mutex>

// The MQTT stack's only way to the radio modules: owns the master link and,
// from 3 configured channels on (or once SlaveSerialInit asks for it), the
// slave link, and hands each request to the addressed link in the caller's
// thread. The links' control locks serialise requests per module; master
// and slave requests run in parallel.
class CSerialCall
{
public:
    static CSerialCall* GetInstance();

    // Creates and opens the master link, and the slave link when 3 or more
    // channels are configured; open failures are left to the links' logs.
    // Built directly only by tests; the daemon uses GetInstance.
    CSerialCall();
    ~CSerialCall();
    CSerialCall(const CSerialCall&) = delete;
    CSerialCall& operator=(const CSerialCall&) = delete;

    // The link's result, or kNoLink when that link does not exist.
    int masterSerialControl(const char* request, int length, char* reply);
    int slaveSerialControl(const char* request, int length, char* reply);
    // 0 whatever close gave, kNoLink without the link.
    int closeMsaterSerial();
    int closeSlaveSerial();
    // Reopen the port (a held one is closed first). SlaveSerialInit creates
    // the slave link first when there is none, whatever the channel count.
    int MasterSerialInit();
    int SlaveSerialInit();

    CMasterSerial* MasterLink() const { return m_masterSerial; }
    CSlaveSerial* SlaveLink() const { return m_slaveSerial.load(); }

    static constexpr int kNoLink = 100;

private:
    CMasterSerial* m_masterSerial = nullptr;
    // Read by request threads while SlaveSerialInit may create it.
    std::atomic<CSlaveSerial*> m_slaveSerial{nullptr};

    static std::atomic<CSerialCall*> m_instance;
    static CMutex m_mutex;
};

#endif
