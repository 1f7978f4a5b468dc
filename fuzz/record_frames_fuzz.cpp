// Server commands from the fuzz input turned into module records by the
// server link (radio configuration, tag commands, downlink data and MAC
// commands), then delivered by either mode-1 engine with module replies
// from the fuzz input. The module exchange is a link-time stand-in. A frame
// or reply read past its end shows up under the sanitizers; the job
// answers 0 and every record leaves the queues.
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43.h"
#include "communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/queue.h"
#include "module_exchange_standin.h"
#include "net/net_protocol/net_protocol_control.h"
#include "plain_request.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const uint8_t kCodes[] = {0x53, 0x54, 0x55, 0x56, 0x57, 0x61, 0x62, 0x63};

void Check(bool ok)
{
    if (!ok)
    {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        static char root[] = "/tmp/kyv-fuzz-record-frames-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        NetProtocolControl::GetInstance()->setNetVersion();
        return true;
    }();
    (void)ready;
    static Protocol2640_15_43* e43 = new Protocol2640_15_43();
    static Protocol2640_15_45* e45 = new Protocol2640_15_45();
    if (size < 3)
    {
        return 0;
    }
    // Selector: code, engine, a served slave; then the payload's length, the
    // payload, and the module replies.
    const uint8_t selector = data[0];
    const size_t payload = std::min<size_t>(data[1], size - 2);
    CParametersConfig::GetInstance()->SetKyv1pChannelNumber((selector & 0x40) ? 4 : 2);
    const std::vector<uint8_t> packet = PlainRequest(kCodes[selector % sizeof(kCodes)], data + 2, payload);
    NetProtocolControl::GetInstance()->unpackageReceivedData(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()));

    fuzz_exchange::Reset(data + 2 + payload, size - 2 - payload);
    const int result = (selector & 0x80) ? e45->config2640() : e43->config2640();
    Check(result == 0);
    CAsynchronousSendQueue* queues = CAsynchronousSendQueue::GetInstance();
    Check(queues->Size(AsyncQueue::MasterCommands) == 0 && queues->Size(AsyncQueue::SlaveCommands) == 0);
    NetDataType message;
    while (CQueue::GetInstance()->popQueueNetSendData(message) == 0)
    {
    }
    return 0;
}
