#ifndef KYV_UTIL_STREAM_SPLITTER_H
#define KYV_UTIL_STREAM_SPLITTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Cuts the byte stream of one server connection into framed packets:
// 0x19 0x18, state, 4-byte big-endian length L of the rest, 0x49 0x28|0x29,
// then L bytes. A frame cut across receives is held until it is whole; bytes
// that do not start a frame are skipped up to the next frame mark; a length
// no frame can have drops everything held.
class CStreamSplitter
{
public:
    static constexpr size_t kHeaderLen = 9;
    static constexpr uint32_t kMaxPayload = 1015;
    static constexpr size_t kMaxFrame = kHeaderLen + kMaxPayload;

    using FrameSink = std::function<void(const unsigned char* frame, size_t length)>;

    // Feeds one receive; calls the sink once per whole frame, in order.
    void Push(const unsigned char* bytes, size_t count, const FrameSink& sink);
    void Reset() { m_held.clear(); }
    size_t Held() const { return m_held.size(); }

    // 9 + min(L, 1015) by the header's length field.
    static int FrameLength(const unsigned char* header);
    // Bytes discarded by every splitter since start.
    static long DiscardedTotal() { return m_discarded.load(); }

private:
    // Index of the first byte at or after `from` that can start a frame as
    // far as the held bytes tell.
    size_t NextCandidate(size_t from) const;
    void Discard(size_t count);

    std::vector<unsigned char> m_held;
    static std::atomic<long> m_discarded;
};

#endif
