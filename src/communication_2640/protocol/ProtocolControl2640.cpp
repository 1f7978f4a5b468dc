/*
 * Keeps one ProtocolControl2640, made on the first GetInstance call, which owns the current
 * protocol engine. setVersion drops the old engine, rereads and logs the stored versions, and
 * builds a new one: Protocol2640_15_43, or Protocol2640_15_45 under the test switch. Each
 * forwarder calls EnsureEngine first, so an operation issued before setVersion selects an engine
 * itself. readKyvVersion hands CModuleVersionRead::Run a step that reboots the master and then the
 * slave module. handleKyvLoraVersionNew passes a reply to CModuleVersionRead::Check.
 */
#include "communication_2640/protocol/ProtocolControl2640.h"

#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/module_exchange.h"
#include "communication_2640/protocol/module_version_read.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"
#include "configurator/parameters_config.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

#include <cstdlib>
#include <cstring>

namespace {

// Test-only: on a stand-in board (KYV_BOARD_ROOT set) KYV_RADIO_PROTOCOL=15.45
// selects the second engine so it can run end to end; a real board never
// reads it.
bool Select1545()
{
    // Both variables are read on every call, so a change takes effect at the next setVersion. An
    // empty KYV_BOARD_ROOT counts as unset.
    const char* root = std::getenv("KYV_BOARD_ROOT");
    const char* protocol = std::getenv("KYV_RADIO_PROTOCOL");
    return root != nullptr && root[0] != '\0' && protocol != nullptr && std::strcmp(protocol, "15.45") == 0;
}

} // namespace

std::atomic<ProtocolControl2640*> ProtocolControl2640::m_instance{nullptr};
CMutex ProtocolControl2640::m_mutex;

ProtocolControl2640::ProtocolControl2640() {}

ProtocolControl2640* ProtocolControl2640::GetInstance()
{
    // The unlocked load serves every call after the first. The reload under m_mutex keeps two
    // first callers from each building an object.
    ProtocolControl2640* instance = m_instance.load();
    if (instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        instance = m_instance.load();
        if (instance == nullptr)
        {
            instance = new ProtocolControl2640();
            m_instance.store(instance);
        }
    }
    return instance;
}

int ProtocolControl2640::readKyvVersion()
{
    static const CModuleVersionRead::SStyle kStyle = {__FILE__, ",length:", true, false, false};
    unsigned char version[6] = {};
    // The reboot step captures this; when, and whether, Run invokes it is decided inside Run.
    return CModuleVersionRead::Run(kStyle, version, [this] {
        rebootMaster2640();
        rebootSlave2640();
    });
}

void ProtocolControl2640::setVersion()
{
    // The old engine is destroyed before the versions are reread, so Engine() returns null until
    // the new one is assigned below.
    m_protocolBase.reset();
    CParametersConfig* store = CParametersConfig::GetInstance();
    // Reads 3 hardware bytes and 6 software bytes, the same lengths printed as hex below.
    store->GetHardwareVersionNew(m_hardware_version_array_new);
    store->GetSoftWareVersionNew(m_software_version_array_new);
    KYV_LOG_INFO("m_hardware_version_array_new: " + CDataConvertUtil::BytesToHexString(m_hardware_version_array_new, 3));
    KYV_LOG_INFO("m_software_version_array_new: " + CDataConvertUtil::BytesToHexString(m_software_version_array_new, 6));
    // Every module version (15 01 or 15 03 with any hardware byte, any other
    // or none read) is served by the 15.43 engine.
    if (Select1545())
    {
        KYV_LOG_INFO(std::string("radio protocol engine: Protocol2640_15_45 (test switch)"));
        m_protocolBase = std::make_unique<Protocol2640_15_45>();
        return;
    }
    // Without the switch this engine is chosen whatever versions were read; here the versions are
    // only logged.
    m_protocolBase = std::make_unique<Protocol2640_15_43>();
}

ProtocolBase2640* ProtocolControl2640::EnsureEngine()
{
    // setVersion runs here only while no engine exists; an existing engine is kept until
    // setVersion is called directly.
    if (!m_protocolBase)
    {
        setVersion();
    }
    return m_protocolBase.get();
}

int ProtocolControl2640::initProtocol()
{
    ProtocolBase2640* engine = EnsureEngine();
    // -1 stands for no engine; otherwise the engine's own result is returned unchanged. The other
    // forwarders follow the same pattern.
    return engine != nullptr ? engine->initProtocol() : -1;
}

int ProtocolControl2640::read2640Data(SX1278Type job, DeviceType device)
{
    ProtocolBase2640* engine = EnsureEngine();
    return engine != nullptr ? engine->read2640Data(job, device) : -1;
}

int ProtocolControl2640::read2640SerialData(DeviceType device, ZibType code)
{
    ProtocolBase2640* engine = EnsureEngine();
    return engine != nullptr ? engine->read2640SerialData(device, code) : -1;
}

int ProtocolControl2640::setInNetOnOffFlag(DeviceType device, char flag)
{
    ProtocolBase2640* engine = EnsureEngine();
    return engine != nullptr ? engine->setInNetOnOffFlag(device, flag) : -1;
}

int ProtocolControl2640::write2640Data(DeviceType device, ZibType code)
{
    ProtocolBase2640* engine = EnsureEngine();
    return engine != nullptr ? engine->write2640Data(device, code) : -1;
}

int ProtocolControl2640::handleKyvLoraVersionNew(const char* reply, int length, char* version)
{
    // The casts change only the pointer types; the result is whatever Check returns.
    return CModuleVersionRead::Check(reinterpret_cast<const unsigned char*>(reply), length,
                                     reinterpret_cast<unsigned char*>(version), false);
}

int ProtocolControl2640::rebootMaster2640()
{
    // The reboot is done entirely by CModuleExchange, and its result is passed through;
    // rebootSlave2640 does the same for the slave.
    return CModuleExchange::RebootMaster();
}

int ProtocolControl2640::rebootSlave2640()
{
    return CModuleExchange::RebootSlave();
}
