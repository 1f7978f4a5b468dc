#ifndef KYV_COMMUNICATION_2640_PROTOCOL_REPORT_FRAMES_H
#define KYV_COMMUNICATION_2640_PROTOCOL_REPORT_FRAMES_H

// Terminal report polling as both mode-1 engines run it: one poll of a
// module, the 88 70 report frame checked and turned into one CZibInfo
// record (4.1 frames also set the synchronised clock and register the tag's
// receive window), failed polls counted towards the module's reboot. What
// sets the engines apart is a policy: the 4.1 area length, which frames
// count as 4.x, the acknowledgement of specified-command frames, the
// pending-reports request, and their log lines.
#include "kyv_lora/device_records.h"

#include <cstdint>
#include <vector>

namespace report_frames {

enum class EForm
{
    Gps,
    V41,
    Old
};

// An accepted frame, for the engine's log lines.
struct SFrame
{
    const unsigned char* bytes;
    int n;
    bool slave;
    EForm form;
    int length;                // byte 4, signed
    const unsigned char* area; // the module's raw area, length byte first
    uint64_t moduleTime;       // bytes n-7 .. n-2
    uint64_t syncTime;         // the synchronised clock before the frame set it
    int32_t delayMs;           // 4.1: the module's RX delay in ms
    // Master 4.1 frames marked 'I' carry a debug count.
    bool debug;
    uint64_t debugCount;
    uint64_t lastDebugCount;
};

enum class EReject
{
    Length, // of n
    Header, // a, b = bytes 0 and 1
    Sum,    // a = byte n-1, b = the computed sum
    Bounds, // a = the length byte, b = the copied length
};

struct SPolicy
{
    const char* source;
    // 4.1 area length byte L - 6: always, or only when the module appends
    // its time (version byte 3 set).
    bool stripTimeAlways;
    // Frames of class 3, sub-class 7 count as 4.x only while this says so
    // (null: always).
    bool (*forms4x)();
    // Specified-command frames (byte 3 is 1, class 3, sub-class 0) are
    // acknowledged with 0x55 kind 3.
    bool ackSpecified;
    // From 1 on the module's pending byte makes the next poll 66 F5 5B.
    bool pendingRequest;
    void (*logFrame)(const SFrame& frame);
    void (*logReject)(EReject why, int n, int a, int b);
    void (*logEmpty)(); // the 6-byte reply; null: nothing
    // The poll's request and reply lines.
    void (*logPoll)(bool slave, const unsigned char* request, const unsigned char* reply, int result, int size);
    void (*logReboot)(bool slave);
    // Smallest cell-information (kind 3) frame taken; below it the frame is
    // refused as out of bounds.
    int minCellFrame = 7;
};

// 0 one record appended, 6 nothing to report, -1 rejected (length, header,
// sum, a 4.1 frame too short for its window, a cell-information frame below
// the policy's minimum, or an area that does not fit the record). `pending` takes byte 2 of every reply of 7 bytes or more.
int Parse(const SPolicy& policy, const unsigned char* bytes, int n, std::vector<CZibInfo>& records, int& pending, bool slave,
          const unsigned char* softwareVersion);

// One poll of a module: the request by the send-protocol version (or the
// pending-reports request), the parse, the record queued, a failure counted
// in `errors` (the 101st since the last reboot runs the module's reboot
// script). 0 when the module says more reports wait, else -1.
int Poll(const SPolicy& policy, bool slave, int& errors, unsigned char& pendingFlag, const unsigned char* softwareVersion);

} // namespace report_frames

#endif
