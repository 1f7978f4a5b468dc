#ifndef KYV_SIM_CONFIGURATOR_RUN_MESSAGE_H
#define KYV_SIM_CONFIGURATOR_RUN_MESSAGE_H

// The server's reading of the gateway's framed run message (code 0x04,
// direction 0): the 4G block, then the module and its status record.
#include "configurator/configurator_frames.h"

#include <string>

namespace kyvsim {
namespace framed {

struct RunMessage
{
    uint8_t netInUse = 0; // 0 Ethernet, 1 card 1, 2 card 2
    bool has4G = false;
    // With 4G only:
    uint8_t cardFlag = 0;
    uint8_t operatorCode = 0;
    uint8_t rssi = 0;
    uint8_t cnsmod = 0;
    std::string iccid;
    uint8_t module = 0; // 0 master, 1 slave
    Bytes record;       // the module's status record as forwarded
};

// False with the reason unless the payload is exactly one run message.
bool DecodeRunMessage(const Packet& packet, RunMessage& out, std::string& error);

} // namespace framed
} // namespace kyvsim

#endif
