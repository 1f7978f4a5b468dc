// What follows a module's firmware download record (FD FD FA) once its link
// has run the download: the master's result kept and the slave's record
// queued when the slave is served; otherwise the links reopened, the
// configurator's boot-loader flag cleared and the upgrade result reported.
// A failed download is reported as failed and stores no finished upgrade.
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/kyv_lora_api/slave_served.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "util/logger.h"

#include <cstdio>

namespace {

const unsigned char kDownloadFrame[] = {0xFD, 0xFD, 0xFA};
constexpr const char* kUpgradeStepKey = "SysUpgrade";
constexpr const char* kUpgradeReported = "4";

} // namespace

int CKyvLoraApi::FinishModuleDownload(unsigned char module, bool done)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    const bool slave = module != 0;
    if (!slave && kyv_lora_api::SlaveServed())
    {
        m_master_bootloader_result = done ? 1 : 0;
        if (!done)
        {
            store->SetVersionToDefault();
        }
        CControlParas* record = new CControlParas();
        record->m_type = RECORD_RADIO_DOWNLOAD;
        record->AddSlaveFrame(kDownloadFrame, sizeof(kDownloadFrame));
        CAsynchronousSendQueue::GetInstance()->PushBackRecvKyvLoraThrough(record);
        return done ? 0 : -1;
    }
    if (slave)
    {
        m_kyv_lora_serial->Close();
        m_kyv_lora_serial_slave->CloseSlave();
    }
    else
    {
        m_kyv_lora_serial->Close();
    }
    const int masterOpen = m_kyv_lora_serial->Init();
    if (masterOpen != 0)
    {
        std::printf("<ERROR>\t<Kyv Lora>\tInit ConfigKyvLoraUnit: init serial failed! ret = %d\n", masterOpen);
    }
    if (slave)
    {
        const int slaveOpen = m_kyv_lora_serial_slave->InitSlave();
        if (done)
        {
            SetDeviceRole(0);
            SetDeviceRole(1);
        }
        else if (slaveOpen != 0)
        {
            std::printf("<ERROR>\t<Kyv Lora>\tSlave Init ConfigKyvLoraUnit: init serial failed! ret = %d\n", slaveOpen);
        }
    }
    if (slave && !done)
    {
        store->SetVersionToDefault();
    }
    std::fflush(stdout);
    CConfiguratorApi::GetInstance()->m_bootloader_on_flag = 0;
    m_config_protocol->HandleKyvLoraAck2(RECORD_GATEWAY_UPGRADE, done);
    m_config_protocol->HandleKyvLoraAck2(RECORD_GATEWAY_UPGRADE, done);
    if (!done)
    {
        return -1;
    }
    Logger::GetInstance()->logDebug("kyv_lora_api", __LINE__, slave ? "ConfigKyvLoraUnitThrough" : "ConfigKyvLoraUnit",
                                    "------------>tar update success");
    return store->WriteConfigUnit(kUpgradeStepKey, kUpgradeReported);
}
