// Arbitrary payloads of the downlink commands 0x62 and 0x63 through the
// receive path, in a packet exactly as long as the input, so a handler that
// reads past the packet or writes past a node shows up.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/slist_node.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"
#include "plain_request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

NetProtocol15_1_43* Protocol()
{
    static NetProtocol15_1_43* protocol = [] {
        static char root[] = "/tmp/kyv-fuzz-downlink-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        CSlistNode::InitLinkNode();
        return new NetProtocol15_1_43();
    }();
    return protocol;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    NetProtocol15_1_43* protocol = Protocol();
    CParametersConfig::GetInstance()->SetKyvLoraBeaconInterval(static_cast<signed char>(data[0] & 0x0F), 0);
    const std::vector<uint8_t> packet = PlainRequest((data[1] & 1) ? 0x63 : 0x62, data + 2, size - 2);
    protocol->unpackageReceivedData(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()));
    if (CSlistNode::CountMacCMDLinkNode() > 400 || CSlistNode::CountRxDataLinkNode() > 400)
    {
        CSlistNode::InitLinkNode();
    }
    CAsynchronousSendQueue::GetInstance()->Clear();
    return 0;
}
