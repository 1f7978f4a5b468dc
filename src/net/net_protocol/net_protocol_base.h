#ifndef KYV_NET_NET_PROTOCOL_BASE_H
#define KYV_NET_NET_PROTOCOL_BASE_H

#include "kyv_lora/device_type.h"
#include "util/aes.h"

// Abstract server protocol: what the rest of the daemon asks of it through
// NetProtocolControl. The base versions build nothing and return 0.
class NetProtocolBase
{
public:
    // Reads the device MAC and the new-form versions once from the store.
    NetProtocolBase();
    virtual ~NetProtocolBase() {}
    NetProtocolBase(const NetProtocolBase&) = delete;
    NetProtocolBase& operator=(const NetProtocolBase&) = delete;

    // type 1 data report, 2 key request, 3 heartbeat, 4 running message.
    virtual int packageSendData(char type, const char* data, int length, DeviceType module);
    // Asynchronous result of a server command (code, success, module 0/1).
    virtual int packageSendDataAck(char code, bool success, unsigned char module, char kind, const char* frame,
                                   const char* reply);
    // Asynchronous result of a MAC command for a tag (code 0x63).
    virtual int packageSendDataAsyAck(char code, const char* frame, char status, char kind);
    virtual int packageSendErrorData(char type, const char* data, int length, DeviceType module);
    // One packet received from the server.
    virtual int unpackageReceivedData(const char* data, int length);

protected:
    unsigned char m_mac[6];
    unsigned char m_softwareVersion[6];
    unsigned char m_hardwareVersion[3];
    CAES m_aes;
};

#endif
