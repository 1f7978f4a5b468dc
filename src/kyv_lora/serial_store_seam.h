#ifndef KYV_KYV_LORA_SERIAL_STORE_SEAM_H
#define KYV_KYV_LORA_SERIAL_STORE_SEAM_H

#include <functional>

// What the module serial links read from the configuration store: before
// each request the stored module hardware version (2 bytes), the stored
// software version in its new form (6 bytes) and the send-protocol version;
// when the mode-1 links open, the configured radio channel count. The store
// installs its reader here; until then (and in tests that install their own)
// the store's defaults are answered.
struct SStoredModuleVersions
{
    unsigned char hardware[2] = {0x99, 0x99};
    unsigned char softwareNew[6] = {0x15, 0x99, 0x15, 0x99, 0x99, 0x99};
    int apSendProtocolVersion = 19;
    // GetKyv1pChannelNumber: the pending byte, read signed.
    signed char channelNumber = 2;
};

class CSerialStoreSeam
{
public:
    using Reader = std::function<void(SStoredModuleVersions&)>;

    // An empty reader brings the defaults back.
    static void SetReader(Reader reader);
    static SStoredModuleVersions Read();
};

#endif
