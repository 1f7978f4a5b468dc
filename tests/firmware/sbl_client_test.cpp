// The boot loader client against a chip in its ROM boot loader on a pseudo
// terminal: the bytes it sends, what it makes of the chip's answers, and
// the refusals it makes before sending anything.
#include "firmware_fixture.h"

#include "bootloader/bootloader_sim.h"

#include <memory>

namespace {

using kyvsim::Bytes;
using kyvsim::CBootloaderSim;
using kyvsim::CRomBootloader;
using kyvtest::Commands;
using kyvtest::TestImage;

// Each test builds a fresh simulated ROM boot loader chip and client through Open; Chip() and
// Packets() then read what the chip received, so assertions compare bytes on the wire rather than
// client state.
class SblClientTest : public kyvtest::FirmwareTest
{
protected:
    // The defaults of 32 pages and RAM code 3 give the 131072-byte flash and 20480-byte RAM that
    // the range tests below rely on; `SizesComeFromTheirWords` shows the page and code mapping.
    void Open(uint8_t flashPages = 32, uint8_t ramCode = 3)
    {
        // The old client and chip go first: a chip's end removes the link.
        m_client.reset();
        m_chip.reset();
        m_chip = std::make_unique<CBootloaderSim>(m_board.Path("/dev/ttyS1"), flashPages, ramCode);
        ASSERT_TRUE(m_chip->Ok());
        m_client = std::make_unique<SblCC2640>();
        m_client->Init(0);
    }
    // Auto-baud and both size probes, as a download starts.
    void Probe()
    {
        // The probes store the sizes inside the client, and `CmdDownload` refuses every range
        // until they have run, so tests that send ranges call this first.
        bool ack = false;
        uint32_t size = 0;
        ASSERT_EQ(m_client->SendAutoBaud(ack), 0);
        ASSERT_EQ(m_client->ReadFlashSize(&size), 0);
        ASSERT_EQ(m_client->ReadRamSize(&size), 0);
    }
    // Copies the simulated chip's state out through `With`, so later checks work on a snapshot
    // rather than the live state.
    kyvsim::SRomState Chip()
    {
        kyvsim::SRomState state;
        m_chip->With([&](CRomBootloader& chip) { state = chip.State(); });
        return state;
    }
    size_t Packets() { return Chip().packets.size(); }

