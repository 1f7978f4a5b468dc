/*
 * Gives the MQTT stack one serial front. The singleton is made on the first GetInstance call, and
 * its constructor creates and opens the master link. It also creates the slave link when the
 * stored channel count reaches CSlaveSerial::kMinChannels. Each request or close method forwards
 * to its link in the caller's thread, or returns kNoLink when that link pointer is null. The slave
 * pointer is atomic and is created under the same m_mutex as the singleton, so SlaveSerialInit can
 * make it while request threads read it.
 */
#include "communication_2640/interface/CSerialCall.h"

#include "kyv_lora/serial_store_seam.h"

std::atomic<CSerialCall*> CSerialCall::m_instance{nullptr};
CMutex CSerialCall::m_mutex;

namespace {

// The object in slot, made on first use: tested, locked, tested again.
template <typename T>
T* MadeOnce(std::atomic<T*>& slot, CMutex& mutex)
{
    // The unlocked load lets every call after the first return without taking the lock. The second
    // load under the lock stops two threads that both saw null from each building an object.
    T* object = slot.load();
    if (object == nullptr)
    {
        CMutexGuard guard(mutex);
        object = slot.load();
        if (object == nullptr)
        {
            object = new T();
            slot.store(object);
        }
    }
    return object;
}

} // namespace

CSerialCall* CSerialCall::GetInstance()
{
    return MadeOnce(m_instance, m_mutex);
}

CSerialCall::CSerialCall()
{
    m_masterSerial = new CMasterSerial();
    m_masterSerial->Init();
    // The store is read once here: with fewer than 3 channels no slave link exists, and
    // slaveSerialControl returns kNoLink until SlaveSerialInit creates one.
    if (CSerialStoreSeam::Read().channelNumber >= CSlaveSerial::kMinChannels)
    {
        CSlaveSerial* slave = new CSlaveSerial();
        slave->InitSlave();
        m_slaveSerial.store(slave);
    }
}

CSerialCall::~CSerialCall()
{
    delete m_masterSerial;
    m_masterSerial = nullptr;
    // exchange takes the pointer out and leaves null in one atomic step before the link is
    // deleted.
    delete m_slaveSerial.exchange(nullptr);
}

int CSerialCall::masterSerialControl(const char* request, int length, char* reply)
{
    return m_masterSerial != nullptr ? m_masterSerial->SerialControl(request, length, reply) : kNoLink;
}

int CSerialCall::slaveSerialControl(const char* request, int length, char* reply)
{
    CSlaveSerial* slave = m_slaveSerial.load();
    return slave != nullptr ? slave->SerialControlSlave(request, length, reply) : kNoLink;
}

int CSerialCall::closeMsaterSerial()
{
    if (m_masterSerial == nullptr)
    {
        return kNoLink;
    }
    m_masterSerial->Close();
    return 0;
}

int CSerialCall::closeSlaveSerial()
{
    CSlaveSerial* slave = m_slaveSerial.load();
    if (slave == nullptr)
    {
        return kNoLink;
    }
    slave->CloseSlave();
    return 0;
}

int CSerialCall::MasterSerialInit()
{
    return m_masterSerial != nullptr ? m_masterSerial->Init() : kNoLink;
}

// The link is created whatever the channel count, but InitSlave still opens the port only from
// kMinChannels (3) stored channels, so below that the new link holds no port.
int CSerialCall::SlaveSerialInit()
{
    // Two first calls at once must not make two links.
    return MadeOnce(m_slaveSerial, m_mutex)->InitSlave();
}
