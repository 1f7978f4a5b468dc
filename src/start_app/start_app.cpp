/*
 * Carries out the gateway's mode-1 start-up through the StartApp singleton. runMode1 sets the
 * network workers' periods, installs the radio protocol operations, and initialises the radio
 * modules, node list and clock. It then sets up the MQTT client and LAN receiver and settles the
 * stored upgrade step. Only after all of that does it set each worker's work flag and create its
 * thread. A failed thread creation runs the restart script for every radio worker and for the
 * MQTT, reporting, heartbeat and parse workers. Upgrade outcomes are reported by queuing a result
 * acknowledgement on the server protocol and writing the next step to configuration.
 */
#include "start_app/start_app.h"

#include "communication_2640/business/MacLinkNodeCenter.h"
#include "communication_2640/business/check_system_center.h"
#include "communication_2640/protocol/ProtocolControl2640.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/firmware/upgrade_files.h"
#include "data_container/slist_node.h"
#include "net/net_business/net_workers.h"
#include "net/net_business/network_workers.h"
#include "net/net_interface/mqtt/cmqtt.h"
#include "net/net_interface/udp_socket/tcp_udp_socket_center.h"
#include "net/net_protocol/net_protocol_control.h"
#include "start_app/radio_front.h"
#include "start_app/radio_workers.h"
#include "start_app/status_manager.h"
#include "util/board.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Request code that initNet sends to the server with no payload, addressed to the master device.
constexpr char kKeyRequest = 2;
// Asynchronous result of a gateway upgrade.
constexpr char kUpgradeResultCode = 0x66;
// Step written back once an upgrade outcome has been handled; handlesystemUploadFlags also puts
// this value into the status manager's AP flag in its default case.
constexpr int kUpgradeDone = 4;

// Deletes a board path recursively with rm -rf; the command's result is discarded.
void RemoveBoardPath(const char* path)
{
    CBoard::Run({"rm", "-rf", CBoard::Path(path)});
}

void RunBoardScript(const char* path)
{
    CBoard::Run({CBoard::Path(path)});
}

// Queues the upgrade-result acknowledgement with ok as its result and no payload.
void QueueUpgradeResult(bool ok)
{
    NetProtocolControl::GetInstance()->packageSendDataAck(kUpgradeResultCode, ok, 0, 0, nullptr, nullptr);
}

// Writes the step under the SysUpgrade key and returns the write's result, which
// handlesystemUploadFlags passes back as its own.
int StoreUpgradeStep(int step)
{
    return CParametersConfig::GetInstance()->WriteConfigUnit("SysUpgrade", std::to_string(step));
}

void LogUpgradeFlag(int value, const char* suffix)
{
    KYV_LOG_DEBUG("System upgrade flag:" + CDataConvertUtil::to_string(value) + suffix);
}

} // namespace

std::atomic<StartApp*> StartApp::m_instance{nullptr};
CMutex StartApp::m_mutex;

// Double-checked creation: the second test under the mutex keeps two concurrent first callers from
// each allocating an instance.
StartApp* StartApp::getStartApp()
{
    if (m_instance.load() == nullptr)
    {
        CMutexGuard guard(m_mutex);
        if (m_instance.load() == nullptr)
        {
            m_instance.store(new StartApp());
        }
    }
    return m_instance.load();
}

// Every init step runs before any worker thread is created, so the workers start against
// configured periods, an initialised radio engine and a connected client. Individual step results
// are ignored and the method always returns 0.
int StartApp::runMode1()
{
    initData();
    init2640();
    initNet();
    initUdp();
    handlesystemUploadFlags();
    start2640Thread();
    startNetThread();
    // The restart log is removed only after both worker groups have been started.
    RemoveBoardPath(kRestartLog);
    CParametersConfig* config = CParametersConfig::GetInstance();
    if (config->GetIsSupport4G() == 1)
    {
        startCheckNet();
        RemoveBoardPath(k4GLog);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (config->getFrpOpen() == 1)
    {
        startFrpThread();
        RunBoardScript(kLedScript);
    }
    return 0;
}

int StartApp::initData()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    // Only the low byte of the stored heartbeat is kept, read as signed: a stored 200 becomes -56.
    const int heartbeat = static_cast<signed char>(config->GetSystemHeartBeat());
    KYV_LOG_INFO("In Api Init, Get Heartbeat Success, heartbeat = %d", heartbeat);
    HeartBeatCenter::GetInstance()->setInterval(heartbeat);
    // Reporting period is 1 s when the public send-frequency setting is non-zero, otherwise 0.1 s.
    DataReportingCenter::GetInstance()->setInterval(config->getKyvLoraSendFrequentPublic() != 0 ? 1.0 : 0.1);
    return 0;
}

