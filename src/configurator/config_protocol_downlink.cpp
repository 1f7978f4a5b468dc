// Tag downlink data (0x62) and MAC commands (0x63) from the servers: the
// module frame goes at once into the module's command queue, or waits in the
// node lists for the tag's receive window or ping slot, where the module
// API's polling thread takes it. Every field read lies inside the frame, and
// a frame that cannot be carried whole is refused.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"
#include "configurator/parameters_config.h"
#include "data_container/control_paras.h"
#include "data_container/slist_node.h"
#include "kyv_lora/kyv_lora_api/kyv_lora_api.h"
#include "net/net_protocol/netprotocol15.1/tag_downlink.h"
#include "util/console.h"
#include "util/data_convert_util.h"
#include "util/sync_timer.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

using Request = CConfigProtocol::SFramedRequest;
using ConfiguratorConsole::kDebug;
using ConfiguratorConsole::kError;
using ConfiguratorConsole::kInfo;
using tag_downlink::ModuleFrame;

// 0x62: module, downlink kind (first carried byte), counter, tag address.
constexpr int kDataModule = 22;
// Carried bytes run from offset 23 to the request's end, so a 0x62 request must be longer than 23
// bytes to carry even the kind byte.
constexpr int kDataCarried = 23;
constexpr int kDataCounter = 28;
constexpr int kDataAddress = 33;
// A held downlink reads the 4 address bytes at 33..36, so it needs a request of at least 37 bytes.
constexpr int kDataHeldMin = kDataAddress + 4;
// Only the low three bits of byte 28 are kept as the counter of a held data downlink.
constexpr unsigned char kCounterMask = 0x07;

// 0x63: module, L (bytes from 23 to the command's end), the command from 25.
constexpr int kMacModule = 23;
constexpr int kMacLength = 24;
// The module frame takes L - 2 command bytes from offset 25, which ends the command at byte 23 + L
// - 1.
constexpr int kMacCommand = 25;
constexpr int kMacType = 26;
constexpr int kMacPrivateSlot = 27;
constexpr int kMacPrivatePeriod = 29;
constexpr int kMacPublicPeriod = 30;
constexpr int kMacTail = 31;
constexpr int kMacCounter = 34;
constexpr int kMacAddress = 40;
constexpr int kMacAckBits = 45;
// L counts the module and L bytes before the command.
constexpr int kMacLengthMin = 2;
// Types 5 and 6 echo the command from its 7th byte in the MAC form.
constexpr int kMacEchoLengthMin = kMacTail - kMacModule;
// Ping-slot types read the private slot at 27..28, the private period at 29 and the public period
// at 30, so the request must hold at least 31 bytes.
constexpr int kSlotFieldsEnd = kMacPublicPeriod + 1;
// RxDelay reads the ack bits at byte 45, so the request must hold at least 46 bytes before that
// type is accepted.
constexpr int kWindowFieldsEnd = kMacAckBits + 1;

// Values of byte 26. Any value above 6 is logged and dropped without a reply.
enum PingSlotType : unsigned char
{
    kPrivate = 0,
    kPublic = 1,
    kDirect = 2,
    kRxDelay = 3,
    kDirectToo = 4,
    kPrivateAcked = 5,
    kDirectAcked = 6,
};
// An RxDelay command whose low three ack bits equal this value is queued at once instead of
// waiting for the tag's window.
constexpr unsigned char kAckAtOnce = 1;

// The result byte that opens the reply to acked types in the MAC form.
constexpr unsigned char kResultTaken = 0;
constexpr unsigned char kResultRefused = 1;

// Atomic so that SetDownlinkClock may swap the clock while a handler reads it. Null selects the
// sync timer's timestamp.
std::atomic<CConfigProtocol::Clock> g_clock{nullptr};

uint64_t Now()
{
    const CConfigProtocol::Clock clock = g_clock.load();
    return clock != nullptr ? clock() : CSyncTimer::GetInstance()->GetCurrentTimeStamp();
}

