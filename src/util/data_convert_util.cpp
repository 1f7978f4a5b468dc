/*
 * Packs and unpacks frame fields through the big-endian helpers, hex text, and flag-mask helpers
 * at the top of the file, which the class methods mostly wrap. CDatasCheck checks address text
 * with inet_pton and a character test. CFileUtil loads a newline-separated list into a map keyed
 * by each line.
 */
#include "util/data_convert_util.h"
#include "util/stdio_file.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";
const char kLowerHexDigits[] = "0123456789abcdef";
const size_t kIpParts = 4;
const size_t kIpPartDigits = 3;
const int kChannelFlags = 13;
const int kWifiScanFlags = 8;

// Big-endian write of the low `count` bytes of value.
void PutBigEndian(uint64_t value, unsigned char* out, int count)
{
    // 0x1234 with count 2 gives 12 34; higher bytes are dropped, so Uint32ToBytes2 of 0x10005
    // writes 00 05.
    for (int i = count - 1; i >= 0; --i)
    {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

uint64_t GetBigEndian(const unsigned char* in, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
    {
        // At most 8 bytes fit; callers never pass more.
        value = (value << 8) | in[i];
    }
    return value;
}

std::string HexText(const unsigned char* data, int length, const char* digits, char after)
{
    std::string text;
    for (int i = 0; data != nullptr && i < length; ++i)
    {
        // Byte 0xA5 gives "A5", or "a5" followed by the after character in the lower-case form.
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
        if (after != '\0')
        {
            text += after;
        }
    }
    return text;
}

// A character that is no hexadecimal digit counts as 0.
unsigned char HexNibble(char c)
{
    if (c >= '0' && c <= '9')
    {
        return static_cast<unsigned char>(c - '0');
    }
    if (c >= 'A' && c <= 'F')
    {
        return static_cast<unsigned char>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f')
    {
        return static_cast<unsigned char>(c - 'a' + 10);
    }
    return 0;
}

uint32_t FlagsToMask(const std::string& text, int flags)
{
    uint32_t mask = 0;
    // Characters past the flag count are ignored, a shorter text leaves the high bits 0, and only
    // '1' sets a bit.
    for (int i = 0; i < flags && i < static_cast<int>(text.size()); ++i)
    {
        if (text[static_cast<size_t>(i)] == '1')
        {
            // "1010000000000" sets bits 0 and 2, mask 0x0005, packed as 00 05.
            mask |= 1u << i;
        }
    }
    return mask;
}

std::string MaskToFlags(uint32_t mask, int flags)
{
    std::string text;
    for (int i = 0; i < flags; ++i)
    {
        // Character i comes from bit i, the inverse of FlagsToMask.
        text += (mask >> i) & 1u ? '1' : '0';
    }
    return text;
}

} // namespace

int CDataConvertUtil::Uint16ToBytes2(uint16_t value, unsigned char* out)
{
    PutBigEndian(value, out, 2);
    return 0;
}

int CDataConvertUtil::Uint32ToBytes2(uint32_t value, unsigned char* out)
{
    PutBigEndian(value, out, 2);
    return 0;
}

void CDataConvertUtil::UlToCharArray(uint32_t value, char* out)
{
    PutBigEndian(value, reinterpret_cast<unsigned char*>(out), 4);
}

int CDataConvertUtil::Uint32ToBytes4(const uint32_t* value, unsigned char* out)
{
    for (int i = 0; i < 4; ++i)
    {
        // 0x11223344 gives 44 33 22 11.
        out[i] = static_cast<unsigned char>((*value >> (8 * i)) & 0xFF);
    }
    return 0;
}

int CDataConvertUtil::Uint32ToBytes4Option(uint32_t value, unsigned char* out)
{
    PutBigEndian(value, out, 4);
    return 0;
}

int CDataConvertUtil::Uint64ToBytes6(uint64_t value, unsigned char* out)
{
    PutBigEndian(value, out, 6);
    return 0;
}

int CDataConvertUtil::Uint64ToBytes8(uint64_t value, unsigned char* out)
{
    PutBigEndian(value, out, 8);
    return 0;
}

int CDataConvertUtil::Bytes2ToUint16(uint16_t* out, const unsigned char* in)
{
    *out = static_cast<uint16_t>(GetBigEndian(in, 2));
    return 0;
}

int CDataConvertUtil::Bytes2ToUint32(uint32_t* out, const unsigned char* in)
{
    *out = static_cast<uint32_t>(GetBigEndian(in, 2));
    return 0;
}

int CDataConvertUtil::Bytes2ToInt16(int* out, const unsigned char* in)
{
    *out = static_cast<int>(GetBigEndian(in, 2));
    // FF FF gives 65535; the value is never sign-extended.
    return 0;
}

int CDataConvertUtil::Bytes4ToUint32(uint32_t* out, const unsigned char* in)
{
    *out = static_cast<uint32_t>(GetBigEndian(in, 4));
    return 0;
}

int CDataConvertUtil::Bytes4ToDecimal(uint32_t* out, const unsigned char* in)
{
    return Bytes4ToUint32(out, in);
}

uint32_t CDataConvertUtil::CharArrayToUL(const char* in)
{
    return static_cast<uint32_t>(GetBigEndian(reinterpret_cast<const unsigned char*>(in), 4));
}

int CDataConvertUtil::Bytes6ToUint64(uint64_t* out, const unsigned char* in)
{
    *out = GetBigEndian(in, 6);
    return 0;
}

int CDataConvertUtil::BytesToUint64(uint64_t* out, const unsigned char* in, int n)
{
    if (n > 0)
    {
        *out += GetBigEndian(in, n > 8 ? 8 : n);
    }
    return 0;
}

std::string CDataConvertUtil::to_string(int value)
{
    std::string digits;
    // The loop never runs for values <= 0.
    while (value > 0)
    {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    }
    return digits;
}

std::string CDataConvertUtil::BytesToHexString(const unsigned char* data, int length)
{
    return HexText(data, length, kHexDigits, '\0');
}

std::string CDataConvertUtil::BytesToHexString(const char* data, int length)
{
    return HexText(reinterpret_cast<const unsigned char*>(data), length, kHexDigits, '\0');
}

std::string CDataConvertUtil::BytesToLowerHexString(const unsigned char* data, int length, char after)
{
    return HexText(data, length, kLowerHexDigits, after);
}

void CDataConvertUtil::convertUnCharToStr(char* out, const unsigned char* data, int length)
{
    if (length <= 0)
    {
        return;
    }
    const std::string text = BytesToHexString(data, length);
    // out needs 2 * length + 1 bytes for the digits and the terminator; a length <= 0 leaves it
    // untouched.
    text.copy(out, text.size());
    out[text.size()] = '\0';
}

int CDataConvertUtil::HexStringToBytes(const std::string& text, unsigned char* out)
{
    // An odd last character is ignored: "ABC" writes 0xAB and returns 1.
    const size_t pairs = text.size() / 2;
    for (size_t i = 0; i < pairs; ++i)
    {
        out[i] = static_cast<unsigned char>((HexNibble(text[2 * i]) << 4) | HexNibble(text[2 * i + 1]));
    }
    return static_cast<int>(pairs);
}

int CDataConvertUtil::convertStrToUnChar(const char* text, unsigned char* out)
{
    return HexStringToBytes(text, out);
}

int CDataConvertUtil::StringToChars(const std::string& text, char* out, int* length)
{
    *length = static_cast<int>(text.size());
    // No terminator is written; out must hold text.size() bytes.
    text.copy(out, text.size());
    return 0;
}

int CDataConvertUtil::CharsToString(std::string& target, const char* text)
{
    target = text;
    return 0;
}

int CDataConvertUtil::IpStrToBytes(const std::string& text, unsigned char* out)
{
    // A part keeps its first three characters; parts past the fourth are dropped.
    char part[kIpPartDigits + 1] = {};
    size_t partLength = 0;
    size_t index = 0;
    auto store = [&]() {
        if (index < kIpParts)
        {
            out[index] = static_cast<unsigned char>(atoi(part) & 0xFF);
        }
        ++index;
        partLength = 0;
        part[0] = '\0';
    };
    for (char c : text)
    {
        if (c == '.')
        {
            store();
        }
        else if (partLength < kIpPartDigits)
        {
            part[partLength++] = c;
            part[partLength] = '\0';
        }
    }
    store();
    return 0;
}

int CDataConvertUtil::IpBytesToStr(const unsigned char* in, std::string& target)
{
    char text[16];
    snprintf(text, sizeof(text), "%d.%d.%d.%d", in[0], in[1], in[2], in[3]);
    target = text;
    return 0;
}

void CDataConvertUtil::SwapEndianInt16(int16_t* value)
{
    uint16_t bits = static_cast<uint16_t>(*value);
    SwapEndianUint16(&bits);
    *value = static_cast<int16_t>(bits);
}

void CDataConvertUtil::SwapEndianUint16(uint16_t* value)
{
    *value = static_cast<uint16_t>((*value >> 8) | (*value << 8));
}

void CDataConvertUtil::SwapEndianInt32(int32_t* value)
{
    uint32_t bits = static_cast<uint32_t>(*value);
    SwapEndianUint32(&bits);
    *value = static_cast<int32_t>(bits);
}

void CDataConvertUtil::SwapEndianUint32(uint32_t* value)
{
    *value = __builtin_bswap32(*value);
}

int CDataConvertUtil::ChannelStrToBytes(const std::string& text, unsigned char* out)
{
    PutBigEndian(FlagsToMask(text, kChannelFlags), out, 2);
    return 0;
}

int CDataConvertUtil::ChannelBytesToStr(const unsigned char* bytes, std::string& text)
{
    text = MaskToFlags(static_cast<uint32_t>(GetBigEndian(bytes, 2)), kChannelFlags);
    return 0;
}

int CDataConvertUtil::WifiScanDataTypeStrToBytes(const std::string& text, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(FlagsToMask(text, kWifiScanFlags));
    return 0;
}

int CDataConvertUtil::WifiScanDataTypeBytesToStr(const unsigned char* bytes, std::string& text)
{
    text = MaskToFlags(bytes[0], kWifiScanFlags);
    return 0;
}

int CDatasCheck::IsIPAddress(std::string text)
{
    if (text.find('\0') != std::string::npos)
    {
        return -1;
    }
    struct in_addr address;
    // inet_pton returns 1 only for a full dotted-decimal IPv4 address.
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ? 0 : -1;
}

int CDatasCheck::IsServerAddress(const std::string& text)
{
    if (IsIPAddress(text) == 0)
    {
        return 0;
    }
    if (text.empty() || text.size() > kMaxHostNameLength || text[0] == '-')
    {
        return -1;
    }
    for (const char c : text)
    {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-')
        {
            return -1;
        }
    }
    return 0;
}

int CFileUtil::ReadAppleMacList(const std::string& path, std::map<std::string, std::string>& macs)
{
    std::string text;
    if (ReadWholeFile(path, text) != 0)
    {
        printf("<ERROR>\t<Wifi Sniffer>\tOpen file failed!!!");
        return -1;
    }
    int count = 0;
    size_t start = 0;
    while (start < text.size())
    {
        // A last line without a newline still counts; empty lines are skipped.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        if (end > start)
        {
            const std::string line = text.substr(start, end - start);
            // Duplicate lines share one entry but are each counted, so the count is of lines, not
            // entries.
            macs[line] = line;
            ++count;
        }
        start = end + 1;
    }
    printf("<INFO>\t<Wifi Sniffer>\tRead apple mac num = %d\n", count);
    return 0;
}
