#include "start_app/mode0_start.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "start_app/restart_script.h"
#include "start_app/start_app.h"
#include "util/board.h"

#include <string>

namespace {

// The start-up's banners: 25 asterisks, the text, 23 asterisks.
void Banner(const char* text)
{
    ConfiguratorConsole::Line(std::string(25, '*') + text + std::string(23, '*'));
}

} // namespace

int RunMode0()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    Banner(CConfiguratorApi::GetInstance()->Init() == 0 ? " Init Configurator Success "
                                                       : " Init Configurator Failed  ");
    unsigned char mac[6] = {};
    config->GetDeviceMac(mac);
    const int modules = CKyvLoraApi::GetInstance()->Init(reinterpret_cast<char*>(mac));
    // The LED script runs whatever the module start-up gave.
    if (config->getFrpOpen() == 1)
    {
        CBoard::Run({CBoard::Path(StartApp::kLedScript)});
    }
    // A failed start-up other than an unusable slave (171) is where the
    // master's factory image download and a second start-up belong; the
    // download is not part of this version, so the modules stay as found.
    Banner(modules == 0 ? " Init Ble Monitor Success " : " Init Ble Monitor Failed  ");
    if (CConfiguratorApi::GetInstance()->StartConfigurator() == 0)
    {
        Banner(" Start Configurator Success ");
    }
    else
    {
        Banner(" Start Configurator Failed  ");
        RunRestartScript();
    }
    // From the framed form on the configurator starts the module threads
    // itself, once its connections stand.
    if (CConfigProtocol::SendProtocolVersion() < CConfigProtocol::kFramedFormVersion)
    {
        Banner(CKyvLoraApi::GetInstance()->StartKyvLora() == 0 ? " Start KyvLora Success "
                                                              : " Start KyvLora Failed  ");
    }
    return 0;
}
