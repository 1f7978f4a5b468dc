// The configurator stack's firmware download requests (FD FD FA) on the
// module API's links: the module's parameters read into the store before
// the image goes in, written back and saved after the module restarted,
// the module started by its lines; every failure answers FD 00 FD. And the
// factory download's tries.
#include "firmware_fixture.h"
#include "kyv_lora_api/module_api_fixture.h"

#include "bootloader/module_rom_boot.h"
#include "configurator/config_protocol.h"
#include "configurator/configurator_api.h"
#include "configurator/image_server.h"
#include "configurator/store_fixture.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/firmware/firmware_download.h"
#include "kyv_lora/firmware/sbl_cc2640.h"

#include <poll.h>

#include <algorithm>
#include <filesystem>

namespace kyvtest {
namespace {

using kyvsim::CModuleRomBoot;
using kyvsim::CModuleSim;
using kyvsim::CRomBootloader;

const char* const kImagePath = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";

class ModuleApiDownloadTest : public ModuleApiTest
{
protected:
    void SetUp() override
    {
        ModuleApiTest::SetUp();
        SblCC2640::SetAnswerWait([](int fd, uint32_t) {
            pollfd input = {fd, POLLIN, 0};
            poll(&input, 1, 50);
        });
        m_masterBoot = std::make_unique<CModuleRomBoot>(*m_master, m_board.Root(), false);
        m_slaveBoot = std::make_unique<CModuleRomBoot>(*m_slave, m_board.Root(), true);
        m_image = TestImage(kFlash128K);
        m_board.WriteFile(kImagePath, std::string(m_image.begin(), m_image.end()));
        for (CModuleSim* sim : {m_master.get(), m_slave.get()})
        {
            sim->WithState([](kyvsim::SModuleState& s) {
                s.registers[0x46] = {0x2A};
                s.registers[0x5E] = {0x34};
                s.registers[0x5C] = {0x12};
                s.registers[0x88] = {0x03};
                s.registers[0x56] = {0x5D, 0x6A};
                s.registers[0x4C] = {0x09};
                s.registers[0x4E] = {0x50};
                s.registers[0x62] = {0x55};
                s.registers[0x58] = {0x02};
                s.registers[0x8C] = {0x6E};
                s.registers[0x8A] = {0x28};
                s.registers[0x8E] = {0x01, 0x90};
                s.registers[0x96] = {0x05};
                s.registers[0x98] = {0x02};
                for (uint8_t cls = 0; cls < 3; ++cls)
                {
                    s.classRegisters[{0x60, cls}] = {static_cast<uint8_t>(0x06 + cls), 0x00, 0x0A, 0x01, 0x2C, 0x01, 0x00, 0x04};
                }
            });
        }
        for (kyvsim::CProtocol1543Module* module : {m_master1543.get(), m_slave1543.get()})
        {
            module->With([](kyvsim::SProtocol1543State& p, kyvsim::SModuleState&) {
                for (int slot : {0, 4, 6})
                {
                    p.whitelist[static_cast<size_t>(slot)] = Bytes(23, static_cast<uint8_t>(0x30 + slot));
                }
            });
        }
    }
    void TearDown() override
    {
        m_masterBoot.reset();
        m_slaveBoot.reset();
        SblCC2640::SetAnswerWait(nullptr);
        ModuleApiTest::TearDown();
    }

    // A tag module (41 53 05) as the store and the module API know it.
    void TagModule()
    {
        Store()->SetSoftWareVersion(0x41, 0x53, 0x05);
        const unsigned char version[3] = {0x41, 0x53, 0x05};
        std::copy(version, version + 3, m_api->m_version);
    }

    // The whole request on a link; the reply's three bytes.
    Bytes Download(unsigned char module)
    {
        char reply[kSerialReplyBufferSize] = {};
        const char request[] = {'\xFD', '\xFD', '\xFA'};
        testing::internal::CaptureStdout();
        m_result = module == 0 ? m_api->MasterLink()->SerialControl(request, 3, reply)
                               : m_api->SlaveLink()->SerialControlSlave(request, 3, reply);
        m_output = testing::internal::GetCapturedStdout();
        return Bytes(reply, reply + 3);
    }

    kyvsim::SRomState Chip(unsigned char module)
    {
        kyvsim::SRomState state;
        (module == 0 ? m_masterBoot : m_slaveBoot)->With([&](CRomBootloader& chip) { state = chip.State(); });
        return state;
    }

