#include "communication_2640/protocol/run_message.h"

#include "kyv_lora/serial_exchange.h"
#include "net/net_protocol/net_protocol_control.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

namespace run_message {

namespace {

constexpr unsigned char kHeader0 = 0x88;
constexpr unsigned char kHeader1 = 0x6D;
constexpr char kRunningMessagePacket = 4;
constexpr int kModuleTimeOffset = 52;
constexpr int kModuleTimeBytes = 6;
// The module time counts only when all six bytes came before the sum byte;
// a shorter frame would set the clock from the buffer's zero fill.
constexpr int kMinFrameWithTime = kModuleTimeOffset + kModuleTimeBytes + 1;

} // namespace

int Check(const unsigned char* reply, int length)
{
    if (length < 2 || reply[0] != kHeader0 || reply[1] != kHeader1)
    {
        return -2;
    }
    // Beyond the capacity the sum byte is not held: the frame cannot be checked.
    if (length > kCapacity || SerialSum8(reply, length - 1) != reply[length - 1])
    {
        return -1;
    }
    return 0;
}

void Forward(const char* source, const char* name, const unsigned char* reply, int length, DeviceType module, bool setClock)
{
    if (setClock && length >= kMinFrameWithTime)
    {
        uint64_t moduleTime = 0;
        CDataConvertUtil::Bytes6ToUint64(&moduleTime, reply + kModuleTimeOffset);
        CSyncTimer::GetInstance()->SetTimeStamp(moduleTime);
    }
    else if (setClock)
    {
        Logger::GetInstance()->logDebug(source, __LINE__, name, "run message of %d bytes carries no module time", length);
    }
    NetProtocolControl::GetInstance()->packageSendData(kRunningMessagePacket, reinterpret_cast<const char*>(reply), length, module);
}

} // namespace run_message
