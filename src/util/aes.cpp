/*
 * Encrypts and decrypts protocol frames in place with AES-128-CBC and PKCS#5 padding. The state
 * byte of the frame header decides whether a frame is plain or encrypted. The key for a slot and
 * the IV come from lookup functions that callers register; the IV falls back to a fixed vector.
 * EncryptFrame and DecryptFrame do the padding, cipher and header length work, and the public
 * entry points pick the key first. A plain frame never needs a key.
 */
#include "util/aes.h"

#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/logger.h"

// The raw block cipher, not EVP: EVP's first use sets up OpenSSL's provider
// tables, about 2 MB of resident memory the daemon would keep for one
// cipher it runs with fixed parameters.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

// Every peer uses this vector for every frame, slot and direction.
const unsigned char CAES::IV_VALUE[16] = {'P', 'l', 'u', 'm', ' ', 'O', 'r', 'c',
                                          'h', 'i', 'd', ' ', 'N', 'a', 'v', '8'};

namespace {

// States 0 and 3 mark a plain frame, whose payload is never touched.
constexpr unsigned char kPlainState = 0;
constexpr unsigned char kPlainStateToo = 3;
// State that marks a key reply; only frames in this state are decrypted as keys.
constexpr unsigned char kKeyReplyState = 1;

// Atomic, so a lookup can be registered from one thread while others use it per frame.
std::atomic<CAES::KeyLookup> g_keyLookup{nullptr};
std::atomic<CAES::IvLookup> g_ivLookup{nullptr};

// Reads the header byte, so the caller must already know the frame is at least a header long.
bool IsPlain(const char* frame)
{
    const auto state = static_cast<unsigned char>(frame[CAES::kStateOffset]);
    return state == kPlainState || state == kPlainStateToo;
}

void WriteLengthField(char* frame, int payloadLength)
{
    CDataConvertUtil::Uint32ToBytes4Option(static_cast<uint32_t>(payloadLength),
                                           reinterpret_cast<unsigned char*>(frame + CAES::kLengthOffset));
}

// One CBC pass over whole blocks, no padding; the context's vector moves on
// to the last cipher block.
int RunCbc(AES_ctx* ctx, unsigned char* buffer, int length, bool encrypt)
{
    // Only whole blocks are accepted, because no padding is added here.
    if (ctx == nullptr || length < 0 || length % CAES::kBlockLen != 0)
    {
        return -1;
    }
    if (length == 0)
    {
        return 0;
    }
    constexpr int kKeyBits = 128;
    AES_KEY schedule;
    const int keyed = encrypt ? AES_set_encrypt_key(ctx->m_key, kKeyBits, &schedule)
                              : AES_set_decrypt_key(ctx->m_key, kKeyBits, &schedule);
    if (keyed != 0)
    {
        return -1;
    }
    AES_cbc_encrypt(buffer, buffer, static_cast<size_t>(length), &schedule, ctx->m_iv, encrypt ? AES_ENCRYPT : AES_DECRYPT);
    // The expanded key schedule is wiped so it does not stay on the stack.
    OPENSSL_cleanse(&schedule, sizeof(schedule));
    return 0;
}

} // namespace

void CAES::SetKeyLookup(KeyLookup lookup)
{
    g_keyLookup.store(lookup);
}

void CAES::SetIvLookup(IvLookup lookup)
{
    g_ivLookup.store(lookup);
}

void CAES::CurrentIv(unsigned char* iv)
{
    const IvLookup lookup = g_ivLookup.load();
    // When no lookup is registered or it fails, the fixed vector is used.
    if (lookup == nullptr || lookup(iv) != 0)
    {
        memcpy(iv, IV_VALUE, sizeof(IV_VALUE));
    }
}

int CAES::LookUpKey(char slot, unsigned char* key)
{
    const KeyLookup lookup = g_keyLookup.load();
    if (lookup == nullptr || lookup(key, slot) != 0)
    {
        KYV_LOG_ERROR("no AES key for slot %d", static_cast<unsigned char>(slot));
        return -1;
    }
    return 0;
}

