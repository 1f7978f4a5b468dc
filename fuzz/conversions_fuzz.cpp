// Outside text through the address and hex converters: no write past the
// caller's buffers whatever the text.
#include "util/data_convert_util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    unsigned char ip[4];
    CDataConvertUtil::IpStrToBytes(text, ip);
    // Only text the address check accepts is tested further: its four bytes, turned back into
    // text, must pass the same check, or the run traps.
    if (CDatasCheck::IsIPAddress(text) == 0)
    {
        std::string back;
        CDataConvertUtil::IpBytesToStr(ip, back);
        if (CDatasCheck::IsIPAddress(back) != 0)
        {
            __builtin_trap();
        }
    }
    // One byte per two characters of text, plus one, is all the room the converter gets.
    std::vector<unsigned char> bytes(size / 2 + 1);
    const int count = CDataConvertUtil::HexStringToBytes(text, bytes.data());
    const std::string hex = CDataConvertUtil::BytesToHexString(bytes.data(), count);
    // Each byte written back out must take exactly two hex characters.
    if (hex.size() != static_cast<size_t>(count) * 2)
    {
        __builtin_trap();
    }
    return 0;
}
