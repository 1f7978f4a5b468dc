// A module's beacon white list across its firmware download, in both stacks:
// the download record runs on the module's link (the configurator stack's
// command runner on the module API's links, or the MQTT stack's engine on
// its own links), the parameters are saved, the ROM boot loader stand-in
// flashes a small image and the module starts as a fresh firmware that has
// forgotten everything, and the restore writes the list back. Every slot
// must hold what it held before, whatever the save could not read: a slot
// it did not read comes from the store's copy, which the stack's own
// start-up read filled (the module API's in the configurator stack, the
// engine's in the MQTT stack).
#include "firmware_fixture.h"

#include "bootloader/module_rom_boot.h"
#include "communication_2640/interface/CSerialCall.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/control_paras.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "kyv_lora/kyv_lora_serial_slave.h"
#include "kyv_lora/serial_exchange.h"
#include "module/module_sim.h"
#include "module/protocol_15_43_handlers.h"
#include "util/data_convert_util.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kyvtest {
namespace {

using kyvsim::CModuleRomBoot;
using kyvsim::CModuleSim;
using kyvsim::CProtocol1543Module;
using kyvsim::SProtocol1543State;

const char* const kImagePath = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
constexpr size_t kSlots = 10;
constexpr uint8_t kFlashPages = 1;

enum class EStack
{
    Configurator, // mode 0: the module API's links and forms
    Mqtt,         // mode 1: the engine's links, the module API's Mqtt forms
};

// What slot `slot` holds as the module keeps it: the slot byte, UUID (16),
// major, minor start, minor end (2 each), flag 1. The UUID's first byte is
// no slot number.
Bytes Record(int slot)
{
    Bytes record{static_cast<uint8_t>(slot)};
    for (uint8_t i = 0; i < 22; ++i)
    {
        record.push_back(static_cast<uint8_t>(0xE0 + slot * 3 + i));
    }
    record.push_back(1);
    return record;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++count;
    }
    return count;
}

std::string Hex(const Bytes& bytes)
{
    return CDataConvertUtil::BytesToHexString(bytes.data(), static_cast<int>(bytes.size()));
}

// One white-list write as the module receives it: 64, slot, the 22 bytes
// after the slot byte, the flag, the sum; in hex.
std::string WriteFrame(int slot, bool held)
{
    Bytes frame{0x64};
    if (held)
    {
        const Bytes record = Record(slot);
        frame.insert(frame.end(), record.begin(), record.end() - 1);
    }
    else
    {
        frame.push_back(static_cast<uint8_t>(slot));
        frame.resize(frame.size() + 22, 0);
    }
    frame.push_back(held ? 1 : 0);
    frame.push_back(kyvsim::Sum8(frame, frame.size()));
    return Hex(frame);
}