    // Handler names of what the module got, its boot loader session left out.
    static std::vector<std::string> Seen(const CModuleSim& sim)
    {
        std::vector<std::string> names;
        for (const kyvsim::SRequestRecord& r : sim.Requests())
        {
            if (!r.handler.empty())
            {
                names.push_back(r.handler);
            }
        }
        return names;
    }
    static size_t Count(const std::vector<std::string>& names, const std::string& name)
    {
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }
    size_t Runs(const std::string& script) const
    {
        const std::vector<std::string> calls = m_board.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), script));
    }

    std::unique_ptr<CModuleRomBoot> m_masterBoot;
    std::unique_ptr<CModuleRomBoot> m_slaveBoot;
    Bytes m_image;
    int m_result = 0;
    std::string m_output;
};

const Bytes kDone = {0xFD, 0x01, 0xFE};
const Bytes kFailed = {0xFD, 0x00, 0xFD};

TEST_F(ModuleApiDownloadTest, MasterFlashedWithItsParametersKept)
{
    TagModule();
    const Bytes reply = Download(0);
    EXPECT_EQ(m_result, 3);
    ASSERT_EQ(reply, kDone) << m_output;

    const kyvsim::SRomState chip = Chip(0);
    EXPECT_EQ(chip.flash, m_image);
    EXPECT_EQ(chip.ccfg, (std::map<uint32_t, uint32_t>{{4, 1}}));
    EXPECT_EQ(chip.resets, 1);

    // Saved into the store before (send-protocol 19: no number high byte,
    // no beacon values), written back and saved in the module after.
    EXPECT_EQ(Active().m_loraNumber, 0x2A);
    EXPECT_EQ(Active().m_cellNumLow, 0x34);
    const std::vector<std::string> seen = Seen(*m_master);
    EXPECT_EQ(Count(seen, CModuleSim::RegisterReadName(0x89)), 0u);
    EXPECT_EQ(Count(seen, CModuleSim::RegisterReadName(0x8D)), 0u);
    EXPECT_EQ(Count(seen, CModuleSim::RegisterWriteName(0x46)), 1u);
    EXPECT_EQ(Count(seen, CModuleSim::RegisterWriteName(0x86)), 0u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), CModuleSim::RegisterWriteName(0xFF));
    m_master->WithState([](kyvsim::SModuleState& s) {
        EXPECT_EQ(s.saveCount, 1);
        // The three slots read with an entry (0, 4, 6), each to its own
        // slot, then the slots read empty.
        const uint8_t slots[10] = {0, 4, 6, 1, 2, 3, 5, 7, 8, 9};
        ASSERT_EQ(s.whitelistWrites.size(), 10u);
        for (size_t i = 0; i < 10; ++i)
        {
            const Bytes& w = s.whitelistWrites[i];
            ASSERT_EQ(w.size(), 24u) << i;
            EXPECT_EQ(w[23], i < 3 ? 1 : 0) << i;
            EXPECT_EQ(w[0], slots[i]) << i;
        }
    });
    // Restarted once, started by its lines; the link's port closed.
    EXPECT_EQ(Runs("reboot2640.sh"), 1u);
    EXPECT_EQ(Gpio(5), "1");
    EXPECT_EQ(Gpio(4), "1");
    EXPECT_LT(m_api->MasterLink()->Fd(), 0);
    EXPECT_NE(m_output.find("| Before Serial Bootloader Read the configuration from CC2640    |\n"), std::string::npos);
    EXPECT_NE(m_output.find("| After Serial Bootloader success, Write the configuretion back to CC2640..|\n"),
              std::string::npos);
}

