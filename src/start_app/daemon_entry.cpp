#include "start_app/daemon_entry.h"

#include "configurator/parameters_config.h"
#include "start_app/start_app.h"
#include "util/logger.h"

int StartDaemonStacks()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->Init();
    int mode = -1;
    config->GetNetConnectMode(mode);
    // The LAN listener for the MQTT switch command (UDP 27008,
    // MqttUdpSocketCenter) starts here in every mode, with the LAN mode switch.
    if (mode == kModeMqtt)
    {
        StartApp::getStartApp()->runMode1();
    }
    else if (mode == kModeConfigurator)
    {
        KYV_LOG_ERROR("SysNetConnectMode 0: the configurator stack is not available in this version; no stack "
                      "started");
    }
    else
    {
        KYV_LOG_WARN("SysNetConnectMode %d: no stack started", mode);
    }
    return mode;
}
