/*
 * Decodes a framed run-message request into a RunMessage. It first checks the code, direction and
 * version, then reads the net byte and a 4G flag. With 4G present it reads a block ending in a
 * length-prefixed ICCID, and then a module part whose length byte must match the bytes that
 * remain. The result is built in a local and copied into out only when every check passes, so out
 * is untouched on failure.
 */
#include "configurator/run_message.h"

namespace kyvsim {
namespace framed {

namespace {

constexpr uint8_t kNo4G = 0x00;
constexpr uint8_t kWith4G = 0x01;
constexpr size_t k4GHead = 8; // net, 01, card flag, operator, rssi, cnsmod, 00, k
constexpr uint8_t kModuleMark = 0x01;
// Module mark, module, length (the record's plus two).
constexpr size_t kModuleHead = 3;

bool Fail(std::string& error, const std::string& text)
{
    error = text;
    return false;
}

} // namespace

bool DecodeRunMessage(const Packet& packet, RunMessage& out, std::string& error)
{
    if (packet.code != code::kRunMessage || packet.kind != kDirectionRequest || packet.version != 1)
    {
        return Fail(error, "not a run message");
    }
    const Bytes& p = packet.payload;
    if (p.size() < 2)
    {
        return Fail(error, "no 4G block");
    }
    RunMessage message;
    message.netInUse = p[0];
    size_t at = 2;
    if (p[1] == kWith4G)
    {
        // Byte 6 must be zero and byte 7 gives the ICCID length: with p[7] = 20 the payload needs
        // at least 28 bytes, and the module part then starts at offset 28.
        if (p.size() < k4GHead || p[6] != 0 || p.size() < k4GHead + p[7])
        {
            return Fail(error, "4G block cut short");
        }
        message.has4G = true;
        message.cardFlag = p[2];
        message.operatorCode = p[3];
        message.rssi = p[4];
        message.cnsmod = p[5];
        message.iccid.assign(p.begin() + k4GHead, p.begin() + k4GHead + p[7]);
        at = k4GHead + p[7];
    }
    else if (p[1] != kNo4G)
    {
        return Fail(error, "4G flag " + std::to_string(p[1]));
    }
    // A module byte above 1 is rejected, so module ends up 0 or 1.
    if (p.size() < at + kModuleHead || p[at] != kModuleMark || p[at + 1] > 1)
    {
        return Fail(error, "no module part");
    }
    message.module = p[at + 1];
    const size_t recordLength = p.size() - at - kModuleHead;
    // A 10-byte record after the 3-byte head needs a length byte of 12; since the byte stops at
    // 255, a record longer than 253 bytes always fails here.
    if (p[at + 2] != recordLength + 2)
    {
        return Fail(error, "length byte " + std::to_string(p[at + 2]) + " for a record of " +
                               std::to_string(recordLength) + " bytes");
    }
    message.record.assign(p.begin() + at + kModuleHead, p.end());
    out = message;
    return true;
}

} // namespace framed
} // namespace kyvsim