// Casts for %llu, because uint64_t need not be the same type as unsigned long long.
unsigned long long Wide(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

// The request's bytes from..from+count that lie in the frame, in hex.
std::string HexInFrame(const Request& request, int from, int count)
{
    // Clamps to the frame. For example, with length 42, from 40 and count 4, end is 42 and two
    // bytes are printed. A start at or past the end yields an empty string.
    const int end = std::min(request.length, from + count);
    return end > from ? CDataConvertUtil::BytesToHexString(request.frame + from, end - from) : std::string();
}

// A waiting MAC command: the ping slot of its module, held until then.
// Answers the result byte of type 5.
unsigned char HoldForPingSlot(const Request& request, unsigned char type, bool master,
                              const std::vector<unsigned char>& frame)
{
    // Index 0 is the master and 1 the slave, for both the beacon settings and the held lists.
    const unsigned char module = master ? 0 : 1;
    const char* side = master ? "Master" : "Slave";
    tag_downlink::PingSlot fields;
    fields.type = type;
    CDataConvertUtil::Bytes2ToUint16(&fields.privateSlot, request.frame + kMacPrivateSlot);
    fields.privatePeriod = request.frame[kMacPrivatePeriod];
    fields.publicPeriod = request.frame[kMacPublicPeriod];
    CParametersConfig* config = CParametersConfig::GetInstance();
    const int intervalSeconds = config->GetKyvLoraBeaconInterval(module);
    // A negative configured offset is treated as 0.
    const uint64_t offset = static_cast<uint64_t>(std::max(0, config->GetKyvLoraBeaconTimeOffset(module)));
    if (intervalSeconds <= 0)
    {
        // No beacon timeline to place a slot on.
        CConsoleOut::Printf("<WARN>\t<Configurator>\t%s beacon interval %d: Mac Command of ping_slot_type %d "
                            "not scheduled\n",
                            side, intervalSeconds, type);
        return kResultRefused;
    }
    const uint64_t now = Now();
    // For example, a 128 s beacon interval gives 128000.
    const uint64_t intervalMs = 1000ull * static_cast<uint64_t>(intervalSeconds);
    // Only the master takes the interval's first private slot however near.
    const tag_downlink::SlotTime time = tag_downlink::ComputePingSlot(fields, now, intervalMs, master);
    const uint64_t due = time.slot + offset;
    // If the frame is not held, the result byte is Refused, even though the slot was computed and
    // logged.
    const bool held = tag_downlink::HoldForSlot(due, module, frame);

    std::string head = std::string(" In ") + side + (type == kPublic ? " Public PingSlot" : " Private PingSlot");
    if (type == kPrivateAcked)
    {
        head += " Need Ack";
    }
    if (time.nextBeacon)
    {
        CConsoleOut::Printf("%s%s %s go to next Beacon Interval !\n", kInfo, head.c_str(),
                            type == kPublic ? "NextPublicPingSlotPeriod" : "NextPrivatePingSlotPeriod");
    }
    // The address at 40..43 may lie past a slot request, which needs only 31 bytes, hence the
    // clamped hex.
    const std::string lead = master && type == kPrivate ? head + " Mac = " + HexInFrame(request, kMacAddress, 4) + "\t"
                                                        : head + " ";
    if (type == kPublic)
    {
        CConsoleOut::Printf("%s%sFrontBeaconTime = %llu\tNextBeaconTime = %llu\tBeaconInterval = %llu\t"
                            "BeaconOffSet = %llu\tpublic_ping_slot = %u\ta = %llu\tCurrentTimeStamp = %llu\t"
                            "MacCMDdata.TimeStamp = %llu\n",
                            kInfo, lead.c_str(), Wide(time.front), Wide(time.next), Wide(intervalMs), Wide(offset),
                            static_cast<unsigned>(fields.publicPeriod), Wide(time.index), Wide(now), Wide(due));
    }
    else
    {
        CConsoleOut::Printf("%s%sFrontBeaconTime = %llu\tNextBeaconTime = %llu\tBeaconInterval = %llu\t"
                            "BeaconOffSet = %llu\tprivate_ping_slot = %u\tPrivate_Ping_Slot_Period = %u\t"
                            "a = %llu\tNextPrivatePingSlotPeriod = %llu\tCurrentTimeStamp = %llu\t"
                            "MacCMDdata.TimeStamp = %llu\n",
                            kInfo, lead.c_str(), Wide(time.front), Wide(time.next), Wide(intervalMs), Wide(offset),
                            static_cast<unsigned>(fields.privateSlot), static_cast<unsigned>(fields.privatePeriod),
                            Wide(time.index), Wide(time.inInterval), Wide(now), Wide(due));
    }
    return held ? kResultTaken : kResultRefused;
}

} // namespace

