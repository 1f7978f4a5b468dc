/*
 * Initialises the configuration store, reads the net connect mode, starts the LAN listener thread,
 * then runs the mode-1 or mode-0 start, or only logs for any other mode.
 */
#include "start_app/daemon_entry.h"

#include "configurator/parameters_config.h"
#include "net/net_interface/udp_socket/mqtt_udp_socket_center.h"
#include "start_app/mode0_start.h"
#include "start_app/start_app.h"
#include "util/logger.h"

namespace {

constexpr unsigned int kMqttSwitchPort = 27008;

} // namespace

int StartDaemonStacks()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    config->Init();
    // -1 matches neither mode, so a mode the store does not set ends in the warning.
    int mode = -1;
    config->GetNetConnectMode(mode);
    // The LAN listener for the MQTT switch command runs in every mode.
    MqttUdpSocketCenter* lan = MqttUdpSocketCenter::GetInstance();
    lan->initRecv(kMqttSwitchPort);
    lan->startThread();
    lan->createThread();
    if (mode == kModeMqtt)
    {
        StartApp::getStartApp()->runMode1();
    }
    else if (mode == kModeConfigurator)
    {
        RunMode0();
    }
    else
    {
        KYV_LOG_WARN("SysNetConnectMode %d: no stack started", mode);
    }
    return mode;
}
