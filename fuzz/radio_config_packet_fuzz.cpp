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

uint8_t Sum(const std::vector<unsigned char>& frame, size_t from, size_t to)
{
    uint8_t sum = 0;
    for (size_t i = from; i < to; ++i)
    {
        sum = static_cast<uint8_t>(sum + frame[i]);
    }
    return sum;
}

void CheckRecords(bool master)
{
    CAsynchronousSendQueue* queue = CAsynchronousSendQueue::GetInstance();
    CControlParas* paras = nullptr;
    while ((master ? queue->GetFrontRecvKyvLora(paras) : queue->GetFrontRecvKyvLoraThrough(paras)) == 0)
    {
        const auto& frames = master ? paras->m_masterFrames : paras->m_slaveFrames;
        const auto& other = master ? paras->m_slaveFrames : paras->m_masterFrames;
        if (frames.empty() || !other.empty())
        {
            abort();
        }
        for (const auto& frame : frames)
        {
            if (frame.size() < 3)
            {
                abort();
            }
            if (paras->m_type == RECORD_TAG_COMMAND)
            {
                continue; // the server's own tag command frames, sent as they came
            }
            const bool save = frame.size() == 3 && frame[0] == 0xFF && frame[1] == 0xFF && frame[2] == 0xFF;
            if (frame[0] == 0xFF && !save && Sum(frame, 1, frame.size() - 1) != frame.back())
            {
                abort();
            }
            if (frame[0] == 0x67 && Sum(frame, 0, frame.size() - 1) != frame.back())
            {
                abort();
            }
        }
        delete paras;
    }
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
    CheckRecords(true);
    CheckRecords(false);
    NetDataType message;
    while (CQueue::GetInstance()->popQueueNetSendData(message) == 0)
    {
    }
    return 0;
}
