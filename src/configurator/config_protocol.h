#ifndef KYV_CONFIGURATOR_CONFIG_PROTOCOL_H
#define KYV_CONFIGURATOR_CONFIG_PROTOCOL_H

#include "util/mutex.h"
#include "util/socket_tcp.h"

#include <cstdint>
#include <string>

// The configurator packet builder and parser. Each owner (configurator
// service, module API, packet protocol, configuration store) has its own
// instance with its own copy of the gateway identity and its own counters.
class CConfigProtocol
{
public:
    CConfigProtocol();
    ~CConfigProtocol();
    CConfigProtocol(const CConfigProtocol&) = delete;
    CConfigProtocol& operator=(const CConfigProtocol&) = delete;

    // The gateway's new LAN address, 4 bytes, most significant first.
    int InitIP(const unsigned char* ip);

    int GetLanIp(unsigned char* out) const;
    std::string GetLanIpText() const;

    // Judges the master module's reply to a frame the gateway sent it: 0
    // when it confirms the frame, -1 otherwise. A confirmed parameter write
    // sets the written value pending in the store, a confirmed save (FF FF)
    // makes the module's values active. requestLength: the frame's length
    // when the caller knows it (a write too short for its value is refused).
    int HandleKyvLoraAck1(const char* request, const char* reply, int length, int requestLength = -1);

private:
    uint64_t m_uplink_sequence;
    unsigned char m_mac[6];
    std::string m_mac_text;
    unsigned char m_hw_version[2];
    unsigned char m_sw_version[4];
    unsigned char m_hw_version_new[3];
    unsigned char m_sw_version_new[6];
    unsigned char m_lan_ip[4];
    std::string m_lan_ip_text;
    unsigned char m_heartbeat_seconds;
    // Guards the address copy, which the store and the service threads refresh.
    mutable CMutex m_mutex;
    uint64_t m_heart_sequence;
    // The instance's own keyed TCP client socket.
    CSocketTcp m_socketTcp;
};

#endif
