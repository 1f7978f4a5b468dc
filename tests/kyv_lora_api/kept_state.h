#ifndef KYV_TESTS_KYV_LORA_API_KEPT_STATE_H
#define KYV_TESTS_KYV_LORA_API_KEPT_STATE_H

// What the module API's cases change in the process and put back when they
// end, so the next case of a whole-program run starts as a process of its
// own would: the store's active and pending radio sets, and the process's
// module API object, which a confirmed save makes and whose timer thread
// it leaves running.
#include "configurator/parameters_config.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/parameter_kyv_lora.h"

namespace kyvtest {

class KeptModuleApiState
{
public:
    KeptModuleApiState()
        : m_active(Store()->ReadActive([](const CParameterKyvLora& set) { return set; })),
          m_pending(Store()->ReadPending([](const CParameterKyvLora& set) { return set; }))
    {
    }
    ~KeptModuleApiState()
    {
        // Its threads first: the timer thread reads the store.
        delete CKyvLoraApi::GetInstance();
        Store()->EditActive([this](CParameterKyvLora& set) { set = m_active; });
        Store()->EditPending([this](CParameterKyvLora& set) { set = m_pending; });
    }
    KeptModuleApiState(const KeptModuleApiState&) = delete;
    KeptModuleApiState& operator=(const KeptModuleApiState&) = delete;

private:
    static CParametersConfig* Store() { return CParametersConfig::GetInstance(); }

    CParameterKyvLora m_active;
    CParameterKyvLora m_pending;
};

} // namespace kyvtest

#endif
