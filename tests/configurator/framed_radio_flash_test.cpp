// A framed radio image from the server's request to the master module's
// flash in one process: the download over the slot queues the FD FD FA
// record, the module API runs it through the master's link into the ROM boot
// loader, the module runs its new application, the finished upgrade is
// stored and the final result queued for the servers. (The daemon's test
// stops after the first chunks: the whole flash takes it about 25 s.)
#include "configurator/framed_service_fixture.h"
#include "configurator/store_fixture.h"

#include "bootloader/module_rom_boot.h"
#include "configurator/file_offer.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/firmware/sbl_cc2640.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "module/module_sim.h"
#include "server/upgrade_payloads.h"
#include "support/upgrade_board.h"
#include "util/board.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <set>
#include <utility>

namespace {

using kyvsim::Bytes;
using kyvtest::CaptureOutput;

class FramedRadioFlashTest : public kyvtest::FramedServiceTest
{
protected:
    void SetUp() override
    {
        FramedServiceTest::SetUp();
        kyvtest::PrepareUpgradeBoard(m_board);
        m_service->m_bootloader_on_flag = 0;
        SblCC2640::SetAnswerWait([](int fd, uint32_t) {
            pollfd input = {fd, POLLIN, 0};
            poll(&input, 1, 50);
        });
        m_master = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS1"), kyvsim::EModuleRole::Master);
        m_slave = std::make_unique<kyvsim::CModuleSim>(m_board.Path("/dev/ttyS2"), kyvsim::EModuleRole::Slave);
        ASSERT_TRUE(m_master->Ok());
        ASSERT_TRUE(m_slave->Ok());
        m_boot = std::make_unique<kyvsim::CModuleRomBoot>(*m_master, m_board.Root(), false);
        m_api = std::make_unique<CKyvLoraApi>();
        ASSERT_EQ(m_api->MasterLink()->Init(), 0);
        ASSERT_EQ(m_api->SlaveLink()->InitSlave(), 0);
        // Two channels: the slave is not served, the master's download ends the upgrade.
        CaptureOutput([] {
            CParametersConfig::GetInstance()->SetKyv1pChannelNumber(2);
            CParametersConfig::GetInstance()->ConfirmKyv1pChannelNumber();
        });
    }
    void TearDown() override
    {
        m_api.reset();
        m_boot.reset();
        CBoard::SetSleepHook(nullptr);
        SblCC2640::SetAnswerWait(nullptr);
        FramedServiceTest::TearDown();
    }

    std::unique_ptr<kyvsim::CModuleSim> m_master;
    std::unique_ptr<kyvsim::CModuleSim> m_slave;
    std::unique_ptr<kyvsim::CModuleRomBoot> m_boot;
    std::unique_ptr<CKyvLoraApi> m_api;
};

TEST_F(FramedRadioFlashTest, ImageFromTheSlotEndsInTheMastersFlash)
{
    const Bytes image = kyvtest::FlashableRadioImage();
    kyvsim::framed::FileOffer offer;
    offer.file = image;
    ASSERT_EQ(OpenWithKey(1), 0);
    kyvsim::framed::OfferFile(Server(1), offer);
    m_output += CaptureOutput([&] {
        StartReceiving();
        ASSERT_TRUE(Server(1).SendRequest(0x60, kyvsim::framed::RadioImageRequestPayload({'f', 'w'},
                                                                                          kyvsim::Md5Hex(image))));
        ASSERT_TRUE(Server(1).WaitForCode(0x60, 1, 5000));
        ASSERT_TRUE(m_service->WaitDownloadsEnded(20000));
    });
    CControlParas* taken = nullptr;
    ASSERT_EQ(CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLora(taken), 0) << m_output;
    std::unique_ptr<CControlParas> record(taken);
    EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 1);

    // The serial thread's turn: the record on the master's link.
    CBoard::SetSleepHook([](uint32_t) {});
    m_output += CaptureOutput([&] { m_api->ConfigKyvLora(record.get()); });
    Bytes flash;
    m_boot->With([&](kyvsim::CRomBootloader& chip) { flash = chip.State().flash; });
    EXPECT_TRUE(flash == image) << m_output;
    EXPECT_FALSE(m_boot->InBootloader());
    EXPECT_TRUE(HasCall("reboot2640.sh"));
    EXPECT_EQ(m_service->m_bootloader_on_flag.load(), 0);
    EXPECT_NE(m_board.ReadFile("/etc/config/system").find(kyvtest::UciLine("SysUpgrade", "4")), std::string::npos);

    // The outcome, queued for the servers: the master's firmware result and
    // the upgrade's.
    char* frame = nullptr;
    int length = 0;
    std::set<std::pair<int, int>> results; // code, module selector
    while ((length = CAsynchronousSendQueue::GetInstance()->GetFrontSend(frame)) > 0)
    {
        const kyvsim::Packet packet = Decode(Bytes(frame, frame + length));
        delete[] frame;
        kyvsim::framed::FinalResult result;
        std::string error;
        ASSERT_TRUE(kyvsim::framed::DecodeFinalResult(packet, result, error)) << error;
        EXPECT_EQ(result.ok, 1);
        results.insert({packet.code, result.selector});
    }
    EXPECT_EQ(results, (std::set<std::pair<int, int>>{{0x60, 0}, {0x66, -1}}));
    m_output += CaptureOutput([&] { StopReceiving(); });
}

} // namespace
