#ifndef KYV_TOOLS_SERIALCFG_SERIAL_H
#define KYV_TOOLS_SERIALCFG_SERIAL_H

#include "kyv_lora/serial_exchange.h"
#include "kyv_lora/serial_line.h"

#include <array>
#include <cstdint>
#include <vector>

namespace serialcfg {

using Bytes = std::vector<uint8_t>;
// Every reply buffer of the tool holds the link's largest reply.
using ReplyBuffer = std::array<uint8_t, kSerialReplyBufferSize>;

// The tool's link to the one module it configures, on the port the engineer
// chose. Requests go through the tool's command table on the modules' one
// exchange engine. No lock: the tool has one thread.
class CKyvLoraSerial : public CModuleLink
{
public:
    CKyvLoraSerial() {}
    ~CKyvLoraSerial();

    // 1 opens /dev/ttyS1, 2 /dev/ttyS2, anything else /dev/ttyS1.
    int Init(uint8_t port);
    int InitSerial(uint8_t port);
    void CloseSerial(int fd);
    int SerialWriteControl(const char* bytes, int count);
    int SerialReadControl(unsigned char* buffer, int size);

    // reply must hold kSerialReplyBufferSize bytes.
    int SerialControl(const char* request, int length, char* reply);
    int SnifferSerial(int fd, int length, unsigned char* request, unsigned char* reply);
    // The same for owned bytes, into a zeroed buffer.
    int Send(const Bytes& request, ReplyBuffer& reply);

    static const char* Device(uint8_t port);
};

} // namespace serialcfg

#endif
