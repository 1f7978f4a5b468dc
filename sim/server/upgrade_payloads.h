#ifndef KYV_SIM_SERVER_UPGRADE_PAYLOADS_H
#define KYV_SIM_SERVER_UPGRADE_PAYLOADS_H

// The server's upgrade commands (0x60 radio image, 0x66 gateway software)
// and its acknowledgements 5 and 6 that carry a file, and the MD5 text a
// server sends with a file.
#include "server/server_codec.h"

#include <cstdint>
#include <string>

namespace kyvsim {

namespace code {
constexpr uint8_t kRadioFile = 0x05;
constexpr uint8_t kGatewayFile = 0x06;
constexpr uint8_t kUpgradeRadio = 0x60;
constexpr uint8_t kUpgradeGateway = 0x66;
} // namespace code

struct UpgradeCommand
{
    std::string fileName;   // at most 32 characters (a longer one is cut)
    std::string md5;        // 32 hexadecimal digits
    uint32_t fileLength = 0;
    std::string host;       // at most 128 characters
    uint16_t port = 0;
    uint8_t packageFlag = 0; // 0x66 only: 0 image, other package
};
// Full payloads: 205 bytes (0x60) and 203 bytes (0x66).
Bytes RadioUpgradePayload(const UpgradeCommand& command);
Bytes GatewayUpgradePayload(const UpgradeCommand& command);

// Acknowledgement 5 or 6 payload: data flag, length, the file (claimed:
// the length field when it should differ from the file's size).
Bytes CarriedFilePayload(uint8_t dataFlag, const Bytes& file, int64_t claimed = -1);

// The gateway's requests 5 (radio image) and 6 (gateway file) that would
// ask for a file carried in the acknowledgement: code 5 or 6, kind 0,
// version 1; request 6 carries the package flag first; then the 32-byte
// file name field (the name is its text up to the first zero).
struct FileRequest
{
    uint8_t code = 0;
    bool hasPackageFlag = false;
    uint8_t packageFlag = 0;
    std::string fileName;
};
bool DecodeFileRequest(const Packet& packet, FileRequest& out, std::string& error);

// MD5 of bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const Bytes& bytes);

} // namespace kyvsim

#endif
