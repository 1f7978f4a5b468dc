#ifndef KYV_UTIL_DATA_CONVERT_UTIL_H
#define KYV_UTIL_DATA_CONVERT_UTIL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Byte and text conversions of frame fields. Multi-byte fields are
// big-endian unless an operation says otherwise; buffers are the caller's.
class CDataConvertUtil
{
public:
    static int Uint16ToBytes2(uint16_t value, unsigned char* out);
    static int Uint32ToBytes2(uint32_t value, unsigned char* out);
    static void UlToCharArray(uint32_t value, char* out);
    // Little-endian, unlike every other packer here.
    static int Uint32ToBytes4(const uint32_t* value, unsigned char* out);
    static int Uint32ToBytes4Option(uint32_t value, unsigned char* out);
    static int Uint64ToBytes6(uint64_t value, unsigned char* out);
    static int Uint64ToBytes8(uint64_t value, unsigned char* out);

    static int Bytes2ToUint16(uint16_t* out, const unsigned char* in);
    static int Bytes2ToUint32(uint32_t* out, const unsigned char* in);
    static int Bytes2ToInt16(int* out, const unsigned char* in);
    static int Bytes4ToUint32(uint32_t* out, const unsigned char* in);
    static int Bytes4ToDecimal(uint32_t* out, const unsigned char* in);
    static uint32_t CharArrayToUL(const char* in);
    static int Bytes6ToUint64(uint64_t* out, const unsigned char* in);
    // Adds the n bytes (big-endian) to *out; callers clear it first.
    static int BytesToUint64(uint64_t* out, const unsigned char* in, int n);

    // Decimal digits of a positive value; "" for 0 and negative values.
    static std::string to_string(int value);
    // The one home of hex text. Two upper-case digits per byte, no
    // separators; "" for no bytes (a null buffer or a length <= 0).
    static std::string BytesToHexString(const unsigned char* data, int length);
    static std::string BytesToHexString(const char* data, int length);
    // Lower-case digits, each byte followed by `after` unless it is '\0'
    // (the frame dumps of the radio engines and the cipher).
    static std::string BytesToLowerHexString(const unsigned char* data, int length, char after = '\0');
    static void convertUnCharToStr(char* out, const unsigned char* data, int length);
    static int HexStringToBytes(const std::string& text, unsigned char* out);
    static int convertStrToUnChar(const char* text, unsigned char* out);
    static int StringToChars(const std::string& text, char* out, int* length);
    static int CharsToString(std::string& target, const char* text);
    // Writes at most 4 bytes and reads no further than the text.
    static int IpStrToBytes(const std::string& text, unsigned char* out);
    static int IpBytesToStr(const unsigned char* in, std::string& target);

    static void SwapEndianInt16(int16_t* value);
    static void SwapEndianUint16(uint16_t* value);
    static void SwapEndianInt32(int32_t* value);
    static void SwapEndianUint32(uint32_t* value);

    // 13 channel flags '0'/'1' <-> 2-byte big-endian mask, bit i = character i.
    static int ChannelStrToBytes(const std::string& text, unsigned char* out);
    static int ChannelBytesToStr(const unsigned char* bytes, std::string& text);
    // The same for 8 flags and one byte.
    static int WifiScanDataTypeStrToBytes(const std::string& text, unsigned char* out);
    static int WifiScanDataTypeBytesToStr(const unsigned char* bytes, std::string& text);
};

// IPv4 and server address text checks.
class CDatasCheck
{
public:
    // 0 for a dotted-decimal IPv4 address, -1 otherwise.
    static int IsIPAddress(std::string text);
    // 0 for an address a server may hand the gateway: a dotted IPv4 address,
    // or a host name of letters, digits, dots and hyphens (1 to 253
    // characters, not starting with a hyphen); -1 otherwise.
    static int IsServerAddress(const std::string& text);
    static constexpr size_t kMaxHostNameLength = 253;
};

class CFileUtil
{
public:
    CFileUtil() {}
    ~CFileUtil() {}
    int ReadAppleMacList(const std::string& path, std::map<std::string, std::string>& macs);
};

#endif
