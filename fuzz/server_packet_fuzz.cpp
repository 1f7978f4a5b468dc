// Arbitrary received packets, plain and encrypted, through the server
// protocol's receive path. The first input byte chooses how the rest is
// handed in: as it is, behind a valid header start, or encrypted with the
// default or the session key so the decrypted bytes are arbitrary.
#include "configurator/parameters_config.h"
#include "data_container/asynchronous_send_queue.h"
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"
#include "util/aes.h"
#include "util/board.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

NetProtocol15_1_43* Protocol()
{
    static NetProtocol15_1_43* protocol = [] {
        // Board commands stay away from the machine: a private board root.
        static char root[] = "/tmp/kyv-fuzz-server-XXXXXX";
        if (mkdtemp(root) != nullptr)
        {
            setenv("KYV_BOARD_ROOT", root, 1);
        }
        // Commands the handlers run (reboot, restart script, uci) are not
        // found in a PATH without programs, and their pauses take no time.
        setenv("PATH", root, 1);
        CBoard::SetSleepHook([](uint32_t) {});
        return new NetProtocol15_1_43();
    }();
    return protocol;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NetProtocol15_1_43* protocol = Protocol();
    if (size == 0)
    {
        protocol->unpackageReceivedData(nullptr, 0);
        return 0;
    }
    const uint8_t mode = data[0] % 4;
    std::vector<char> packet;
    if (mode == 0)
    {
        packet.assign(data + 1, data + size);
    }
    else
    {
        // 19 18, encryption byte, length, 49 28, then the input.
        const char state = mode == 1 ? 0 : (mode == 2 ? 1 : 2);
        packet = {0x19, 0x18, state, 0, 0, 0, 0, 0x49, 0x28};
        packet.insert(packet.end(), data + 1, data + size);
        if (state != 0)
        {
            int total = static_cast<int>(packet.size());
            packet.resize(packet.size() + 16);
            CAES aes;
            aes.AES_CBC_encrypt_Datas(packet.data(), &total, static_cast<int>(packet.size()),
                                      state == 1 ? static_cast<char>(255) : 4);
            packet.resize(static_cast<size_t>(total));
        }
    }
    protocol->unpackageReceivedData(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
    // The module command queues have no bound (the radio side empties them
    // in the daemon): drop what the handlers queued. The net send queue
    // drops its oldest at its bound.
    CAsynchronousSendQueue::GetInstance()->Clear();
    return 0;
}