    std::unique_ptr<CBootloaderSim> m_chip;
    std::unique_ptr<SblCC2640> m_client;
};

// 0xCBF43926 is the well-known CRC-32 check value for the ASCII digits 1 to 9, and an empty input
// must give 0.
TEST(SblCrc, MatchesTheChipsCrc32)
{
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(SblCC2640::CalcCrcLikeChip(digits.data(), digits.size()), 0xCBF43926u);
    EXPECT_EQ(SblCC2640::CalcCrcLikeChip(nullptr, 0), 0u);
    // The nibble table against the simulated chip's bit-by-bit CRC.
    const Bytes image = TestImage(4099, 0xC5, 7);
    // The length 4099 is not a multiple of 4, so the comparison also covers a trailing partial
    // word.
    EXPECT_EQ(SblCC2640::CalcCrcLikeChip(image.data(), image.size()), CRomBootloader::Crc32(image.data(), image.size()));
}

TEST_F(SblClientTest, CommandPacketsAreByteExact)
{
    Open();
    Probe();
    uint32_t crc = 0;
    // 131072 is the default flash size, so the CRC covers the whole flash and is checked against
    // the chip's own CRC of its flash further down.
    ASSERT_EQ(m_client->CalculateCrc32(0, 131072, &crc), 0);
    ASSERT_EQ(m_client->SetCCFG(4, 1), 0);
    // Answered last: the chip has seen every earlier byte.
    ASSERT_EQ(m_client->Ping(), 0);

    const kyvsim::SRomState chip = Chip();
    // Five packets: two size probes, CRC, CCFG and ping. Auto-baud puts no packet in this list.
    ASSERT_EQ(chip.packets.size(), 5u);
    // The probes: MEMORY_READ of one word at each size register.
    EXPECT_EQ(chip.packets[0], (Bytes{0x09, 0x9B, 0x2A, 0x40, 0x03, 0x00, 0x2C, 0x01, 0x01}));
    EXPECT_EQ(chip.packets[1], (Bytes{0x09, 0xE6, 0x2A, 0x40, 0x08, 0x22, 0x50, 0x01, 0x01}));
    // Each packet starts with its length and then the low byte of the sum of the bytes after the
    // checksum. Here 0x27 plus 0x02 from the size word 0x00020000 (131072) gives 0x29.
    EXPECT_EQ(chip.packets[2],
              (Bytes{0x0F, 0x29, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // SetCCFG(4, 1) sends both arguments as big-endian words, and 0x2D (CMD_SET_CCFG) + 0x04 +
    // 0x01 = 0x32.
    EXPECT_EQ(chip.packets[3], (Bytes{0x0B, 0x32, 0x2D, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01}));
    // The ping packet carries only command 0x20, so its checksum is also 0x20.
    EXPECT_EQ(chip.packets[4], (Bytes{0x03, 0x20, 0x20}));
    EXPECT_EQ(crc, CRomBootloader::Crc32(chip.flash.data(), chip.flash.size()));
    EXPECT_EQ(chip.ccfg.at(4), 1u);
    // Every data packet (two size words, the CRC) was acknowledged.
    EXPECT_EQ(chip.hostAnswers, (std::vector<Bytes>(3, Bytes{0x00, 0xCC})));
}

// Each auto-baud case runs on a freshly opened chip, so scripted answers and the silent flag from
// one case never reach the next.
TEST_F(SblClientTest, AutoBaudAnswers)
{
    struct SCase
    {
        const char* name;
        Bytes scripted; // empty: the chip's own answer
        bool silent;
        int result;
        bool ack;
        int baud;
    };
    // Only the chip's own answer yields 115200. A NACK still returns 0 but leaves the baud at 0,
    // while garbage and silence both fail with result 1.
    const SCase cases[] = {
        {"ACK", {}, false, 0, true, 115200},
        {"NACK", {0x00, 0x33}, false, 0, false, 0},
        {"garbage", {0x12, 0x34}, false, 1, false, 0},
        {"silence", {}, true, 1, false, 0},
    };
    for (const SCase& c : cases)
    {
        Open();
        m_chip->With([&](CRomBootloader& chip) {
            chip.State().silent = c.silent;
            if (!c.scripted.empty())
            {
                chip.State().scripted.push_back(c.scripted);
            }
        });
        testing::internal::CaptureStdout();
        // Starting `ack` at the opposite of the expected value shows that SendAutoBaud really
        // wrote it.
        bool ack = !c.ack;
        EXPECT_EQ(m_client->SendAutoBaud(ack), c.result) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.result == 0)
        {
            EXPECT_EQ(ack, c.ack) << c.name;
        }
        else
        {
            // Garbage and silence produce the same message, so the text cannot tell them apart.
            EXPECT_NE(out.find("No response from device."), std::string::npos) << c.name << out;
        }
        EXPECT_EQ(m_client->Baud(), c.baud) << c.name;
    }
}

// Codes 0 to 3 of the RAM word select 4096, 10240, 16384 or 20480 bytes.
TEST_F(SblClientTest, SizesComeFromTheirWords)
{
    // RAM size by bits 1-0; the flash word's low byte counts 4 KB pages
    // (the simulator sets the upper bits, which must be masked).
    const uint32_t ramSizes[] = {4096, 10240, 16384, 20480};
    for (uint8_t code = 0; code < 4; ++code)
    {
        // 0x10 pages of 4096 bytes give 65536 and 0x20 give 131072, so the code-3 run also checks
        // a second flash size.
        Open(static_cast<uint8_t>(code == 3 ? 0x20 : 0x10), code);
        bool ack = false;
        uint32_t flash = 0;
        uint32_t ram = 0;
        ASSERT_EQ(m_client->SendAutoBaud(ack), 0);
        ASSERT_EQ(m_client->ReadFlashSize(&flash), 0);
        ASSERT_EQ(m_client->ReadRamSize(&ram), 0);
        EXPECT_EQ(flash, code == 3 ? 131072u : 65536u);
        EXPECT_EQ(ram, ramSizes[code]) << int(code);
        // The read values are kept in the client and returned by its accessors.
        EXPECT_EQ(m_client->FlashSize(), flash);
        EXPECT_EQ(m_client->RamSize(), ram);
    }
}

// Every refusal here must leave the chip's packet count unchanged, proving the checks run before
// any byte is written.
TEST_F(SblClientTest, OutOfRangeRequestsAreNeverSent)
{
    Open();
    // Before the probes every range is outside the (unknown) flash.
    EXPECT_EQ(m_client->CmdDownload(0, 4), 2);
    Probe();
    // The packet count is taken after the probes, so only the cases below could change it.
    const size_t before = Packets();
    struct SCase
    {
        const char* name;
        std::function<int()> call;
        int result;
        const char* text;
    };
    uint32_t crc = 0;
    // With the default sizes the flash ends at 131072. 131074 lies past that end, 1022 is not a
    // whole number of words, and 0xFFFFFFF0 + 0x20 wraps past 2^32.
    const SCase cases[] = {
        {"download past the flash", [&] { return m_client->CmdDownload(0, 131074); }, 2,
         "Flash download: address range (0x00000000 + 131074 bytes) is not in device FLASH nor RAM"},
        {"download not whole words", [&] { return m_client->CmdDownload(0, 1022); }, 2,
         "Flash download: Byte count must be a multiple of 4"},
        {"download wrapping past 4 GB", [&] { return m_client->CmdDownload(0xFFFFFFF0u, 0x20); }, 2,
         "AddressInFlash EndAddr"},
        {"CRC outside flash and RAM", [&] { return m_client->CalculateCrc32(0x10000000, 4, &crc); }, 2,
         "Specified address range (0x00000010 + 4 bytes) is not in device FLASH nor RAM"},
        {"CRC past the RAM", [&] { return m_client->CalculateCrc32(0x20004FFC, 8, &crc); }, 2,
         "AddressInRam EndAddr"},
        {"memory read unaligned", [&] {
             uint32_t word = 0;
             return m_client->ReadMemory32(0x20000002, 1, &word);
         },
         2, "ReadMemory32(): Start address (0x02000020) must be a multiple of 4."},
        {"data chunk of 253 bytes", [&] {
             // 253 bytes is one more than the 252-byte maximum; this refusal returns 1, not the 2
             // of the range checks.
             const Bytes chunk(253, 0);
             return m_client->CmdSendData(chunk.data(), 253);
         },
         1, "Byte count exceeds maximum transfer size, ByteCount: 253, MaxBytes: 252"},
    };
    for (const SCase& c : cases)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.result) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
    }
    // Equal counts mean none of the seven refusals reached the chip.
    EXPECT_EQ(Packets(), before);
    // A RAM range passes (after the flash test's line).
    EXPECT_EQ(m_client->CalculateCrc32(0x20000000, 16, &crc), 0);
    // The simulated RAM starts zeroed, so the expected CRC is that of 16 zero bytes.
    EXPECT_EQ(crc, CRomBootloader::Crc32(Bytes(16, 0).data(), 16));
}

// Writes a 128 KB image twice, once with boot byte 0xC5 and once with 0xFF. Only the 0xFF run must
// print the warning.
TEST_F(SblClientTest, WritesTheImageInChunksAndWarnsOfADisabledBootloader)
{
    for (const uint8_t bootByte : {uint8_t{0xC5}, uint8_t{0xFF}})
    {
        Open();
        Probe();
        // Clearing the probe packets makes index 0 the erase and index 1 the download.
        m_chip->With([](CRomBootloader& chip) { chip.State().packets.clear(); });
        ASSERT_EQ(m_client->EraseFlashBank(), 0);
        const Bytes image = TestImage(kyvtest::kFlash128K, bootByte);
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_client->WriteFlashRange(0, static_cast<uint32_t>(image.size()),
                                            reinterpret_cast<const char*>(image.data())),
                  0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Warning: CC2650 bootloader will be disabled.") != std::string::npos, bootByte != 0xC5);
        EXPECT_NE(out.find("DownLoading CC2640 Firmware: 100.00%"), std::string::npos);

        const kyvsim::SRomState chip = Chip();
        EXPECT_EQ(chip.flash, image);
        // Erase, download, its status, then 521 chunks each with a status.
        const std::vector<uint8_t> commands = Commands(chip);
        // 131072 / 252 gives 520 full chunks and a 32-byte remainder, 521 chunks in all. Together
        // with erase, download and the download's status, each chunk followed by a status, that is
        // 3 + 2 × 521 commands.
        ASSERT_EQ(commands.size(), 3u + 2u * 521u);
        // The download packet carries address 0 and size 0x00020000; its checksum is 0x21 + 0x02 =
        // 0x23.
        EXPECT_EQ(chip.packets[1], (Bytes{0x0B, 0x23, 0x21, 0, 0, 0, 0, 0, 0x02, 0x00, 0x00}));
        EXPECT_EQ(std::count(commands.begin(), commands.end(), SblCC2640::CMD_SEND_DATA), 521);
        EXPECT_EQ(chip.packets[3].size(), 3u + 252u);
        // The final packet is the last status, so the one before it is the 32-byte tail chunk.
        EXPECT_EQ(chip.packets[chip.packets.size() - 2].size(), 3u + 32u); // the last chunk
    }
}

// A 4096-byte image splits into 17 chunks of at most 252 bytes. The chip fails the status of the
// chunk at offset 756, the fourth chunk, once or twice.
TEST_F(SblClientTest, AChunkWhoseStatusFailsIsSentOnceMore)
{
    const Bytes image = TestImage(4096);
    for (const size_t failures : {1u, 2u})
    {
        Open();
        Probe();
        ASSERT_EQ(m_client->EraseFlashBank(), 0);
        m_chip->With([&](CRomBootloader& chip) {
            // 252 × 3 = 756 is the start of the fourth chunk.
            chip.State().failOffset = 252 * 3;
            chip.State().failStatuses.assign(failures, 0x44);
            chip.State().packets.clear();
        });
        testing::internal::CaptureStdout();
        const int result =
            m_client->WriteFlashRange(0, static_cast<uint32_t>(image.size()), reinterpret_cast<const char*>(image.data()));
        const std::string out = testing::internal::GetCapturedStdout();
        const kyvsim::SRomState chip = Chip();
        const std::vector<uint8_t> commands = Commands(chip);
        const long sends = std::count(commands.begin(), commands.end(), SblCC2640::CMD_SEND_DATA);
        EXPECT_NE(out.find("Device return status: 0x44"), std::string::npos);
        if (failures == 1)
        {
            EXPECT_EQ(result, 0);
            // One failure costs one extra send, so 17 + 1, and the flash still matches the image.
            EXPECT_EQ(sends, 17 + 1);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.flash.begin()));
        }
        else
        {
            EXPECT_EQ(result, 1);
            // Two failures stop the write: three good chunks plus two tries of the fourth make 5
            // sends, and the result is 1.
            EXPECT_EQ(sends, 3 + 2);
            EXPECT_NE(out.find("Failed to read device status.(4)"), std::string::npos);
        }
    }
}

