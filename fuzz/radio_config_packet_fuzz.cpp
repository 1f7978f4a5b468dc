// Arbitrary payloads of the status query (0x51) and the radio module
// configuration commands (0x53 to 0x57, 0x61) through the receive path, in a
// packet exactly as long as the input, for each form the module versions
// select. A handler that reads past the packet shows up under the
// sanitizers; a queued record whose frames are empty, in both lists or with
// a wrong sum (frames the gateway builds) aborts.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/queue.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"
#include "plain_request.h"
#include "record_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const uint8_t kCodes[] = {0x51, 0x53, 0x54, 0x55, 0x56, 0x57, 0x61};

// Hardware byte 1 (extended items from 0x45) and software byte 4 (AoA form above 0).
NetProtocol15_1_43* Protocol(uint8_t form)
{
    static NetProtocol15_1_43* protocols[4] = {};
    static const bool ready = [] {
        static char root[] = "/tmp/kyv-fuzz-radio-config-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        for (uint8_t f = 0; f < 4; ++f)
        {
            const unsigned char version[6] = {static_cast<unsigned char>((f & 1) ? 0x45 : 0x41), 0x53, 21, 1,
                                              static_cast<unsigned char>((f & 2) ? 0x01 : 0x00), 0x00};
            CParametersConfig::GetInstance()->SetSoftWareVersionNew(version);
            protocols[f] = new NetProtocol15_1_43();
        }
        return true;
    }();
    (void)ready;
    return protocols[form & 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    NetProtocol15_1_43* protocol = Protocol(data[0] >> 4);
    const std::vector<uint8_t> packet = PlainRequest(kCodes[data[1] % sizeof(kCodes)], data + 2, size - 2);
    protocol->unpackageReceivedData(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()));
    CheckQueuedRecords(true, false);
    CheckQueuedRecords(false, false);
    NetDataType message;
    while (CQueue::GetInstance()->popQueueNetSendData(message) == 0)
    {
    }
    return 0;
}
