#include "start_app/mode0_start.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "start_app/restart_script.h"
#include "start_app/start_app.h"
#include "util/board.h"
#include "util/console.h"

#include <string>

namespace {

// The start-up's banners: 25 asterisks, the text, 23 asterisks.
void Banner(const char* text)
{
    CConsoleOut::Line(std::string(25, '*') + text + std::string(23, '*'));
}

// The start-up's result when only the slave could not be read out: the
// master runs, so no factory image is due.
constexpr int kSlaveUnreadable = 171;

// The master gets the factory image (the module API tries three times),
// then the module start-up runs once more.
void FactoryDownloadAndInitAgain(unsigned char* mac)
{
    CConfiguratorApi::InstallFactoryImageFetch(CConfiguratorApi::GetInstance());
    const int result = CKyvLoraApi::GetInstance()->FactoryBootloader(0);
    if (result != 0)
    {
        Banner(("In main function Try three times FactoryBootloader Master but failed ret = " + std::to_string(result) + " ")
                   .c_str());
        return;
    }
    const int again = CKyvLoraApi::GetInstance()->Init(reinterpret_cast<char*>(mac));
    Banner(again == 0 ? "Again Init Ble Monitor Success " : "Again Init Ble Monitor Failed  ");
}

} // namespace

int RunMode0()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    Banner(CConfiguratorApi::GetInstance()->Init() == 0 ? " Init Configurator Success "
                                                       : " Init Configurator Failed  ");
    unsigned char mac[6] = {};
    config->GetDeviceMac(mac);
    // The module API runs the command records, so it answers those dropped.
    CKyvLoraApi::GetInstance()->AnswerDroppedRecords();
    const int modules = CKyvLoraApi::GetInstance()->Init(reinterpret_cast<char*>(mac));
    // The LED script runs whatever the module start-up gave.
    if (config->getFrpOpen() == 1)
    {
        CBoard::Run({CBoard::Path(StartApp::kLedScript)});
    }
    Banner(modules == 0 ? " Init Ble Monitor Success " : " Init Ble Monitor Failed  ");
    if (modules != 0 && modules != kSlaveUnreadable)
    {
        FactoryDownloadAndInitAgain(mac);
    }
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