// Each case scripts a single bad answer. Every command must then return 1 and print its message,
// and `nacked` records whether the client answered the data packet with a NACK.
TEST_F(SblClientTest, BadAnswersFailTheirCommand)
{
    struct SCase
    {
        const char* name;
        Bytes scripted;
        std::function<int(SblCC2640&)> call;
        const char* text;
        bool nacked; // the client NACKed the data packet
    };
    uint8_t id[4] = {};
    uint32_t value = 0;
    const SCase cases[] = {
        {"six data bytes where four fit", {0x00, 0xCC, 0x08, 0x15, 1, 2, 3, 4, 5, 0},
         [&](SblCC2640& c) { return c.ReadDeviceId(id); },
         "Device sending more data than expect,Max expected was: 4, send was: 6", true},
        {"two of four bytes", {0x00, 0xCC, 0x06, 0x03, 1, 2}, [&](SblCC2640& c) { return c.ReadDeviceId(id); },
         "Get Response Data fewer than expected,expected was: 2, Getdata was: 4", true},
        {"wrong data sum", {0x00, 0xCC, 0x03, 0x41, 0x40}, [&](SblCC2640& c) { return c.ReadStatus(&value); },
         "Get Response Data checksum error,Headerchecksum: 41, Datachecksum: 40", true},
        {"three chip id bytes", {0x00, 0xCC, 0x05, 0x06, 1, 2, 3}, [&](SblCC2640& c) { return c.ReadDeviceId(id); },
         "Didn't receive 4 Bytes!!!", true},
        {"no data packet", {0x00, 0xCC}, [&](SblCC2640& c) { return c.ReadStatus(&value); },
         "Get Response Data Header Failed,Header: 0000", true},
        {"short CRC", {0x00, 0xCC, 0x04, 0x03, 1, 2}, [&](SblCC2640& c) { return c.CalculateCrc32(0, 16, &value); },
         "", true},
        {"CRC refused", {0x00, 0x33}, [&](SblCC2640& c) { return c.CalculateCrc32(0, 16, &value); },
         "Device NAKed CRC32 command.!!!", false},
        {"CCFG refused", {0x00, 0x33}, [&](SblCC2640& c) { return c.SetCCFG(4, 1); },
         "Set CCFG command NAKed by device.", false},
        {"reset refused", {0x00, 0x33}, [&](SblCC2640& c) { return c.ResetCC2640(); }, "Reset CC2640 failed!!!",
         false},
        {"not an acknowledgement", {0x12, 0x34}, [&](SblCC2640& c) { return c.Ping(); },
         "GetCmdResponse ACK/NAK not received. Expected 0x00 0xCC or 0x00 0x33, received: 1234", false},
    };
    for (const SCase& c : cases)
    {
        Open();
        Probe();
        m_chip->With([&](CRomBootloader& chip) { chip.State().scripted.push_back(c.scripted); });
        testing::internal::CaptureStdout();
        // Each case reopens and reprobes, so every expected answer list starts with the two probe
        // ACKs.
        EXPECT_EQ(c.call(*m_client), 1) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
        // The chip has seen every earlier byte once it answers a ping: the
        // probes' two ACKs, then the NACK of the bad packet, if any.
        m_client->Ping();
        std::vector<Bytes> answers(2, Bytes{0x00, 0xCC});
        if (c.nacked)
        {
            answers.push_back({0x00, 0x33});
        }
        EXPECT_EQ(Chip().hostAnswers, answers) << c.name;
    }
}

