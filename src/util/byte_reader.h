#ifndef KYV_UTIL_BYTE_READER_H
#define KYV_UTIL_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bounds-checked reader over a received frame: every read past the end fails
// (returns false and leaves the output alone) and marks the reader bad.
// Multi-byte fields are big-endian.
class CByteReader
{
public:
    CByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit CByteReader(const std::vector<uint8_t>& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_size - m_pos; }
    bool Ok() const { return m_ok; }

    bool Skip(size_t count);
    bool Seek(size_t position);
    bool ReadU8(uint8_t& value);
    bool ReadU16(uint16_t& value);
    bool ReadU24(uint32_t& value);
    bool ReadU32(uint32_t& value);
    bool ReadU48(uint64_t& value);
    bool ReadU64(uint64_t& value);
    bool ReadBytes(uint8_t* out, size_t count);
    bool ReadBytes(std::vector<uint8_t>& out, size_t count);
    // A view of the next count bytes without copying; null when they are not there.
    const uint8_t* Peek(size_t count) const;

private:
    bool ReadBigEndian(uint64_t& value, size_t count);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

#endif
