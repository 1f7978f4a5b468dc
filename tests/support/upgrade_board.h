#ifndef KYV_TESTS_SUPPORT_UPGRADE_BOARD_H
#define KYV_TESTS_SUPPORT_UPGRADE_BOARD_H

// A board root ready for upgrades: the installer scripts record their run,
// the kernel log names a 32 MB flash, the radio firmware folder exists; and
// the files the upgrade tests serve and read back.
#include "support/board_root.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace kyvtest {

inline void PrepareUpgradeBoard(const BoardRoot& board)
{
    for (const char* script : {"/home/zelmor_kyv/upgrade_ap_software.sh", "/home/zelmor_kyv/kill_watchdog.sh"})
    {
        const std::string name = std::string(script).substr(std::string(script).rfind('/') + 1);
        board.WriteFile(script, "#!/bin/sh\nprintf '" + name + "\\n' >> \"$KYV_BOARD_ROOT/board_calls.log\"\n");
        chmod(board.Path(script).c_str(), 0755);
    }
    board.WriteFile("/sim/dmesg", "spi0.0: w25q256 (32768 Kbytes)\n");
    board.WriteFile("/home/zelmor_kyv/cc2640_bin/.keep", "");
}

// Any installer ran.
inline bool UpgradeInstalled(const BoardRoot& board)
{
    for (const std::string& call : board.Calls())
    {
        if (call.find("sysupgrade") == 0 || call.find("upgrade_ap_software.sh") == 0 ||
            call.find("kill_watchdog.sh") == 0)
        {
            return true;
        }
    }
    return false;
}

inline std::string UpgradeStepLog(const BoardRoot& board)
{
    return board.Exists("/tmp/upgrade.txt") ? board.ReadFile("/tmp/upgrade.txt") : std::string();
}

// A gateway image whose header text (from byte 32) is `header`.
inline std::vector<uint8_t> GatewayImage(const std::string& header = "Zelmor wq 0032", size_t size = 4096)
{
    std::string image(32, 'x');
    image += header;
    image.resize(size, '\x5a');
    return std::vector<uint8_t>(image.begin(), image.end());
}

inline std::vector<uint8_t> RadioImage(size_t size = 131072)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
    {
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return image;
}

// A radio image the boot loader client takes: its first word programmed
// (the chip runs it) and the configuration byte keeping the boot loader on.
inline std::vector<uint8_t> FlashableRadioImage()
{
    std::vector<uint8_t> image = RadioImage();
    image[0] = 0x20;
    image[image.size() - 37] = 0xC5;
    return image;
}

inline std::string UpperText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace kyvtest

#endif