class WhitelistKeptTest : public FirmwareTest, public ::testing::WithParamInterface<EStack>
{
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        // Each exchange takes the hook afresh: its first waits are the
        // link's own, so an answered request costs what it costs on the
        // board; from the fourth on they stretch, so a module slowed by a
        // busy machine still answers in time.
        CSerialExchange::SetWaitHook([waits = 0](uint32_t us) mutable {
            std::this_thread::sleep_for(std::chrono::microseconds(++waits > 3 ? 4 * us : us));
        });
        m_image = TestImage(kyvsim::SRomState::kPageSize * kFlashPages);
        m_image[m_image.size() - kyvsim::SRomState::kBootloaderByteFromEnd] = kyvsim::SRomState::kBootloaderEnabled;
    }
    void TearDown() override
    {
        Drop();
        CSerialExchange::SetWaitHook(nullptr);
        FirmwareTest::TearDown();
    }

    bool Mqtt() const { return GetParam() == EStack::Mqtt; }
    static CParametersConfig* Store() { return CParametersConfig::GetInstance(); }

    void Drop()
    {
        m_api.reset();
        for (size_t m = 0; m < 2; ++m)
        {
            m_boot[m].reset();
            m_module1543[m].reset();
            m_sim[m].reset();
        }
    }

    // Both modules anew with empty white lists, the links open, the store
    // told of a tag module at this send-protocol version and channel count.
    void Start(int sendProtocol, int channels)
    {
        Drop();
        for (size_t m = 0; m < 2; ++m)
        {
            m_sim[m] = std::make_unique<CModuleSim>(m_board.Path(m == 0 ? "/dev/ttyS1" : "/dev/ttyS2"),
                                                    m == 0 ? kyvsim::EModuleRole::Master : kyvsim::EModuleRole::Slave);
            ASSERT_TRUE(m_sim[m]->Ok());
            m_module1543[m] = std::make_unique<CProtocol1543Module>(*m_sim[m]);
            m_boot[m] = std::make_unique<CModuleRomBoot>(*m_sim[m], m_board.Root(), m == 1, kFlashPages);
            m_boot[m]->SetFreshAfterErase(true);
        }
        m_board.WriteFile(kImagePath, std::string(m_image.begin(), m_image.end()));

        Store()->SetSoftWareVersion(0x41, 0x53, 0x05);
        const unsigned char versionNew[6] = {0x41, 0x53, 0x15, 0x01, 0x00, 0x00};
        Store()->SetSoftWareVersionNew(versionNew);
        Store()->SetApSendProtocolVersion(static_cast<signed char>(sendProtocol));
        Store()->ConfirmApSendProtocolVersion();
        Store()->SetKyv1pChannelNumber(static_cast<signed char>(channels));
        Store()->ConfirmKyv1pChannelNumber();
        CAsynchronousSendQueue::GetInstance()->Clear();
        if (Mqtt())
        {
            ASSERT_EQ(CSerialCall::GetInstance()->MasterSerialInit(), 0);
            ASSERT_EQ(CSerialCall::GetInstance()->SlaveSerialInit(), 0);
            return;
        }
        m_api = std::make_unique<CKyvLoraApi>();
        const unsigned char version[3] = {0x41, 0x53, 0x05};
        std::copy(version, version + 3, m_api->m_version);
        ASSERT_EQ(m_api->MasterLink()->Init(), 0);
        ASSERT_EQ(m_api->SlaveLink()->InitSlave(), 0);
    }

    // The module's white list holds these slots and no others.
    void Hold(unsigned char module, const std::vector<int>& held)
    {
        m_module1543[module]->With([&](SProtocol1543State& p, kyvsim::SModuleState&) {
            p.whitelist = {};
            p.whitelistRecords = {};
            for (int slot : held)
            {
                p.whitelistRecords[static_cast<size_t>(slot)] = Record(slot);
            }
        });
    }

    // The stack's start-up read of the module's white list into the store.
    void ReadIntoStore(unsigned char module)
    {
        if (Mqtt())
        {
            Protocol2640_15_43 engine;
            module == 0 ? engine.readMasterBeaconWhitelist() : engine.readSlaveBeaconWhitelist();
        }
        else
        {
            module == 0 ? m_api->ReadBeaconWhitelist() : m_api->ReadBeaconWhitelistSlave();
        }
    }

    // One download record (FD FD FA) for the module through the stack's runner.
    int RunDownload(unsigned char module, std::unique_ptr<CControlParas> record = nullptr)
    {
        if (!record)
        {
            record = std::make_unique<CControlParas>();
            record->m_type = RECORD_RADIO_DOWNLOAD;
            const unsigned char frame[] = {0xFD, 0xFD, 0xFA};
            module == 0 ? record->AddMasterFrame(frame, 3) : record->AddSlaveFrame(frame, 3);
        }
        testing::internal::CaptureStdout();
        int result = 0;
        if (Mqtt())
        {
            Protocol2640_15_43 engine;
            result = module == 0 ? engine.configMaster2640Unit(record.get()) : engine.configSlave2640Unit(record.get());
        }
        else
        {
            result = module == 0 ? m_api->ConfigKyvLora(record.get()) : m_api->ConfigKyvLoraThrough(record.get());
        }
        m_output += testing::internal::GetCapturedStdout();
        return result;
    }

    // A download whose save reads the module and whose flash fails (no image).
    void FailedDownload(unsigned char module)
    {
        std::filesystem::remove(m_board.Path(kImagePath));
        RunDownload(module);
        m_board.WriteFile(kImagePath, std::string(m_image.begin(), m_image.end()));
    }

    // The master's download fails (no image) while the slave is served: the
    // slave's record it queues runs next, with the image back.
    int RunSlaveAfterFailedMaster()
    {
        FailedDownload(0);
        CControlParas* queued = nullptr;
        CAsynchronousSendQueue::GetInstance()->GetFrontRecvKyvLoraThrough(queued);
        std::unique_ptr<CControlParas> record(queued);
        EXPECT_NE(record, nullptr);
        return record ? RunDownload(1, std::move(record)) : -1;
    }

    // The module gives no answer at all to its white-list read of `slot`.
    void SilentSlot(unsigned char module, int slot)
    {
        kyvsim::SHandler silent;
        silent.name = "silent white-list slot";
        silent.prefix = {0x66, 0x66, static_cast<uint8_t>(slot)};
        silent.length = [](const Bytes&) { return size_t{4}; };
        silent.reply = [](kyvsim::SModuleState&, const Bytes&) { return Bytes(); };
        m_sim[module]->AddHandler(silent);
    }

    // The module refuses its cell number high read: the save stops there,
    // before its white-list read.
    void RefusedEarlyRead(unsigned char module)
    {
        kyvsim::SHandler refused;
        refused.name = "refused cell number high";
        refused.prefix = {0x5D, 0x5D};
        refused.length = [](const Bytes&) { return size_t{2}; };
        refused.reply = [](kyvsim::SModuleState&, const Bytes&) { return Bytes{0x01, 0x02}; };
        m_sim[module]->AddHandler(refused);
    }

    // What each slot holds, in hex ("" for an empty slot).
    std::array<std::string, kSlots> Held(unsigned char module)
    {
        std::array<std::string, kSlots> held;
        m_module1543[module]->With([&](SProtocol1543State& p, kyvsim::SModuleState&) {
            for (size_t slot = 0; slot < kSlots; ++slot)
            {
                const std::optional<Bytes>& entry = p.whitelistRecords[slot] ? p.whitelistRecords[slot] : p.whitelist[slot];
                held[slot] = entry ? Hex(*entry) : "";
            }
        });
        return held;
    }

    std::vector<std::string> WhitelistWrites(unsigned char module) const
    {
        std::vector<std::string> frames;
        for (const kyvsim::SRequestRecord& r : m_sim[module]->Requests())
        {
            if (r.handler == CProtocol1543Module::kWhitelistWrite)
            {
                frames.push_back(Hex(r.bytes));
            }
        }
        return frames;
    }

    int Saves(unsigned char module) const
    {
        int saves = 0;
        m_sim[module]->WithState([&](kyvsim::SModuleState& s) { saves = s.saveCount; });
        return saves;
    }

    Bytes m_image;
    std::string m_output;
    std::unique_ptr<CModuleSim> m_sim[2];
    std::unique_ptr<CProtocol1543Module> m_module1543[2];
    std::unique_ptr<CModuleRomBoot> m_boot[2];
    std::unique_ptr<CKyvLoraApi> m_api;
};