// The radio protocol engine behind the start-up, the radio workers and the
// system check's radio access.
void StartApp::installRadioEngine()
{
    // Each operation forwards to the ProtocolControl2640 singleton, casting the plain ints to its
    // enum types; setVersion is wrapped so that it answers 0.
    SRadioFrontOps ops;
    ops.readKyvVersion = [] { return ProtocolControl2640::GetInstance()->readKyvVersion(); };
    ops.setVersion = [] {
        ProtocolControl2640::GetInstance()->setVersion();
        return 0;
    };
    ops.initProtocol = [] { return ProtocolControl2640::GetInstance()->initProtocol(); };
    ops.read2640Data = [](int job, int device) {
        return ProtocolControl2640::GetInstance()->read2640Data(static_cast<SX1278Type>(job),
                                                                 static_cast<DeviceType>(device));
    };
    ops.read2640SerialData = [](int device, int code) {
        return ProtocolControl2640::GetInstance()->read2640SerialData(static_cast<DeviceType>(device),
                                                                       static_cast<ZibType>(code));
    };
    CRadioFront::Install(ops);
    // Gives the system check access to the radio in-net on/off flag without that code calling the
    // protocol engine itself.
    CheckSystemCenter::Hooks hooks;
    hooks.radioAccess = [](unsigned char module, char flag) {
        return ProtocolControl2640::GetInstance()->setInNetOnOffFlag(static_cast<DeviceType>(module), flag);
    };
    CheckSystemCenter::GetInstance()->SetHooks(hooks);
}

// The engine must be installed first, because the CRadioFront calls that follow go through the
// installed operations. Their results are ignored, and a failed node list is only logged.
int StartApp::init2640()
{
    installRadioEngine();
    CRadioFront::readKyvVersion();
    CRadioFront::setVersion();
    CRadioFront::initProtocol();
    if (CSlistNode::InitLinkNode() == 0)
    {
        KYV_LOG_INFO("Great pPollingRxLinkNodeList Sucess!");
    }
    else
    {
        KYV_LOG_ERROR("Great pPollingRxLinkNodeList Failed!");
    }
    CSyncTimer::GetInstance()->InitTimeStampBase();
    return 0;
}

int StartApp::initNet()
{
    NetProtocolControl::GetInstance()->setNetVersion();
    CParametersConfig* config = CParametersConfig::GetInstance();
    unsigned char mac[6] = {};
    config->GetDeviceMac(mac);
    // Both topics embed the MAC's hex text, for example "KYV/<hex>/UP/4928" and
    // "KYV/<hex>/DOWN/4928".
    const std::string macHex = CDataConvertUtil::BytesToHexString(mac, sizeof(mac));

    CMqtt* mqtt = CMqtt::GetInstance();
    mqtt->pushTopic(kTopicUp, UpTopic(macHex));
    mqtt->pushTopic(kTopicDown, DownTopic(macHex));

    std::string broker;
    int port = 0;
    config->GetMqttBrokerIP(broker);
    config->GetMqttBrokerPort(port);
    // The password is a setting (built-in value when the key is missing).
    std::string password;
    if (config->ReadConfigUnit(CMqtt::kUciPasswordKey, password) != 0 || password.empty())
    {
        password = CMqtt::kDefaultPassword;
    }
    mqtt->init(broker, port, macHex, password, QOS1, false, 1);
    mqtt->connectServer();
    // The key request is queued only after the connection attempt, so it follows the topic and
    // broker setup.
    NetProtocolControl::GetInstance()->packageSendData(kKeyRequest, nullptr, 0, kDeviceMaster);
    return 0;
}

// Returns the receiver's init result, but the LAN threads are started and created even when that
// init failed.
int StartApp::initUdp()
{
    constexpr unsigned int kConfiguratorSwitchPort = 27001;
    TcpUdpSocketCenter* lan = TcpUdpSocketCenter::GetInstance();
    const int ret = lan->initRecv(kConfiguratorSwitchPort);
    lan->startThread();
    lan->createThread();
    return ret;
}

