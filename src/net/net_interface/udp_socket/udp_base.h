#ifndef KYV_NET_NET_INTERFACE_UDP_BASE_H
#define KYV_NET_NET_INTERFACE_UDP_BASE_H

#include "util/socket_udp.h"
#include "util/wake_fd.h"

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

// A UDP listening socket with a receive thread that hands each datagram from
// a LAN source to unpackageData. Replies go to the sender of the last
// datagram. Only the receive thread uses the peer address.
class CUdpBase
{
public:
    CUdpBase() {}
    // Ends and joins the receive thread, closes the socket (the daemon's
    // listeners live until the process ends; tests make their own).
    virtual ~CUdpBase();
    CUdpBase(const CUdpBase&) = delete;
    CUdpBase& operator=(const CUdpBase&) = delete;

    // Opens the socket and binds it to every local address and the port
    // (0: a free port, for tests). -1, with no socket left, when the socket
    // cannot be made or bound: an unbound listener would never hear a command.
    int initRecv(unsigned int port);
    // Each flag change wakes the receive thread, which blocks until a
    // datagram comes or a flag changes.
    void startThread() { SetFlag(m_workFlag, 1); }
    void stopThread() { SetFlag(m_workFlag, 0); }
    void destroyThread() { SetFlag(m_endFlag, 1); }
    int createThread();
    int receive() { return receive1(); }
    // One datagram to the peer; bytes sent, or -1 without a socket.
    int sendTo(const unsigned char* bytes, int length);
    int Close() { return m_socket.Close(); }
    int LocalPort() const { return m_socket.LocalPort(); }

    virtual int unpackageData(char* data, int length);
    virtual int receive1() { return 0; }

    // What differs between the two listeners' switches.
    struct SSwitch
    {
        const char* name;              // log prefix: "mqtt udp" or "tcp udp"
        unsigned int timeoutSeconds;   // reachability test
        void (*store)(const std::string& address, unsigned int port);
    };

protected:
    // Ends and joins the receive thread; derived destructors call it first,
    // so the thread never calls an override of a half-destroyed object.
    void JoinThread();
    // Waits for one datagram of at most size bytes into the zeroed buffer
    // and records its sender; -1 without a socket, 0 when a flag changed
    // first or it came from outside the LAN (dropped with a log line), else
    // the byte count.
    int ReceiveCommand(char* buffer, size_t size, const char* name);
    // One slice of a listener's receive loop: a datagram of at most
    // commandSize bytes (a longer one is cut) to unpackageData with the
    // count received.
    int ReceiveAndUnpack(size_t commandSize, const char* name);

    // The shared end of both switch commands: reachability test of the named
    // server, then store, reply, pause and restart, or only the failure reply.
    static int RunSwitch(const SSwitch& form, const std::string& address, unsigned int port,
                         const std::function<void(unsigned char result)>& reply);

private:
    static void* threadRun(void* object);
    void SetFlag(std::atomic<unsigned char>& flag, unsigned char value)
    {
        flag = value;
        m_wake.Signal();
    }
    static void PrintSent(const unsigned char* bytes, int length);

    CSocketUdp m_socket;
    sockaddr_in m_peer{};
    pthread_t m_thread{};
    bool m_threadCreated = false;
    std::atomic<unsigned char> m_workFlag{0};
    std::atomic<unsigned char> m_endFlag{0};
    CWakeFd m_wake;
};

// One parsed switch command (both listeners).
struct SLanSwitchCommand
{
    std::string address; // "%d.%d.%d.%d"
    unsigned int port = 0;
};

// Layout of one listener's command: 49 26 at 0, B5 00 at markOffset, the
// address at addressOffset and the port after it. 0 when the marks are
// there; -1 (nothing filled) when they are not or the datagram ends before
// them; kLanSwitchTruncated (nothing filled) when it is marked but ends
// before the last port byte: bytes that never arrived are never read.
constexpr int kLanSwitchTruncated = -2;
int ParseLanSwitch(const unsigned char* data, size_t size, size_t markOffset, size_t addressOffset,
                   SLanSwitchCommand& out);

// The reachability test of a named server: a TCP connection within the
// time-out (CTcpSocket), 0 when it was made.
int RunReachabilityTest(const std::string& address, unsigned int port, unsigned int timeoutSeconds);

#endif
