#ifndef KYV_COMMUNICATION_2640_PROTOCOL_RECORD_DELIVERY_H
#define KYV_COMMUNICATION_2640_PROTOCOL_RECORD_DELIVERY_H

// Server records to the modules (job 1) as both mode-1 engines deliver
// them: every CControlParas record queued for a module has its frames sent
// one by one, each reply checked by the first two bytes of the frame that
// was sent, and the record is then acknowledged to the server by its kind.
// What sets the engines apart is a policy: the save, the module byte of the
// acknowledgements, and what decides a slave wireless record.
#include "data_container/control_paras.h"

#include <functional>

namespace record_delivery {

struct SPolicy
{
    const char* source;
    // The save FF FF acknowledged by the module (0 master, 1 slave).
    std::function<int(bool slave)> save;
    // The slave's white list read again after a slave wireless record.
    std::function<int()> readSlaveWhitelist;
    // AoA modules keep the AoA interval and protocol version in FF 74 / FF 76.
    std::function<bool()> aoa;
    // Record acknowledgements carry the module (else 0 for both).
    bool recordAckModule;
    // The answered tag command's 0x55 carries the module (else 0 for both).
    bool tagAckModule;
    // A slave wireless record also needs its frames taken (else the white
    // list alone decides).
    bool slaveWirelessNeedsFrames;
    // The end of a firmware download is reported to the server (0x60) and
    // followed by the daemon's restart script.
    bool downloadReported;
    // Sends a module its device role again (after a slave download).
    std::function<int(bool slave)> setRole;
};

// Drains the master queue, then the slave queue when the slave is served;
// records queued for a slave that is not served are dropped with a warning
// and acknowledged as failed by their kind. Each queue gives a pass at most
// the records it held when its turn began. Always 0.
int Config(const SPolicy& policy);
int Drain(const SPolicy& policy, bool slave);
// From now on a record the command queues drop past their bound is
// acknowledged as failed by its kind, as this policy acknowledges.
void AnswerDroppedRecords(const SPolicy& policy);
// All frames of one record to its module, then its acknowledgement: 0, or
// the failing frame's result (the acknowledgement's when that failed).
int Unit(const SPolicy& policy, bool slave, CControlParas* record);
// One frame and its reply check, by the frame's first two bytes.
int SendFrame(const SPolicy& policy, bool slave, const unsigned char* frame, int length);
// A finished record's acknowledgement by its kind; 0 without sending for
// kinds that have none.
int Acknowledge(const SPolicy& policy, bool slave, int kind, bool ok);
// Reply to one FF frame: only 55 55 stores the frame's value as pending (a
// save runs the policy's save); -1 for another reply, a code not accepted,
// or a frame too short for its value.
// A frame length for frames known to hold their code's value bytes.
constexpr int kWholeFrame = 1 << 16;
int ParameterReply(const SPolicy& policy, bool slave, const unsigned char* frame, int frameLength, const unsigned char* reply,
                   int length);
// The end of a module's firmware download (the link's FD 01 FE or FD 00 FD
// in reply, n its length): a master download is followed by the slave's when
// the slave is served; every other end reopens the ports and clears the
// boot-loader flag. 0 after a good download, else -1 (or the master port's
// reopening result).
int DownloadEnd(const SPolicy& policy, bool slave, const unsigned char* reply, int n);
// Queues the slave's firmware download record (FD FD FA); -1 below 80.
int QueueSlaveDownload(const char* source, int size);
// Queues the slave time record 67 A5 built from nine bytes; 0.
int QueueSlaveTime(const unsigned char* timeBytes);

} // namespace record_delivery

#endif
