// Server requests of the classic and new forms through the classic
// dispatcher and its setting and command handlers. The first input byte
// picks the form (send-protocol 18 or 19), the module (gate or not) and
// whether the head's length fields are made to fit; the rest is the packet
// after the MAC. The packet is exactly as long as the input says, so a read
// past it shows; every reply must fit the 1024-byte buffer.
#include "configurator/config_protocol.h"
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

const unsigned char kMac[6] = {0x02, 0x4B, 0x59, 0x56, 0x00, 0x02};

CConfigProtocol* Protocol()
{
    static CConfigProtocol* protocol = [] {
        static char root[] = "/tmp/kyv-fuzz-classic-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        // The console lines of every input would only slow the run.
        if (freopen("/dev/null", "w", stdout) == nullptr)
        {
            return static_cast<CConfigProtocol*>(nullptr);
        }
        CParametersConfig::GetInstance();
        auto* made = new CConfigProtocol();
        const unsigned char lan[4] = {192, 168, 1, 20};
        made->Init(kMac, lan, 10);
        return made;
    }();
    return protocol;
}

void UseForm(bool newForm, bool gate)
{
    CParametersConfig* store = CParametersConfig::GetInstance();
    store->EditActive([newForm](CParameterKyvLora& set) {
        set.m_apSendProtocolVersion = newForm ? 19 : 18;
        set.m_apSendProtocolVersionRaw = newForm ? 19 : 18;
    });
    // Module version 0x52: the status request reads no module.
    store->SetSoftWareVersion(gate ? 0x62 : 0x45, 0x52, 0x05);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CConfigProtocol* protocol = Protocol();
    if (protocol == nullptr || size < 1)
    {
        return 0;
    }
    const bool newForm = (data[0] & 1) != 0;
    const bool gate = (data[0] & 2) != 0;
    const bool fitLengths = (data[0] & 4) == 0;
    UseForm(newForm, gate);
    protocol->InitVersion();
    std::vector<unsigned char> head = newForm ? std::vector<unsigned char>{0x19, 0x18, 0, 0, 0, 0x49, 0x27, 19}
                                              : std::vector<unsigned char>{0x49, 0x26};
    head.insert(head.end(), kMac, kMac + 6);
    head.insert(head.end(), data + 1, data + size);
    const size_t total = head.size();
    const size_t payloadAt = newForm ? 18 : 12;
    if (fitLengths && total >= payloadAt)
    {
        head[payloadAt - 2] = static_cast<unsigned char>((total - payloadAt) >> 8);
        head[payloadAt - 1] = static_cast<unsigned char>(total - payloadAt);
        if (newForm)
        {
            head[3] = static_cast<unsigned char>((total - 5) >> 8);
            head[4] = static_cast<unsigned char>(total - 5);
        }
    }
    // An image request starts a download thread against the configured
    // servers: not a thing to do thousands of times a second.
    const size_t codeAt = payloadAt - 4;
    if (total > codeAt + 1 && head[codeAt] == 0xB6 && head[codeAt + 1] == 0)
    {
        return 0;
    }
    std::unique_ptr<char[]> packet(new char[total]);
    std::copy(head.begin(), head.end(), packet.get());
    char out[1024] = {};
    int outlen = 0;
    int kind = 0;
    protocol->Unpackage(packet.get(), static_cast<int>(total), kind, out, outlen);
    Check(outlen == -1 || (outlen > 0 && outlen <= 1024));
    // A status request starts the module threads; stopped here, no input
    // runs on beside the next one.
    CKyvLoraApi::GetInstance()->DestroyKyvLora();
    CAsynchronousSendQueue::GetInstance()->Clear();
    return 0;
}
