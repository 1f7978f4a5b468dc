#ifndef KYV_SIM_SERVER_CODEC_H
#define KYV_SIM_SERVER_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The server's side of the 15.1.43 packet, written on its own from the packet
// tables (it shares no code with the daemon, so an asymmetry between the two
// shows up in the tests). Multi-byte fields are big-endian.
namespace kyvsim {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

constexpr size_t kHeaderStart = 9;     // 19 18 enc len[4] 49 28
constexpr size_t kShortHeader = 19;    // + seq[8] flags 0
constexpr size_t kLongHeader = 27;     // + mac[6] connection id[2]
constexpr uint8_t kLongHeaderBit = 0x20;
constexpr uint8_t kFlagsRequestShort = 0x40;
constexpr uint8_t kFlagsRequestLong = 0x60;
constexpr uint8_t kFlagsReplyShort = 0x80;
constexpr uint8_t kFlagsReplyLong = 0xA0;

// Default key of every slot until a key reply, and the fixed CBC vector.
extern const Key kDefaultKey;
extern const Key kIv;
Key KeyFromText(const std::string& sixteenCharacters);

// AES-128-CBC with PKCS#5 padding (1..16 bytes of the count added).
Bytes EncryptCbc(const Key& key, const Bytes& plain);
// False for a ciphertext that is empty, not whole blocks, or whose padding
// does not check out.
bool DecryptCbc(const Key& key, const Bytes& cipher, Bytes& plain, std::string& error);

// Encryption byte: 0 or 3 plain, 1 default key, anything else the session key.
bool IsPlain(uint8_t encryption);

struct Packet
{
    uint8_t encryption = 0;
    uint32_t lengthField = 0;  // as on the wire (set by Decode)
    uint64_t sequence = 0;
    uint8_t flags = kFlagsReplyLong;
    uint8_t reserved = 0;      // byte 18
    Bytes mac = Bytes(6, 0);   // long header only
    uint16_t connectionId = 0; // long header only
    uint8_t code = 0;
    uint8_t kind = 0;
    uint8_t version = 1;
    Bytes payload;

    bool LongHeader() const { return (flags & kLongHeaderBit) != 0; }
    // Bytes after the header start before encryption: what the daemon builds.
    size_t PlainSize() const;
};

class Codec
{
public:
    Codec() : m_defaultKey(kDefaultKey), m_sessionKey(kDefaultKey) {}

    void SetDefaultKey(const Key& key) { m_defaultKey = key; }
    // The key the gateway holds in its slot 4 after a key reply.
    void SetSessionKey(const Key& key) { m_sessionKey = key; }
    const Key& SessionKey() const { return m_sessionKey; }

    // The packet bytes, encrypted by its encryption byte; the header form
    // follows bit 5 of the flags.
    Bytes Encode(const Packet& packet) const;
    // The plain packet as the gateway holds it before encryption (length
    // field = bytes after the header start).
    Bytes EncodePlain(const Packet& packet) const;
    // Strict: marks, length field equal to the bytes that follow the header
    // start, whole blocks and a valid padding when encrypted, the header form
    // by the flags, no byte missing.
    bool Decode(const uint8_t* data, size_t size, Packet& out, std::string& error) const;
    bool Decode(const Bytes& bytes, Packet& out, std::string& error) const
    {
        return Decode(bytes.data(), bytes.size(), out, error);
    }

private:
    const Key& KeyFor(uint8_t encryption) const { return encryption == 1 ? m_defaultKey : m_sessionKey; }

    Key m_defaultKey;
    Key m_sessionKey;
};

// Cuts an MQTT payload into packets by their length fields; false when a
// piece does not start with the marks or runs past the payload.
bool SplitPackets(const Bytes& payload, std::vector<Bytes>& packets, std::string& error);

void PutU16(Bytes& out, uint16_t value);
void PutU32(Bytes& out, uint32_t value);
void PutU48(Bytes& out, uint64_t value);
void PutU64(Bytes& out, uint64_t value);
uint64_t GetBigEndian(const uint8_t* data, size_t count);
std::string Hex(const uint8_t* data, size_t size);
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }
bool ParseHex(const std::string& text, Bytes& out);

} // namespace kyvsim

#endif
