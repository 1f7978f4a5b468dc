/*
 * Pins the byte order, bounds and edge cases of CDataConvertUtil's packers, readers, hex and
 * address conversions, and of CDatasCheck's address checks. Output buffers start filled with 0xEE,
 * so the tests can check the bytes a call must not touch.
 */
#include "util/data_convert_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Conversion, DecimalText)
{
    const std::pair<int, const char*> cases[] = {{0, ""}, {-7, ""}, {10, "10"}, {7, "7"}, {2026, "2026"},
                                                 {2147483647, "2147483647"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(CDataConvertUtil::to_string(c.first), c.second) << c.first;
    }
}

TEST(Conversion, Packers)
{
    Bytes out(8, 0xEE);
    uint32_t value = 0x11223344;
    // Uint32ToBytes4 writes little-endian, while UlToCharArray and Uint32ToBytes4Option write
    // big-endian.
    CDataConvertUtil::Uint32ToBytes4(&value, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
    char chars[4];
    CDataConvertUtil::UlToCharArray(value, chars);
    EXPECT_EQ(Bytes(chars, chars + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(CDataConvertUtil::CharArrayToUL(chars), value);
    CDataConvertUtil::Uint32ToBytes4Option(value, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

    out.assign(8, 0xEE);
    // Only the low 16 bits are written, high byte first; the other bytes keep 0xEE.
    CDataConvertUtil::Uint32ToBytes2(0x00012345, out.data());
    EXPECT_EQ(out, (Bytes{0x23, 0x45, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    CDataConvertUtil::Uint16ToBytes2(0xBEEF, out.data());
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[1], 0xEF);

    out.assign(8, 0xEE);
    // Six bytes hold the low 48 bits, big-endian; the top two bytes of the value are dropped.
    CDataConvertUtil::Uint64ToBytes6(0x0102030405060708ull, out.data());
    EXPECT_EQ(out, (Bytes{0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xEE, 0xEE}));
    CDataConvertUtil::Uint64ToBytes8(0x0102030405060708ull, out.data());
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Conversion, Readers)
{
    const Bytes in{0x80, 0x00, 0x01, 0x00, 0x05, 0x06, 0x07, 0x08};
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int i16 = 0;
    uint64_t u64 = 0;
    CDataConvertUtil::Bytes2ToUint16(&u16, in.data());
    EXPECT_EQ(u16, 0x8000);
    CDataConvertUtil::Bytes2ToInt16(&i16, in.data());
    EXPECT_EQ(i16, 32768);
    const Bytes ffff{0xFF, 0xFF};
    CDataConvertUtil::Bytes2ToInt16(&i16, ffff.data());
    EXPECT_EQ(i16, 65535);
    CDataConvertUtil::Bytes2ToUint32(&u32, ffff.data());
    EXPECT_EQ(u32, 65535u);
    CDataConvertUtil::Bytes4ToUint32(&u32, in.data());
    EXPECT_EQ(u32, 0x80000100u);
    CDataConvertUtil::Bytes4ToDecimal(&u32, in.data() + 4);
    EXPECT_EQ(u32, 0x05060708u);
    CDataConvertUtil::Bytes6ToUint64(&u64, in.data() + 2);
    EXPECT_EQ(u64, 0x010005060708ull);

    // BytesToUint64 adds the big-endian value to what u64 already holds: 5 + 0x100 = 261. A count
    // of 0 adds nothing.
    u64 = 5;
    const Bytes add{0x00, 0x00, 0x01, 0x00};
    CDataConvertUtil::BytesToUint64(&u64, add.data(), 4);
    EXPECT_EQ(u64, 261u);
    CDataConvertUtil::BytesToUint64(&u64, add.data(), 0);
    EXPECT_EQ(u64, 261u);
}

TEST(Conversion, HexText)
{
    const Bytes data{0x0A, 0xFF};
    // Digits come out upper case; a count of 0 or less gives empty text.
    EXPECT_EQ(CDataConvertUtil::BytesToHexString(data.data(), 2), "0AFF");
    EXPECT_EQ(CDataConvertUtil::BytesToHexString(data.data(), 0), "");
    EXPECT_EQ(CDataConvertUtil::BytesToHexString(data.data(), -1), "");

    char text[8];
    std::fill(std::begin(text), std::end(text), 'x');
    CDataConvertUtil::convertUnCharToStr(text, data.data(), 2);
    EXPECT_STREQ(text, "0AFF");
    // A count of 0 writes nothing, so the text from the call before stays.
    CDataConvertUtil::convertUnCharToStr(text, data.data(), 0);
    EXPECT_STREQ(text, "0AFF");

    // Letter case does not matter, a trailing odd digit is dropped and non-hex digits read as 0;
    // the byte after the returned count is never written.
    const std::pair<const char*, Bytes> cases[] = {
        {"0aff", {0x0A, 0xFF}}, {"0AFF", {0x0A, 0xFF}}, {"0AFF1", {0x0A, 0xFF}}, {"", {}}, {"zz", {0x00}}};
    for (const auto& c : cases)
    {
        Bytes out(4, 0xEE);
        const int count = CDataConvertUtil::HexStringToBytes(c.first, out.data());
        EXPECT_EQ(count, static_cast<int>(c.second.size())) << c.first;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + count), c.second) << c.first;
        EXPECT_EQ(out[c.second.size()], 0xEE) << c.first;
    }
}

TEST(Conversion, TextCopies)
{
    char out[8] = {};
    int length = 0;
    CDataConvertUtil::StringToChars("abc", out, &length);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    std::string target;
    CDataConvertUtil::CharsToString(target, "xyz");
    EXPECT_EQ(target, "xyz");
}

TEST(Conversion, IpTextToBytesNeverLeavesItsFourBytes)
{
    struct Case
    {
        const char* text;
        Bytes expected; // the 6-byte buffer after the call, guard bytes 0xEE around
    };
    // 300 is stored as 44 and 1234567 as 123. A short address writes only the fields it has, an
    // empty one a single 0, and fields past the fourth are ignored, so the guard bytes at both
    // ends stay 0xEE.
    const Case cases[] = {
        {"192.0.2.33", {0xEE, 0xC0, 0x00, 0x02, 0x21, 0xEE}},
        {"300.1.2.3", {0xEE, 44, 1, 2, 3, 0xEE}},
        {"10.1", {0xEE, 10, 1, 0xEE, 0xEE, 0xEE}},
        {"", {0xEE, 0, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"1.2.3.4.5.6.7", {0xEE, 1, 2, 3, 4, 0xEE}},
        {"1234567.2.3.4", {0xEE, 123, 2, 3, 4, 0xEE}},
        {"....................", {0xEE, 0, 0, 0, 0, 0xEE}},
    };
    for (const Case& c : cases)
    {
        Bytes buffer(6, 0xEE);
        EXPECT_EQ(CDataConvertUtil::IpStrToBytes(c.text, buffer.data() + 1), 0);
        EXPECT_EQ(buffer, c.expected) << c.text;
    }
    const Bytes ip{192, 0, 2, 255};
    std::string text;
    CDataConvertUtil::IpBytesToStr(ip.data(), text);
    EXPECT_EQ(text, "192.0.2.255");
}

TEST(Conversion, IpAddressCheck)
{
    // Accepts only four dotted decimal fields of 0 to 255 with nothing before or after, not even a
    // space or a NUL.
    const std::pair<std::string, int> cases[] = {
        {"192.0.2.1", 0},   {"0.0.0.0", 0},  {"255.255.255.255", 0}, {"256.0.0.1", -1},
        {"1.2.3", -1},      {"", -1},        {"broker.example", -1}, {"::1", -1},
        {"1.2.3.4 ", -1},   {std::string("1.2.3.4\0x", 9), -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CDatasCheck::IsIPAddress(c.first), c.second) << c.first;
    }
}

// Server-supplied addresses reach a connect or the store, never a shell.
TEST(Conversion, ServerAddressCheck)
{
    // Host names of letters, digits, dots and hyphens up to 253 characters pass. A leading hyphen,
    // spaces, shell characters, underscores, control characters and NUL are refused.
    const std::pair<std::string, int> cases[] = {
        {"192.0.2.1", 0},
        {"broker.example-1.net", 0},
        {"LOCALHOST", 0},
        {std::string(253, 'a'), 0},
        {std::string(254, 'a'), -1},
        {"", -1},
        {"-broker", -1},
        {"a b", -1},
        {"host;reboot", -1},
        {"$(reboot)", -1},
        {"a_b", -1},
        {"host\n", -1},
        {std::string("host\0x", 6), -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CDatasCheck::IsServerAddress(c.first), c.second) << c.first;
    }
}

TEST(Conversion, FlagMasks)
{
    unsigned char out[2] = {};
    // Character i of the text sets bit i, counting from the low bit: here bits 0 and 12 give
    // 0x1001, stored high byte first.
    CDataConvertUtil::ChannelStrToBytes("1000000000001", out);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[1], 0x01);
    std::string text;
    CDataConvertUtil::ChannelBytesToStr(out, text);
    EXPECT_EQ(text, "1000000000001");
    // The same bit order in one byte: characters 1 and 7 give 0x02 + 0x80 = 0x82.
    CDataConvertUtil::WifiScanDataTypeStrToBytes("01000001", out);
    EXPECT_EQ(out[0], 0x82);
    CDataConvertUtil::WifiScanDataTypeBytesToStr(out, text);
    EXPECT_EQ(text, "01000001");
}

TEST(Conversion, SwapEndian)
{
    uint16_t u16 = 0x1234;
    CDataConvertUtil::SwapEndianUint16(&u16);
    EXPECT_EQ(u16, 0x3412);
    uint32_t u32 = 0x11223344;
    CDataConvertUtil::SwapEndianUint32(&u32);
    EXPECT_EQ(u32, 0x44332211u);
    // -2 is 0xFFFFFFFE, so swapping its bytes gives 0xFEFFFFFF.
    int32_t i32 = -2;
    CDataConvertUtil::SwapEndianInt32(&i32);
    EXPECT_EQ(static_cast<uint32_t>(i32), 0xFEFFFFFFu);
}

} // namespace