TEST_F(ModuleApiDownloadTest, WriteBackTriesAndFailures)
{
    struct SCase
    {
        const char* name;
        bool tag;              // a module family that keeps parameters
        int refusedSaves;      // save commands the new firmware refuses
        bool image;
        Bytes reply;
        size_t restarts;       // reboot2640.sh runs
        bool erased;
    };
    const SCase cases[] = {
        {"never read: only the save goes back", false, 0, true, kDone, 1, true},
        {"write-back fails once", true, 1, true, kDone, 2, true},
        {"write-back fails twice", true, 2, true, kFailed, 3, true},
        {"no image", true, 0, false, kFailed, 1, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_board.ClearCalls();
        m_board.WriteFile("/sys/class/gpio/gpio5/value", "0");
        m_master->ClearRequests();
        m_masterBoot->With([](CRomBootloader& chip) { chip.State().bankErases = 0; });
        if (c.tag)
        {
            TagModule();
        }
        m_master->WithState([&](kyvsim::SModuleState& s) {
            s.saveCount = 0;
            s.writeAnswers[0xFF].assign(static_cast<size_t>(c.refusedSaves), Bytes{0x00, 0x00});
        });
        if (!c.image)
        {
            std::filesystem::remove(m_board.Path(kImagePath));
        }
        ASSERT_EQ(m_api->MasterLink()->Init(), 0);
        EXPECT_EQ(Download(0), c.reply) << m_output;
        EXPECT_EQ(m_result, 3);
        EXPECT_EQ(Runs("reboot2640.sh"), c.restarts);
        EXPECT_EQ(Chip(0).bankErases, c.erased ? 1 : 0);
        EXPECT_EQ(Gpio(5), c.reply == kDone ? "1" : "0");
        EXPECT_LT(m_api->MasterLink()->Fd(), 0);
        const std::vector<std::string> seen = Seen(*m_master);
        if (!c.tag)
        {
            EXPECT_EQ(seen, std::vector<std::string>{CModuleSim::RegisterWriteName(0xFF)});
        }
        m_master->WithState([&](kyvsim::SModuleState& s) { EXPECT_EQ(s.saveCount, c.reply == kDone ? 1 : 0); });
    }
}

TEST_F(ModuleApiDownloadTest, SlaveOfTheTagFamilyGetsNoDeviceFacts)
{
    TagModule();
    Store()->SetApSendProtocolVersion(21);
    Store()->ConfirmApSendProtocolVersion();
    EXPECT_EQ(Download(1), kDone) << m_output;
    EXPECT_EQ(Chip(1).flash, m_image);
    EXPECT_EQ(Chip(0).bankErases, 0);
    const std::vector<std::string> seen = Seen(*m_slave);
    EXPECT_EQ(Count(seen, CModuleSim::RegisterWriteName(0x86)), 0u);
    EXPECT_EQ(Count(seen, CModuleSim::RegisterWriteName(0x5C)), 1u);
    EXPECT_EQ(Active().m_loraNumberSlave, 0x2A);
    EXPECT_EQ(Runs("reboot2640_slave.sh"), 1u);
    EXPECT_EQ(Gpio(1), "1");
    EXPECT_LT(m_api->SlaveLink()->Fd(), 0);
}

TEST_F(ModuleApiDownloadTest, FactoryDownloadTries)
{
    struct SCase
    {
        const char* name;
        std::vector<int> md5;   // results of the checksum fetches, in order
        bool image;
        int result;
        int tries;
    };
    const SCase cases[] = {
        {"first checksum fetch fails", {-7, 0}, true, 0, 2},
        {"fetches fail each time", {-7, -7, -7}, true, -7, 3},
        {"downloads fail each time", {0, 0, 0}, false, 3, 3},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.image)
        {
            std::filesystem::remove(m_board.Path(kImagePath));
        }
        size_t md5Calls = 0;
        CKyvLoraApi::SetFactoryImageFetch({[&] { return md5Calls < c.md5.size() ? c.md5[md5Calls++] : -1; }, [] { return 0; }});
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_api->FactoryBootloader(0), c.result);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(md5Calls, static_cast<size_t>(c.tries));
        EXPECT_NE(output.find("**********Factory Bootloader retry times: " + std::to_string(c.tries) + "**********"),
                  std::string::npos);
        EXPECT_EQ(output.find("retry times: " + std::to_string(c.tries + 1)), std::string::npos);
    }
    CKyvLoraApi::SetFactoryImageFetch({});
    EXPECT_EQ(Chip(0).flash, m_image);
}

