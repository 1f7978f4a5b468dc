#ifndef KYV_TESTS_COMMUNICATION_2640_SERIAL_ROUTER_FIXTURE_H
#define KYV_TESTS_COMMUNICATION_2640_SERIAL_ROUTER_FIXTURE_H

// Both simulated modules on their own pseudo terminals ($KYV_BOARD_ROOT/dev/
// ttyS1 and ttyS2) and a router built for the test with a channel count.
#include "communication_2640/interface/CSerialCall.h"
#include "kyv_lora/module_link_fixture.h"
#include "kyv_lora/serial_request_table.h"
#include "support/store_source.h"

namespace kyvtest {

class SerialRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSerialStoreSeam::SetReader(nullptr);
        CBoard::SetSleepHook([](uint32_t) {});
        // The slave's 50 ms are tight on a busy test machine: waits tripled.
        CSerialExchange::SetWaitHook([](uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(3 * us)); });
        m_master = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
        m_slave = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
        ASSERT_TRUE(m_master->Ok() && m_slave->Ok());
    }

    void TearDown() override
    {
        m_router.reset();
        CSerialExchange::SetWaitHook(nullptr);
        CBoard::SetSleepHook(nullptr);
        PutBackStoreSource();
    }

    static void StoreChannels(signed char channels)
    {
        CSerialStoreSeam::SetReader([channels](SStoredModuleVersions& stored) { stored.channelNumber = channels; });
    }

    void MakeRouter(signed char channels)
    {
        StoreChannels(channels);
        m_router = std::make_unique<CSerialCall>();
    }

    // One request on the master (slave false) or the slave module.
    int Send(bool slave, const Bytes& request)
    {
        m_reply.assign(kSerialReplyBufferSize, 0);
        const char* bytes = reinterpret_cast<const char*>(request.data());
        const int length = static_cast<int>(request.size());
        char* reply = reinterpret_cast<char*>(m_reply.data());
        return slave ? m_router->slaveSerialControl(bytes, length, reply)
                     : m_router->masterSerialControl(bytes, length, reply);
    }

    BoardRoot m_board;
    std::unique_ptr<kyvsim::CModuleSim> m_master;
    std::unique_ptr<kyvsim::CModuleSim> m_slave;
    std::unique_ptr<CSerialCall> m_router;
    Bytes m_reply;
};

} // namespace kyvtest

#endif
