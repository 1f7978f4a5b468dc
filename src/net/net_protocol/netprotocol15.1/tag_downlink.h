#ifndef KYV_NET_NET_PROTOCOL_TAG_DOWNLINK_H
#define KYV_NET_NET_PROTOCOL_TAG_DOWNLINK_H

#include <cstddef>
#include <cstdint>
#include <vector>

// What the downlink handling of both stacks shares: the module frame of tag
// data and MAC commands, the ping-slot rule that times a waiting MAC command,
// and the holds in the node lists.
namespace tag_downlink {

constexpr unsigned char kFrameHead = 0x67;
constexpr unsigned char kFrameData = 0xA1;
constexpr unsigned char kFrameMac = 0xA2;
// Head, code, length byte and closing sum around the carried bytes.
constexpr size_t kFrameOverhead = 4;
// A frame's length byte: a frame sent at once is at most this long.
constexpr size_t kFrameMax = 255;

// 67, code, the frame's whole length (count + 4), the bytes, 8-bit sum.
std::vector<unsigned char> ModuleFrame(unsigned char code, const unsigned char* bytes, size_t count);

// The ping-slot fields of a MAC command (types 0, 1 and 5).
struct PingSlot
{
    unsigned char type = 0;           // 1 public; 0 and 5 private
    uint16_t privateSlot = 0;         // unit 50 ms after the beacon
    unsigned char privatePeriod = 0;  // seconds
    unsigned char publicPeriod = 0;   // seconds
};

// The rule's result on the synchronised clock, before the beacon offset.
struct SlotTime
{
    uint64_t front = 0;      // the last beacon at or before now
    uint64_t next = 0;       // the next beacon
    uint64_t index = 0;      // the slot index taken (one past the last when none)
    uint64_t inInterval = 0; // the slot before the first-private-slot step
    uint64_t slot = 0;       // 0: no slot (a period of 0)
    bool nextBeacon = false; // no slot of the current interval lay ahead
};

// The first slot more than 200 ms after now. firstPrivateSlot: a private
// command that comes before the interval's first private slot takes that
// slot, however near (the MQTT stack for both modules, the configurator
// stack for the master only). intervalMs must not be 0.
SlotTime ComputePingSlot(const PingSlot& slot, uint64_t now, uint64_t intervalMs, bool firstPrivateSlot);

// Node list holds; true when the list took the node.
bool HoldForWindow(const unsigned char* address, unsigned char module, const std::vector<unsigned char>& frame,
                   uint32_t counter, uint64_t now);
bool HoldForSlot(uint64_t due, unsigned char module, const std::vector<unsigned char>& frame);

} // namespace tag_downlink

#endif
