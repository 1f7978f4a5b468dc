#ifndef KYV_KYV_LORA_KYV_LORA_API_APP_KYV_LORA_AP_THROUGH_V15_H
#define KYV_KYV_LORA_KYV_LORA_API_APP_KYV_LORA_AP_THROUGH_V15_H

#include "kyv_lora/device_records.h"
#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include <memory>
#include <mutex>
#include <vector>

class CKyvLoraApi;

// Protocol 15, the pass-through access point (send-protocol version 21):
// the module's new version form with the read-out of both modules, and its
// 88 70 tag-info frames, whose payload travels to the servers raw. 4.1
// report frames also set the synchronised clock and register the tag's
// receive window for the downlink polling thread. Owned by the module API.
class CAppKyvLoraApThroughV15
{
public:
    explicit CAppKyvLoraApThroughV15(CKyvLoraApi& owner);
    ~CAppKyvLoraApThroughV15();
    CAppKyvLoraApThroughV15(const CAppKyvLoraApThroughV15&) = delete;
    CAppKyvLoraApThroughV15& operator=(const CAppKyvLoraApThroughV15&) = delete;

    // The version reply into version (6 bytes), kept here as well: stores
    // it, moves the send-protocol version to 21 and, for a tag module of
    // this form, reads the master and (four channels or more) the slave,
    // stores work mode 1 and asks the 4G modem. 0, the parser's -1, a
    // master read's result, or 171 when a slave read failed.
    int HandkyvLoraVersionV15(const unsigned char* reply, int length, unsigned char* version);

    // -1 (too short, header, sum, or a frame whose fields or raw copy do
    // not fit), 6 empty reply (pending untouched), 0 one record appended.
    // module: 0 master (first raw area), 1 slave (second).
    int HandleKyvLoraZibInfoV15(const unsigned char* reply, int length, std::vector<CZibInfo>& records, int& pending,
                                unsigned char module);

    // Result of a failed slave read-out at start-up.
    static constexpr int kSlaveReadFailed = 171;

private:
    void VersionNew(unsigned char* out);

    CKyvLoraApi& m_owner;
    std::unique_ptr<CPacketProtocolKyvLora> m_packet_protocol;
    // Written by the start-up thread, read by the serial thread's parses.
    std::mutex m_version_mutex;
    unsigned char m_version_new[6] = {};
};

#endif
