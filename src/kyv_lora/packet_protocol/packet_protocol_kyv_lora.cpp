/*
 * Parses the radio modules' fixed replies (version, new version, number, node parameters) and
 * routes tag-info and wearable replies to the parser for the module version. Each fixed parser
 * checks length and header first, logging a refusal, and then checks the check byte. It copies
 * into the caller's output only once both checks pass, so a refused reply leaves the output as it
 * was. Init stores the gateway MAC and its hex text for the report packagers and hands the MAC to
 * the configurator protocol.
 */
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "configurator/config_protocol.h"
#include "kyv_lora/packet_protocol/reply_parsing.h"
#include "kyv_lora/serial_exchange.h"
#include "util/aes.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <cstdio>
#include <cstring>

using namespace packet_reply;

namespace {

// The two header bytes shared by both version replies.
constexpr unsigned char kVersionHead0 = 0x89;
constexpr unsigned char kVersionHead1 = 0x53;
constexpr int kVersionReplyLength = 6;
// Nine bytes carry six version bytes and eight carry five; both lengths add the header pair and a
// check byte.
constexpr int kVersionNewLength = 9;
constexpr int kVersionNewShortLength = 8;
constexpr int kNumberReplyLength = 2;
constexpr int kNodeParasLength = 9;
constexpr int kZibControlMinLength = 4;

const unsigned char* Bytes(const char* reply)
{
    return reinterpret_cast<const unsigned char*>(reply);
}

// The check byte of the version and number replies must be the 8-bit sum
// of the bytes before it, as every other reply's.
bool CheckByteOk(const unsigned char* reply, int length)
{
    // Only the verdict is used; the sum SumOk leaves in computed is discarded.
    unsigned char computed = 0;
    return SumOk(reply, length, computed);
}

} // namespace

CPacketProtocolKyvLora::CPacketProtocolKyvLora()
    : m_aes(new CAES()), m_config_protocol(new CConfigProtocol()), m_clock(GetCurrentTimeMillisecond)
{
}

CPacketProtocolKyvLora::~CPacketProtocolKyvLora() = default;

int CPacketProtocolKyvLora::Init(const char* mac)
{
    // Exactly six bytes are copied, so mac must hold at least six.
    std::memcpy(m_mac, mac, sizeof(m_mac));
    m_mac_text = CDataConvertUtil::BytesToHexString(m_mac, sizeof(m_mac));
    // The framed report's head carries the gateway MAC.
    m_config_protocol->Init(m_mac);
    return 0;
}

int CPacketProtocolKyvLora::HandleKyvLoraVersion(const char* reply, int length, char* version) const
{
    const unsigned char* r = Bytes(reply);
    if (length != kVersionReplyLength || r[0] != kVersionHead0 || r[1] != kVersionHead1)
    {
        PrintHeaderFalse("<ERROR>\t<Kyv Lora>\tHandleKyvLoraVersion length false or header false! len = %d, header1 = "
                         "%02x, header2 = %02x\n",
                         r, length);
        return -1;
    }
    // A failed check byte is refused without a log line, unlike a bad length or header.
    if (!CheckByteOk(r, length))
    {
        return -1;
    }
    // Bytes 2 to 4 are v0 v1 v2; the header pair and the check byte are not copied.
    std::memcpy(version, r + 2, 3);
    return 0;
}

int CPacketProtocolKyvLora::HandleKyvLoraVersionNew(const char* reply, int length, char* version) const
{
    const unsigned char* r = Bytes(reply);
    if ((length != kVersionNewLength && length != kVersionNewShortLength) ||
        !HeaderOk(r, length, length, kVersionHead0, kVersionHead1))
    {
        PrintHeaderFalse("<ERROR>\t<Kyv Lora>\tHandleKyvLoraVersionNew length false or header false! len = %d, header1 "
                         "= %02x, header2 = %02x\n",
                         r, length);
        return -1;
    }
    if (!CheckByteOk(r, length))
    {
        return -1;
    }
    // The 8-byte form carries five version bytes; the sixth is 0.
    const int carried = length - 3;
    std::memset(version, 0, 6);
    std::memcpy(version, r + 2, static_cast<size_t>(carried));
    return 0;
}

int CPacketProtocolKyvLora::HandleKyvLoraNumber(const char* reply, int length, int& number) const
{
    const unsigned char* r = Bytes(reply);
    if (length != kNumberReplyLength)
    {
        PrintHeaderFalse("<ERROR>\t<Kyv Lora>\tHandleKyvLoraNumber length false or header false! len = %d, header1 = "
                         "%02x, header2 = %02x\n",
                         r, length);
        return -1;
    }
    // With two bytes, the check byte is the sum of the single value byte, so the two bytes must be
    // equal.
    if (!CheckByteOk(r, length))
    {
        return -1;
    }
    number = AsSigned(r[0]);
    return 0;
}

