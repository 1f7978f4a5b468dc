// Downlink traffic for tags: data (0x62) and MAC commands (0x63), queued for
// a radio module at once or held in the node lists until the tag listens.
#include "net/net_protocol/netprotocol15.1/net_protocol15_1_43.h"

#include "configurator/parameters_config.h"
#include "data_container/control_paras.h"
#include "data_container/slist_node.h"
#include "kyv_lora/serial_exchange.h"
#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/sync_timer.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using tag_downlink::kFrameData;
using tag_downlink::kFrameMac;
using tag_downlink::kFrameOverhead;
using tag_downlink::ModuleFrame;
// The scheduler appends a 6-byte time within a node's frame bytes.
constexpr size_t kStoredFrameMax = CSlistNode::kPayloadSize - 6;
// Frames pushed to a module at once get no time appended, so they may use the full module frame
// limit rather than the smaller stored one.
constexpr size_t kQueuedFrameMax = tag_downlink::kFrameMax;

// 0x62 payload: module, downlink kind (first data byte), counter, tag address.
constexpr size_t kDataKindOffset = 1;
// Offsets count from the payload start, where byte 0 is the module; the frame keeps every byte
// after it.
constexpr size_t kDataCounterOffset = 6;
constexpr size_t kDataAddressOffset = 11;
// A held 0x62 payload must reach byte 14, past the counter at 6 and the address start at 11, so a
// 14-byte held payload is refused.
constexpr size_t kDataMinHeld = 15;
// Only the low three bits of the counter byte are kept, so 0x0D gives 5.
constexpr unsigned char kCounterMask = 0x07;

// 0x63 payload: byte 1 module, byte 2 L, the command from byte 3.
constexpr size_t kMacModuleOffset = 1;
// L counts the block from payload byte 1 (module) through byte L, so the command itself is L - 2
// bytes long.
constexpr size_t kMacLengthOffset = 2;
constexpr size_t kMacCommandOffset = 3;
// Command fields.
constexpr size_t kCmdType = 1;
constexpr size_t kCmdPrivateSlot = 2;
constexpr size_t kCmdPrivatePeriod = 4;
constexpr size_t kCmdPublicPeriod = 5;
constexpr size_t kCmdReturned = 6;
constexpr size_t kCmdCounter = 9;
constexpr size_t kCmdAddress = 15;
constexpr size_t kCmdClass = 20;
// Smallest L for the fields a type reads: the type byte; the slot fields and
// the returned bytes; the receive window's class byte.
constexpr size_t kMacMinAny = 4;
constexpr size_t kMacMinSlot = 8;
constexpr size_t kMacMinWindow = kCmdClass + 3;

// The third text labels the handler; the gateway handlers leave it null.
const NetProtocol15_1_43::HandlerLogs kDataLogs = {" In Ack MAC Terminal GET Request = 0x%x  0x%x",
                                                   " In Ack mac Terminal GET Request Error = %d", "Ack MAC Terminal"};
const NetProtocol15_1_43::HandlerLogs kMacLogs = {" In Mac Command GET Request = 0x%x  0x%x",
                                                  "Mac Command GET Request Error =  %d", "Mac Command"};

} // namespace

// Only kinds 2 and 4 are held for the tag's receive window; every other kind is pushed now. A
// refused payload still returns 0, so only a failed kind/version check reaches the caller.
int NetProtocol15_1_43::unpackageAckUpData(const unsigned char* packet, size_t length)
{
    const int checked = CheckKindAndVersion(packet, kKindRequest, kDataLogs);
    if (checked != 0)
    {
        return checked;
    }
    // A packet no longer than the payload offset gives size 0, so the subtraction cannot wrap.
    const size_t size = length > kReceivedPayloadOffset ? length - kReceivedPayloadOffset : 0;
    const unsigned char* payload = packet + kReceivedPayloadOffset;
    // Held is decided from payload byte 1; when the payload has one byte or none, the data counts
    // as immediate.
    const bool held = size > kDataKindOffset && (payload[kDataKindOffset] == 2 || payload[kDataKindOffset] == 4);
    // The module byte is not part of the frame, so the frame data is one byte shorter than the
    // payload.
    const size_t dataSize = size > 0 ? size - 1 : 0;
    // Held data must carry its counter and address and leave room for the time.
    if (size < 2 || dataSize + kFrameOverhead > (held ? kStoredFrameMax : kQueuedFrameMax) ||
        (held && size < kDataMinHeld))
    {
        // For example, a 1-byte payload, an oversized frame or a held payload of 14 bytes ends
        // here with nothing queued.
        KYV_LOG_WARN("downlink data of %zu payload bytes refused", size);
        return 0;
    }
    // The receive time is taken once and stored with the held frame.
    const uint64_t now = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
    const std::vector<unsigned char> frame = ModuleFrame(kFrameData, payload + 1, dataSize);
    // Any nonzero module byte selects module 1; 0 selects module 0, which is the master queue.
    const unsigned char module = payload[0] == 0 ? 0 : 1;
    if (held)
    {
        // The 0x62 counter is masked to three bits here, while the 0x63 window path passes the
        // counter value as read.
        tag_downlink::HoldForWindow(payload + kDataAddressOffset, module, frame, payload[kDataCounterOffset] & kCounterMask, now);
        return 0;
    }
    PushModuleFrame(frame.data(), frame.size(), module == 0, RECORD_DOWNLINK, "Push back receive KYV-Lora datas:",
                    "Slave Push back receive KYV-Lora datas:");
    return 0;
}

