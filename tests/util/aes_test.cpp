/*
 * Checks CAES at three levels: raw CBC buffer calls against fixed vectors, the frame calls
 * EncryptFrame and DecryptFrame that pad a frame's payload to whole 16-byte blocks and write its
 * length, and the instance calls that fetch a slot's key through the key lookup. Frames come from
 * Frame with a 9-byte header whose bytes 3 to 6 hold the length, read back by LengthField. Guard
 * bytes of 0xEE after the payload show what a call wrote. SetKeyLookup is set on the class, not on
 * one object, so each test that installs a lookup resets it to nullptr before it ends.
 */
#include "util/aes.h"
#include "util/data_convert_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two hex digits make one byte, so the buffer is half the text's length; a trailing odd digit is
// not converted.
std::vector<unsigned char> Hex(const std::string& text)
{
    std::vector<unsigned char> bytes(text.size() / 2);
    CDataConvertUtil::HexStringToBytes(text, bytes.data());
    return bytes;
}

std::string Repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
    {
        result += text;
    }
    return result;
}

// BytesToHexString gives upper-case digits, so they are lowered to compare with the lower-case
// vectors.
std::string HexOf(const unsigned char* bytes, int count)
{
    std::string hex = CDataConvertUtil::BytesToHexString(bytes, count);
    for (char& c : hex)
    {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

// Reads the big-endian length at bytes 3 to 6 of the header; a frame whose payload was padded to
// 32 bytes reads as 32.
uint32_t LengthField(const std::vector<char>& frame)
{
    uint32_t length = 0;
    CDataConvertUtil::Bytes4ToUint32(&length, reinterpret_cast<const unsigned char*>(frame.data()) + 3);
    return length;
}

// A framed packet with the given state byte and payload, in a buffer with
// room for the padding.
std::vector<char> Frame(unsigned char state, const std::string& payload, size_t spare = 16)
{
    // Two fixed bytes, the state at index 2, a zero length that encryption fills in, then two more
    // fixed bytes; the payload starts at index 9.
    const char header[] = {0x19, 0x18, static_cast<char>(state), 0, 0, 0, 0, 0x49, 0x29};
    // The spare bytes are 0xEE so any write past the payload shows. The default 16 fits the
    // largest padding: a 20-byte payload gives a 45-byte buffer, which holds the 41 bytes
    // encryption needs.
    std::vector<char> frame(sizeof(header) + payload.size() + spare, static_cast<char>(0xEE));
    std::copy(std::begin(header), std::end(header), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + sizeof(header));
    return frame;
}

// Key used for the vectors and for the direct frame calls.
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Slot n's key: sixteen bytes of n; no key for slot 9.
int SlotKeys(unsigned char* key, char slot)
{
    // Slot 9 has no key, so callers can reach the refusal path.
    if (slot == 9)
    {
        return -1;
    }
    memset(key, static_cast<unsigned char>(slot), 16);
    return 0;
}

} // namespace

// NIST SP 800-38A F.2.1 / F.2.2, CBC-AES128, in one pass and in two passes
// that carry the chaining value in the context.
TEST(AesCbc, NistVectorsEncryptAndDecrypt)
{
    // Four blocks of plain and cipher text as hex.
    const std::string plain = "6bc1bee22e409f96e93d7e117393172a"
                              "ae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52ef"
                              "f69f2445df4f9b17ad2b417be66c3710";
    const std::string cipher = "7649abac8119b246cee98e9b12e9197d"
                               "5086cb9b507219ee95db113a917678b2"
                               "73bed6b8e3c1743b7116e69e22229516"
                               "3ff1caa1681fac09120eca307586e1a7";
    const std::vector<unsigned char> iv = Hex("000102030405060708090a0b0c0d0e0f");

    std::vector<unsigned char> buffer = Hex(plain);
    AES_ctx ctx;
    CAES::AES_init_ctx_iv(&ctx, kKey, iv.data());
    // One pass over 64 bytes returns 0 and leaves the last cipher block in m_iv, the chaining
    // value a next call would start from.
    ASSERT_EQ(0, CAES::AES_CBC_encrypt_buffer(&ctx, buffer.data(), 64));
    EXPECT_EQ(cipher, HexOf(buffer.data(), 64));
    EXPECT_EQ(cipher.substr(96), HexOf(ctx.m_iv, 16));

    CAES::AES_init_ctx_iv(&ctx, kKey, iv.data());
    // Two 32-byte passes decrypt the same as one, because the context carries the previous cipher
    // block between calls.
    ASSERT_EQ(0, CAES::AES_CBC_decrypt_buffer(&ctx, buffer.data(), 32));
    ASSERT_EQ(0, CAES::AES_CBC_decrypt_buffer(&ctx, buffer.data() + 32, 32));
    EXPECT_EQ(plain, HexOf(buffer.data(), 64));
    EXPECT_EQ(cipher.substr(96), HexOf(ctx.m_iv, 16));

    // Partial blocks are refused, not read past.
    EXPECT_EQ(-1, CAES::AES_CBC_encrypt_buffer(&ctx, buffer.data(), 17));
    // A negative length is refused as well.
    EXPECT_EQ(-1, CAES::AES_CBC_decrypt_buffer(&ctx, buffer.data(), -16));
}

TEST(AesCbc, FixedVectorIsTheSharedText)
{
    // The frame calls encrypt with IV_VALUE, so the tests that decrypt by hand use this same
    // 16-byte text.
    EXPECT_EQ(0, memcmp(CAES::IV_VALUE, "Plum Orchid Nav8", 16));
}

// Payload length -> padded length, and the round trip back.
TEST(AesFrame, EncryptPadsToWholeBlocksAndDecryptRestores)
{
    // Padding always adds 1 to 16 bytes: 16 payload bytes become 32, and 999 bytes (62 blocks plus
    // 7) become 1008.
    const struct
    {
        int payload;
        int padded;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1015 - 16, 1008}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.payload);
        const std::string payload(static_cast<size_t>(c.payload), 'p');
        std::vector<char> frame = Frame(2, payload);
        // The total counts the 9 header bytes plus the payload; encryption rewrites it to 9 plus
        // the padded size.
        int total = 9 + c.payload;
        ASSERT_EQ(CAES::kDone, CAES::EncryptFrame(frame.data(), &total, static_cast<int>(frame.size()), kKey));
        EXPECT_EQ(9 + c.padded, total);
        EXPECT_EQ(static_cast<uint32_t>(c.padded), LengthField(frame));
        // Encryption does not change the state byte.
        EXPECT_EQ(2, frame[2]);

        ASSERT_EQ(CAES::kDone, CAES::DecryptFrame(frame.data(), &total, kKey));
        EXPECT_EQ(9 + c.payload, total);
        EXPECT_EQ(payload, std::string(frame.data() + 9, static_cast<size_t>(c.payload)));
        // Decryption leaves the length field as received.
        EXPECT_EQ(static_cast<uint32_t>(c.padded), LengthField(frame));
    }
}

