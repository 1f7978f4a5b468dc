/*
 * Builds the fixed-size body of a 4.1 tag report, turns a body into the entry the server receives,
 * and reads a report's sequence number back out of that entry. A report's sequence is written both
 * into the body and, by the simulator, compared against what EntrySequence extracts, so reports
 * sent and received can be matched one to one.
 */
#include "module/tag_reports.h"

#include <algorithm>
#include <chrono>

namespace kyvsim {

namespace {

constexpr uint8_t kControl41 = 0xF8;
constexpr size_t kCounterAt = 4;
constexpr size_t kAddressAt = 9;
constexpr size_t kSequenceAt = 13;
constexpr size_t kChannelAt = 17;

// Writes the low `count` bytes of value most significant first, so count 4 with 0xA1B2C301 gives
// A1 B2 C3 01; the caller must leave room for count bytes at `at`.
void PutBigEndian(Bytes& bytes, size_t at, uint64_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    }
}

} // namespace

Bytes TagReportBody41(const STagReport& report)
{
    Bytes body(kTagReportBody, 0);
    // Bytes 1 to 8 get filler 0x11 to 0x18; byte 4 is overwritten just after, and bytes 20 and
    // beyond kAddressAt's fields stay zero unless set below.
    for (size_t i = 1; i < kAddressAt; ++i)
    {
        body[i] = static_cast<uint8_t>(0x10 + i);
    }
    body[0] = kControl41;
    // Only the low three bits of the sequence are kept: sequence 10 gives 10 & 7 = 2, so the byte
    // is 0x12.
    body[kCounterAt] = static_cast<uint8_t>(0x10 | (report.sequence & 0x07));
    PutBigEndian(body, kAddressAt, report.address, 4);
    PutBigEndian(body, kSequenceAt, report.sequence, 4);
    body[kChannelAt] = report.channel;
    body[kChannelAt + 1] = static_cast<uint8_t>(report.rssi);
    body[kChannelAt + 2] = static_cast<uint8_t>(report.snr);
    // The module time fills the last kModuleTimeBytes bytes, from offset 27 - 6 = 21 to 26.
    PutBigEndian(body, kTagReportBody - kModuleTimeBytes, report.moduleTimeMs, kModuleTimeBytes);
    return body;
}

Bytes ServerEntry(uint8_t type, const Bytes& body, bool moduleAppendsTime)
{
    // With the module appending its time, a 27-byte body keeps 21 bytes and the entry is 22 bytes
    // long; a body shorter than the time field is kept whole.
    const size_t kept = moduleAppendsTime && body.size() >= kModuleTimeBytes ? body.size() - kModuleTimeBytes : body.size();
    Bytes entry(1 + kept);
    entry[0] = type;
    std::copy(body.begin(), body.begin() + static_cast<long>(kept), entry.begin() + 1);
    return entry;
}

bool EntrySequence(const Bytes& entry, uint32_t& sequence)
{
    // The entry starts with the type byte, then the body.
    const size_t at = 1 + kSequenceAt;
    // The sequence sits at entry offsets 14 to 17, so an entry needs at least 18 bytes.
    if (entry.size() < at + 4)
    {
        return false;
    }
    sequence = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        sequence = (sequence << 8) | entry[at + i];
    }
    return true;
}

uint64_t WallClockMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

} // namespace kyvsim