// Affects every later Now call in both handlers. Passing null returns to the sync timer.
void CConfigProtocol::SetDownlinkClock(Clock clock)
{
    g_clock = clock;
}

int CConfigProtocol::HandleTagData(CConfigProtocol& protocol, SFramedRequest& request)
{
    // For example, a 23-byte request stops here because byte 23 does not exist.
    if (request.length <= kDataCarried)
    {
        CConsoleOut::Printf("%sAck Terminal of %d bytes carries nothing, refused\n", kError, request.length);
        return -1;
    }
    const bool master = request.frame[kDataModule] == 0;
    const unsigned char kind = request.frame[kDataCarried];
    // For example, a 40-byte request carries 17 bytes, kind byte included.
    const int carried = request.length - kDataCarried;
    const std::vector<unsigned char> frame = ModuleFrame(tag_downlink::kFrameData, request.frame + kDataCarried,
                                                         static_cast<size_t>(carried));
    // Only kinds 2 and 4 wait, and only while the module API's polling thread flag is set.
    // Everything else is queued at once.
    const bool waits = (kind == 4 || kind == 2) && CKyvLoraApi::GetInstance()->m_using_polling_thread_flag != 0;
    if (!waits)
    {
        // Only the immediate path checks the frame's length byte limit. The held path checks the
        // node payload size below instead.
        if (frame.size() > tag_downlink::kFrameMax)
        {
            CConsoleOut::Printf("%sAck Terminal frame of %zu bytes exceeds its length byte, refused\n", kError,
                                frame.size());
            return -1;
        }
        // The second argument marks the slave. The handler's result is whatever the queue call
        // returns.
        return protocol.QueueModuleRecord(RECORD_DOWNLINK, !master, frame.data(), static_cast<int>(frame.size()),
                                          master ? "Push back receive KYV-Lora datas:"
                                                 : "Through Push back receive KYV-Lora datas:",
                                          static_cast<int>(frame.size()));
    }
    // Holding needs the address and counter fields and a frame that fits one list node.
    if (request.length < kDataHeldMin || frame.size() > CSlistNode::kPayloadSize)
    {
        CConsoleOut::Printf("%sAck Terminal of %d bytes cannot wait for the tag (address and counter, frame "
                            "within %u bytes), refused\n",
                            kError, request.length, CSlistNode::kPayloadSize);
        return -1;
    }
    // No node is held for a slave that would never be sent it.
    if (!protocol.MayQueue(!master, RECORD_DOWNLINK))
    {
        return -1;
    }
    // A full list refuses the node without a word to the server.
    tag_downlink::HoldForWindow(request.frame + kDataAddress, master ? 0 : 1, frame,
                                request.frame[kDataCounter] & kCounterMask, Now());
    // Returns 0 even when the list refused the node.
    return 0;
}

