#ifndef KYV_SIM_CONFIGURATOR_DATA_UPLOAD_H
#define KYV_SIM_CONFIGURATOR_DATA_UPLOAD_H

// The data server's reading of the gateway's framed device report (code 1,
// a request): the modules' raw reports in up to two groups, group kind 0
// (master) before kind 1 (slave). Written from the report table, sharing
// nothing with the daemon.
#include "configurator/configurator_frames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kyvsim {
namespace framed {

struct UploadGroup
{
    uint8_t kind = 0;
    // As sent: the low 8 bits of the sum of the payload lengths.
    uint8_t total = 0;
    std::vector<Bytes> payloads;
};

struct DataUpload
{
    std::vector<UploadGroup> groups;
};

// Strict: code 1, direction 0, version 1, a request's control byte; at most
// two groups of distinct, rising kinds 0 and 1; each total the low 8 bits of
// its payload lengths; payload indexes 0, 1, ... in order; no payload of
// length 0; nothing after the last group.
bool DecodeDataUpload(const Packet& packet, DataUpload& out, std::string& error);

} // namespace framed
} // namespace kyvsim

#endif
