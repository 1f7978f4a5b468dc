/*
 * Builds the server's upgrade command payloads and the acknowledgement payloads that carry a file,
 * decodes the gateway's file requests, and formats MD5 digests as hex text. Both upgrade payloads
 * share one 202-byte server part: name 32, MD5 text 32, a zero word, length 4, host 128 and port
 * 2. Only the prefix differs: three zero bytes for the radio command (205 in all) and the package
 * flag byte for the gateway command (203 in all).
 */
#include "server/upgrade_payloads.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <cstdio>

namespace kyvsim {

namespace {

// Appends exactly `width` bytes: the text, cut or zero-padded. For example, "abc" with width 32
// gives 3 bytes and then 29 zeros. A text of 32 or more characters leaves no terminating zero.
void PutText(Bytes& out, const std::string& text, size_t width)
{
    const size_t start = out.size();
    out.resize(start + width, 0);
    std::copy_n(text.begin(), std::min(text.size(), width), out.begin() + static_cast<long>(start));
}



void PutServerPart(Bytes& out, const UpgradeCommand& command)
{
    PutText(out, command.fileName, 32);
    PutText(out, command.md5, 32);
    // A fixed zero word sits between the MD5 text and the file length.
    PutU32(out, 0);
    PutU32(out, command.fileLength);
    PutText(out, command.host, 128);
    PutU16(out, command.port);
}

} // namespace

Bytes RadioUpgradePayload(const UpgradeCommand& command)
{
    Bytes out(3, 0);
    PutServerPart(out, command);
    return out;
}

Bytes GatewayUpgradePayload(const UpgradeCommand& command)
{
    Bytes out(1, command.packageFlag);
    PutServerPart(out, command);
    return out;
}

Bytes CarriedFilePayload(uint8_t dataFlag, const Bytes& file, int64_t claimed)
{
    Bytes out(1, dataFlag);
    // A negative `claimed` uses the real size. Any other value is written as given, cut to 32
    // bits, so the length field can disagree with the bytes that follow.
    PutU32(out, claimed < 0 ? static_cast<uint32_t>(file.size()) : static_cast<uint32_t>(claimed));
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

bool DecodeFileRequest(const Packet& packet, FileRequest& out, std::string& error)
{
    constexpr size_t kNameField = 32;
    if (packet.code != code::kRadioFile && packet.code != code::kGatewayFile)
    {
        error = "not a file request: code " + std::to_string(packet.code);
        return false;
    }
    if (packet.kind != 0 || packet.version != 1)
    {
        error = "kind 0 and version 1 expected";
        return false;
    }
    FileRequest request;
    request.code = packet.code;
    request.hasPackageFlag = packet.code == code::kGatewayFile;
    // Request 6 puts its flag byte first, so it must be exactly 33 bytes long and request 5
    // exactly 32.
    const size_t nameAt = request.hasPackageFlag ? 1 : 0;
    if (packet.payload.size() != nameAt + kNameField)
    {
        error = "payload of " + std::to_string(packet.payload.size()) + " bytes, " +
                std::to_string(nameAt + kNameField) + " expected";
        return false;
    }
    if (request.hasPackageFlag)
    {
        request.packageFlag = packet.payload[0];
    }
    const auto name = packet.payload.begin() + static_cast<long>(nameAt);
    // The name stops at the first zero, or takes all 32 bytes when there is none.
    request.fileName.assign(name, std::find(name, packet.payload.end(), 0));
    // `out` is written only on success; each failure leaves it untouched and sets `error`.
    out = request;
    return true;
}

std::string Md5Hex(const Bytes& bytes)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(bytes.data(), bytes.size(), digest);
    std::string text;
    char pair[3];
    for (unsigned char byte : digest)
    {
        // Each of the 16 digest bytes gives two digits plus a terminator in `pair`, so the text is
        // 32 characters.
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace kyvsim