int CPacketProtocolKyvLora::HandleKyvLoraNodeParas(const char* reply, int length, CNodeParas& paras) const
{
    const unsigned char* r = Bytes(reply);
    if (length != kNodeParasLength)
    {
        std::printf("<ERROR>\t<Kyv Lora>\tHandleKyvLoraNodeParas length false! len = %d\n", length);
        return -1;
    }
    if (!CheckByteOk(r, length))
    {
        std::fputs("<ERROR>\t<Kyv Lora>\tHandleKyvLoraNodeParas checksum false!", stdout);
        return -1;
    }
    // The record of the eight register bytes has one home, shared with the
    // mode-1 engine's reads.
    Protocol2640_15_43::NodeParasFromImage(r, paras);
    return 0;
}

int CPacketProtocolKyvLora::DecodeRssi(int code)
{
    // Example: code 50 gives (50 - 46) x 2 = 8; code 40 gives -12, which wraps to 244 as a byte
    // and reads back as -12.
    return static_cast<signed char>(static_cast<unsigned char>((code - 46) * 2));
}

int CPacketProtocolKyvLora::DecodeRssiV2(int code)
{
    // Only the low 8 bits of code count: 0x150 gives 0x50 = 80, and 80 - 93 = -13.
    return static_cast<signed char>(static_cast<unsigned char>((code & 0xFF) - 93));
}

int CPacketProtocolKyvLora::HandleKyvLoraZibControl(const char*, int length, int&) const
{
    // Both branches only log, so no reply is ever accepted and out is never written.
    if (length < kZibControlMinLength)
    {
        std::printf("<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibControl length false! len = %d\n", length);
    }
    else
    {
        std::printf("<ERROR>\t<Kyv Lora>\tHandleKyvLoraZibControl header false or checksum false! len = %d\n", length);
    }
    return -1;
}

int CPacketProtocolKyvLora::DecodeBattery(unsigned char value)
{
    // Bits 7 to 4 are the high nibble: 0x2F gives 23 and 0x3F gives 36.
    return Bits(value, 7, 4) == 2 ? 23 : 36;
}

int CPacketProtocolKyvLora::HandleKyvLoraZibInfo(const char* version, CBeaconUuidTable table, const char* reply,
                                                 int length, std::vector<CZibInfo>& records,
                                                 std::vector<CZibInfo>& acks, int& pending) const
{
    // Example: version xx 53 00 goes to V53, xx 53 01 goes to V5301, and xx 53 07 falls through to
    // V5302. The table is moved into whichever parser takes one, and V50 takes none.
    const unsigned char family = static_cast<unsigned char>(version[1]);
    const unsigned char variant = static_cast<unsigned char>(version[2]);
    switch (family)
    {
    case 0x50:
        return HandleKyvLoraZibInfoV50(reply, length, records, acks, pending);
    case 0x51:
        return HandleKyvLoraZibInfoV51(std::move(table), reply, length, records, acks, pending);
    case 0x52:
        return HandleKyvLoraZibInfoV52(std::move(table), reply, length, records, acks, pending);
    case 0x53:
        if (variant == 0)
        {
            return HandleKyvLoraZibInfoV53(std::move(table), reply, length, records, acks, pending);
        }
        if (variant == 1)
        {
            return HandleKyvLoraZibInfoV5301(std::move(table), reply, length, records, acks, pending);
        }
        return HandleKyvLoraZibInfoV5302(std::move(table), reply, length, records, acks, pending);
    default:
        return -1;
    }
}

int CPacketProtocolKyvLora::HandleKyvLoraMW4Info(const char* version, const char* reply, int length,
                                                 std::vector<CMW4Info>& records, std::vector<CMW4Info>& acks,
                                                 int& pending) const
{
    const unsigned char v0 = static_cast<unsigned char>(version[0]);
    const unsigned char v1 = static_cast<unsigned char>(version[1]);
    // Example: v0 0x91 with v1 1 is parsed, while v0 0x99, v0 0x81 or v1 2 answer -1.
    if (Bits(v0, 7, 4) == 9 && v0 != 0x99 && v1 == 1)
    {
        return HandleKyvLoraMW4InfoV01(reply, length, records, acks, pending);
    }
    return -1;
}
