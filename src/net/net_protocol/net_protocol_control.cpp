/*
 * Holds the single protocol object and forwards each packet call to it, returning -1 while none
 * exists. setNetVersion must run before any forwarding call does useful work; it rereads the
 * versions and always builds a NetProtocol15_1_43. The MAC and version arrays here start as 0xFF
 * and are filled by setMac, initHardVersion and initSofeVersion. The protocol object reads its own
 * copies from the store instead.
 */
#include "net/net_protocol/net_protocol_control.h"

#include "configurator/parameters_config.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"
#include "util/logger.h"

#include <cstring>

std::atomic<NetProtocolControl*> NetProtocolControl::m_instance{nullptr};
CMutex NetProtocolControl::m_mutex;

int EffectiveHeartbeatPeriod(int storedSeconds)
{
    // The valid range is 1 to 127: 60 stays 60, while 0, -5 or 200 give 10.
    return storedSeconds > 0 && storedSeconds < 128 ? storedSeconds : kDefaultHeartbeatSeconds;
}

NetProtocolControl* NetProtocolControl::GetInstance()
{
    // Double-checked: the lock is taken only while no instance exists yet, and the second check
    // keeps two first callers from both creating one.
    if (m_instance.load() == nullptr)
    {
        CMutexGuard hold(m_mutex);
        if (m_instance.load() == nullptr)
        {
            m_instance.store(new NetProtocolControl());
        }
    }
    return m_instance.load();
}

NetProtocolControl::NetProtocolControl()
{
    memset(m_mac, 0xFF, sizeof(m_mac));
    memset(m_hardwareVersion, 0xFF, sizeof(m_hardwareVersion));
    memset(m_softwareVersion, 0xFF, sizeof(m_softwareVersion));
    memset(m_hardwareVersionCopy, 0xFF, sizeof(m_hardwareVersionCopy));
    memset(m_softwareVersionCopy, 0xFF, sizeof(m_softwareVersionCopy));
}

NetProtocolControl* NetProtocolControl::setNetVersion()
{
    // Deleting null on the first call does nothing; on later calls the old protocol object is
    // dropped.
    delete m_netProtocolBase;
    m_netProtocolBase = nullptr;
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->GetHardwareVersionNew(m_hardwareVersion);
    config->GetSoftWareVersionNew(m_softwareVersion);
    // Read only for the log line below; they do not choose the protocol.
    const unsigned int high = config->GetApSendProtocolVersion();
    unsigned char through[3] = {};
    config->GetApSendThroughVersionLow(through);
    KYV_LOG_DEBUG("hight_version =0x%x,low_version =0x %x ", high, static_cast<unsigned int>(through[0]));
    // Every version pair is served by the same protocol.
    m_netProtocolBase = new NetProtocol15_1_43();
    // Returns this so callers can chain a forwarding call.
    return this;
}

int NetProtocolControl::packageSendData(char type, const char* data, int length, DeviceType module)
{
    if (m_netProtocolBase == nullptr)
    {
        KYV_LOG_ERROR("m_netProtocolBase == NULL");
        return -1;
    }
    return m_netProtocolBase->packageSendData(type, data, length, module);
}

int NetProtocolControl::packageSendDataAck(char code, bool success, unsigned char module, char kind,
                                           const char* frame, const char* reply)
{
    return m_netProtocolBase == nullptr
               ? -1
               : m_netProtocolBase->packageSendDataAck(code, success, module, kind, frame, reply);
}

int NetProtocolControl::packageSendDataAsyAck(char code, const char* frame, char status, char kind)
{
    return m_netProtocolBase == nullptr ? -1 : m_netProtocolBase->packageSendDataAsyAck(code, frame, status, kind);
}

int NetProtocolControl::packageSendErrorData(char type, const char* data, int length, DeviceType module)
{
    return m_netProtocolBase == nullptr ? -1 : m_netProtocolBase->packageSendErrorData(type, data, length, module);
}

int NetProtocolControl::unpackageReceivedData(const char* data, int length)
{
    return m_netProtocolBase == nullptr ? -1 : m_netProtocolBase->unpackageReceivedData(data, length);
}

int NetProtocolControl::setMac(const char* mac)
{
    if (mac != nullptr)
    {
        // Copies exactly 6 bytes, so mac must hold at least that many; null leaves the 0xFF
        // placeholder, and 0 is returned either way.
        memcpy(m_mac, mac, sizeof(m_mac));
    }
    return 0;
}

int NetProtocolControl::initHardVersion()
{
    CParametersConfig::GetInstance()->GetHardwareVersionNew(m_hardwareVersion);
    // The copy keeps only the first 2 of the 3 hardware version bytes.
    memcpy(m_hardwareVersionCopy, m_hardwareVersion, sizeof(m_hardwareVersionCopy));
    return 0;
}

int NetProtocolControl::initSofeVersion()
{
    CParametersConfig::GetInstance()->GetSoftWareVersionNew(m_softwareVersion);
    // Likewise, only the first 4 of the 6 software version bytes are kept.
    memcpy(m_softwareVersionCopy, m_softwareVersion, sizeof(m_softwareVersionCopy));
    return 0;
}
