// Arbitrary module bytes as the boot loader's answers to a whole download
// and to the client's other reads: never a read or write past a buffer, and
// every operation ends with one of its results.
#include "kyv_lora/firmware/firmware_download.h"
#include "kyv_lora/firmware/sbl_cc2640.h"
#include "util/board.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Plays the input as the module's answers: every write the client makes
// releases the next segment (a length byte, then that many bytes), which the
// reads then take in pieces of the given size.
class CPlayedChannel : public CSblChannel
{
public:
    CPlayedChannel(const uint8_t* data, size_t size, size_t piece) : m_data(data), m_size(size), m_piece(piece) {}
    int Write(const uint8_t*, int count) override
    {
        if (m_offset < m_size)
        {
            const size_t length = std::min<size_t>(m_data[m_offset], m_size - m_offset - 1);
            m_waiting.insert(m_waiting.end(), m_data + m_offset + 1, m_data + m_offset + 1 + length);
            m_offset += 1 + length;
        }
        return count;
    }
    int Read(uint8_t* buffer, int size) override
    {
        if (size <= 0 || m_waiting.empty())
        {
            return -1;
        }
        const size_t count = std::min({static_cast<size_t>(size), m_waiting.size(), m_piece});
        std::copy(m_waiting.begin(), m_waiting.begin() + static_cast<long>(count), buffer);
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<long>(count));
        return static_cast<int>(count);
    }
    int Baud() const override { return 115200; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_piece;
    size_t m_offset = 0;
    std::deque<uint8_t> m_waiting;
};

void Check(int result, int low, int high)
{
    if (result < low || result > high)
    {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The client's console lines would drown the fuzzer's.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
    {
        return 0;
    }
    CBoard::SetSleepHook([](uint32_t) {});
    SblCC2640::SetAnswerWait([](int, uint32_t) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    // Byte 0: the read piece size; byte 1: which reads follow the download.
    // The image fits a one-page chip and keeps its boot loader on.
    const size_t piece = 1 + data[0] % 16;
    std::vector<uint8_t> image(4096, 0x5A);
    image[4096 - 37] = 0xC5;
    const uint8_t extras = data[1];
    data += 2;
    size -= 2;

    SblCC2640 client;
    client.UseChannel(std::make_unique<CPlayedChannel>(data, size, piece));
    Check(CFirmwareDownload::Flash(client, image, kMasterFirmwareTexts), -1, 0);

    if ((extras & 1) != 0)
    {
        std::vector<uint32_t> words(70);
        Check(client.ReadMemory32(0x20000000, static_cast<uint32_t>(words.size()), words.data()), 0, 2);
    }
    if ((extras & 2) != 0)
    {
        uint8_t bytes[8] = {};
        uint32_t length = (extras >> 4) % 9;
        Check(client.GetResponseData(bytes, length, SblCC2640::kDataReads), 0, 1);
        if (length > 8)
        {
            __builtin_trap();
        }
    }
    if ((extras & 4) != 0)
    {
        Check(client.EraseFlashRange(0, 4096 * 2), 0, 1);
    }
    if ((extras & 8) != 0)
    {
        const std::vector<uint32_t> words(62, 1);
        Check(client.WriteMemory32(0x20001000, static_cast<uint32_t>(words.size()), words.data()), 0, 1);
    }
    return 0;
}