int CConfigProtocol::HandleMacCommand(CConfigProtocol& protocol, SFramedRequest& request)
{
    // Byte 26 must be present. Shorter requests are dropped with no reply.
    if (request.length <= kMacType)
    {
        CConsoleOut::Printf("%sMac Command of %d bytes holds no ping_slot_type, refused\n", kError, request.length);
        return -1;
    }
    const unsigned char* frame = request.frame;
    const bool master = frame[kMacModule] == 0;
    // Read as signed, so an L of 128 or more becomes negative and fails the in-frame check.
    const int length = static_cast<signed char>(frame[kMacLength]);
    const unsigned char type = frame[kMacType];
    if (type > kDirectAcked)
    {
        CConsoleOut::Printf("%s%sIn Mac Command Uknow ping_slot_type = %d\n", kDebug, master ? "" : "Slave ", type);
        return -1;
    }
    const bool acked = type == kPrivateAcked || type == kDirectAcked;
    const bool macForm = protocol.IsMacForm();
    // For example, L = 10 needs a request of at least 33 bytes, with command bytes 25..32.
    const bool commandInFrame = length >= kMacLengthMin && kMacModule + length <= request.length;
    const bool slotType = type == kPrivate || type == kPublic || type == kPrivateAcked;
    // Only RxDelay needs the window fields. Every other type passes this check.
    const bool windowKnown = type != kRxDelay || request.length >= kWindowFieldsEnd;
    // Types 2, 4 and 6 are always direct. Type 3 is direct only when its window fields are present
    // and the ack bits say at once.
    const bool direct = type == kDirect || type == kDirectToo || type == kDirectAcked ||
                        (type == kRxDelay && windowKnown && (frame[kMacAckBits] & 0x07) == kAckAtOnce);
    // The module frame's length as compared with a list node's payload.
    const int frameLength = length + 2;
    const bool fieldsInFrame = (!slotType || request.length >= kSlotFieldsEnd) && windowKnown;
    // The node size limit binds only frames that are held.
    const bool fits = direct || frameLength <= static_cast<int>(CSlistNode::kPayloadSize);
    // An acked reply in the MAC form echoes from byte 31, so it needs L of at least 8.
    const bool echoWhole = !(acked && macForm) || length >= kMacEchoLengthMin;

    unsigned char result = kResultRefused;
    // A refused command still gets a reply, carrying the Refused result where one is sent.
    if (!commandInFrame || !fieldsInFrame || !fits || !echoWhole)
    {
        CConsoleOut::Printf("%sMac Command of ping_slot_type %d with L = %d in %d bytes refused\n", kError, type, length,
                            request.length);
    }
    // A slave that is not served takes none, at once or held.
    else if (protocol.MayQueue(!master, RECORD_DOWNLINK))
    {
        const std::vector<unsigned char> moduleFrame =
            ModuleFrame(tag_downlink::kFrameMac, frame + kMacCommand, static_cast<size_t>(length - 2));
        if (direct)
        {
            const char* text = type == kDirectAcked
                                   ? (master ? "Push back Need Ack receive Directly Download Mac datas:"
                                             : "Slave Push back Need Ack receive Directly Download Mac datas:")
                                   : (master ? "Push back receive Directly Download Mac datas:"
                                             : "Slave Push back receive Directly Download Mac datas:");
            // The queue call's result is not checked. A direct command counts as taken once it is
            // queued.
            protocol.QueueModuleRecord(RECORD_DOWNLINK, !master, moduleFrame.data(),
                                       static_cast<int>(moduleFrame.size()), text,
                                       static_cast<int>(moduleFrame.size()));
            result = kResultTaken;
        }
        else if (type == kRxDelay)
        {
            uint32_t counter = 0;
            // Unlike 0x62, this counter is not masked to three bits.
            CDataConvertUtil::Bytes2ToUint32(&counter, frame + kMacCounter);
            const uint64_t now = Now();
            tag_downlink::HoldForWindow(frame + kMacAddress, master ? 0 : 1, moduleFrame, counter, now);
            CConsoleOut::Printf("%s In %s RxDelay Mac ReceiveTimeStamp(CurrentTimeStamp) = %llu\n", kInfo,
                                master ? "Master" : "Slave", Wide(now));
            result = kResultTaken;
        }
        else
        {
            // Only types 0, 1 and 5 reach here, since 2, 4 and 6 are direct and 3 took the branch
            // above.
            result = HoldForPingSlot(request, type, master, moduleFrame);
        }
    }

    // The reply carries a body only for acked types in the MAC form. Otherwise it is empty.
    std::vector<unsigned char> answer;
    if (acked && macForm)
    {
        answer.push_back(result);
        if (commandInFrame && length >= kMacEchoLengthMin)
        {
            // For example, L = 12 echoes bytes 31..34, four bytes after the result byte.
            answer.insert(answer.end(), frame + kMacTail, frame + kMacModule + length);
        }
    }
    // Every request that passes the length and type checks above gets a reply, whether taken or
    // refused.
    protocol.WriteReply(request, kCodeMacCommand, kDirectionResponse, answer.data(), static_cast<int>(answer.size()));
    return result == kResultTaken ? 0 : -1;
}
