#ifndef KYV_TESTS_FIRMWARE_FIXTURE_H
#define KYV_TESTS_FIRMWARE_FIXTURE_H

#include "bootloader/rom_bootloader.h"
#include "kyv_lora/firmware/sbl_cc2640.h"
#include "support/board_root.h"
#include "util/board.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kyvtest {

using kyvsim::Bytes;

constexpr size_t kFlash128K = 131072;
constexpr size_t kBootloaderByte = kFlash128K - 37;

// An image of count bytes, different for each seed, whose boot loader
// configuration byte (when it reaches it) holds bootByte.
inline Bytes TestImage(size_t count, uint8_t bootByte = 0xC5, uint32_t seed = 1)
{
    Bytes image(count);
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint8_t& byte : image)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    if (count > 0)
    {
        image[0] = 0x20; // a programmed first word: the chip runs it
    }
    if (count > kBootloaderByte)
    {
        image[kBootloaderByte] = bootByte;
    }
    return image;
}

// Command codes of the packets a chip received, in order.
inline std::vector<uint8_t> Commands(const kyvsim::SRomState& chip)
{
    std::vector<uint8_t> codes;
    for (const Bytes& packet : chip.packets)
    {
        codes.push_back(packet[2]);
    }
    return codes;
}

// Board waits instant; an answer wait returns as soon as the simulator's
// bytes are there (bounded, so a silent chip fails in about 20 x 50 ms).
class FirmwareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CBoard::SetSleepHook([](uint32_t) {});
        SblCC2640::SetAnswerWait([](int fd, uint32_t) {
            pollfd input = {fd, POLLIN, 0};
            poll(&input, 1, kAnswerRoundMs);
        });
    }
    void TearDown() override
    {
        SblCC2640::SetAnswerWait(nullptr);
        CBoard::SetSleepHook(nullptr);
    }

    static constexpr int kAnswerRoundMs = 50;
    BoardRoot m_board;
};

} // namespace kyvtest

#endif
