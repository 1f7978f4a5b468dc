/*
 * Serves one canned file download from a framed server. OfferFile installs a request callback that
 * holds its own copy of the offer. On a bootloader or gateway-file request, that callback writes a
 * plain response header of status and 32-bit length, then the file in pieces, any trailing bytes,
 * and an optional disconnect. The two payload builders lay out upgrade requests with fixed 32-byte
 * fields.
 */
#include "configurator/file_offer.h"

#include <algorithm>

namespace kyvsim {
namespace framed {

namespace {

// Appends exactly width bytes: longer input is cut and shorter input is padded with zeros.
void PutFixed(Bytes& out, const Bytes& bytes, size_t width)
{
    for (size_t i = 0; i < width; ++i)
    {
        out.push_back(i < bytes.size() ? bytes[i] : 0);
    }
}

} // namespace

void OfferFile(CFramedServer& server, const FileOffer& offer)
{
    server.SetOnRequest([offer](CFramedServer& self, const Packet& request) {
        if (request.code != code::kBootloader && request.code != code::kGatewayFile)
        {
            return;
        }
        Bytes length;
        PutU32(length, static_cast<uint32_t>(offer.announced < 0 ? offer.file.size() : offer.announced));
        Bytes payload{offer.status};
        payload.insert(payload.end(), length.begin(), length.end());
        Codec plain;
        Bytes header = plain.Encode(MakeResponse(request.code, payload, 0, 1));
        header.resize(std::min(header.size(), offer.headerBytes));
        self.SendRaw(header);
        // Example: a 1500-byte file with piece 700 goes out as writes of 700, 700 and 100; with
        // sent set to 1000 it goes out as 700 and 300.
        const size_t total = std::min(offer.sent, offer.file.size());
        for (size_t at = 0; at < total; at += offer.piece)
        {
            const size_t count = std::min(offer.piece, total - at);
            self.SendRaw(Bytes(offer.file.begin() + static_cast<long>(at),
                               offer.file.begin() + static_cast<long>(at + count)));
        }
        if (!offer.trailing.empty())
        {
            self.SendRaw(offer.trailing);
        }
        if (offer.drop)
        {
            self.DropConnection();
        }
    });
}

Bytes RadioImageRequestPayload(const Bytes& fileId, const std::string& md5)
{
    Bytes out(3, 0);
    PutFixed(out, fileId, 32);
    PutFixed(out, Bytes(md5.begin(), md5.end()), 32);
    return out;
}

Bytes GatewayUpgradeRequestPayload(uint8_t kind, const Bytes& fileId, const std::string& md5)
{
    Bytes out{kind};
    PutFixed(out, fileId, 32);
    PutFixed(out, Bytes(md5.begin(), md5.end()), 32);
    return out;
}

} // namespace framed
} // namespace kyvsim
