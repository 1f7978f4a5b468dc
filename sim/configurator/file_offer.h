#ifndef KYV_SIM_CONFIGURATOR_FILE_OFFER_H
#define KYV_SIM_CONFIGURATOR_FILE_OFFER_H

// A framed server's side of the file downloads: to the gateway's request
// for a radio image (code 5) or a gateway file (code 6) it answers the
// 27-byte header reply (a plain response: status, 32-bit length), then the
// file's bytes alone on the same connection.
#include "configurator/framed_server.h"

#include <cstddef>
#include <cstdint>

namespace kyvsim {
namespace framed {

namespace code {
constexpr uint8_t kGatewayFile = 0x06;
constexpr uint8_t kUpgradeRadio = 0x60;
constexpr uint8_t kUpgradeGateway = 0x66;
} // namespace code

struct FileOffer
{
    Bytes file;
    uint8_t status = 1;           // 1: the file follows
    int64_t announced = -1;       // the header's length (-1: the file's size)
    size_t headerBytes = 27;      // of the header reply sent (fewer: a cut reply)
    size_t sent = SIZE_MAX;       // file bytes sent
    size_t piece = 700;           // bytes per write
    Bytes trailing;               // sent after the file (bytes past the length)
    bool drop = false;            // close the connection after sending
};

// Answers every download request on the server with the offer.
void OfferFile(CFramedServer& server, const FileOffer& offer);

// Payloads of the server's upgrade requests: 0x60 (3 unused bytes, file id,
// md5) and 0x66 (kind, file id, md5).
Bytes RadioImageRequestPayload(const Bytes& fileId, const std::string& md5);
Bytes GatewayUpgradeRequestPayload(uint8_t kind, const Bytes& fileId, const std::string& md5);

} // namespace framed
} // namespace kyvsim

#endif