TEST(AesFrame, EmptyPayloadBecomesOneBlockOfSixteens)
{
    std::vector<char> frame = Frame(2, "");
    int total = 9;
    // Capacity 25 is exactly 9 header bytes plus one block, so the call fits with nothing to
    // spare.
    ASSERT_EQ(CAES::kDone, CAES::EncryptFrame(frame.data(), &total, 25, kKey));
    EXPECT_EQ(25, total);
    AES_ctx ctx;
    // Decrypting by hand with IV_VALUE shows that the plain block was sixteen bytes of 0x10, the
    // padding for an empty payload.
    CAES::AES_init_ctx_iv(&ctx, kKey, CAES::IV_VALUE);
    auto* payload = reinterpret_cast<unsigned char*>(frame.data() + 9);
    CAES::AES_CBC_decrypt_buffer(&ctx, payload, 16);
    EXPECT_EQ(Repeat("10", 16), HexOf(payload, 16));
}

TEST(AesFrame, PlainStatesOnlyGetTheLengthField)
{
    // States 0 and 3 are sent plain: the call only writes the payload size, total minus 9 (here
    // 21), into the length field.
    for (unsigned char state : {0, 3})
    {
        SCOPED_TRACE(static_cast<int>(state));
        std::vector<char> frame = Frame(state, std::string(21, 'x'));
        const std::vector<char> before = frame;
        int total = 30;
        ASSERT_EQ(CAES::kDone, CAES::EncryptFrame(frame.data(), &total, 30, kKey));
        EXPECT_EQ(30, total);
        EXPECT_EQ(21u, LengthField(frame));
        EXPECT_TRUE(std::equal(frame.begin() + 9, frame.end(), before.begin() + 9));

        const std::vector<char> encrypted = frame;
        ASSERT_EQ(CAES::kDone, CAES::DecryptFrame(frame.data(), &total, kKey));
        EXPECT_EQ(30, total);
        // Decrypting a plain state changes neither the bytes nor the total.
        EXPECT_EQ(encrypted, frame);
    }
}

