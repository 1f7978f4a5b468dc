#ifndef KYV_NET_NET_PROTOCOL_CONTROL_H
#define KYV_NET_NET_PROTOCOL_CONTROL_H

#include "net/net_protocol/net_protocol_base.h"
#include "util/mutex.h"

#include <atomic>

// Heartbeat period actually used for a stored setting (seconds, signed
// 8-bit in the store): 0, negative (128 s and more as stored) fall back to
// 10 s so a bad setting can neither flood the server nor stop the heartbeat.
int EffectiveHeartbeatPeriod(int storedSeconds);
constexpr int kDefaultHeartbeatSeconds = 10;

// The front through which the daemon reaches the server protocol. Created on
// first use, never destroyed; setNetVersion makes the protocol object.
class NetProtocolControl
{
public:
    static NetProtocolControl* GetInstance();

    // Replaces the protocol object by a fresh 15.1.43 one (counters from 0).
    // Runs once at start-up, before any thread builds or parses packets.
    NetProtocolControl* setNetVersion();

    int packageSendData(char type, const char* data, int length, DeviceType module);
    int packageSendDataAck(char code, bool success, unsigned char module, char kind, const char* frame,
                           const char* reply);
    int packageSendDataAsyAck(char code, const char* frame, char status, char kind);
    int packageSendErrorData(char type, const char* data, int length, DeviceType module);
    int unpackageReceivedData(const char* data, int length);

    int setMac(const char* mac);
    int initHardVersion();
    int initSofeVersion();
    void setSocketKey(char key) { m_socketKey = key; }
    char getSocketkey() const { return m_socketKey; }

    NetProtocolBase* protocol() const { return m_netProtocolBase; }

private:
    NetProtocolControl();

    unsigned char m_mac[6];
    unsigned char m_hardwareVersion[3];
    unsigned char m_softwareVersion[6];
    unsigned char m_hardwareVersionCopy[2];
    unsigned char m_softwareVersionCopy[4];
    char m_socketKey = 4;
    NetProtocolBase* m_netProtocolBase = nullptr;

    static std::atomic<NetProtocolControl*> m_instance;
    static CMutex m_mutex;
};

#endif