// Always appends from 1 to a full block of pad bytes, each holding the pad count. With 16-byte
// blocks, 20 bytes become 32 and 32 become 48. memmove allows source and destination to be the
// same buffer, which EncryptFrame relies on.
int CAES::PKCS5Padding(const unsigned char* source, int n, unsigned char* destination, int capacity,
                       int* outLength)
{
    if (n < 0)
    {
        return -1;
    }
    const int pad = kBlockLen - n % kBlockLen;
    if (n + pad > capacity)
    {
        return -1;
    }
    memmove(destination, source, static_cast<size_t>(n));
    memset(destination + n, pad, static_cast<size_t>(pad));
    *outLength = n + pad;
    return 0;
}

int CAES::InvPKCS5Padding(const unsigned char* source, int n, unsigned char* destination, int* outLength)
{
    if (n <= 0)
    {
        return -1;
    }
    const int pad = source[n - 1];
    // For example, 32 bytes that end in twelve bytes of 12 give 20 bytes; a last byte of 0 or
    // above the block length is refused.
    if (pad < 1 || pad > kBlockLen || pad > n)
    {
        return -1;
    }
    for (int i = n - pad; i < n; ++i)
    {
        if (source[i] != pad)
        {
            return -1;
        }
    }
    memmove(destination, source, static_cast<size_t>(n - pad));
    *outLength = n - pad;
    return 0;
}

void CAES::AES_init_ctx_iv(AES_ctx* ctx, const unsigned char* key, const unsigned char* iv)
{
    memcpy(ctx->m_key, key, kKeyLen);
    memcpy(ctx->m_iv, iv, kBlockLen);
}

void CAES::AES_ctx_set_iv(AES_ctx* ctx, const unsigned char* iv)
{
    memcpy(ctx->m_iv, iv, kBlockLen);
}

int CAES::AES_CBC_encrypt_buffer(AES_ctx* ctx, unsigned char* buffer, int length)
{
    return RunCbc(ctx, buffer, length, true);
}

int CAES::AES_CBC_decrypt_buffer(AES_ctx* ctx, unsigned char* buffer, int length)
{
    return RunCbc(ctx, buffer, length, false);
}

void CAES::phex(const unsigned char* bytes, uint16_t count)
{
    // Only the low byte of the count is used, so a count of 300 prints 44 bytes.
    CConsoleOut::Line(CDataConvertUtil::BytesToLowerHexString(bytes, count & 0xFF) + "---->");
}

int CAES::EncryptFrame(char* frame, int* total, int capacity, const unsigned char* key)
{
    if (frame == nullptr || total == nullptr || *total < kHeaderLen || *total > capacity)
    {
        KYV_LOG_WARN("frame to encrypt refused: total %d, capacity %d", total ? *total : -1, capacity);
        return kRefused;
    }
    const int plainLength = *total - kHeaderLen;
    // A plain frame keeps its payload, and only the length field is rewritten.
    if (IsPlain(frame))
    {
        WriteLengthField(frame, plainLength);
        return kDone;
    }
    auto* payload = reinterpret_cast<unsigned char*>(frame + kHeaderLen);
    int paddedLength = 0;
    // Pads in place; the capacity bounds the padded payload after the header.
    if (PKCS5Padding(payload, plainLength, payload, capacity - kHeaderLen, &paddedLength) != 0)
    {
        KYV_LOG_WARN("frame to encrypt refused: %d payload bytes and padding exceed capacity %d", plainLength,
                     capacity);
        return kRefused;
    }
    unsigned char iv[kBlockLen];
    CurrentIv(iv);
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, key, iv);
    if (AES_CBC_encrypt_buffer(&ctx, payload, paddedLength) != 0)
    {
        // Take the padding back off (OpenSSL fails before it writes).
        memset(payload + plainLength, 0, static_cast<size_t>(paddedLength - plainLength));
        return kRefused;
    }
    // The length field carries the padded length, and the total grows by the padding: a header
    // plus 20 bytes becomes a header plus 32.
    WriteLengthField(frame, paddedLength);
    *total = kHeaderLen + paddedLength;
    return kDone;
}

