/*
 * Builds the module frame around tag data or MAC command bytes, works out when a waiting MAC
 * command falls due on a ping slot, and files frames as records in the node lists. The two Hold
 * functions copy a frame such as ModuleFrame returns, cut to their record's payload size.
 * ComputePingSlot is pure arithmetic on the caller's clock and keeps no state.
 */
#include "net/net_protocol/netprotocol15.1/tag_downlink.h"

#include "data_container/slist_node.h"
#include "kyv_lora/serial_exchange.h"

#include <algorithm>
#include <cstring>

namespace tag_downlink {

namespace {
// A candidate slot counts only when it lies more than this far after now.
constexpr uint64_t kSlotMarginMs = 200;
constexpr uint64_t kPrivateSlotUnitMs = 50;
} // namespace

std::vector<unsigned char> ModuleFrame(unsigned char code, const unsigned char* bytes, size_t count)
{
    std::vector<unsigned char> frame;
    frame.reserve(count + kFrameOverhead);
    frame.push_back(kFrameHead);
    frame.push_back(code);
    frame.push_back(static_cast<unsigned char>(count + kFrameOverhead));
    frame.insert(frame.end(), bytes, bytes + count);
    // The sum covers head, code, length byte and data; e.g. count 3 gives length byte 7 and a
    // 7-byte frame.
    frame.push_back(SerialSum8(frame.data(), static_cast<int>(frame.size())));
    return frame;
}

SlotTime ComputePingSlot(const PingSlot& slot, uint64_t now, uint64_t intervalMs, bool firstPrivateSlot)
{
    SlotTime out;
    // E.g. now 12345, interval 10000: next 20000, front 10000; now exactly 20000 gives front
    // 20000, next 30000.
    out.next = (now + intervalMs) / intervalMs * intervalMs;
    out.front = out.next - intervalMs;
    const bool publicSlot = slot.type == 1;
    const uint64_t periodMs = 1000ull * (publicSlot ? slot.publicPeriod : slot.privatePeriod);
    const uint64_t offset = publicSlot ? 0 : kPrivateSlotUnitMs * slot.privateSlot;
    if (periodMs != 0)
    {
        // Index runs 0 to last inclusive, e.g. public period 32 s, front 0, now 40000: candidates
        // 0, 32000, 64000, and 64000 beats 40200, so index 2.
        const uint64_t last = intervalMs / periodMs;
        bool found = false;
        for (out.index = 0; out.index <= last; ++out.index)
        {
            const uint64_t candidate = out.front + offset + out.index * periodMs;
            if (candidate > now + kSlotMarginMs)
            {
                out.slot = candidate;
                found = true;
                break;
            }
        }
        if (!found)
        {
            // No candidate lay ahead in this interval: a public command takes the next interval's
            // second slot, a private one its first.
            out.slot = out.next + (publicSlot ? periodMs : offset);
            out.nextBeacon = true;
        }
    }
    out.inInterval = out.slot;
    if (firstPrivateSlot && !publicSlot && now < out.front + offset)
    {
        out.slot = out.front + offset;
    }
    return out;
}

bool HoldForWindow(const unsigned char* address, unsigned char module, const std::vector<unsigned char>& frame,
                   uint32_t counter, uint64_t now)
{
    RxDataAttribute record;
    std::memcpy(record.m_mac, address, sizeof(record.m_mac));
    record.m_module = module;
    const size_t size = std::min(frame.size(), sizeof(record.m_payload));
    std::memcpy(record.m_payload, frame.data(), size);
    record.m_payloadLen = static_cast<uint32_t>(size);
    record.m_frameCounter = counter;
    record.m_timeStamp = now;
    return CSlistNode::InsertRxDataLinkNode(&record) == 1;
}

bool HoldForSlot(uint64_t due, unsigned char module, const std::vector<unsigned char>& frame)
{
    MacCMDAttribute record;
    record.m_timeStamp = due;
    record.m_module = module;
    const size_t size = std::min(frame.size(), sizeof(record.m_payload));
    std::memcpy(record.m_payload, frame.data(), size);
    record.m_payloadLen = static_cast<uint32_t>(size);
    return CSlistNode::InsertMacCMDLinkNode(&record) == 1;
}

} // namespace tag_downlink
