// The MQTT stack's firmware download requests (FD FD FA): the shared
// download with each link's wording and lines. The module API's mode-1
// forms save and restore the module's parameters, whichever radio engine
// runs; their exchanges come back through this link inside its own request,
// so the module's port is never opened twice.
#include "communication_2640/interface/CMasterSerial.h"
#include "communication_2640/interface/CSlaveSerial.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include <mutex>

namespace {

// While it lives, the module API's exchanges with the module go through
// the link's own request and port.
class CRouteThroughLink
{
public:
    CRouteThroughLink(unsigned char module, CKyvLoraApi::SModuleRoute route) : m_module(module)
    {
        CKyvLoraApi::GetInstance()->SetModuleRoute(m_module, std::move(route));
    }
    ~CRouteThroughLink() { CKyvLoraApi::GetInstance()->SetModuleRoute(m_module, CKyvLoraApi::SModuleRoute()); }
    CRouteThroughLink(const CRouteThroughLink&) = delete;
    CRouteThroughLink& operator=(const CRouteThroughLink&) = delete;

private:
    unsigned char m_module;
};

SParameterKeeping KeepThroughModuleApi(unsigned char module, CKyvLoraApi::SModuleRoute route)
{
    SParameterKeeping keeping;
    keeping.begin = [module](unsigned char) { CKyvLoraApi::GetInstance()->BeginParameterKeeping(module); };
    keeping.save = [module, route](unsigned char) {
        CRouteThroughLink through(module, route);
        return CKyvLoraApi::GetInstance()->BeforeBootloaderReadParametersMqtt(module);
    };
    keeping.restore = [module, route](unsigned char) {
        CRouteThroughLink through(module, route);
        return CKyvLoraApi::GetInstance()->AfterBootloaderWriteParametersMqtt(module);
    };
    return keeping;
}

} // namespace

int CMasterSerial::SerialBootloaderV53(int, const unsigned char*, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    CKyvLoraApi::SModuleRoute route;
    route.exchange = [this](const char* request, int length, char* out) { return SerialControl(request, length, out); };
    route.reopen = [this] { InitSerial(); };
    return Download(0, ELinkWording::Mode1Master, kBootLine, kResetLine, KeepThroughModuleApi(0, route),
                    [this] { CloseSerial(m_port.Fd()); }, reply);
}

int CSlaveSerial::SerialBootloaderV53(int, const unsigned char*, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_controlMutex);
    CKyvLoraApi::SModuleRoute route;
    route.exchange = [this](const char* request, int length, char* out) {
        return SerialControlSlave(request, length, out);
    };
    route.reopen = [this] { InitSerial(); };
    return Download(1, ELinkWording::Mode1Slave, kBootLine, kResetLine, KeepThroughModuleApi(1, route),
                    [this] { CloseSerial(m_port.Fd()); }, reply);
}
