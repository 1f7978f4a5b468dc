// The status reports of the classic and new radio requests, by layout.
#include "configurator/config_protocol.h"

#include "configurator/parameters_config.h"

int CConfigProtocol::BuildClassicStatus(int layout, char* out, int& outlen)
{
    using Builder = int (CConfigProtocol::*)(CParameterKyvLora, char*, int&);
    // Indexed by layout: 1 V2, 2 V3, 3 V3_1, 4 wearable, 5 gate.
    static const Builder kBuilders[] = {nullptr,
                                        &CConfigProtocol::GetKyvLoraStatusV2,
                                        &CConfigProtocol::GetKyvLoraStatusV3,
                                        &CConfigProtocol::GetKyvLoraStatusV3_1,
                                        &CConfigProtocol::GetKyvLoraOrvakimbleStatusV01,
                                        &CConfigProtocol::GetKyvLoraVelkV2StatusV2};
    if (layout <= 0 || layout >= static_cast<int>(sizeof(kBuilders) / sizeof(kBuilders[0])))
    {
        outlen = -1;
        return -1;
    }
    return (this->*kBuilders[layout])(CParametersConfig::GetInstance()->GetKyvLoraParameters(), out, outlen);
}
