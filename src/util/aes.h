#ifndef KYV_UTIL_AES_H
#define KYV_UTIL_AES_H

#include <cstdint>

// AES-128 key and running CBC chaining value of one call.
struct AES_ctx
{
    unsigned char m_key[16];
    unsigned char m_iv[16];
};

// AES-128-CBC of the payload of framed server packets, PKCS#7 padding on
// 16-byte blocks, one fixed vector. Frame: 9-byte header (state byte at 2,
// big-endian length of the rest at 3..6), then the payload, worked in place.
// The instance holds nothing: several threads may share one.
class CAES
{
public:
    static constexpr int kHeaderLen = 9;
    static constexpr int kBlockLen = 16;
    static constexpr int kKeyLen = 16;
    static constexpr int kStateOffset = 2;
    static constexpr int kLengthOffset = 3;
    // Key slots: 1 outer, 2 inner, 3 data server, 4 MQTT link, others default.
    static constexpr char kDefaultKeySlot = static_cast<char>(255);

    // Frame results.
    static constexpr int kDone = 0;
    // Refused: malformed frame, no room, no key; the frame is untouched.
    static constexpr int kRefused = -1;
    // Decrypted but the padding check failed: bytes stay decrypted, total unchanged.
    static constexpr int kBadPadding = -2;

    // Where the key of a slot comes from (the configuration store in the
    // daemon). Fills 16 bytes, returns 0. Installed once at start-up.
    using KeyLookup = int (*)(unsigned char* key, char slot);
    static void SetKeyLookup(KeyLookup lookup);
    // Where the fixed vector comes from (a setting of the store); IV_VALUE
    // until one is installed. Fills 16 bytes, returns 0.
    using IvLookup = int (*)(unsigned char* iv);
    static void SetIvLookup(IvLookup lookup);

    CAES() {}
    ~CAES() {}

    // Encrypts a frame whose state byte is neither 0 nor 3 and writes the new
    // length field; a plain frame only gets its length field. `capacity` is
    // the size of the caller's buffer: padding never goes past it.
    int AES_CBC_encrypt_Datas(char* frame, int* total, int capacity, char slot);
    // Decrypts a frame whose state byte is neither 0 nor 3; the length field
    // is left as received, *total becomes header + plain payload.
    int AES_CBC_decrypt_Datas(char* frame, int* total, char slot);
    int AES_CBC_decrypt_MqttDatas(char* frame, int* total, char slot);
    // Decrypts only a key reply (state byte 1).
    int AES_CBC_decrypt_SecretKey(char* frame, int* total, char slot);

    // The same with the key given directly.
    static int EncryptFrame(char* frame, int* total, int capacity, const unsigned char* key);
    static int DecryptFrame(char* frame, int* total, const unsigned char* key);

    // Copies n bytes and appends 16 - n % 16 bytes of that value; -1 when the
    // destination (capacity bytes) cannot hold them.
    static int PKCS5Padding(const unsigned char* source, int n, unsigned char* destination, int capacity,
                            int* outLength);
    // 0 and the unpadded bytes when the last byte v is 1..16, at most n, and
    // the last v bytes all equal v; -1 (nothing written) otherwise.
    static int InvPKCS5Padding(const unsigned char* source, int n, unsigned char* destination, int* outLength);

    static void AES_init_ctx_iv(AES_ctx* ctx, const unsigned char* key, const unsigned char* iv);
    static void AES_ctx_set_iv(AES_ctx* ctx, const unsigned char* iv);
    // In place over whole blocks; -1 when length is negative or not a whole
    // number of blocks. The chaining value ends as the last ciphertext block.
    static int AES_CBC_encrypt_buffer(AES_ctx* ctx, unsigned char* buffer, int length);
    static int AES_CBC_decrypt_buffer(AES_ctx* ctx, unsigned char* buffer, int length);

    // Lower-case hex pairs then "---->"; at most 255 bytes (low 8 bits of count).
    static void phex(const unsigned char* bytes, uint16_t count);

    static const unsigned char IV_VALUE[16];

private:
    static int DecryptWithState(char* frame, int* total, char slot, bool keyReplyOnly);
    static int LookUpKey(char slot, unsigned char* key);
    static void CurrentIv(unsigned char* iv);
};

#endif
