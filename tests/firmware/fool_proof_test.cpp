// The plausibility checks of upgrade files: the gateway image's header text
// against the board's model and flash size, the radio image's size.
#include "kyv_lora/firmware/fool_proof_tool.h"
#include "support/board_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A gateway image whose bytes from offset 32 are `header`, padded to `size`.
std::string GatewayImage(const std::string& header, size_t size = 64)
{
    // The header starts at offset 32, after 32 filler bytes.
    std::string image(32, 'x');
    image += header;
    if (image.size() < size)
    {
        // Zero padding only; with size 0 nothing is added, so "ZelmorwQwq" gives a 42-byte file.
        image.append(size - image.size(), '\0');
    }
    return image;
}

TEST(FoolProof, GatewayImageHeaderAgainstModelAndFlash)
{
    kyvtest::BoardRoot board;
    const std::string log32 = "spi0.0: w25q256 (32768 Kbytes)\n";
    const std::string log8 = "spi0.0: w25q64 (8192 Kbytes)\n";
    const std::string both = "spi0.0: (8192 Kbytes)\nspi0.1: (32768 Kbytes)\n";
    struct SCase
    {
        const char* name;
        std::string image;
        std::string kernelLog;
        int result;
    };
    // 0 where model and tag fit; -6 where tag 0032 meets an 8192 Kbytes log or tag 0008 meets the
    // later 32768 Kbytes entry; -5 for a differing model whatever the flash; 1 where the maker
    // word starts at header byte 28 ("wq-0032-" is 8 bytes plus 20 more) or follows a zero byte.
    const SCase cases[] = {
        {"maker, model and tag on a 32 MB board", GatewayImage("wq-0032-Zelmor"), log32, 0},
        {"the same on an 8 MB board", GatewayImage("wq-0032-Zelmor"), log8, -6},
        {"the same where the log names no size", GatewayImage("wq-0032-Zelmor"), "", 0},
        {"maker word after a zero byte", GatewayImage(std::string("wq-0032\0Zelmor", 14)), log32, 1},
        {"another model", GatewayImage("Zelmor-xy-0032"), log32, -5},
        {"another model on an 8 MB board", GatewayImage("Zelmor-xy-0032"), log8, -5},
        {"file shorter than its header", GatewayImage("ZelmorwQwq", 0), "", 0},
        {"maker word past the 28 header bytes", GatewayImage("wq-0032-0123456789abcdefghijZelmor"), log32, 1},
        {"both sizes logged: the later tag counts", GatewayImage("Zelmor wq 0032"), both, 0},
        {"both sizes logged, 8 MB tag", GatewayImage("Zelmor wq 0008"), both, -6},
    };
    for (const SCase& c : cases)
    {
        // Image and kernel log are rewritten on each case, so no case sees the previous one's
        // files.
        board.WriteFile("/tmp/ZelmorApUpGrade.bin", c.image);
        board.WriteFile("/sim/dmesg", c.kernelLog);
        EXPECT_EQ(FoolProofTool::GetInstance()->foolProofApUpgrade("wq", board.Path("/tmp/ZelmorApUpGrade.bin")),
                  c.result)
            << c.name;
    }
    // A missing file gives -1 and a directory gives -2.
    EXPECT_EQ(FoolProofTool::GetInstance()->foolProofApUpgrade("wq", board.Path("/tmp/missing.bin")), -1);
    EXPECT_EQ(FoolProofTool::GetInstance()->foolProofApUpgrade("wq", board.Path("/tmp")), -2);
}

TEST(FoolProof, RadioImageMustBeExactly128K)
{
    kyvtest::BoardRoot board;
    const std::string path = "/home/zelmor_kyv/cc2640_bin/bootloader.bin";
    // Only exactly 131072 bytes give 0; one byte less, one byte more or an empty file all give -2.
    for (const auto& c : {std::pair<size_t, int>{131071, -2}, {131072, 0}, {131073, -2}, {0, -2}})
    {
        board.WriteFile(path, std::string(c.first, '\x5A'));
        EXPECT_EQ(FoolProofTool::GetInstance()->foolProof2640Upgrade(board.Path(path)), c.second) << c.first;
    }
    EXPECT_EQ(FoolProofTool::GetInstance()->foolProof2640Upgrade(board.Path("/home/zelmor_kyv/none.bin")), -1);
}

TEST(FoolProof, Other8258ImagesAreNeverAccepted)
{
    kyvtest::BoardRoot board;
    board.WriteFile("/tmp/8258.bin", std::string(64, '\x01'));
    FoolProofTool* tool = FoolProofTool::GetInstance();
    // Even a readable 64-byte file is refused with -3; a directory gives -2 and a missing file -1.
    EXPECT_EQ(tool->foolProof8258Upgrade(board.Path("/tmp/8258.bin")), -3);
    EXPECT_EQ(tool->foolProof8258Upgrade(board.Path("/tmp")), -2);
    EXPECT_EQ(tool->foolProof8258Upgrade(board.Path("/tmp/none.bin")), -1);
}

} // namespace
