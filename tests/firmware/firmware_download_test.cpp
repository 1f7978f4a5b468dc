// One module firmware download end to end on a simulated module: the boot
// script hands the module's line to its ROM boot loader, the image is
// written, verified, the debug interface locked and the chip reset, after
// which the same module answers with its registers. Images the chip must
// not get are refused before anything is erased.
#include "firmware_fixture.h"

#include "bootloader/module_rom_boot.h"
#include "kyv_lora/firmware/firmware_download.h"
#include "kyv_lora/kyv_lora_serial.h"
#include "util/data_convert_util.h"
#include "module/module_sim.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using kyvsim::Bytes;
using kyvsim::CModuleRomBoot;
using kyvsim::CModuleSim;
using kyvsim::CRomBootloader;
using kyvtest::Commands;
using kyvtest::TestImage;

// The same path ReadFileList searches; the refusal cases remove and rewrite the file here before
// each run.
const char* const kImagePath = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
// All bits set, a size no case really asks for; a case with this size writes no image file at all,
// so the download has nothing to open.
constexpr size_t kNoFile = ~size_t{0};

class FirmwareDownloadTest : public kyvtest::FirmwareTest
{
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        // 32 pages is the default chip: the refusal cases show 32 pages as a 131072-byte flash and
        // 16 as 65536, so 4096 bytes a page.
        Start(32);
    }
    void Start(uint8_t flashPages)
    {
        // The boot loader is built on a reference to the module simulator, so it is dropped before
        // the module it refers to.
        m_boot.reset();
        m_module.reset();
        m_module = std::make_unique<CModuleSim>(m_board.Path("/dev/ttyS1"));
        // A fatal assertion here only leaves Start; the calling test runs on and fails on its
        // later checks.
        ASSERT_TRUE(m_module->Ok());
        m_module->WithState([](kyvsim::SModuleState& s) { s.registers[0x46] = {0x07}; });
        m_boot = std::make_unique<CModuleRomBoot>(*m_module, m_board.Root(), false, flashPages);
        // The flash is read right after the boot loader is attached, before any download can
        // change it.
        m_boot->With([this](CRomBootloader& chip) { m_oldFirmware = chip.State().flash; });
    }
    void WriteImage(const Bytes& image, const std::string& path = kImagePath)
    {
        m_board.WriteFile(path, std::string(image.begin(), image.end()));
    }
    // Standard output is captured so Contains can check the download's messages; the result is 0
    // on success and -1 on each refusal the tests make.
    int Download()
    {
        testing::internal::CaptureStdout();
        const int result = CFirmwareDownload::Run(0, kMasterFirmwareTexts);
        m_output = testing::internal::GetCapturedStdout();
        return result;
    }
    kyvsim::SRomState Chip()
    {
        kyvsim::SRomState state;
        // State is assigned into a local value, so the caller keeps a snapshot that later calls on
        // the chip do not change.
        m_boot->With([&](CRomBootloader& chip) { state = chip.State(); });
        return state;
    }
    // The module's application answers a register read on its own link.
    std::string ApplicationRead()
    {
        CKyvLoraSerial link;
        link.Init();
        char reply[kSerialReplyBufferSize] = {};
        const int length = link.SerialControl("\xFF\x47\x47", 3, reply);
        // A negative length from a failed read is clamped to 0, giving an empty string instead of
        // a huge size.
        return CDataConvertUtil::BytesToHexString(reinterpret_cast<unsigned char*>(reply), std::max(0, length));
    }
    bool Contains(const char* text) const { return m_output.find(text) != std::string::npos; }

    std::unique_ptr<CModuleSim> m_module;
    std::unique_ptr<CModuleRomBoot> m_boot;
    Bytes m_oldFirmware;
    std::string m_output;
};