TEST(AesFrame, EncryptionNeverWritesPastTheCapacity)
{
    std::vector<char> frame = Frame(2, std::string(20, 'a'));
    const std::vector<char> before = frame;
    int total = 29;
    // 20 bytes pad to 32: 41 bytes are needed.
    EXPECT_EQ(CAES::kRefused, CAES::EncryptFrame(frame.data(), &total, 40, kKey));
    // A refused call leaves the total and every byte as they were.
    EXPECT_EQ(29, total);
    EXPECT_EQ(before, frame);
    // A capacity below the current total is refused too.
    EXPECT_EQ(CAES::kRefused, CAES::EncryptFrame(frame.data(), &total, 28, kKey));
    // Capacity 41 is the exact fit.
    EXPECT_EQ(CAES::kDone, CAES::EncryptFrame(frame.data(), &total, 41, kKey));
    EXPECT_EQ(41, total);
}

TEST(AesFrame, MalformedFramesToDecryptAreLeftUntouched)
{
    // Totals of 5 (less than the header), 9 (no encrypted bytes) and 26 (17 bytes, not whole
    // blocks) are each refused.
    const struct
    {
        const char* name;
        int total;
    } cases[] = {{"shorter than the header", 5}, {"empty encrypted part", 9}, {"not whole blocks", 9 + 17}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<char> frame = Frame(2, std::string(40, 'z'));
        const std::vector<char> before = frame;
        int total = c.total;
        EXPECT_EQ(CAES::kRefused, CAES::DecryptFrame(frame.data(), &total, kKey));
        EXPECT_EQ(c.total, total);
        EXPECT_EQ(before, frame);
    }
}