// The factory image fetched through the configurator service from a
// loopback factory server: a refused checksum and a broken-off image each
// cost a try; the third try flashes what the server sent.
TEST_F(ModuleApiDownloadTest, FactoryDownloadFromTheFactoryServer)
{
    KYV_REQUIRE_SANDBOX();
    using EReply = kyvsim::CImageServer::EReply;
    const char* const address = "127.0.0.23";
    WriteUciStore(m_board, {{"SysFactoryServer", address}});
    CaptureOutput([] { CParametersConfig::GetInstance()->ReadSystemParas(); });
    CConfiguratorApi service;
    const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    service.m_config_protocol->Init(mac);
    CConfiguratorApi::InstallFactoryImageFetch(&service);
    kyvsim::CImageServer factory;
    factory.SetImage(m_image);
    ASSERT_TRUE(factory.Start(address, 8081));
    // What is on the board is not what gets flashed.
    m_board.WriteFile(kImagePath, std::string(64, '\0'));

    factory.QueueReplies({EReply::Status0, EReply::Good, EReply::ShortImage, EReply::Good, EReply::Good});
    const std::string output = CaptureOutput([&] { EXPECT_EQ(m_api->FactoryBootloader(0), 0); });
    EXPECT_NE(output.find("retry times: 3"), std::string::npos);
    EXPECT_EQ(factory.Requests().size(), 5u);
    EXPECT_EQ(Chip(0).flash, m_image);

    // A server that never has the file: three checksum requests, nothing flashed.
    factory.SetReply(EReply::Status0);
    const int erases = Chip(0).bankErases;
    CaptureOutput([&] { EXPECT_NE(m_api->FactoryBootloader(0), 0); });
    EXPECT_EQ(factory.Requests().size(), 8u);
    EXPECT_EQ(Chip(0).bankErases, erases);
    CKyvLoraApi::SetFactoryImageFetch({});
}

// Download records run by the command runner (kind 49, FD FD FA). Without a
// served slave the upgrade result follows at once and the finished upgrade
// is stored only after a good download; with a served slave the master's
// download queues the slave's record, whose end stores it.
TEST_F(ModuleApiDownloadTest, DownloadRecordsThroughTheCommandRunner)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    queue->Clear();
    CConfiguratorApi* service = CConfiguratorApi::GetInstance();
    const std::string upgraded = UciLine("SysUpgrade", "4");
    auto run = [&](unsigned char module) {
        CControlParas record;
        record.m_type = RECORD_RADIO_DOWNLOAD;
        const unsigned char frame[] = {0xFD, 0xFD, 0xFA};
        if (module == 0)
        {
            record.AddMasterFrame(frame, 3);
        }
        else
        {
            record.AddSlaveFrame(frame, 3);
        }
        service->m_bootloader_on_flag = 1;
        m_output = CaptureOutput([&] { module == 0 ? m_api->ConfigKyvLora(&record) : m_api->ConfigKyvLoraThrough(&record); });
    };

    // One module, no image: nothing erased, the flag cleared, no upgrade stored.
    std::filesystem::remove(m_board.Path(kImagePath));
    run(0);
    EXPECT_EQ(Chip(0).bankErases, 0);
    EXPECT_EQ(service->m_bootloader_on_flag.load(), 0);
    EXPECT_EQ(Uci().find(upgraded), std::string::npos) << m_output;
    EXPECT_GE(m_api->MasterLink()->Fd(), 0);

    // A served slave: the master's download queues the slave's record.
    m_board.WriteFile(kImagePath, std::string(m_image.begin(), m_image.end()));
    Store()->SetApSendProtocolVersion(21);
    Store()->ConfirmApSendProtocolVersion();
    Store()->SetKyv1pChannelNumber(4);
    run(0);
    EXPECT_EQ(Chip(0).flash, m_image) << m_output;
    EXPECT_EQ(m_api->GetMasterBootloaderResult(), 1);
    EXPECT_EQ(service->m_bootloader_on_flag.load(), 1);
    EXPECT_EQ(Uci().find(upgraded), std::string::npos);
    CControlParas* slaveRecord = nullptr;
    CaptureOutput([&] { queue->GetFrontRecvKyvLoraThrough(slaveRecord); });
    ASSERT_NE(slaveRecord, nullptr);
    std::unique_ptr<CControlParas> owned(slaveRecord);
    EXPECT_EQ(owned->m_type, RECORD_RADIO_DOWNLOAD);
    EXPECT_EQ(owned->m_slaveFrames, (std::vector<CControlParas::Frame>{{0xFD, 0xFD, 0xFA}}));
    run(1);
    EXPECT_EQ(Chip(1).flash, m_image) << m_output;
    EXPECT_EQ(service->m_bootloader_on_flag.load(), 0);
    EXPECT_NE(Uci().find(upgraded), std::string::npos);
    EXPECT_GE(m_api->SlaveLink()->Fd(), 0);
    queue->Clear();
}

} // namespace
} // namespace kyvtest
