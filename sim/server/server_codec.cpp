/*
 * Encodes, decodes and splits 15.1.43 packets. Each packet opens with two marks, the encryption
 * byte, a 4-byte big-endian length of everything after the fixed start, and two protocol marks;
 * then sequence, flags, reserved, an optional MAC and connection id, code, kind, version and
 * payload. For encryption values other than 0 and 3, everything after the fixed start is
 * AES-128-CBC under KeyFor's key and the fixed kIv, and the length field then gives the ciphertext
 * size. SplitPackets cuts an MQTT payload into packets by that length field, which Decode then
 * checks exactly.
 */
#include "server/server_codec.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace kyvsim {

namespace {

constexpr size_t kBlock = 16;
constexpr uint8_t kMark0 = 0x19;
constexpr uint8_t kMark1 = 0x18;
constexpr uint8_t kProtocolMark0 = 0x49;
constexpr uint8_t kProtocolMark1 = 0x28;
constexpr size_t kLengthOffset = 3;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Whole blocks, no padding of OpenSSL's own: the padding is ours.
bool RunCbc(const Key& key, const Bytes& in, Bytes& out, bool encrypt)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding is switched off below, so the input must already be whole blocks.
    if (!context || in.size() % kBlock != 0)
    {
        return false;
    }
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), kIv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
    {
        return false;
    }
    // One spare block leaves room for whatever CipherFinal may write; the resize below trims to
    // what was written.
    out.assign(in.size() + kBlock, 0);
    int written = 0;
    int final = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &final) != 1)
    {
        return false;
    }
    out.resize(static_cast<size_t>(written + final));
    return true;
}

} // namespace

// Constant-initialised: usable from other objects' static initialisers.
const Key kDefaultKey = {'T', 'a', 'r', 'n', ' ', 'V', 'o', 'l', 'e', ' ', 'Q', 'u', 'i', 'p', '4', '2'};
// The same initialisation vector is used for every message in both directions.
const Key kIv = {'P', 'l', 'u', 'm', ' ', 'O', 'r', 'c', 'h', 'i', 'd', ' ', 'N', 'a', 'v', '8'};

Key KeyFromText(const std::string& sixteenCharacters)
{
    Key key{};
    // Shorter text leaves the remaining key bytes zero and longer text is cut at 16.
    for (size_t i = 0; i < key.size() && i < sixteenCharacters.size(); ++i)
    {
        key[i] = static_cast<uint8_t>(sixteenCharacters[i]);
    }
    return key;
}

Bytes EncryptCbc(const Key& key, const Bytes& plain)
{
    Bytes padded = plain;
    // Always adds 1 to 16 bytes, each holding the pad length: 20 bytes get 12 bytes of 12, and 32
    // bytes get a whole extra block of 16.
    const size_t pad = kBlock - plain.size() % kBlock;
    padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
    Bytes cipher;
    RunCbc(key, padded, cipher, true);
    return cipher;
}

bool DecryptCbc(const Key& key, const Bytes& cipher, Bytes& plain, std::string& error)
{
    if (cipher.empty() || cipher.size() % kBlock != 0)
    {
        error = "ciphertext of " + std::to_string(cipher.size()) + " bytes is not whole blocks";
        return false;
    }
    Bytes out;
    if (!RunCbc(key, cipher, out, false))
    {
        error = "cipher failure";
        return false;
    }
    // Safe to take the last byte: the cipher text was non-empty whole blocks.
    const uint8_t pad = out.back();
    // The last byte must be 1 to 16 and so must every byte it claims as padding; otherwise the key
    // or data is taken as wrong.
    if (pad == 0 || pad > kBlock)
    {
        error = "bad padding value " + std::to_string(pad);
        return false;
    }
    for (size_t i = out.size() - pad; i < out.size(); ++i)
    {
        if (out[i] != pad)
        {
            error = "bad padding bytes";
            return false;
        }
    }
    out.resize(out.size() - pad);
    plain = out;
    return true;
}

bool IsPlain(uint8_t encryption)
{
    // Encryption values 0 and 3 travel unencrypted; every other value is encrypted.
    return encryption == 0 || encryption == 3;
}

size_t Packet::PlainSize() const
{
    // The size after the fixed start before encryption: the header fields after it, three bytes
    // for code, kind and version, and the payload.
    return (LongHeader() ? kLongHeader : kShortHeader) - kHeaderStart + 3 + payload.size();
}

Bytes Codec::EncodePlain(const Packet& packet) const
{
    // Bytes 3 to 6 hold the length and are filled in once the packet is complete.
    Bytes out = {kMark0, kMark1, packet.encryption, 0, 0, 0, 0, kProtocolMark0, kProtocolMark1};
    PutU64(out, packet.sequence);
    out.push_back(packet.flags);
    out.push_back(packet.reserved);
    if (packet.LongHeader())
    {
        for (size_t i = 0; i < 6; ++i)
        {
            // A MAC shorter than six bytes is padded with zeros; only its first six bytes are
            // used.
            out.push_back(i < packet.mac.size() ? packet.mac[i] : 0);
        }
        PutU16(out, packet.connectionId);
    }
    out.push_back(packet.code);
    out.push_back(packet.kind);
    out.push_back(packet.version);
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    const uint32_t rest = static_cast<uint32_t>(out.size() - kHeaderStart);
    for (size_t i = 0; i < 4; ++i)
    {
        out[kLengthOffset + i] = static_cast<uint8_t>(rest >> (24 - 8 * i));
    }
    return out;
}

