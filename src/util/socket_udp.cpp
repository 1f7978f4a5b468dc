/*
 * Wraps one IPv4 datagram socket. Each Init call opens a fresh descriptor through OpenSocket,
 * which closes any earlier one first. It then stores either a fixed destination (InitHost, InitIp)
 * or the wildcard address bound to a local port (InitRecv). Receives, waits and sends all use that
 * single descriptor and return -1 while it is closed. Close hands it to CloseDescriptor, and the
 * destructor calls Close.
 */
#include "util/socket_udp.h"

#include "util/logger.h"
#include "util/net_address.h"
#include "util/wake_fd.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

CSocketUdp::CSocketUdp() {}

CSocketUdp::~CSocketUdp()
{
    Close();
}

int CSocketUdp::OpenSocket()
{
    // A second set-up on one object must not leak the first socket.
    Close();
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return m_socket < 0 ? -1 : 0;
}

int CSocketUdp::InitHost(const char* host, unsigned int port)
{
    in_addr first{};
    // A name that does not resolve returns here before OpenSocket runs, so a socket opened by an
    // earlier Init stays open.
    if (ResolveIpv4(host, &first) != 0)
    {
        printf("<ERROR>\t<Socket Util>\tInit udp socket failed: (h=gethostbyname(%s)==NULL)\n", Logger::Escape(host ? host : "").c_str());
        return -1;
    }
    if (OpenSocket() != 0)
    {
        puts("<ERROR>\t<Socket Util>\tInit udp socket host failed!");
        return -1;
    }
    puts("<INFO>\t<Socket Util>\tInit udp socket host success!");
    // The address is stored only once the socket exists, so a failed Init leaves the previous
    // destination in place.
    m_address = MakeIpv4Address(first, port);
    puts("<INFO>\t<Socket Util>\tInit udp host socket success");
    return 0;
}

int CSocketUdp::InitIp(const char* ip, unsigned int port)
{
    if (OpenSocket() != 0)
    {
        puts("<ERROR>\t<Socket Util>\tInit udp socket ip failed!");
        return -1;
    }
    puts("<INFO>\t<Socket Util>\tInit udp socket ip success!");
    m_address = MakeIpv4Address(Ipv4FromText(ip), port);
    return 0;
}

int CSocketUdp::InitRecv(unsigned int port)
{
    if (OpenSocket() != 0)
    {
        puts("<ERROR>\t<Socket Util>\tInit udp socket receive port failed!");
        return -1;
    }
    puts("<INFO>\t<Socket Util>\tInit udp socket receive port success!");
    const int reuse = 1;
    // The option must be set before bind, since it only affects binds made after it.
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    m_address = MakeIpv4Address(any, port);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&m_address), sizeof(m_address)) != 0)
    {
        // An unbound socket would wait for ever: fail so the caller retries.
        puts("<INFO>\t<Socket Util>Init udp bind listen port failed!");
        Close();
        return -1;
    }
    printf("<INFO>\t<Socket Util>\tInit udp bind listen port:%d!\n", port);
    return 0;
}

int CSocketUdp::BindPort()
{
    // Binds whatever m_address holds from the last Init. With no socket open it returns -1 without
    // calling bind.
    if (m_socket < 0)
    {
        return -1;
    }
    const int result = bind(m_socket, reinterpret_cast<sockaddr*>(&m_address), sizeof(m_address));
    puts(result == 0 ? "<INFO>\t<Socket Util>\tUdp socket bind listen port success!"
                     : "<ERROR>\t<Socket Util>\tUdp socket bind listen port failed!");
    return result;
}

int CSocketUdp::Receive(char* buffer, int size)
{
    if (m_socket < 0 || buffer == nullptr || size <= 0)
    {
        return -1;
    }
    const ssize_t count = recvfrom(m_socket, buffer, static_cast<size_t>(size), 0, nullptr, nullptr);
    // An empty datagram yields 0, not -1, so 0 does not mean the socket closed.
    return count < 0 ? -1 : static_cast<int>(count);
}

int CSocketUdp::ReceiveFrom(char* buffer, int size, sockaddr_in& sender)
{
    if (m_socket < 0 || buffer == nullptr || size <= 0)
    {
        return -1;
    }
    // senderSize goes in as the room in sender and comes back as the length the kernel wrote.
    // sender is zeroed first so a failed receive leaves no stale address.
    socklen_t senderSize = sizeof(sender);
    sender = sockaddr_in{};
    const ssize_t count =
        recvfrom(m_socket, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sender), &senderSize);
    return count < 0 ? -1 : static_cast<int>(count);
}

int CSocketUdp::WaitReadable(int milliseconds)
{
    if (m_socket < 0)
    {
        return -1;
    }
    pollfd entry{};
    entry.fd = m_socket;
    entry.events = POLLIN;
    // poll treats milliseconds -1 as no bound and 0 as a test that returns at once.
    const int ready = poll(&entry, 1, milliseconds);
    if (ready < 0)
    {
        // An interrupting signal is reported as 0, the same as a timeout, so the caller simply
        // waits again.
        return errno == EINTR ? 0 : -1;
    }
    return ready > 0 ? 1 : 0;
}

int CSocketUdp::WaitReadable(CWakeFd& wake)
{
    if (m_socket < 0)
    {
        return -1;
    }
    pollfd entry{m_socket, POLLIN, 0};
    // With no time bound, wake.Wait returns 0 only after a wake-up or a signal. A positive count
    // means the socket is readable, and -1 is passed through unchanged.
    const int ready = wake.Wait(&entry, 1, -1);
    return ready > 0 ? 1 : ready;
}

int CSocketUdp::Sendto(const char* bytes, int length)
{
    return SendtoAddress(bytes, length, m_address);
}

int CSocketUdp::SendtoAddress(const char* bytes, int length, const sockaddr_in& destination)
{
    if (m_socket < 0 || bytes == nullptr || length < 0)
    {
        return -1;
    }
    // Returns the byte count sendto reports, or -1. A length of 0 sends an empty datagram.
    // MSG_NOSIGNAL keeps the send from raising SIGPIPE.
    return static_cast<int>(sendto(m_socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)));
}

int CSocketUdp::Close()
{
    return CloseDescriptor(m_socket);
}

int CSocketUdp::SetReceiveTimeout(int milliseconds)
{
    if (m_socket < 0 || milliseconds < 0)
    {
        return -1;
    }
    timeval wait{};
    // For example, 1500 ms gives tv_sec 1 and tv_usec 500000. 0 gives both zero, which SO_RCVTIMEO
    // reads as waiting for ever.
    wait.tv_sec = milliseconds / 1000;
    wait.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
}

int CSocketUdp::LocalPort() const
{
    if (m_socket < 0)
    {
        return -1;
    }
    sockaddr_in bound{};
    socklen_t size = sizeof(bound);
    // After binding port 0, this reports the port the kernel chose, converted from network byte
    // order.
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
    {
        return -1;
    }
    return ntohs(bound.sin_port);
}
