/*
 * Handles protocol 3.1 version replies and tag-info frames for the module API. The version handler
 * uses the owner's new-form parser and, only for a 3.1 tag module, runs the owner's Tag31 read-out
 * before storing work mode 1. Tag-info replies are split by the class bits of byte 5. New-protocol
 * frames go to the codec's V5306 parser. All others are rebuilt by ClassicFrame as classic 88 50
 * frames and parsed with the fixed classic version.
 */
#include "kyv_lora/kyv_lora_api/app_kyv_lora_v3_1.h"

#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "kyv_lora/serial_exchange.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kEmptyReply = 6;
constexpr int kNewTagClass = 3;
constexpr int kNewTagProtocol = 49;
// Bytes 12 and 13 carry the tag protocol version of a new-protocol frame.
constexpr int kNewTagMinimum = 14;
// The classic form the converted frames are parsed in (V5302).
const char kClassicVersion[3] = {0x41, 0x53, 0x02};

} // namespace

CAppKyvLoraV3_1::CAppKyvLoraV3_1(CKyvLoraApi& owner)
    : m_owner(owner), m_packet_protocol(std::make_unique<CPacketProtocolKyvLora>())
{
}

CAppKyvLoraV3_1::~CAppKyvLoraV3_1() {}

int CAppKyvLoraV3_1::HandkyvLoraVersionV3_1(const unsigned char* reply, int length, unsigned char* version)
{
    const int parsed = CKyvLoraApi::AdoptNewFormVersion(*m_packet_protocol, reply, length, version);
    if (parsed != 0)
    {
        return parsed;
    }
    // Only a high nibble of 4 in byte 0, 0x53 in byte 2 and 6 in byte 3 go on to the read-out; any
    // other version returns 0 after being stored.
    if ((version[0] >> 4) != 4 || version[2] != 0x53 || version[3] != 6)
    {
        return 0;
    }
    const int ret = m_owner.ReadOut(CKyvLoraApi::EReadOut::Tag31, 0, version);
    if (ret != 0)
    {
        return ret;
    }
    m_owner.StoreWorkMode(1);
    return 0;
}

std::vector<unsigned char> CAppKyvLoraV3_1::ClassicFrame(const unsigned char* reply, int length)
{
    // 88 50, count, type, then reply bytes 5 to n-2 (byte 4 left out), sum.
    // Filled in place: GCC 12 misreads an insert after the header here.
    const size_t size = static_cast<size_t>(length) - 1;
    // A 10-byte reply gives a 9-byte frame: 4 header bytes, reply bytes 5 to 8 at positions 4 to
    // 7, and the sum of those 8 bytes at position 8.
    std::vector<unsigned char> frame(size);
    frame[0] = 0x88;
    frame[1] = 0x50;
    frame[2] = reply[2];
    frame[3] = reply[3];
    std::copy(reply + 5, reply + length - 1, frame.begin() + 4);
    frame[size - 1] = SerialSum8(frame.data(), static_cast<int>(size - 1));
    return frame;
}

int CAppKyvLoraV3_1::HandleKyvLoraZibInfoV3_1(CBeaconUuidTable table, const unsigned char* reply, int length,
                                              std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks,
                                              int& pending)
{
    if (length < kEmptyReply)
    {
        std::printf("<ERROR>\t<Kyv Lora>\tIn HandleKyvLoraZibInfoV3_1 length false length = %d\n", length);
        std::fflush(stdout);
        return -1;
    }
    if (length == kEmptyReply)
    {
        return kEmptyReply;
    }
    // The class is the top two bits of byte 5, so 0xC3 gives 3.
    if ((reply[5] >> 6) == kNewTagClass)
    {
        // A new-protocol frame too short to carry its version is refused
        // rather than read past its end.
        if (length < kNewTagMinimum)
        {
            std::printf("<ERROR>\t<Kyv Lora>\tIn HandleKyvLoraZibInfoV3_1 length false length = %d\n", length);
            std::fflush(stdout);
            return -1;
        }
        // The version spans the low six bits of byte 12 and the top bit of byte 13: 0x18 and 0x80
        // give (24 << 1) | 1 = 49, the lowest version accepted.
        const int version = ((reply[12] & 0x3F) << 1) | (reply[13] >> 7);
        if (version < kNewTagProtocol)
        {
            std::printf("<ERROR>\t<Kyv Lora>\tIn HandleKyvLoraZibInfoV3_1 zib_protocol_version uknow, version = %2X\n",
                        version);
            std::fflush(stdout);
            return 0;
        }
        return m_packet_protocol->HandleKyvLoraZibInfoV5306(std::move(table), reinterpret_cast<const char*>(reply),
                                                            length, records, acks, pending);
    }
    // Every class other than 3 takes the classic path.
    const std::vector<unsigned char> classic = ClassicFrame(reply, length);
    return m_packet_protocol->HandleKyvLoraZibInfo(kClassicVersion, std::move(table),
                                                   reinterpret_cast<const char*>(classic.data()),
                                                   static_cast<int>(classic.size()), records, acks, pending);
}