TEST(AesPadding, CheckAcceptsOnlyWholePkcs7Padding)
{
    // Result 0 sets length to the bytes before the padding: aa followed by five 05 bytes leaves 1.
    // On -1 the length keeps its -7 and out keeps its 0xEE fill, so a failed check writes nothing.
    const struct
    {
        const char* name;
        std::string hex;
        int result;
        int length;
    } cases[] = {
        {"one byte of 1", "aabbcc01", 0, 3},
        {"full block of 16", "aa" + Repeat("10", 16), 0, 1},
        {"five fives", "aa0505050505", 0, 1},
        {"last byte 0", "aabbcc00", -1, -7},
        {"fifth-last byte differs", "aa0605050505", -1, -7},
        {"value above 16", Repeat("11", 17), -1, -7},
        {"value above the length", "0303", -1, -7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> source = Hex(c.hex);
        std::vector<unsigned char> out(source.size() + 1, 0xEE);
        int length = -7;
        EXPECT_EQ(c.result, CAES::InvPKCS5Padding(source.data(), static_cast<int>(source.size()), out.data(),
                                                  &length));
        EXPECT_EQ(c.length, length);
        if (c.result != 0)
        {
            EXPECT_EQ(std::vector<unsigned char>(source.size() + 1, 0xEE), out);
        }
    }
    int length = -7;
    unsigned char none = 0;
    // An empty source is refused.
    EXPECT_EQ(-1, CAES::InvPKCS5Padding(&none, 0, &none, &length));
}

// A frame whose decrypted padding is bad keeps its decrypted bytes and its
// total, and the caller hears of it.
TEST(AesFrame, BadPaddingIsReportedAndTheTotalKept)
{
    // The last byte, 05, claims five bytes of padding, but the four bytes before it differ; spare
    // 0 makes the buffer exactly 25 bytes.
    std::vector<char> frame = Frame(2, std::string("0123456789abcde") + '\x05', 0);
    AES_ctx ctx;
    CAES::AES_init_ctx_iv(&ctx, kKey, CAES::IV_VALUE);
    // Encrypted by hand so that the frame call sees this bad padding once it decrypts.
    CAES::AES_CBC_encrypt_buffer(&ctx, reinterpret_cast<unsigned char*>(frame.data() + 9), 16);
    int total = 25;
    EXPECT_EQ(CAES::kBadPadding, CAES::DecryptFrame(frame.data(), &total, kKey));
    EXPECT_EQ(25, total);
    // The decrypted bytes stay in place, padding included.
    EXPECT_EQ(std::string("0123456789abcde") + '\x05', std::string(frame.data() + 9, 16));
}

TEST(AesFrame, SlotKeysComeFromTheKeyLookup)
{
    CAES aes;
    // With no lookup, every slot is refused before the frame is touched.
    CAES::SetKeyLookup(nullptr);
    std::vector<char> frame = Frame(2, "heartbeat");
    const std::vector<char> before = frame;
    int total = 18;
    // Total 18 is 9 header bytes plus 9 payload bytes; capacity 34 leaves room for the 25 bytes
    // encryption needs.
    EXPECT_EQ(CAES::kRefused, aes.AES_CBC_encrypt_Datas(frame.data(), &total, 34, 1));
    EXPECT_EQ(before, frame);

    CAES::SetKeyLookup(&SlotKeys);
    EXPECT_EQ(CAES::kRefused, aes.AES_CBC_encrypt_Datas(frame.data(), &total, 34, 9));
    // Slot 1's key pads the 9 bytes to 16, so the total becomes 25.
    ASSERT_EQ(CAES::kDone, aes.AES_CBC_encrypt_Datas(frame.data(), &total, 34, 1));
    ASSERT_EQ(25, total);
    // Encrypted with slot 1's key, the same as direct use of that key.
    std::vector<char> direct = before;
    int directTotal = 18;
    unsigned char slotOne[16];
    SlotKeys(slotOne, 1);
    CAES::EncryptFrame(direct.data(), &directTotal, 34, slotOne);
    EXPECT_EQ(direct, frame);

    std::vector<char> wrongKey = frame;
    int wrongTotal = total;
    // Slot 2's key cannot undo slot 1's encryption: either the padding check fails or the payload
    // differs.
    const int wrong = aes.AES_CBC_decrypt_Datas(wrongKey.data(), &wrongTotal, 2);
    EXPECT_TRUE(wrong == CAES::kBadPadding || std::string(wrongKey.data() + 9, 9) != "heartbeat");
    // Decrypting with slot 1 restores the 9 payload bytes and a total of 18.
    ASSERT_EQ(CAES::kDone, aes.AES_CBC_decrypt_MqttDatas(frame.data(), &total, 1));
    EXPECT_EQ(18, total);
    EXPECT_EQ("heartbeat", std::string(frame.data() + 9, 9));
    // The lookup is reset for the tests that follow.
    CAES::SetKeyLookup(nullptr);
}

TEST(AesFrame, SecretKeyDecryptsOnlyKeyReplies)
{
    CAES aes;
    CAES::SetKeyLookup(&SlotKeys);
    unsigned char defaultKey[16];
    // The frames are encrypted with the key the lookup gives for the default slot.
    SlotKeys(defaultKey, CAES::kDefaultKeySlot);
    for (unsigned char state : {1, 2})
    {
        SCOPED_TRACE(static_cast<int>(state));
        std::vector<char> frame = Frame(state, "0123456789ABCDEF");
        int total = 25;
        // 16 payload bytes pad to 32, so the total becomes 41.
        ASSERT_EQ(CAES::kDone, CAES::EncryptFrame(frame.data(), &total, static_cast<int>(frame.size()), defaultKey));
        const std::vector<char> encrypted = frame;
        ASSERT_EQ(CAES::kDone, aes.AES_CBC_decrypt_SecretKey(frame.data(), &total, CAES::kDefaultKeySlot));
        // Only state 1 is decrypted, back to 25 bytes; state 2 still returns kDone but stays
        // encrypted with a total of 41.
        if (state == 1)
        {
            EXPECT_EQ(25, total);
            EXPECT_EQ("0123456789ABCDEF", std::string(frame.data() + 9, 16));
        }
        else
        {
            EXPECT_EQ(41, total);
            EXPECT_EQ(encrypted, frame);
        }
    }
    CAES::SetKeyLookup(nullptr);
}