TEST_F(FirmwareDownloadTest, FlashesVerifiesLocksAndResets)
{
    const Bytes image = TestImage(kyvtest::kFlash128K);
    WriteImage(image);
    ASSERT_EQ(Download(), 0) << m_output;

    const kyvsim::SRomState chip = Chip();
    EXPECT_EQ(chip.flash, image);
    // The file's CRC, computed the way the chip does, must match the simulator's own CRC over what
    // was actually written.
    const uint32_t fileCrc = SblCC2640::CalcCrcLikeChip(image.data(), image.size());
    EXPECT_EQ(CRomBootloader::Crc32(chip.flash.data(), chip.flash.size()), fileCrc);
    // Exactly one configuration entry was written (key 4, value 1) and nothing else.
    EXPECT_EQ(chip.ccfg, (std::map<uint32_t, uint32_t>{{4, 1}}));
    EXPECT_EQ(chip.bankErases, 1);
    EXPECT_EQ(chip.resets, 1);
    // The sizes are read before the erase.
    const std::vector<uint8_t> commands = Commands(chip);
    const std::vector<uint8_t> head(commands.begin(), commands.begin() + 8);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x20, 0x2A, 0x2A, 0x2C, 0x23, 0x28, 0x21, 0x23}));
    const std::vector<uint8_t> tail(commands.end() - 3, commands.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x27, 0x2D, 0x25}));
    // Only the boot script was run, and only once.
    EXPECT_EQ(m_board.Calls(), (std::vector<std::string>{"bootloader.sh"}));

    EXPECT_TRUE(Contains("| Auto Check Baud Success, BaudRate is: 115200\n"));
    EXPECT_TRUE(Contains("| Read CC2640 Flash Size is OK, The Flash Size is: 128KB \n"));
    EXPECT_TRUE(Contains("| Read CC2640 Ram Size is OK, The Ram Size is: 20KB\n"));
    EXPECT_TRUE(Contains("| Read CC2640 Chip Id is OK, The Id is: 2B9BE02F \n"));
    // Both numbers in the message are the same decimal value, as the chip and the file agree.
    EXPECT_TRUE(Contains(("| CaculataCrc32 is OK, CC2640 Crc is: " + std::to_string(fileCrc) +
                          ", fileCrc is: " + std::to_string(fileCrc) + "\n")
                             .c_str()));
    EXPECT_TRUE(Contains("| CC2640 Serial Bootloader OK..........                       |\n"));

    // Back in its application with the registers it had.
    EXPECT_FALSE(m_boot->InBootloader());
    // Start gave register 0x46 the value 0x07, so this reply shows the module kept its registers
    // through the download.
    EXPECT_EQ(ApplicationRead(), "0707");
}

