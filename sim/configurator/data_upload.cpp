/*
 * Parses the payload of the gateway's data-upload request into groups of raw module reports and
 * rejects any deviation. The layout is a group count, then for each group its kind, total and
 * payload count, followed by that many index, length and data entries. One cursor `at` walks the
 * payload. Every read first checks the bytes left, and `at` never passes the payload size, so
 * `p.size() - at` cannot wrap.
 */
#include "configurator/data_upload.h"

namespace kyvsim {
namespace framed {

namespace {

// Only group kinds 0 and 1 exist, and each may appear once.
constexpr size_t kMaxGroups = 2;

bool Fail(std::string& error, const std::string& text)
{
    error = text;
    return false;
}

} // namespace

bool DecodeDataUpload(const Packet& packet, DataUpload& out, std::string& error)
{
    if (packet.code != code::kDataUpload || packet.kind != kDirectionRequest || packet.version != 1)
    {
        return Fail(error, "not a data upload (code 0x" + Hex(&packet.code, 1) + ", direction " +
                               std::to_string(packet.kind) + ")");
    }
    // The long-header bit is masked off, so requests with a short or a long header both pass.
    if ((packet.flags & ~kLongHeaderBit) != kFlagsRequestShort)
    {
        return Fail(error, "control byte 0x" + Hex(&packet.flags, 1) + " of no request");
    }
    const Bytes& p = packet.payload;
    if (p.empty())
    {
        return Fail(error, "no group count");
    }
    const size_t groups = p[0];
    if (groups > kMaxGroups)
    {
        return Fail(error, std::to_string(groups) + " groups");
    }
    DataUpload upload;
    size_t at = 1;
    for (size_t g = 0; g < groups; ++g)
    {
        if (p.size() - at < 3)
        {
            return Fail(error, "group " + std::to_string(g) + " head cut short");
        }
        UploadGroup group;
        group.kind = p[at];
        group.total = p[at + 1];
        const size_t count = p[at + 2];
        at += 3;
        // A kind above 1 fails, and so does one not above the previous kind: only no group, [0],
        // [1] or [0, 1] are accepted.
        if (group.kind > 1 || (!upload.groups.empty() && group.kind <= upload.groups.back().kind))
        {
            return Fail(error, "group kind " + std::to_string(group.kind) + " out of order");
        }
        unsigned sum = 0;
        for (size_t i = 0; i < count; ++i)
        {
            if (p.size() - at < 2)
            {
                return Fail(error, "payload head cut short");
            }
            const size_t index = p[at];
            const size_t length = p[at + 1];
            at += 2;
            // Indexes must run 0, 1, 2 and so on in order, without gaps.
            if (index != i)
            {
                return Fail(error, "payload index " + std::to_string(index) + " where " + std::to_string(i) + " is due");
            }
            if (length == 0 || p.size() - at < length)
            {
                return Fail(error, "payload of " + std::to_string(length) + " bytes with " + std::to_string(p.size() - at) +
                                       " left");
            }
            group.payloads.emplace_back(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + length));
            sum += static_cast<unsigned>(length);
            at += length;
        }
        // Compared modulo 256: lengths 200 and 100 sum to 300, so the total must be 44.
        if (group.total != static_cast<uint8_t>(sum))
        {
            return Fail(error, "group total " + std::to_string(group.total) + " for " + std::to_string(sum) + " bytes");
        }
        upload.groups.push_back(group);
    }
    // Any byte left after the last group rejects the whole upload; `out` is written only on
    // success.
    if (at != p.size())
    {
        return Fail(error, std::to_string(p.size() - at) + " bytes after the last group");
    }
    out = upload;
    return true;
}

} // namespace framed
} // namespace kyvsim
