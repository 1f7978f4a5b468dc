// Server frames of the configurator's framed form, plain or encrypted with
// the slot's key, through the receive path: the reader's key reply test,
// decryption, the dispatcher and the sealing of its reply (nothing is sent).
// The frame is exactly as long as the input says, so a read past it shows;
// every reply must fit the 1024-byte buffer once encrypted.
#include "configurator/configurator_api.h"
#include "configurator/framed_reader.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "util/aes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

CConfiguratorApi* Service()
{
    static CConfiguratorApi* service = [] {
        static char root[] = "/tmp/kyv-fuzz-framed-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        // The console lines of every input would only slow the run.
        if (freopen("/dev/null", "w", stdout) == nullptr)
        {
            return static_cast<CConfiguratorApi*>(nullptr);
        }
        CParametersConfig::GetInstance();
        return new CConfiguratorApi();
    }();
    return service;
}

// Requests that run board commands, write uci or start a download thread
// on every input.
bool RunsCommands(uint8_t code)
{
    return code == 0x60 || code == 0x65 || code == 0x66 || code == 0x67 || code == 0x70;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CConfiguratorApi* service = Service();
    if (service == nullptr || size < 1)
    {
        return 0;
    }
    const char slot = static_cast<char>(1 + data[0] % 3);
    const bool encrypted = (data[0] & 0x80) != 0;
    // 19 18 state length 49 28, then the input as the rest of the frame.
    std::vector<unsigned char> frame = {0x19, 0x18, static_cast<unsigned char>(encrypted ? 2 : 0), 0, 0, 0, 0,
                                        0x49, 0x28};
    frame.insert(frame.end(), data + 1, data + size);
    if (frame.size() > 19 && RunsCommands(frame[19]))
    {
        return 0;
    }
    if (encrypted)
    {
        int total = static_cast<int>(frame.size());
        frame.resize(frame.size() + CAES::kBlockLen);
        CAES aes;
        aes.AES_CBC_encrypt_Datas(reinterpret_cast<char*>(frame.data()), &total, static_cast<int>(frame.size()), slot);
        frame.resize(static_cast<size_t>(total));
    }
    if (frame.size() > static_cast<size_t>(CConfiguratorApi::kReplyBufferSize))
    {
        return 0;
    }
    CFramedReader::IsKeyReply(frame);
    // Empty node lists that take inserts: the downlink requests' waiting paths.
    CSlistNode::InitLinkNode();
    std::vector<unsigned char> plain;
    if (service->PrepareReply(slot, frame, plain))
    {
        Check(!plain.empty() && plain.size() + CAES::kBlockLen <= static_cast<size_t>(CConfiguratorApi::kReplyBufferSize));
        const std::vector<unsigned char> sealed = service->SealReply(slot, plain);
        Check(!sealed.empty() && sealed.size() <= static_cast<size_t>(CConfiguratorApi::kReplyBufferSize));
    }
    // A status request starts the module serial thread again; stopped here,
    // no input runs on beside the next one.
    CKyvLoraApi::GetInstance()->DestroyKyvLoraSerial();
    CAsynchronousSendQueue::GetInstance()->Clear();
    return 0;
}
