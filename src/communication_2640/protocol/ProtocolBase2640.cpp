/*
 * Copies the gateway MAC and the stored new hardware and software versions into the base's arrays
 * once, at construction. The default operations ignore their arguments and return 0, so an engine
 * that overrides only some of them still answers the rest.
 */
#include "communication_2640/protocol/ProtocolBase2640.h"

#include "configurator/parameters_config.h"

ProtocolBase2640::ProtocolBase2640()
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->GetDeviceMac(m_mac_array);
    store->GetHardwareVersionNew(m_hardware_version_array);
    store->GetSoftWareVersionNew(m_software_version_array);
}

ProtocolBase2640::~ProtocolBase2640() {}

int ProtocolBase2640::initProtocol()
{
    return 0;
}

int ProtocolBase2640::read2640Data(SX1278Type, DeviceType)
{
    return 0;
}

int ProtocolBase2640::read2640SerialData(DeviceType, ZibType)
{
    return 0;
}

int ProtocolBase2640::setInNetOnOffFlag(DeviceType, char)
{
    return 0;
}

int ProtocolBase2640::write2640Data(DeviceType, ZibType)
{
    return 0;
}
