/*
 * Reassembles frames from one connection's byte stream. Push appends each receive to the held
 * bytes, drops everything before the first position whose marks can begin a frame, and reads the
 * length field. It hands each whole 9+L byte frame to the sink before erasing it. Discard adds
 * every dropped byte to one counter shared by all splitters.
 */
#include "util/stream_splitter.h"

#include "util/data_convert_util.h"

#include <algorithm>
#include <cstdio>

std::atomic<long> CStreamSplitter::m_discarded{0};

namespace {

constexpr unsigned char kMark0 = 0x19;
constexpr unsigned char kMark1 = 0x18;
constexpr size_t kLengthOffset = 3;
constexpr size_t kProtocolOffset = 7;
constexpr unsigned char kProtocolMark = 0x49;
constexpr unsigned char kProtocolKinds[] = {0x28, 0x29};

// Tests the marks that lie within the first `available` bytes at `at`.
bool MarksHold(const unsigned char* at, size_t available)
{
    // Only bytes actually held are tested, so a lone 0x19 at the tail stays a candidate until more
    // bytes arrive.
    if (available > 0 && at[0] != kMark0)
    {
        return false;
    }
    if (available > 1 && at[1] != kMark1)
    {
        return false;
    }
    if (available > kProtocolOffset && at[kProtocolOffset] != kProtocolMark)
    {
        return false;
    }
    if (available > kProtocolOffset + 1)
    {
        const unsigned char kind = at[kProtocolOffset + 1];
        return std::find(std::begin(kProtocolKinds), std::end(kProtocolKinds), kind) != std::end(kProtocolKinds);
    }
    return true;
}

uint32_t PayloadLength(const unsigned char* header)
{
    uint32_t length = 0;
    CDataConvertUtil::Bytes4ToUint32(&length, header + kLengthOffset);
    return length;
}

} // namespace

int CStreamSplitter::FrameLength(const unsigned char* header)
{
    // For example, L=20 gives 29, and L=5000 is capped to 9+1015=1024.
    return static_cast<int>(kHeaderLen + std::min(PayloadLength(header), kMaxPayload));
}

size_t CStreamSplitter::NextCandidate(size_t from) const
{
    for (size_t i = from; i < m_held.size(); ++i)
    {
        if (MarksHold(m_held.data() + i, m_held.size() - i))
        {
            return i;
        }
    }
    // When no position qualifies, the full size is returned, so the caller discards everything
    // held.
    return m_held.size();
}

void CStreamSplitter::Discard(size_t count)
{
    if (count == 0)
    {
        return;
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(count));
    // fetch_add returns the previous total, so count is added again to print the new one.
    const long total = m_discarded.fetch_add(static_cast<long>(count)) + static_cast<long>(count);
    printf("<DEBUG>\t<Socket Util>\tSocket tcp Push Datas To Queue Failed error_len = %ld\n", total);
}

void CStreamSplitter::Push(const unsigned char* bytes, size_t count, const FrameSink& sink)
{
    if (bytes != nullptr && count > 0)
    {
        m_held.insert(m_held.end(), bytes, bytes + count);
    }
    while (!m_held.empty())
    {
        // After a frame is erased, the next frame normally starts at index 0, making this
        // Discard(0) a no-op.
        Discard(NextCandidate(0));
        if (m_held.size() < kHeaderLen)
        {
            return;
        }
        // For example, a header with length bytes 00 00 00 0A gives L=10 and a 19-byte frame. With
        // only 15 bytes held, Push returns and waits for the rest.
        const uint32_t payload = PayloadLength(m_held.data());
        if (payload > kMaxPayload)
        {
            // The stream is out of step: nothing held can be trusted.
            Discard(m_held.size());
            return;
        }
        const size_t frame = kHeaderLen + payload;
        if (m_held.size() < frame)
        {
            return;
        }
        sink(m_held.data(), frame);
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(frame));
    }
}
