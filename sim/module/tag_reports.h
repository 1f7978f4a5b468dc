#ifndef KYV_SIM_MODULE_TAG_REPORTS_H
#define KYV_SIM_MODULE_TAG_REPORTS_H

// Tag reports as a 15.43 module hands them out on a 66 75 poll, for the
// simulator's report queue (SModuleState::newTagReports), and what the
// server gets of them. Written from the 88 70 frame description.
//
// Body of a 4.1 report (frame bytes 5 to n-2; frame offset = body offset + 5):
//   0      control F8: class 3, sub-class 7, kind 0
//   4      the tag's frame counter in bits 2-0
//   9..12  the tag's address
//   13..16 a report sequence number (big-endian), so a reader can match
//          what it receives with what was sent
//   17     channel, 18 RSSI, 19 SNR, 20 reserved
//   21..26 the module's time, milliseconds, 48 bits big-endian

#include "module/module_sim.h"

#include <cstdint>

namespace kyvsim {

struct STagReport
{
    uint32_t address = 0xA1B2C301;
    uint32_t sequence = 0;
    uint64_t moduleTimeMs = 0;
    uint8_t channel = 2;
    int8_t rssi = -61;
    int8_t snr = 7;
};

constexpr size_t kTagReportBody = 27;
constexpr size_t kModuleTimeBytes = 6;

Bytes TagReportBody41(const STagReport& report);

// The data-report entry the server receives for a body sent with this type
// byte: the type byte, then the body, less the module time when the module's
// version says it appends its time (software version byte 3 non-zero).
Bytes ServerEntry(uint8_t type, const Bytes& body, bool moduleAppendsTime);

// The sequence number of a 4.1 report from its server entry; false when the
// entry is too short to hold one.
bool EntrySequence(const Bytes& entry, uint32_t& sequence);

uint64_t WallClockMs();

} // namespace kyvsim

#endif
