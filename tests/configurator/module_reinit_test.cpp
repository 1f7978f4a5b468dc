// The handle thread's answer to the results that end a radio image: the
// framed image result (0x60 02) reads the modules again with the serial
// thread held; the classic boot-loader ack (D4 13) stops the module threads,
// reads the modules and starts the threads anew.
#include "configurator/framed_service_fixture.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "module/module_sim.h"
#include "server/server_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace kyvtest {
namespace {

// The master sim's requests whose bytes equal this sequence exactly are what VersionRequests
// counts as one read of the modules.
const kyvsim::Bytes kVersionRequest{0x67, 0x46, 0xAD};

// Adds a master sim on the board's ttyS1 and a slave sim on ttyS2 to the framed-service fixture,
// and lets each test count the version requests the master has seen.
class ModuleReinitTest : public FramedServiceTest
{
protected:
    void SetUp() override
    {
        FramedServiceTest::SetUp();
        m_master = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
        m_slave = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
        // A fatal failure in SetUp keeps the test body from running when either sim is not usable.
        ASSERT_TRUE(m_master->Ok());
        ASSERT_TRUE(m_slave->Ok());
        // Reset so the wait loop in the framed test ends only on a reinit done during this test,
        // not on a value left over.
        m_service->m_module_reinit_done = 0;
    }

    void TearDown() override
    {
        // The API singleton is torn down before the base teardown, and its console output is kept
        // with the rest of m_output for failure messages.
        m_output += CaptureOutput([] { CKyvLoraApi::GetInstance()->DestroyKyvLora(); });
        FramedServiceTest::TearDown();
    }

    // Counts over the whole request log, so ClearRequests resets it; the second test relies on
    // that to see one read per ack.
    size_t VersionRequests() const
    {
        size_t count = 0;
        for (const kyvsim::SRequestRecord& record : m_master->Requests())
        {
            count += record.bytes == kVersionRequest ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<kyvsim::CModuleSim> m_master;
    std::unique_ptr<kyvsim::CModuleSim> m_slave;
};

TEST_F(ModuleReinitTest, AFramedImageResultReadsTheModulesAgainWithTheSerialThreadHeld)
{
    CKyvLoraApi* api = CKyvLoraApi::GetInstance();
    unsigned char mac[6] = {};
    CParametersConfig::GetInstance()->GetDeviceMac(mac);
    // Links open and the serial thread polling, as after start-up.
    m_output += CaptureOutput([&] {
        api->Init(reinterpret_cast<char*>(mac));
        api->StartKyvLoraSerial();
    });
    // Waits up to 5000 ms so the serial thread is polling before the baseline is taken; reading
    // the baseline only afterwards keeps start-up reads out of the reinit's count.
    ASSERT_TRUE(m_master->WaitForRequests(VersionRequests() + 3, 5000));
    const size_t before = VersionRequests();

    char result[64] = {};
    int length = 0;
    m_output += CaptureOutput([&] {
        m_service->m_config_protocol->GetThroughAck(RECORD_RADIO_FIRMWARE, result, length, 0, true);
    });
    // CodeOffset gives where the result code starts in this frame; 0x60 then 0x02 is the framed
    // image result the handle thread acts on, and the length check keeps both reads in bounds.
    const size_t code = m_service->m_config_protocol->CodeOffset();
    ASSERT_GT(length, static_cast<int>(code + 1));
    ASSERT_EQ(0x60, static_cast<unsigned char>(result[code]));
    ASSERT_EQ(0x02, static_cast<unsigned char>(result[code + 1]));
    // The queue gets a heap copy of exactly length bytes, not the stack array result.
    char* queued = new char[length];
    std::memcpy(queued, result, static_cast<size_t>(length));
    CAsynchronousSendQueue::GetInstance()->PushBackSend(queued, length);
    m_output += CaptureOutput([&] {
        // The run flag is set before the thread starts and cleared before the join, so the thread
        // is stopped and joined before any assertion reads shared state; the loop gives the reinit
        // up to 20 s, checking every 20 ms.
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 1);
        m_service->StartThreadHandle();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_service->m_module_reinit_done == 0 && std::chrono::steady_clock::now() < end)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_service->SetRunFlag(m_service->m_tid_flag_timer, 0);
        m_service->JoinThreadHandle();
    });
    ASSERT_EQ(1, m_service->m_module_reinit_done.load()) << m_output;
    // One version request above the baseline: the reinit read the modules once.
    EXPECT_EQ(before + 1, VersionRequests());
    // Is_Init_Ok equal to 0 selects the success line, any other value the failure line; either
    // line must have come from the handle thread.
    EXPECT_NE(std::string::npos, m_output.find(m_service->Is_Init_Ok == 0 ? "In ThreadHandle InitKyvLoraApi Success"
                                                                           : "In ThreadHandle InitKyvLoraApi failed"))
        << m_output;
    // The serial thread polls again afterwards, and never spoke while the
    // start-up did.
    EXPECT_NE(0, api->GetKyvThreadFlagStatus());
    // Two more requests within 5000 ms of the join show the serial thread polling again.
    const size_t now = m_master->Requests().size();
    EXPECT_TRUE(m_master->WaitForRequests(now + 2, 5000));
    // No recorded request may be marked overlapped, which holds only if the serial thread stayed
    // silent while the reinit spoke to the master.
    for (const kyvsim::SRequestRecord& record : m_master->Requests())
    {
        EXPECT_FALSE(record.overlapped) << kyvsim::Hex(record.bytes);
    }
}

TEST_F(ModuleReinitTest, AClassicBootloaderAckRestartsTheModuleThreadsAroundTheStartUp)
{
    CKyvLoraApi* api = CKyvLoraApi::GetInstance();
    // The module threads are not running before the first ack, so this ack has nothing to stop.
    ASSERT_EQ(0, api->GetKyvThreadFlagStatus());
    // A classic result of the 19/20 forms: code D4 13 at byte 14.
    char record[24] = {};
    // Only bytes 14 and 15 carry the D4 13 code; the other 22 bytes stay zero, and the length
    // passed is the whole 24.
    record[14] = static_cast<char>(0xD4);
    record[15] = 0x13;
    int length = sizeof(record);
    // The third argument 19 selects the form the code is read under, here a form with the code at
    // byte 14.
    m_output += CaptureOutput([&] { m_service->SendToAsynchBefore14(record, length, 19); });
    EXPECT_EQ(1u, VersionRequests());
    EXPECT_NE(0, api->GetKyvThreadFlagStatus());
    EXPECT_NE(std::string::npos, m_output.find("now start all !")) << m_output;

    // A second ack while they run stops them first.
    m_master->ClearRequests();
    m_output.clear();
    m_output += CaptureOutput([&] { m_service->SendToAsynchBefore14(record, length, 19); });
    // Running threads are reported and stopped before the read; the flag check after shows them
    // started again.
    EXPECT_NE(std::string::npos, m_output.find("Kyv Thread is alive, kill all !")) << m_output;
    EXPECT_EQ(1u, VersionRequests());
    EXPECT_NE(0, api->GetKyvThreadFlagStatus());
    // No overlap shows the stopped threads did not talk while the modules were read.
    for (const kyvsim::SRequestRecord& request : m_master->Requests())
    {
        EXPECT_FALSE(request.overlapped) << kyvsim::Hex(request.bytes);
    }
}

} // namespace
} // namespace kyvtest
