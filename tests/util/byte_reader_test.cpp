/*
 * Checks CByteReader reading big-endian fields of 1, 2, 3 and 6 bytes in order from a 13-byte
 * frame, and its behaviour at the end. A read that does not fit fails, leaves its output as it was
 * and clears Ok(), yet a later read that fits still succeeds.
 */
#include "util/byte_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteReader, ReadsBigEndianFieldsAndStopsAtTheEnd)
{
    const std::vector<uint8_t> frame{0x88, 0x70, 0x01, 0x02, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x01, 0x02, 0x03, 0x04};
    CByteReader reader(frame);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u48 = 0;
    ASSERT_TRUE(reader.ReadU16(u16));
    EXPECT_EQ(u16, 0x8870);
    ASSERT_TRUE(reader.ReadU8(u8));
    EXPECT_EQ(u8, 1);
    ASSERT_TRUE(reader.ReadU24(u32));
    EXPECT_EQ(u32, 0x020000u);
    ASSERT_TRUE(reader.ReadU48(u48));
    EXPECT_EQ(u48, 0x017F00010203ull);
    EXPECT_EQ(reader.Remaining(), 1u);
    EXPECT_FALSE(reader.ReadU16(u16));
    EXPECT_EQ(u16, 0x8870); // untouched
    EXPECT_FALSE(reader.Ok());
    EXPECT_EQ(reader.Peek(2), nullptr);
    std::vector<uint8_t> rest;
    EXPECT_TRUE(reader.ReadBytes(rest, 1));
    EXPECT_EQ(rest, std::vector<uint8_t>{0x04});
    EXPECT_FALSE(reader.Skip(1));
    EXPECT_TRUE(reader.Seek(0));
    EXPECT_FALSE(reader.Seek(frame.size() + 1));
}

} // namespace
