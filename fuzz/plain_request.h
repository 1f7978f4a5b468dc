#ifndef KYV_FUZZ_PLAIN_REQUEST_H
#define KYV_FUZZ_PLAIN_REQUEST_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// A plain server request (encryption 0, long header) of that code carrying
// the payload, exactly as long as its bytes: marks, length of what follows
// byte 8, protocol marks, header, code, kind 0, version 1, payload.
inline std::vector<uint8_t> PlainRequest(uint8_t code, const uint8_t* payload, size_t size)
{
    std::vector<uint8_t> packet(30 + size, 0);
    packet[0] = 0x19;
    packet[1] = 0x18;
    const uint32_t after = static_cast<uint32_t>(packet.size() - 9);
    packet[3] = static_cast<uint8_t>(after >> 24);
    packet[4] = static_cast<uint8_t>(after >> 16);
    packet[5] = static_cast<uint8_t>(after >> 8);
    packet[6] = static_cast<uint8_t>(after);
    packet[7] = 0x49;
    packet[8] = 0x28;
    packet[17] = 0xA0;
    packet[27] = code;
    packet[28] = 0;
    packet[29] = 1;
    std::copy(payload, payload + size, packet.begin() + 30);
    return packet;
}

#endif
