#ifndef KYV_KYV_LORA_KYV_LORA_API_SLAVE_SERVED_H
#define KYV_KYV_LORA_KYV_LORA_API_SLAVE_SERVED_H

#include "configurator/parameters_config.h"

namespace kyv_lora_api {

// Send-protocol version from which, and channel count from which, the
// slave module is served.
constexpr int kSlaveServedAboveVersion = 20;
constexpr int kSlaveServedChannels = 4;

// The one test of the configurator stack for the slave module: polled, its
// record queue drained and records queued for it only while this holds
// (both values read afresh from the store).
inline bool SlaveServed()
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const int version = static_cast<unsigned char>(store->GetApSendProtocolVersion());
    const int channels = static_cast<signed char>(store->GetKyv1pChannelNumber());
    return version > kSlaveServedAboveVersion && channels >= kSlaveServedChannels;
}

} // namespace kyv_lora_api

#endif