// Writes and reads back 70 words. The client splits writes into groups of 61 and 9 and reads into
// groups of 63 and 7, each group continuing at the address where the previous one stopped.
TEST_F(SblClientTest, MemoryWordsGoInGroups)
{
    Open();
    Probe();
    std::vector<uint32_t> words(70);
    for (size_t i = 0; i < words.size(); ++i)
    {
        // Multiples of 0x01020304 make each word distinct, so any misplaced group shows up in the
        // comparison.
        words[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
    }
    ASSERT_EQ(m_client->WriteMemory32(0x20001000, 70, words.data()), 0);
    std::vector<uint32_t> back(70);
    ASSERT_EQ(m_client->ReadMemory32(0x20001000, 70, back.data()), 0);
    EXPECT_EQ(back, words);
    const kyvsim::SRomState chip = Chip();
    // 61 + 9 words written, 63 + 7 read; each group starts where the last ended.
    const std::vector<uint8_t> all = Commands(chip);
    // The first two commands are the size probes and are skipped.
    const std::vector<uint8_t> commands(all.begin() + 2, all.end());
    EXPECT_EQ(commands, (std::vector<uint8_t>{0x2B, 0x2B, 0x2A, 0x2A}));
    // The first write packet holds a 3-byte header, 5 bytes before the data, and 61 words of 4
    // bytes.
    EXPECT_EQ(chip.packets[2].size(), 3u + 5u + 61u * 4u);
    // The second write group starts at 0x20001000 + 61 × 4 = 0x200010F4, sent big-endian.
    EXPECT_EQ(Bytes(chip.packets[3].begin() + 3, chip.packets[3].begin() + 7), (Bytes{0x20, 0x00, 0x10, 0xF4}));
    // The second read starts at 0x20001000 + 63 × 4 = 0x200010FC, and its last byte is the group's
    // count, 7.
    EXPECT_EQ(Bytes(chip.packets[5].begin() + 3, chip.packets[5].end()), (Bytes{0x20, 0x00, 0x10, 0xFC, 0x01, 0x07}));
    // Words as the device stores them, least significant byte first.
    EXPECT_EQ(chip.ram[0x1000], 0x04);
    // An address that is not a whole word is refused with -1.
    EXPECT_EQ(m_client->WriteMemory32(0x20001002, 1, words.data()), -1);
}

TEST_F(SblClientTest, SectorEraseCoversTheRangesPages)
{
    Open();
    Probe();
    const Bytes before = Chip().flash;
    // 0x1800 to 0x27FF touches pages 1 (0x1000 to 0x1FFF) and 2 (0x2000 to 0x2FFF), so two sector
    // erases are expected.
    ASSERT_EQ(m_client->EraseFlashRange(0x1800, 0x1000), 0); // pages 1 and 2
    const kyvsim::SRomState chip = Chip();
    EXPECT_EQ(chip.sectorErases, 2);
    for (size_t page = 0; page < 4; ++page)
    {
        const bool erased = page == 1 || page == 2;
        const Bytes content(chip.flash.begin() + page * 4096, chip.flash.begin() + (page + 1) * 4096);
        EXPECT_EQ(content == Bytes(4096, 0xFF), erased) << page;
        if (!erased)
        {
            // Pages outside the range must match the flash snapshot taken before the erase.
            EXPECT_TRUE(std::equal(content.begin(), content.end(), before.begin() + page * 4096)) << page;
        }
    }
}

TEST(SblNames, CommandsAndStatuses)
{
    EXPECT_STREQ(SblCC2640::GetCmdString(0x20), "CMD_PING");
    EXPECT_STREQ(SblCC2640::GetCmdString(0x24), "CMD_SENG_DATA");
    EXPECT_STREQ(SblCC2640::GetCmdString(0x2D), "CMD_SET_CCFG");
    // 0x22 is not a named command and falls through to "Unknown command", just as status 0x45 does
    // below.
    EXPECT_STREQ(SblCC2640::GetCmdString(0x22), "Unknown command");
    EXPECT_STREQ(SblCC2640::GetCmdStatusString(0x40), "SUCCESS");
    EXPECT_STREQ(SblCC2640::GetCmdStatusString(0x44), "FLASH_FAIL");
    EXPECT_STREQ(SblCC2640::GetCmdStatusString(0x45), "Unknown status");
}

} // namespace
