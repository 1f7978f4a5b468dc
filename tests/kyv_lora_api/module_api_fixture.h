#ifndef KYV_TESTS_KYV_LORA_API_MODULE_API_FIXTURE_H
#define KYV_TESTS_KYV_LORA_API_MODULE_API_FIXTURE_H

// A module API object on its own board root with both links open towards
// two simulated modules (master on ttyS1, slave on ttyS2) that answer the
// white list, UUID list, instruction list, switches and role
// (CProtocol1543Module) and the gate controls (CGateControlModule). The
// store is process-wide: each case puts back the radio sets it changed.
#include "configurator/parameters_config.h"
#include "kept_state.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/parameter_kyv_lora.h"
#include "kyv_lora/serial_exchange.h"
#include "module/gate_control_handlers.h"
#include "module/module_sim.h"
#include "module/protocol_15_43_handlers.h"
#include "support/board_root.h"
#include "util/board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {

using Bytes = std::vector<uint8_t>;

// A frame with its 8-bit sum appended (of all bytes, or after a leading FF).
inline Bytes Summed(Bytes bytes)
{
    uint8_t sum = 0;
    for (size_t i = bytes[0] == 0xFF ? 1 : 0; i < bytes.size(); ++i)
    {
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    bytes.push_back(sum);
    return bytes;
}

class ModuleApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CBoard::SetSleepHook([](uint32_t) {});
        UsualWaits();
        m_master = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
        m_slave = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
        ASSERT_TRUE(m_master->Ok());
        ASSERT_TRUE(m_slave->Ok());
        m_master1543 = std::make_unique<kyvsim::CProtocol1543Module>(*m_master);
        m_slave1543 = std::make_unique<kyvsim::CProtocol1543Module>(*m_slave);
        m_gate = std::make_unique<kyvsim::CGateControlModule>(*m_master);
        Store();
        m_api = std::make_unique<CKyvLoraApi>();
        ASSERT_EQ(m_api->MasterLink()->Init(), 0);
        ASSERT_EQ(m_api->SlaveLink()->InitSlave(), 0);
    }

    void TearDown() override
    {
        m_api.reset();
        CSerialExchange::SetWaitHook(nullptr);
        CBoard::SetSleepHook(nullptr);
    }

    // Real waits, the slave's stretched to the master's: its 50 ms are
    // tight for a simulated module on a busy machine.
    static void UsualWaits()
    {
        CSerialExchange::SetWaitHook([](uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(3 * us)); });
    }
    // No waits: for modules that stay silent, so a failing exchange ends at once.
    static void NoWaits()
    {
        CSerialExchange::SetWaitHook([](uint32_t) {});
    }

    // The module answers none of its next `count` requests; the link gives
    // up at once.
    static void Silence(kyvsim::CModuleSim& sim, int count = 1)
    {
        NoWaits();
        kyvsim::SReplyFault fault;
        fault.withhold = true;
        sim.SetFault(fault, count);
    }

    static CParametersConfig* Store() { return CParametersConfig::GetInstance(); }
    static CParameterKyvLora Active() { return Store()->GetKyvLoraParameters(); }
    static CParameterKyvLora Pending()
    {
        return Store()->ReadPending([](const CParameterKyvLora& set) { return set; });
    }
    kyvsim::CModuleSim& Sim(unsigned char module) { return module == 0 ? *m_master : *m_slave; }

    // What the module got last, and how many requests it saw.
    Bytes LastRequest(unsigned char module) const
    {
        const auto requests = (module == 0 ? m_master : m_slave)->Requests();
        return requests.empty() ? Bytes() : requests.back().bytes;
    }

    std::string Gpio(int line) const { return m_board.ReadFile("/sys/class/gpio/gpio" + std::to_string(line) + "/value"); }
    // The uci store file as the stand-in keeps it.
    std::string Uci() const { return m_board.ReadFile("/etc/config/system"); }

    BoardRoot m_board;
    KeptModuleApiState m_kept;
    std::unique_ptr<kyvsim::CModuleSim> m_master;
    std::unique_ptr<kyvsim::CModuleSim> m_slave;
    std::unique_ptr<kyvsim::CProtocol1543Module> m_master1543;
    std::unique_ptr<kyvsim::CProtocol1543Module> m_slave1543;
    std::unique_ptr<kyvsim::CGateControlModule> m_gate;
    std::unique_ptr<CKyvLoraApi> m_api;
};

} // namespace kyvtest

#endif
