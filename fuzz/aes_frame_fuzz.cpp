// Outside frames through AES decryption, and payloads through an
// encrypt/decrypt round trip in a buffer of exactly the stated capacity:
// nothing is read or written past the frame, refused frames stay untouched.
#include "util/aes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const unsigned char kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
    {
        return 0;
    }
    // The diagnostic lines of each refused input would drown the fuzzer's own.
    static FILE* const quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // The input as a received frame.
    std::vector<char> frame(data, data + size);
    int total = static_cast<int>(size);
    const int result = CAES::DecryptFrame(frame.data(), &total, kKey);
    if (result == CAES::kRefused)
    {
        Check(total == static_cast<int>(size));
        Check(memcmp(frame.data(), data, size) == 0);
    }
    else if (result == CAES::kBadPadding)
    {
        Check(total == static_cast<int>(size));
    }
    else
    {
        Check(total >= CAES::kHeaderLen && total <= static_cast<int>(size));
    }

    // The input as a payload to send, in a buffer with only the room asked for.
    if (size < 1)
    {
        return 0;
    }
    const int spare = data[0] % 20;
    std::vector<char> out(CAES::kHeaderLen + size - 1 + static_cast<size_t>(spare));
    out[2] = 2;
    memcpy(out.data() + CAES::kHeaderLen, data + 1, size - 1);
    int length = static_cast<int>(CAES::kHeaderLen + size - 1);
    const int encrypted = CAES::EncryptFrame(out.data(), &length, static_cast<int>(out.size()), kKey);
    const int padded = static_cast<int>(size - 1) / CAES::kBlockLen * CAES::kBlockLen + CAES::kBlockLen;
    Check((encrypted == CAES::kDone) == (CAES::kHeaderLen + padded <= static_cast<int>(out.size())));
    if (encrypted == CAES::kDone)
    {
        Check(CAES::DecryptFrame(out.data(), &length, kKey) == CAES::kDone);
        Check(length == static_cast<int>(CAES::kHeaderLen + size - 1));
        Check(memcmp(out.data() + CAES::kHeaderLen, data + 1, size - 1) == 0);
    }
    return 0;
}
