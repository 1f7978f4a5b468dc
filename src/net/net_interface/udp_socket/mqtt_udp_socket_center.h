#ifndef KYV_NET_NET_INTERFACE_MQTT_UDP_SOCKET_CENTER_H
#define KYV_NET_NET_INTERFACE_MQTT_UDP_SOCKET_CENTER_H

#include "net/net_interface/udp_socket/udp_base.h"
#include "util/mutex.h"

#include <atomic>

// Listener of the MQTT switch command (UDP 27008, both modes): names an MQTT
// broker and moves the daemon to the MQTT stack.
class MqttUdpSocketCenter : public CUdpBase
{
public:
    static constexpr unsigned int kPort = 27008;
    static constexpr size_t kCommandSize = 28;
    static constexpr size_t kMarkOffset = 16;
    static constexpr size_t kRequestIdOffset = 2;
    static constexpr size_t kRequestIdSize = 8;
    static constexpr size_t kAddressOffset = 20;
    static constexpr unsigned int kTestTimeoutSeconds = 15;
    static constexpr size_t kReplySize = 13;
    static constexpr size_t kAckSize = 11;

    static MqttUdpSocketCenter* GetInstance();

    MqttUdpSocketCenter() {}
    // The receive thread calls this class's overrides: it ends first.
    ~MqttUdpSocketCenter() override { JoinThread(); }

    int unpackageData(char* data, int length) override;
    int receive1() override;

    // The 13-byte switch reply: 70 02 01, request identifier, result, 00.
    int sendAsyAck(unsigned char result, const unsigned char* requestId);
    // The 11-byte switch acknowledgement form; this listener never sends it.
    int sendAck();

    static void BuildReply(unsigned char result, const unsigned char* requestId, unsigned char* out);
    static int ParseCommand(const unsigned char* data, size_t size, SLanSwitchCommand& out);

private:
    static std::atomic<MqttUdpSocketCenter*> m_instance;
    static CMutex m_mutex;
};

#endif
