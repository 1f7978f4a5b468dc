/*
 * Reads fields in order from a borrowed buffer that must outlive the reader. Each read checks its
 * count against the bytes left, copies out and advances the position only on success. A failed
 * read or move sets m_ok false, and nothing here sets it back, so a caller can make many reads and
 * check Ok once.
 */
#include "util/byte_reader.h"

#include <cstring>

bool CByteReader::Skip(size_t count)
{
    // Comparing against Remaining, not m_pos + count, avoids size_t overflow on huge counts.
    if (count > Remaining())
    {
        m_ok = false;
        return false;
    }
    m_pos += count;
    return true;
}

bool CByteReader::Seek(size_t position)
{
    // Seeking to m_size itself is allowed and leaves nothing to read.
    if (position > m_size)
    {
        m_ok = false;
        return false;
    }
    m_pos = position;
    return true;
}

const uint8_t* CByteReader::Peek(size_t count) const
{
    // Unlike the reads, a failed Peek does not mark the reader bad.
    return count <= Remaining() ? m_data + m_pos : nullptr;
}

bool CByteReader::ReadBigEndian(uint64_t& value, size_t count)
{
    const uint8_t* bytes = Peek(count);
    if (bytes == nullptr)
    {
        m_ok = false;
        return false;
    }
    uint64_t result = 0;
    for (size_t i = 0; i < count; ++i)
    {
        // Bytes 01 02 03 with count 3 give 0x010203.
        result = (result << 8) | bytes[i];
    }
    value = result;
    m_pos += count;
    return true;
}

bool CByteReader::ReadU8(uint8_t& value)
{
    uint64_t wide = 0;
    // The comma expression assigns and then yields true, so value is written only after a
    // successful read.
    return ReadBigEndian(wide, 1) && ((value = static_cast<uint8_t>(wide)), true);
}

bool CByteReader::ReadU16(uint16_t& value)
{
    uint64_t wide = 0;
    return ReadBigEndian(wide, 2) && ((value = static_cast<uint16_t>(wide)), true);
}

bool CByteReader::ReadU24(uint32_t& value)
{
    uint64_t wide = 0;
    return ReadBigEndian(wide, 3) && ((value = static_cast<uint32_t>(wide)), true);
}

bool CByteReader::ReadU32(uint32_t& value)
{
    uint64_t wide = 0;
    return ReadBigEndian(wide, 4) && ((value = static_cast<uint32_t>(wide)), true);
}

bool CByteReader::ReadU48(uint64_t& value)
{
    return ReadBigEndian(value, 6);
}

bool CByteReader::ReadU64(uint64_t& value)
{
    return ReadBigEndian(value, 8);
}

bool CByteReader::ReadBytes(uint8_t* out, size_t count)
{
    const uint8_t* bytes = Peek(count);
    if (bytes == nullptr)
    {
        m_ok = false;
        return false;
    }
    // A count of 0 skips memcpy, so out may be null then.
    if (count > 0)
    {
        std::memcpy(out, bytes, count);
    }
    m_pos += count;
    return true;
}

bool CByteReader::ReadBytes(std::vector<uint8_t>& out, size_t count)
{
    const uint8_t* bytes = Peek(count);
    if (bytes == nullptr)
    {
        m_ok = false;
        return false;
    }
    out.assign(bytes, bytes + count);
    m_pos += count;
    return true;
}