Bytes Codec::Encode(const Packet& packet) const
{
    Bytes out = EncodePlain(packet);
    if (IsPlain(packet.encryption))
    {
        return out;
    }
    // Everything after the fixed start, sequence included, is encrypted; the length is then
    // rewritten to the ciphertext size, a multiple of 16.
    const Bytes body(out.begin() + kHeaderStart, out.end());
    const Bytes cipher = EncryptCbc(KeyFor(packet.encryption), body);
    out.resize(kHeaderStart);
    out.insert(out.end(), cipher.begin(), cipher.end());
    const uint32_t rest = static_cast<uint32_t>(cipher.size());
    for (size_t i = 0; i < 4; ++i)
    {
        out[kLengthOffset + i] = static_cast<uint8_t>(rest >> (24 - 8 * i));
    }
    return out;
}

bool Codec::Decode(const uint8_t* data, size_t size, Packet& out, std::string& error) const
{
    if (data == nullptr || size < kHeaderStart)
    {
        error = "shorter than the header start";
        return false;
    }
    if (data[0] != kMark0 || data[1] != kMark1 || data[7] != kProtocolMark0 || data[8] != kProtocolMark1)
    {
        error = "bad marks";
        return false;
    }
    Packet packet;
    packet.encryption = data[2];
    packet.lengthField = static_cast<uint32_t>(GetBigEndian(data + kLengthOffset, 4));
    // The length must match exactly, so trailing bytes are rejected; SplitPackets hands over
    // slices of exactly this size.
    if (packet.lengthField != size - kHeaderStart)
    {
        error = "length field " + std::to_string(packet.lengthField) + " but " + std::to_string(size - kHeaderStart) +
                " bytes follow";
        return false;
    }
    Bytes body(data + kHeaderStart, data + size);
    if (!IsPlain(packet.encryption))
    {
        Bytes plain;
        if (!DecryptCbc(KeyFor(packet.encryption), body, plain, error))
        {
            return false;
        }
        body = plain;
    }
    // The short header after the fixed start holds an 8-byte sequence, flags at 8 and reserved at
    // 9.
    const size_t shortFixed = kShortHeader - kHeaderStart;
    if (body.size() < shortFixed)
    {
        error = "header cut short";
        return false;
    }
    packet.sequence = GetBigEndian(body.data(), 8);
    packet.flags = body[8];
    packet.reserved = body[9];
    size_t position = shortFixed;
    if (packet.LongHeader())
    {
        if (body.size() < kLongHeader - kHeaderStart)
        {
            error = "long header cut short";
            return false;
        }
        // In the body, after decryption, the MAC is at 10 to 15 and the connection id at 16 and
        // 17.
        packet.mac.assign(body.begin() + 10, body.begin() + 16);
        packet.connectionId = static_cast<uint16_t>(GetBigEndian(body.data() + 16, 2));
        position = kLongHeader - kHeaderStart;
    }
    if (body.size() < position + 3)
    {
        error = "code, kind and version missing";
        return false;
    }
    packet.code = body[position];
    packet.kind = body[position + 1];
    packet.version = body[position + 2];
    // Everything after code, kind and version is payload, possibly empty.
    packet.payload.assign(body.begin() + static_cast<long>(position + 3), body.end());
    out = packet;
    return true;
}

bool SplitPackets(const Bytes& payload, std::vector<Bytes>& packets, std::string& error)
{
    size_t position = 0;
    while (position < payload.size())
    {
        // Each packet must start with the two marks and a whole fixed start; on failure the
        // packets already found stay in `packets`.
        if (payload.size() - position < kHeaderStart || payload[position] != kMark0 || payload[position + 1] != kMark1)
        {
            error = "no packet at offset " + std::to_string(position);
            return false;
        }
        const uint64_t rest = GetBigEndian(payload.data() + position + kLengthOffset, 4);
        // Cannot underflow, since the check above made the fixed start fit; a length past the end
        // fails instead of cutting the packet short.
        if (rest > payload.size() - position - kHeaderStart)
        {
            error = "packet at offset " + std::to_string(position) + " runs past the payload";
            return false;
        }
        const size_t end = position + kHeaderStart + static_cast<size_t>(rest);
        packets.emplace_back(payload.begin() + static_cast<long>(position), payload.begin() + static_cast<long>(end));
        position = end;
    }
    return true;
}

void PutU16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutU32(Bytes& out, uint32_t value)
{
    PutU16(out, static_cast<uint16_t>(value >> 16));
    PutU16(out, static_cast<uint16_t>(value));
}

void PutU48(Bytes& out, uint64_t value)
{
    PutU16(out, static_cast<uint16_t>(value >> 32));
    PutU32(out, static_cast<uint32_t>(value));
}

void PutU64(Bytes& out, uint64_t value)
{
    PutU32(out, static_cast<uint32_t>(value >> 32));
    PutU32(out, static_cast<uint32_t>(value));
}

// Reads `count` bytes most significant first: 00 00 01 02 gives 258.
uint64_t GetBigEndian(const uint8_t* data, size_t count)
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i)
    {
        value = (value << 8) | data[i];
    }
    return value;
}

std::string Hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        // Upper-case digits with no separators, two per byte.
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

bool ParseHex(const std::string& text, Bytes& out)
{
    std::string digits;
    for (char c : text)
    {
        // Spaces, colons and dashes are skipped anywhere, so "19:18 00" gives 19 18 00; any other
        // character fails.
        if (std::isxdigit(static_cast<unsigned char>(c)))
        {
            digits.push_back(c);
        }
        else if (c != ' ' && c != ':' && c != '-')
        {
            return false;
        }
    }
    // An odd number of digits fails; `out` is cleared only after the checks pass, so it is
    // unchanged on failure, and empty text gives no bytes.
    if (digits.size() % 2 != 0)
    {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
    {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

} // namespace kyvsim
