/*
 * Runs the ROM boot loader protocol on bytes. Feed buffers the input and waits for the auto-baud
 * pair. It then cuts whole packets by their size byte and hands each one to Execute. Execute
 * checks the sum, applies the faults set in SRomState, and runs the command against the flash,
 * RAM, register and CCFG maps. Each command leaves its result in status for a later GET_STATUS. A
 * download spans several packets: DOWNLOAD opens a window, and each SEND_DATA programs the next
 * bytes and shrinks it. RESET unsyncs the engine and calls the reset callback.
 */
#include "bootloader/rom_bootloader.h"

#include <algorithm>

namespace kyvsim {

namespace {

enum : uint8_t
{
    kPing = 0x20,
    kDownload = 0x21,
    kGetStatus = 0x23,
    kSendData = 0x24,
    kReset = 0x25,
    kSectorErase = 0x26,
    kCrc32 = 0x27,
    kGetChipId = 0x28,
    kMemoryRead = 0x2A,
    kMemoryWrite = 0x2B,
    kBankErase = 0x2C,
    kSetCcfg = 0x2D,
};

enum : uint8_t
{
    kSuccess = 0x40,
    kUnknownCmd = 0x41,
    kInvalidCmd = 0x42,
    kInvalidAdr = 0x43,
    kFlashFail = 0x44,
};

// Indexed by the low two bits of ramCode, so any code maps to one of the four sizes.
constexpr uint32_t kRamSizes[4] = {4096, 10240, 16384, 20480};
constexpr uint32_t kRegisterNoise = 0x5A5A5A00;

uint32_t Word(const Bytes& bytes, size_t at)
{
    // Big-endian: bytes 12 34 56 78 give 0x12345678. Callers make sure four bytes exist at `at`.
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void PutWord(Bytes& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint8_t Sum(Bytes::const_iterator begin, Bytes::const_iterator end)
{
    // The sum wraps modulo 256: 0xFF plus 0x02 gives 0x01.
    uint8_t sum = 0;
    for (auto it = begin; it != end; ++it)
    {
        sum = static_cast<uint8_t>(sum + *it);
    }
    return sum;
}

bool Within(uint64_t address, uint64_t count, uint64_t start, uint64_t size)
{
    // Computed in 64 bits, so address + count cannot wrap. Address 0xFFFFFFFC with count 8 gives
    // 0x100000004, past any 32-bit range, and is rejected.
    return address >= start && address + count <= start + size;
}

} // namespace

bool SRomState::Runnable() const
{
    // Flash shorter than four bytes never counts as runnable.
    return flash.size() >= 4 && !std::all_of(flash.begin(), flash.begin() + 4, [](uint8_t b) { return b == 0xFF; });
}

bool SRomState::Reachable() const
{
    // With 32 pages (131072 bytes) the configuration byte checked is at index 131035.
    return !Runnable() ||
           (flash.size() >= kBootloaderByteFromEnd && flash[flash.size() - kBootloaderByteFromEnd] == kBootloaderEnabled);
}

CRomBootloader::CRomBootloader(uint8_t flashPages, uint8_t ramCode)
{
    // Flash starts erased, but InstallPatternFirmware overwrites all of it below. The register low
    // byte carries the page count, and the RAM register's low bits carry ramCode & 3.
    m_state.flash.assign(static_cast<size_t>(flashPages) * SRomState::kPageSize, 0xFF);
    m_state.ram.assign(kRamSizes[ramCode & 3], 0);
    m_state.registers[SRomState::kFlashSizeRegister] = kRegisterNoise | flashPages;
    m_state.registers[SRomState::kRamSizeRegister] = kRegisterNoise | 0x54 | (ramCode & 3);
    InstallPatternFirmware();
}

void CRomBootloader::InstallPatternFirmware()
{
    for (size_t i = 0; i < m_state.flash.size(); ++i)
    {
        // The pattern wraps into a byte: index 0 holds 3 and index 1 holds 10. Since byte 0 is not
        // 0xFF, the chip is Runnable.
        m_state.flash[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    if (m_state.flash.size() >= SRomState::kBootloaderByteFromEnd)
    {
        m_state.flash[m_state.flash.size() - SRomState::kBootloaderByteFromEnd] = SRomState::kBootloaderEnabled;
    }
}

uint32_t CRomBootloader::Crc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
        {
            // Reflected CRC-32: the ASCII bytes "123456789" give 0xCBF43926.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

void CRomBootloader::Restart()
{
    // A restart drops buffered bytes and any open download, so a half-sent transfer cannot
    // continue after it.
    m_synced = false;
    m_pending.clear();
    m_downloading = false;
}

Bytes CRomBootloader::Ack(bool ack) const
{
    return ack ? Bytes{0x00, 0xCC} : Bytes{0x00, 0x33};
}

Bytes CRomBootloader::DataPacket(const Bytes& data)
{
    Bytes packet;
    packet.reserve(data.size() + 2);
    // The size byte counts itself and the sum byte: four data bytes give size 6. The sum covers
    // the data only.
    packet.push_back(static_cast<uint8_t>(data.size() + 2));
    packet.push_back(Sum(data.begin(), data.end()));
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

Bytes CRomBootloader::Feed(const Bytes& input)
{
    Bytes out;
    // While silent, input is discarded rather than buffered.
    if (m_state.silent)
    {
        return out;
    }
    m_pending.insert(m_pending.end(), input.begin(), input.end());
    for (;;)
    {
        if (!m_synced)
        {
            // Everything before the auto-baud bytes is line noise.
            auto at = std::adjacent_find(m_pending.begin(), m_pending.end(),
                                         [](uint8_t a, uint8_t b) { return a == 0x55 && b == 0x55; });
            if (at == m_pending.end())
            {
                // A trailing 0x55 is kept so that a pair split across two chunks ("… 55" then "55
                // …") is still found.
                const bool keepLast = !m_pending.empty() && m_pending.back() == 0x55;
                m_pending.erase(m_pending.begin(), m_pending.end() - (keepLast ? 1 : 0));
                return out;
            }
            m_pending.erase(m_pending.begin(), at + 2);
            m_synced = true;
            ++m_state.autoBauds;
            Bytes answer = Ack(true);
            // A scripted entry replaces the auto-baud ACK as well, using up one entry.
            if (!m_state.scripted.empty())
            {
                answer = m_state.scripted.front();
                m_state.scripted.pop_front();
            }
            out.insert(out.end(), answer.begin(), answer.end());
            continue;
        }
        if (m_pending.empty())
        {
            return out;
        }
        // A packet never starts with 0: 00 CC / 00 33 is the host's answer
        // to a data packet (or a stray one), other zeros are skipped.
        if (m_pending.front() == 0x00)
        {
            if (m_pending.size() < 2)
            {
                return out;
            }
            if (m_pending[1] == 0xCC || m_pending[1] == 0x33)
            {
                m_state.hostAnswers.push_back(Bytes(m_pending.begin(), m_pending.begin() + 2));
                m_pending.erase(m_pending.begin(), m_pending.begin() + 2);
            }
            else
            {
                m_pending.erase(m_pending.begin());
            }
            continue;
        }
        const uint8_t size = m_pending.front();
        // Sizes 1 and 2 cannot hold a command; the byte is dropped with a NACK, and parsing
        // resumes at the next byte.
        if (size < 3)
        {
            m_pending.erase(m_pending.begin());
            const Bytes nack = Ack(false);
            out.insert(out.end(), nack.begin(), nack.end());
            continue;
        }
        // An incomplete packet stays buffered until more bytes arrive.
        if (m_pending.size() < size)
        {
            return out;
        }
        const Bytes packet(m_pending.begin(), m_pending.begin() + size);
        m_pending.erase(m_pending.begin(), m_pending.begin() + size);
        m_state.packets.push_back(packet);
        const Bytes answer = Execute(packet);
        out.insert(out.end(), answer.begin(), answer.end());
        // A RESET inside Execute cleared m_pending, so the rest of this input is already
        // discarded.
        if (!m_synced)
        {
            // Reset: what follows waits for the next auto-baud.
            return out;
        }
    }
}

bool CRomBootloader::ReadMemory(uint32_t address, uint32_t count, Bytes& out) const
{
    const SRomState& s = m_state;
    if (Within(address, count, 0, s.flash.size()))
    {
        out.insert(out.end(), s.flash.begin() + address, s.flash.begin() + address + count);
        return true;
    }
    if (Within(address, count, SRomState::kRamStart, s.ram.size()))
    {
        const size_t from = address - SRomState::kRamStart;
        out.insert(out.end(), s.ram.begin() + static_cast<long>(from), s.ram.begin() + static_cast<long>(from + count));
        return true;
    }
    // Register reads need count to be a multiple of 4 and every word to be mapped. Each word goes
    // out least significant byte first. Eight bytes at kFlashSizeRegister fail because the next
    // word is not mapped.
    for (uint32_t offset = 0; offset < count; offset += 4)
    {
        const auto reg = s.registers.find(address + offset);
        if (count % 4 != 0 || reg == s.registers.end())
        {
            return false;
        }
        for (int shift = 0; shift < 32; shift += 8)
        {
            out.push_back(static_cast<uint8_t>(reg->second >> shift));
        }
    }
    return true;
}

Bytes CRomBootloader::Execute(const Bytes& packet)
{
    SRomState& s = m_state;
    const uint8_t command = packet[2];
    const Bytes payload(packet.begin() + 3, packet.end());
    // Scripted answers are taken before the sum check, so even a corrupt packet gets one and
    // nothing executes.
    if (!s.scripted.empty())
    {
        Bytes answer = s.scripted.front();
        s.scripted.pop_front();
        return answer;
    }
    // A bad sum or a command in nack gets a NACK and leaves status unchanged.
    if (Sum(packet.begin() + 2, packet.end()) != packet[1] || s.nack.count(command) != 0)
    {
        return Ack(false);
    }
    // A wrong payload length sets kInvalidCmd, yet the callers still ACK, as the command was
    // received.
    const auto expect = [&](size_t length) {
        if (payload.size() == length)
        {
            return true;
        }
        s.status = kInvalidCmd;
        return false;
    };
    switch (command)
    {
    case kPing:
        if (expect(0))
        {
            s.status = kSuccess;
        }
        return Ack(true);
    // GET_STATUS does not check its length and does not touch status, so it reports the previous
    // command's result.
    case kGetStatus:
    {
        Bytes answer = Ack(true);
        const Bytes data = DataPacket({s.status});
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }
    case kGetChipId:
    {
        if (!expect(0))
        {
            return Ack(true);
        }
        s.status = kSuccess;
        Bytes id;
        PutWord(id, s.chipId);
        Bytes answer = Ack(true);
        const Bytes data = DataPacket(id);
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }
    case kBankErase:
        if (expect(0))
        {
            std::fill(s.flash.begin(), s.flash.end(), 0xFF);
            ++s.bankErases;
            s.status = kSuccess;
        }
        return Ack(true);
    case kSectorErase:
        if (expect(4))
        {
            const uint32_t address = Word(payload, 0);
            if (address < s.flash.size())
            {
                // Rounded down to the page start: address 0x1234 erases 0x1000 through 0x1FFF.
                const size_t page = address / SRomState::kPageSize * SRomState::kPageSize;
                std::fill(s.flash.begin() + static_cast<long>(page),
                          s.flash.begin() + static_cast<long>(std::min<size_t>(page + SRomState::kPageSize, s.flash.size())), 0xFF);
                ++s.sectorErases;
                s.status = kSuccess;
            }
            else
            {
                s.status = kInvalidAdr;
            }
        }
        return Ack(true);
    case kDownload:
        if (expect(8))
        {
            const uint32_t address = Word(payload, 0);
            const uint32_t count = Word(payload, 4);
            // A new DOWNLOAD closes any earlier one, even when the new one is refused.
            m_downloading = false;
            if (!Within(address, count, 0, s.flash.size()) || address % 4 != 0)
            {
                s.status = kInvalidAdr;
            }
            else if (count % 4 != 0)
            {
                s.status = kInvalidCmd;
            }
            else
            {
                m_downloading = true;
                m_downloadStart = m_downloadAddress = address;
                m_downloadLeft = count;
                s.status = kSuccess;
            }
        }
        return Ack(true);
    case kSendData:
    {
        // Data beyond the announced count is refused without programming anything.
        if (payload.empty() || !m_downloading || payload.size() > m_downloadLeft)
        {
            s.status = kInvalidCmd;
            return Ack(true);
        }
        // failOffset is measured from the download start. Each matching SEND_DATA uses up one
        // status without writing or advancing, so retries at the same offset see the next status
        // until the queue is empty.
        if (m_downloadAddress - m_downloadStart == s.failOffset && !s.failStatuses.empty())
        {
            s.status = s.failStatuses.front();
            s.failStatuses.pop_front();
            return Ack(true);
        }
        // Programming only clears bits: data needing a set bit fails.
        bool failed = false;
        // Every byte is still ANDed into the cell even after a failure. Cell 0xF0 with data 0x0F
        // becomes 0x00 and fails, and the address does not advance.
        for (size_t i = 0; i < payload.size(); ++i)
        {
            uint8_t& cell = s.flash[m_downloadAddress + i];
            failed = failed || (payload[i] & ~cell) != 0;
            cell = static_cast<uint8_t>(cell & payload[i]);
        }
        if (failed)
        {
            s.status = kFlashFail;
            return Ack(true);
        }
        m_downloadAddress += static_cast<uint32_t>(payload.size());
        m_downloadLeft -= static_cast<uint32_t>(payload.size());
        // The download ends once the count reaches 0; after that, SEND_DATA gets kInvalidCmd.
        m_downloading = m_downloadLeft > 0;
        s.status = kSuccess;
        return Ack(true);
    }
    case kCrc32:
    {
        // The payload must be 12 bytes, but only the address and count in the first eight are
        // used.
        if (!expect(12))
        {
            return Ack(true);
        }
        Bytes memory;
        const uint32_t address = Word(payload, 0);
        const uint32_t count = Word(payload, 4);
        // Only flash or RAM ranges qualify, so registers that ReadMemory could serve still give
        // kInvalidAdr and a NACK.
        if ((!Within(address, count, 0, s.flash.size()) &&
             !Within(address, count, SRomState::kRamStart, s.ram.size())) ||
            !ReadMemory(address, count, memory))
        {
            s.status = kInvalidAdr;
            return Ack(false);
        }
        s.status = kSuccess;
        Bytes crc;
        // With crcXor at 0 the true CRC goes out unchanged.
        PutWord(crc, Crc32(memory.data(), memory.size()) ^ s.crcXor);
        Bytes answer = Ack(true);
        const Bytes data = DataPacket(crc);
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }
    case kMemoryRead:
    {
        if (!expect(6))
        {
            return Ack(true);
        }
        const uint32_t address = Word(payload, 0);
        const uint8_t type = payload[4];
        // Type 0 reads up to 255 bytes. Type 1 reads up to 63 words (252 bytes), which keeps the
        // data packet's size byte at 254 or less.
        const uint32_t count = payload[5];
        const bool words = type == 1;
        Bytes memory;
        if (type > 1 || count == 0 || (words && (count > 63 || address % 4 != 0)) ||
            !ReadMemory(address, words ? count * 4 : count, memory))
        {
            s.status = kInvalidAdr;
            return Ack(false);
        }
        s.status = kSuccess;
        Bytes answer = Ack(true);
        const Bytes data = DataPacket(memory);
        answer.insert(answer.end(), data.begin(), data.end());
        return answer;
    }
    case kMemoryWrite:
    {
        // The payload is the address, a type byte that must be 1, and at least one whole word.
        if (payload.size() < 9 || payload[4] != 1 || (payload.size() - 5) % 4 != 0)
        {
            s.status = kInvalidCmd;
            return Ack(true);
        }
        const uint32_t address = Word(payload, 0);
        const size_t count = payload.size() - 5;
        if (!Within(address, count, SRomState::kRamStart, s.ram.size()) || address % 4 != 0)
        {
            s.status = kInvalidAdr;
            return Ack(true);
        }
        for (size_t i = 0; i < count; i += 4)
        {
            const uint32_t value = Word(payload, 5 + i);
            for (size_t b = 0; b < 4; ++b)
            {
                // Words arrive big-endian and are stored least significant byte first: 0x11223344
                // becomes 44 33 22 11.
                s.ram[address - SRomState::kRamStart + i + b] = static_cast<uint8_t>(value >> (8 * b));
            }
        }
        s.status = kSuccess;
        return Ack(true);
    }
    case kSetCcfg:
        if (expect(8))
        {
            // Stored only in the ccfg map, so Reachable, which reads the flash byte, does not see
            // it.
            s.ccfg[Word(payload, 0)] = Word(payload, 4);
            s.status = kSuccess;
        }
        return Ack(true);
    case kReset:
        // The callback runs before the ACK is returned, inside the caller's Feed.
        ++s.resets;
        s.status = kSuccess;
        Restart();
        if (m_onReset)
        {
            m_onReset();
        }
        return Ack(true);
    default:
        s.status = kUnknownCmd;
        return Ack(true);
    }
}

} // namespace kyvsim