int CAES::DecryptFrame(char* frame, int* total, const unsigned char* key)
{
    if (frame == nullptr || total == nullptr || *total < kHeaderLen)
    {
        KYV_LOG_WARN("frame to decrypt left untouched: total %d below the header", total ? *total : -1);
        return kRefused;
    }
    if (IsPlain(frame))
    {
        // A plain frame is left entirely unchanged, its length field included.
        return kDone;
    }
    const int cipherLength = *total - kHeaderLen;
    if (cipherLength == 0 || cipherLength % kBlockLen != 0)
    {
        KYV_LOG_WARN("frame to decrypt left untouched: %d encrypted bytes are no whole blocks", cipherLength);
        return kRefused;
    }
    auto* payload = reinterpret_cast<unsigned char*>(frame + kHeaderLen);
    unsigned char iv[kBlockLen];
    CurrentIv(iv);
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, key, iv);
    // Decrypts in place, so from here on the payload is no longer the ciphertext.
    if (AES_CBC_decrypt_buffer(&ctx, payload, cipherLength) != 0)
    {
        return kRefused;
    }
    int plainLength = 0;
    if (InvPKCS5Padding(payload, cipherLength, payload, &plainLength) != 0)
    {
        KYV_LOG_WARN("decrypted frame fails the padding check (%d bytes)", cipherLength);
        // At this point the payload has already been decrypted in place, while the total still
        // counts the padded length.
        return kBadPadding;
    }
    *total = kHeaderLen + plainLength;
    return kDone;
}

int CAES::AES_CBC_encrypt_Datas(char* frame, int* total, int capacity, char slot)
{
    // A plain frame skips the key lookup and passes no key, since EncryptFrame never uses one for
    // a plain frame.
    if (frame != nullptr && total != nullptr && *total >= kHeaderLen && *total <= capacity && IsPlain(frame))
    {
        return EncryptFrame(frame, total, capacity, nullptr);
    }
    unsigned char key[kKeyLen];
    if (LookUpKey(slot, key) != 0)
    {
        return kRefused;
    }
    return EncryptFrame(frame, total, capacity, key);
}

int CAES::DecryptWithState(char* frame, int* total, char slot, bool keyReplyOnly)
{
    if (frame == nullptr || total == nullptr || *total < kHeaderLen)
    {
        // Invalid arguments are passed on so that DecryptFrame gives its refusal and log line.
        return DecryptFrame(frame, total, nullptr);
    }
    const auto state = static_cast<unsigned char>(frame[kStateOffset]);
    // In key-reply mode, any frame whose state is not the key-reply state passes untouched;
    // otherwise plain frames pass.
    if (keyReplyOnly ? state != kKeyReplyState : IsPlain(frame))
    {
        return kDone;
    }
    unsigned char key[kKeyLen];
    if (LookUpKey(slot, key) != 0)
    {
        return kRefused;
    }
    return DecryptFrame(frame, total, key);
}

int CAES::AES_CBC_decrypt_Datas(char* frame, int* total, char slot)
{
    // Behaves the same as the MQTT variant; both decrypt every frame that is not plain.
    return DecryptWithState(frame, total, slot, false);
}

int CAES::AES_CBC_decrypt_MqttDatas(char* frame, int* total, char slot)
{
    return DecryptWithState(frame, total, slot, false);
}

int CAES::AES_CBC_decrypt_SecretKey(char* frame, int* total, char slot)
{
    // The decrypted bytes are a key: they are never printed.
    const int result = DecryptWithState(frame, total, slot, true);
    // Logs only the key's length, and only for a decrypted key reply.
    if (result == kDone && frame != nullptr && static_cast<unsigned char>(frame[kStateOffset]) == kKeyReplyState)
    {
        printf("<DEBUG>\t<AES>\tkey reply decrypted, %d bytes\n", *total - kHeaderLen);
    }
    return result;
}