TEST_F(FirmwareDownloadTest, RefusalsLeaveTheModuleAsItWas)
{
    struct SCase
    {
        const char* name;
        size_t imageSize;
        uint8_t bootByte;
        uint8_t flashPages;
        std::function<void(kyvsim::SRomState&)> fault;
        bool erased;                    // the failure comes after the erase
        bool bootScript;                // the module was switched at all
        const char* text;
    };
    const auto none = [](kyvsim::SRomState&) {};
    // Worked sizes: 131072 - 2 = 131070 is not a multiple of 4; 131072 + 4 = 131076 exceeds the
    // 32-page flash; an 8192-byte image ends before kBootloaderByte (131035), so TestImage never
    // places its boot byte.
    const SCase cases[] = {
        {"not whole words", kyvtest::kFlash128K - 2, 0xC5, 32, none, false, true,
         "Image refused: 131070 bytes is not a multiple of 4."},
        {"larger than the flash", kyvtest::kFlash128K + 4, 0xC5, 32, none, false, true,
         "Image refused: 131076 bytes do not fit the 131072-byte flash."},
        {"a 64 KB chip", kyvtest::kFlash128K, 0xC5, 16, none, false, true, "do not fit the 65536-byte flash."},
        {"boot loader switched off", kyvtest::kFlash128K, 0xFF, 32, none, false, true,
         "Image refused: it would disable the CC2650 bootloader."},
        {"a silent boot loader", kyvtest::kFlash128K, 0xC5, 32, [](kyvsim::SRomState& s) { s.silent = true; },
         false, true, "| Auto Check Baud is failed\n"},
        {"a chip whose boot loader is off", kyvtest::kFlash128K, 0xC5, 32,
         [](kyvsim::SRomState& s) { s.flash[kyvtest::kBootloaderByte] = 0x00; }, false, true,
         "No response from device. Device may not be in bootloader mode."},
        {"chunk status fails twice", kyvtest::kFlash128K, 0xC5, 32,
         [](kyvsim::SRomState& s) {
             // Two failing statuses at byte offset 25200 make the range write fail after the bank
             // erase, so this case expects one erase.
             s.failOffset = 252 * 100;
             s.failStatuses = {0x44, 0x44};
         },
         true, true, "| Write Flash Range is failed......\n"},
        {"chip CRC differs", kyvtest::kFlash128K, 0xC5, 32, [](kyvsim::SRomState& s) { s.crcXor = 1; }, true, true,
         "| CaculataCrc32 is failed, CC2640 Crc is: "},
        {"ending before the configuration byte", 8192, 0xC5, 32, none, false, true,
         "Image refused: it ends before the bootloader configuration byte"},
        {"empty image", 0, 0xC5, 32, none, false, false, "File Length is 0, the bootloader.bin is empty!!!."},
        {"no image", kNoFile, 0xC5, 32, none, false, false, "<ERROR>\t<Bootloader>\tOpen file :  failed.\n"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh module and chip, so a fault or erase from an earlier case cannot
        // carry over.
        Start(c.flashPages);
        // Calls then counts only the scripts run by this case.
        m_board.ClearCalls();
        // The fault is applied before the flash snapshot, so a fault that edits flash is part of
        // what must stay unchanged.
        m_boot->With([&](CRomBootloader& chip) { c.fault(chip.State()); });
        const Bytes before = Chip().flash;
        // The previous case's image is removed so the no-image case really finds no file.
        std::filesystem::remove(m_board.Path(kImagePath));
        if (c.imageSize != kNoFile)
        {
            WriteImage(TestImage(c.imageSize, c.bootByte));
        }
        EXPECT_EQ(Download(), -1);
        EXPECT_TRUE(Contains(c.text)) << m_output;

        const kyvsim::SRomState chip = Chip();
        EXPECT_EQ(chip.bankErases, c.erased ? 1 : 0);
        // Once erased the flash no longer matches the snapshot, so only the other cases compare
        // it.
        if (!c.erased)
        {
            EXPECT_EQ(chip.flash, before);
        }
        EXPECT_TRUE(chip.ccfg.empty());
        EXPECT_EQ(chip.resets, 0);
        EXPECT_EQ(m_board.Calls().size(), c.bootScript ? 1u : 0u);
        // Without the boot script the chip must not have received a single packet.
        if (!c.bootScript)
        {
            EXPECT_TRUE(chip.packets.empty());
        }
    }
}

TEST_F(FirmwareDownloadTest, TheImageIsTheExpectedFileNeverOneByDirectoryOrder)
{
    struct SCase
    {
        const char* name;
        std::vector<std::string> files;
        bool directory;
        // An empty string means no file is expected, and the chosen path must then be empty.
        const char* chosen; // "" : none
        int result;
    };
    const SCase cases[] = {
        {"the expected name", {"bootloader.bin"}, true, "bootloader.bin", 0},
        {"the expected name among others", {"a.bin", "bootloader.bin", "z.bin"}, true, "bootloader.bin", 0},
        {"one file of another name", {"cc2640_v53.bin"}, true, "cc2640_v53.bin", 0},
        {"two files, neither expected", {"a.bin", "b.bin"}, true, "", 0},
        {"no file", {}, true, "", 0},
        {"no directory", {}, false, "", 1},
    };
    const std::string directory = m_board.Path("/home/zelmor_kyv/cc2640_bin");
    for (const SCase& c : cases)
    {
        // Each case starts from an empty or missing directory.
        std::filesystem::remove_all(directory);
        if (c.directory)
        {
            // A directory whose name begins with the expected file's name; in the single-file case
            // it sits beside cc2640_v53.bin, which is still chosen, so the directory is not
            // counted as a file.
            std::filesystem::create_directories(directory + "/bootloader.bin.d");
        }
        for (const std::string& name : c.files)
        {
            std::ofstream(directory + "/" + name) << name;
        }
        SblCC2640 client;
        std::string path;
        testing::internal::CaptureStdout();
        // Only a missing directory gives 1; no file or two unexpected files give 0 with an empty
        // path.
        EXPECT_EQ(client.ReadFileList(path), c.result) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(path, *c.chosen ? directory + "/" + c.chosen : "") << c.name;
    }
}

TEST_F(FirmwareDownloadTest, EachAttemptReadsTheImageAfresh)
{
    // Seeds 1 and 2 give different bytes of the same size, so the flash shows which file the
    // second attempt read.
    const Bytes first = TestImage(kyvtest::kFlash128K, 0xC5, 1);
    WriteImage(first);
    ASSERT_EQ(Download(), 0) << m_output;
    // Another image of the same name the second time.
    const Bytes second = TestImage(kyvtest::kFlash128K, 0xC5, 2);
    WriteImage(second);
    ASSERT_EQ(Download(), 0) << m_output;
    const kyvsim::SRomState chip = Chip();
    EXPECT_EQ(chip.flash, second);
    // Each successful download resets the chip once, so two downloads mean two resets.
    EXPECT_EQ(chip.resets, 2);
    EXPECT_EQ(ApplicationRead(), "0707");
}

} // namespace
