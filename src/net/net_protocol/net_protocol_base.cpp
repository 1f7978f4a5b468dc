/*
 * Base protocol: the constructor caches the device MAC and the new-form software and hardware
 * versions from the parameter store for derived protocols, and every packet method is a stub that
 * builds or parses nothing and returns 0.
 */
#include "net/net_protocol/net_protocol_base.h"

#include "configurator/parameters_config.h"

NetProtocolBase::NetProtocolBase()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->GetDeviceMac(m_mac);
    config->GetSoftWareVersionNew(m_softwareVersion);
    config->GetHardwareVersionNew(m_hardwareVersion);
}

int NetProtocolBase::packageSendData(char, const char*, int, DeviceType)
{
    return 0;
}

int NetProtocolBase::packageSendDataAck(char, bool, unsigned char, char, const char*, const char*)
{
    return 0;
}

int NetProtocolBase::packageSendDataAsyAck(char, const char*, char, char)
{
    return 0;
}

int NetProtocolBase::packageSendErrorData(char, const char*, int, DeviceType)
{
    return 0;
}

int NetProtocolBase::unpackageReceivedData(const char*, int)
{
    return 0;
}
