#ifndef KYV_KYV_LORA_KYV_LORA_API_APP_KYV_LORA_V3_1_H
#define KYV_KYV_LORA_KYV_LORA_API_APP_KYV_LORA_V3_1_H

#include "kyv_lora/packet_protocol/packet_protocol_kyv_lora.h"

#include <memory>
#include <vector>

class CKyvLoraApi;

// Protocol 3.1 (send-protocol versions 19 and 20): the module's new version
// form and its tag-info replies. Frames of the new tag protocol (49 on) go
// to the codec's 3.1 parser, all others are turned back into classic 88 50
// frames. Owned by the module API, whose reads it runs at start-up.
class CAppKyvLoraV3_1
{
public:
    explicit CAppKyvLoraV3_1(CKyvLoraApi& owner);
    ~CAppKyvLoraV3_1();
    CAppKyvLoraV3_1(const CAppKyvLoraV3_1&) = delete;
    CAppKyvLoraV3_1& operator=(const CAppKyvLoraV3_1&) = delete;

    // The version reply (8 or 9 bytes) into version (6 bytes): stores the
    // version, moves the send-protocol version to 21 and, for a tag module
    // of this form, reads its parameters and stores work mode 1. 0, the
    // parser's -1 or the first failing read's result.
    int HandkyvLoraVersionV3_1(const unsigned char* reply, int length, unsigned char* version);

    // -1 too short, 6 empty reply, 0 for a new-protocol frame below version
    // 49 (nothing parsed), else the parser's result.
    int HandleKyvLoraZibInfoV3_1(CBeaconUuidTable table, const unsigned char* reply, int length,
                                 std::vector<CZibInfo>& records, std::vector<CZibInfo>& acks, int& pending);

    // The classic 88 50 frame of a 3.1 reply of 7 bytes or more: its count
    // and type, the body without byte 4, a new sum (one byte shorter).
    static std::vector<unsigned char> ClassicFrame(const unsigned char* reply, int length);

private:
    CKyvLoraApi& m_owner;
    std::unique_ptr<CPacketProtocolKyvLora> m_packet_protocol;
};

#endif