// Acts on the stored upgrade step. Steps 0 and 1 report success or failure and set the AP flag
// without storing a new step. Step 2 cleans up after a directory upgrade: with no radio binary it
// reports success and stores 4; otherwise it stores 5 and queues the master radio download. Steps
// 3 and 5 report and store 4. Any other value, 4 included, stores 4 again.
int StartApp::handlesystemUploadFlags()
{
    CParametersConfig* config = CParametersConfig::GetInstance();
    StatusManager* status = StatusManager::GetInstance();
    const int value = config->GetSystemUpgradeFlag();
    switch (value)
    {
    case 0:
        LogUpgradeFlag(value, "\tUpgrade AP bin Firmware Success!");
        QueueUpgradeResult(true);
        status->setAPUpDateFlag(0);
        return 0;
    case 1:
        LogUpgradeFlag(value, "\tUpgrade AP bin Firmware Failed!");
        QueueUpgradeResult(false);
        status->setAPUpDateFlag(1);
        return 0;
    case 2:
    {
        LogUpgradeFlag(value, "\tUpgrade AP zelmor_kyv Director Success, Delete zelmor_kyv_bak, kill return_version.sh!");
        CBoard::Run({"killall", "-9", "return_version.sh"});
        CBoard::Run({"killall", "-9", "return_version.sh"});
        RemoveBoardPath("/home/zelmor_kyv_bak/");
        RemoveBoardPath("/tmp/kyv");
        KYV_LOG_DEBUG("------------>0x%x\n", config->getHave2640Bin());
        if (config->getHave2640Bin() != 1)
        {
            QueueUpgradeResult(true);
            return StoreUpgradeStep(kUpgradeDone);
        }
        const int ret = StoreUpgradeStep(5);
        puts("<DEBUG>\t<ProcessSystemUpgradeInit>\t  -------->update 2640");
        printf("<DEBUG>\t<Bootloader>\tPush back receive KYV-Lora datas:%s\n", CUpgradeFiles::RadioDownloadHex().c_str());
        fflush(stdout);
        CUpgradeFiles::QueueMasterRadioDownload();
        return ret;
    }
    case 3:
        LogUpgradeFlag(value, "\tUpgrade AP zelmor_kyv Director Failed!");
        QueueUpgradeResult(false);
        return StoreUpgradeStep(kUpgradeDone);
    case 5:
        QueueUpgradeResult(true);
        return StoreUpgradeStep(kUpgradeDone);
    default:
        // Marks that there is no gateway upgrade result left to report.
        status->setAPUpDateFlag(kUpgradeDone);
        LogUpgradeFlag(value, "\tDo no thing");
        return StoreUpgradeStep(kUpgradeDone);
    }
}

// Zero means the thread was created; any other value, including EBUSY from a repeated creation,
// runs the restart script.
void StartApp::restartOnFailure(int createResult)
{
    if (createResult != 0)
    {
        RunBoardScript(kRestartScript);
    }
}

int StartApp::start2640Thread()
{
    CWorkerThread* workers[] = {Config2640Center::GetInstance(), GetKYVStatusCenter::GetInstance(),
                                TerminalDataReportCenter::GetInstance(), CheckSystemCenter::GetInstance(),
                                MacLinkNodeCenter::GetInstance()};
    for (CWorkerThread* worker : workers)
    {
        // The work flag is set before the thread exists, so the loop does work from its first
        // pass. A failed creation runs the restart script, and the remaining workers are still
        // started.
        worker->startThread();
        restartOnFailure(worker->createThread());
    }
    return 0;
}

int StartApp::startNetThread()
{
    CMqtt* mqtt = CMqtt::GetInstance();
    // MQTT is started first, before the workers that report and parse through it.
    mqtt->startThread();
    restartOnFailure(mqtt->createThread());
    CWorkerThread* workers[] = {DataReportingCenter::GetInstance(), HeartBeatCenter::GetInstance(),
                                RecvDataParseCenter::GetInstance()};
    for (CWorkerThread* worker : workers)
    {
        worker->startThread();
        restartOnFailure(worker->createThread());
    }
    // The IP check's creation result is not acted on.
    IpCheackCenter::GetInstance()->startThread();
    IpCheackCenter::GetInstance()->createThread();
    return 0;
}

int StartApp::startFrpThread()
{
    // The creation result is not acted on here, and the method always answers 0.
    FrpCenter::GetInstance()->startThread();
    FrpCenter::GetInstance()->createThread();
    return 0;
}

int StartApp::startCheckNet()
{
    // The creation result is ignored, as it is for the FRP worker.
    NetworkCheck::GetInstance()->startThread();
    NetworkCheck::GetInstance()->createThread();
    return 0;
}