// Each case: the slots the module holds, what goes wrong, and the writes the
// restore must send (held slots with flag 1, then the slots the save read
// as empty with flag 0, each in ascending order). A slot the save did not
// read and the store does not hold is not written.
TEST_P(WhitelistKeptTest, EverySlotHoldsWhatItHeldBefore)
{
    enum class EFault
    {
        None,
        EarlyRead,       // a read before the white list fails: the save stops
        SilentSlot,      // one slot's read of the save goes unanswered
        AfterFailedMaster, // the slave's download after the master's failed: no save
        EarlierSave,     // an earlier request's save read other slots, its flash
                         // failed; the list changed since; this request saves nothing
    };
    struct SCase
    {
        const char* name;
        unsigned char module;
        int sendProtocol;
        std::vector<int> held;
        EFault fault;
        int silentSlot;
        std::vector<int> writtenEmpty;
    };
    const std::vector<int> noneEmpty;
    const SCase cases[] = {
        {"a failed read early in the save", 0, 21, {2, 7}, EFault::EarlyRead, -1, noneEmpty},
        {"an unanswered slot read in the save", 0, 21, {2, 7}, EFault::SilentSlot, 7, {0, 1, 3, 4, 5, 6, 8, 9}},
        {"entries in slots 2 and 7", 0, 21, {2, 7}, EFault::None, -1, {0, 1, 3, 4, 5, 6, 8, 9}},
        // Slot 0 as the save read it, slot 5 from the store: both entries
        // start with their UUID there.
        {"send-protocol 19 with a white list", 0, 19, {0, 5}, EFault::SilentSlot, 5, {1, 2, 3, 4, 6, 7, 8, 9}},
        {"the slave after a failed master download", 1, 21, {3, 8}, EFault::AfterFailedMaster, -1, noneEmpty},
        {"no save after an earlier request's save", 0, 21, {4}, EFault::EarlierSave, -1, noneEmpty},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_output.clear();
        Start(c.sendProtocol, c.fault == EFault::AfterFailedMaster ? 4 : 2);
        if (c.fault == EFault::EarlierSave)
        {
            Hold(c.module, {2, 7});
            ReadIntoStore(c.module);
            FailedDownload(c.module);
        }
        Hold(c.module, c.held);
        ReadIntoStore(c.module);
        if (c.fault == EFault::EarlierSave)
        {
            Store()->SetVersionToDefault();
        }
        const auto before = Held(c.module);
        if (c.fault == EFault::EarlyRead)
        {
            RefusedEarlyRead(c.module);
        }
        if (c.fault == EFault::SilentSlot)
        {
            SilentSlot(c.module, c.silentSlot);
        }
        m_sim[c.module]->ClearRequests();

        if (c.fault == EFault::AfterFailedMaster)
        {
            RunSlaveAfterFailedMaster();
        }
        else
        {
            RunDownload(c.module);
        }
        EXPECT_EQ(Saves(c.module), 1) << m_output;
        EXPECT_EQ(Held(c.module), before);
        std::vector<std::string> expected;
        for (int slot : c.held)
        {
            expected.push_back(WriteFrame(slot, true));
        }
        for (int slot : c.writtenEmpty)
        {
            expected.push_back(WriteFrame(slot, false));
        }
        EXPECT_EQ(WhitelistWrites(c.module), expected);
        // The MQTT stack's master restore logs a line before each held slot.
        const size_t lines = Mqtt() && c.module == 0 ? c.held.size() : 0;
        EXPECT_EQ(Count(m_output, ">--------------------->\n"), lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, WhitelistKeptTest, ::testing::Values(EStack::Configurator, EStack::Mqtt),
                         [](const ::testing::TestParamInfo<EStack>& info) {
                             return info.param == EStack::Mqtt ? std::string("Mqtt") : std::string("Configurator");
                         });

} // namespace
} // namespace kyvtest
