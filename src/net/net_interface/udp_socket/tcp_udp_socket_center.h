#ifndef KYV_NET_NET_INTERFACE_TCP_UDP_SOCKET_CENTER_H
#define KYV_NET_NET_INTERFACE_TCP_UDP_SOCKET_CENTER_H

#include "net/net_interface/udp_socket/udp_base.h"
#include "util/mutex.h"

#include <atomic>

// Listener of the server switch command (UDP 27001, MQTT stack only): names
// an inner server and moves the daemon to the configurator stack.
class TcpUdpSocketCenter : public CUdpBase
{
public:
    static constexpr unsigned int kPort = 27001;
    static constexpr size_t kCommandSize = 20;
    static constexpr size_t kMarkOffset = 8;
    static constexpr size_t kAddressOffset = 12;
    static constexpr unsigned int kTestTimeoutSeconds = 1000;
    static constexpr size_t kAckSize = 11;
    static constexpr size_t kReplySize = 12;

    static TcpUdpSocketCenter* GetInstance();

    TcpUdpSocketCenter() {}
    // The receive thread calls this class's overrides: it ends first.
    ~TcpUdpSocketCenter() override { JoinThread(); }

    int unpackageData(char* data, int length) override;
    int receive1() override;

    // 49 26, MAC, B5 01 01: the command passed its tests.
    int sendAck();
    // 49 26, MAC, B5 02, result, 00.
    int sendAsyAck(unsigned char result);

    static void BuildAck(unsigned char* out);
    static void BuildReply(unsigned char result, unsigned char* out);
    static int ParseCommand(const unsigned char* data, size_t size, SLanSwitchCommand& out);

private:
    static std::atomic<TcpUdpSocketCenter*> m_instance;
    static CMutex m_mutex;
};

#endif
