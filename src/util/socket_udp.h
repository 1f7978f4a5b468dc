#ifndef KYV_UTIL_SOCKET_UDP_H
#define KYV_UTIL_SOCKET_UDP_H

#include <netinet/in.h>

class CWakeFd;

// Datagram socket with one fixed destination, or one local port to listen on.
// The descriptor is -1 while no socket is open; every operation on a closed
// socket fails. Sendto makes no call but sendto, so a signal handler may use it.
class CSocketUdp
{
public:
    CSocketUdp();
    ~CSocketUdp();
    CSocketUdp(const CSocketUdp&) = delete;
    CSocketUdp& operator=(const CSocketUdp&) = delete;

    int InitHost(const char* host, unsigned int port);
    int InitIp(const char* ip, unsigned int port);
    // Binds the wildcard address and the port (0: any free port).
    int InitRecv(unsigned int port);
    int BindPort();

    int Receive(char* buffer, int size);
    // Receive that also reports the sender; a datagram longer than size is cut.
    int ReceiveFrom(char* buffer, int size, sockaddr_in& sender);
    // 1 when a datagram waits, 0 when none came within the time, -1 on error.
    int WaitReadable(int milliseconds);
    // The same with no time bound: 0 once the wake-up is signalled first.
    int WaitReadable(CWakeFd& wake);
    int Sendto(const char* bytes, int length);
    // One datagram to that address instead of the fixed destination.
    int SendtoAddress(const char* bytes, int length, const sockaddr_in& destination);
    int Close();

    // A receive that waits longer fails with -1 (0: wait for ever).
    int SetReceiveTimeout(int milliseconds);
    // The bound local port, or -1.
    int LocalPort() const;
    const sockaddr_in& Address() const { return m_address; }
    int Descriptor() const { return m_socket; }

private:
    // Opens a new datagram socket, closing one opened before.
    int OpenSocket();

    int m_socket = -1;
    sockaddr_in m_address{};
};

#endif