// The kind/version check runs first; the MAC block is parsed only when it passes.
int NetProtocol15_1_43::unpackageMacData(const unsigned char* packet, size_t length)
{
    const int checked = CheckKindAndVersion(packet, kKindRequest, kMacLogs);
    return checked != 0 ? checked : unpackageMacDataData(packet, length);
}

// The last argument is fixed to true, so both modules use the first private slot; nextBeacon may
// be null when the caller does not need it.
uint64_t NetProtocol15_1_43::PingSlotTime(const PingSlot& slot, uint64_t now, uint64_t intervalMs, bool* nextBeacon)
{
    // The MQTT stack takes the first private slot for both modules.
    const tag_downlink::SlotTime time = tag_downlink::ComputePingSlot(slot, now, intervalMs, true);
    if (nextBeacon != nullptr)
    {
        *nextBeacon = time.nextBeacon;
    }
    return time.slot;
}

// A type 0–6 command is either pushed to its module now, held for the tag's receive window, or
// stored for a ping slot time computed on the module's beacon timeline. Every accepted command
// gets a 0x63 reply.
int NetProtocol15_1_43::unpackageMacDataData(const unsigned char* packet, size_t length)
{
    const size_t size = length > kReceivedPayloadOffset ? length - kReceivedPayloadOffset : 0;
    const unsigned char* payload = packet + kReceivedPayloadOffset;
    // The MAC block (payload bytes 1 .. L) must lie within the packet.
    const size_t blockLength = size > kMacLengthOffset ? payload[kMacLengthOffset] : 0;
    // The block ends at payload byte L, so the payload needs L + 1 bytes: with 10 payload bytes, L
    // = 9 passes and L = 10 is refused.
    if (blockLength < kMacMinAny || blockLength + 1 > size)
    {
        KYV_LOG_WARN("MAC command block of %zu bytes in %zu payload bytes refused", blockLength, size);
        return 0;
    }
    const unsigned char* command = payload + kMacCommandOffset;
    const size_t commandSize = blockLength - 2;
    const unsigned char type = command[kCmdType];
    const unsigned char module = payload[kMacModuleOffset] == 0 ? 0 : 1;
    const bool master = module == 0;
    const char* side = master ? "Master" : "Slave";

    // Only types 0 to 6 are handled; a larger type is logged and dropped without a reply.
    if (type > 6)
    {
        KYV_LOG_DEBUG(master ? "In Mac Command Uknow ping_slot_type = %d" : "Slave In Mac Command Uknow ping_slot_type = %d",
                      type);
        return 0;
    }
    const bool window = type == 3;
    // Types 2 and 4 need only the type byte, type 3 needs the class byte, and every other type
    // needs the slot fields.
    const size_t needed = window ? kMacMinWindow : (type == 2 || type == 4 ? kMacMinAny : kMacMinSlot);
    // Types 2, 4 and 6, and type 3 with class 1, go out at once; other type 3 classes wait for the
    // window; types 0, 1 and 5 are scheduled on a ping slot.
    const bool immediate = type == 2 || type == 4 || type == 6 || (window && (command[kCmdClass] & 0x07) == 1);
    // Stored frames must leave room for the 6-byte time, so their limit is tighter than for frames
    // pushed now.
    if (blockLength < needed || commandSize + kFrameOverhead > (immediate ? kQueuedFrameMax : kStoredFrameMax))
    {
        KYV_LOG_WARN("MAC command of type %d with block length %zu refused", type, blockLength);
        return 0;
    }
    PingSlot slot;
    slot.type = type;
    // For types 2 and 4 with L below 8 the slot fields are not read and keep PingSlot's initial
    // values.
    if (blockLength >= kMacMinSlot)
    {
        CDataConvertUtil::Bytes2ToUint16(&slot.privateSlot, command + kCmdPrivateSlot);
        slot.privatePeriod = command[kCmdPrivatePeriod];
        slot.publicPeriod = command[kCmdPublicPeriod];
    }
    KYV_LOG_DEBUG("ping_slot_type = %d,class_type = %d,private_ping_slot = %d,Private_Ping_Slot_Period =%d,"
                  "public_ping_slot = %d",
                  type, window ? (command[kCmdClass] & 0x07) : 0, slot.privateSlot, slot.privatePeriod,
                  slot.publicPeriod);

    const std::vector<unsigned char> frame = ModuleFrame(kFrameMac, command, commandSize);
    // Status becomes 1 only when no slot could be stored; only type 5 reports it.
    unsigned char status = 0;
    if (immediate)
    {
        PushModuleFrame(frame.data(), frame.size(), master, RECORD_DOWNLINK,
                        "Push back receive Directly Download Mac datas:",
                        "Slave Push back receive Directly Download Mac datas:");
    }
    else if (window)
    {
        const uint64_t now = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
        uint32_t counter = 0;
        // The counter is read from command byte 9 onwards and passed on without masking.
        CDataConvertUtil::Bytes2ToUint32(&counter, command + kCmdCounter);
        tag_downlink::HoldForWindow(command + kCmdAddress, module, frame, counter, now);
        KYV_LOG_INFO("In %s RxDelay Mac ReceiveTimeStamp(CurrentTimeStamp) = %lld", side, static_cast<long long>(now));
    }
    else
    {
        CParametersConfig* config = CParametersConfig::GetInstance();
        // Beacon interval and offset are read per module, so master and slave can sit on different
        // timelines.
        const int intervalSeconds = config->GetKyvLoraBeaconInterval(module);
        const int offset = config->GetKyvLoraBeaconTimeOffset(module);
        if (intervalSeconds <= 0)
        {
            // No beacon timeline to place a slot on: the command is not
            // stored, and type 5 says so in its reply.
            KYV_LOG_WARN("%s beacon interval %d: MAC command of type %d not scheduled", side, intervalSeconds, type);
            status = 1;
        }
        else
        {
            const uint64_t now = CSyncTimer::GetInstance()->GetCurrentTimeStamp();
            // The interval is configured in seconds; for example, 10 s gives 10000 ms for the slot
            // computation.
            const uint64_t intervalMs = 1000ull * static_cast<uint64_t>(intervalSeconds);
            bool nextBeacon = false;
            // The module's configured beacon offset is added to the computed slot time.
            const uint64_t due = PingSlotTime(slot, now, intervalMs, &nextBeacon) + static_cast<uint64_t>(offset);
            // A frame HoldForSlot refuses is not kept anywhere, and status 1 records this.
            status = tag_downlink::HoldForSlot(due, module, frame) ? 0 : 1;
            KYV_LOG_INFO("In %s %s PingSlot TimeStamp = %lld CurrentTimeStamp = %lld BeaconInterval = %d "
                         "BeaconOffSet = %d%s",
                         side, type == 1 ? "Public" : "Private", static_cast<long long>(due),
                         static_cast<long long>(now), intervalSeconds, offset,
                         nextBeacon ? " go to next Beacon Interval !" : "");
        }
    }

    // The reply goes out even when scheduling failed, so the server always hears back about an
    // accepted command.
    PacketBuilder reply;
    BeginPacket(reply, kSeq63, true, kCodeMac, kKindReply);
    // Only a long header carries a body: type 5 reports the scheduling status and type 6 always
    // reports 0, since it was pushed at once.
    if (m_longHeader && (type == 5 || type == 6))
    {
        reply.Put(type == 5 ? status : 0);
        // Everything from command byte 6 to the end is echoed; with L = 8 that is zero bytes.
        reply.Put(command + kCmdReturned, commandSize - kCmdReturned);
    }
    FinishPacket(reply, kCodeMac, kSlotSession);
    return 0;
}
