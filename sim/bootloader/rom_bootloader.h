#ifndef KYV_SIM_BOOTLOADER_ROM_BOOTLOADER_H
#define KYV_SIM_BOOTLOADER_ROM_BOOTLOADER_H

// The CC26xx ROM serial boot loader as a byte engine, written from its
// published wire protocol: bytes from the host go in, the chip's answer
// comes out (ACK and any data packet together, so a host reads the data
// right after the ACK). No port of its own: CBootloaderSim puts it on a
// pseudo terminal, CModuleRomBoot on a simulated module's line.
//
// Wire: auto-baud 55 55 -> 00 CC; packets [size][sum][command][payload],
// size = payload + 3, sum = 8-bit sum of command and payload; ACK 00 CC,
// NACK 00 33; data packets from the chip [size][sum][data], which the host
// answers with ACK or NACK. 32-bit fields big-endian; memory as the chip
// stores it (least significant byte first).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace kyvsim {

using Bytes = std::vector<uint8_t>;

// What the chip holds and what tests set up or look at.
struct SRomState
{
    static constexpr uint32_t kRamStart = 0x20000000;
    static constexpr uint32_t kFlashSizeRegister = 0x4003002C;
    static constexpr uint32_t kRamSizeRegister = 0x40082250;
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kBootloaderByteFromEnd = 37;
    static constexpr uint8_t kBootloaderEnabled = 0xC5;

    Bytes flash;
    Bytes ram;
    // Read-only words: the flash size (low byte: pages) and the RAM size
    // (bits 1-0: 0 4 KB, 1 10 KB, 2 16 KB, 3 20 KB); upper bits are noise
    // a reader must mask.
    std::map<uint32_t, uint32_t> registers;
    uint32_t chipId = 0x2B9BE02F;
    // Fields written by SET_CCFG (kept apart from the flash array, so the
    // flash stays comparable with the image).
    std::map<uint32_t, uint32_t> ccfg;
    uint8_t status = 0x40;
    int bankErases = 0;
    int sectorErases = 0;
    int resets = 0;
    int autoBauds = 0;

    // Every packet received, as sent (size and sum included), and the
    // host's answers to data packets.
    std::vector<Bytes> packets;
    std::vector<Bytes> hostAnswers;

    // Faults: answer nothing at all; NACK these command codes; the next
    // answers replace whatever the chip would say (and it does nothing);
    // SEND_DATA at this offset into the download gets these statuses
    // instead of being programmed; the CRC answer XORed with crcXor.
    bool silent = false;
    std::set<uint8_t> nack;
    std::deque<Bytes> scripted;
    uint32_t failOffset = 0;
    std::deque<uint8_t> failStatuses;
    uint32_t crcXor = 0;

    uint32_t FlashSize() const { return static_cast<uint32_t>(flash.size()); }
    // The application runs after a reset when its first word is programmed.
    bool Runnable() const;
    // The boot loader answers a boot request (pin) while the configuration
    // byte keeps it on, or always on a chip without an application.
    bool Reachable() const;
};

class CRomBootloader
{
public:
    // A chip with flashPages * 4096 bytes of flash holding a pattern
    // "firmware" that keeps the boot loader on, and ramCode's RAM size.
    explicit CRomBootloader(uint8_t flashPages = 32, uint8_t ramCode = 3);

    // Bytes from the host; returns the chip's answer (empty for none).
    Bytes Feed(const Bytes& input);
    // Power-up or reset: waits for auto-baud again.
    void Restart();
    // Called after the chip acknowledged a RESET.
    void OnReset(std::function<void()> callback) { m_onReset = std::move(callback); }

    SRomState& State() { return m_state; }
    const SRomState& State() const { return m_state; }
    // Flash contents as the old firmware pattern, with the boot loader on.
    void InstallPatternFirmware();

    // CRC-32 (IEEE 802.3), as the chip's CRC32 command computes it.
    static uint32_t Crc32(const uint8_t* data, size_t length);

private:
    // Answer to one whole packet (bytes: size, sum, command, payload).
    Bytes Execute(const Bytes& packet);
    Bytes Ack(bool ack) const;
    static Bytes DataPacket(const Bytes& data);
    bool ReadMemory(uint32_t address, uint32_t count, Bytes& out) const;

    SRomState m_state;
    bool m_synced = false;
    Bytes m_pending;
    bool m_downloading = false;
    uint32_t m_downloadStart = 0;
    uint32_t m_downloadAddress = 0;
    uint32_t m_downloadLeft = 0;
    std::function<void()> m_onReset;
};

} // namespace kyvsim

#endif
