#ifndef KYV_NET_NET_INTERFACE_TCP_SOCKET_H
#define KYV_NET_NET_INTERFACE_TCP_SOCKET_H

#include "util/mutex.h"

#include <atomic>

// Reachability test: can a TCP connection to an address and port be made
// within a time-out? Used before a new server address is stored. The test
// keeps no connection open.
//
// The two LAN listeners and the server's broker change may test at the same
// time (one of them for up to 1000 s): each test works on its own socket and
// address, so no test waits for another; only the descriptor number of the
// last test is shared, for CloseNew's report.
class CTcpSocket
{
public:
    static CTcpSocket* GetInstance();

    // host: dotted IPv4 text or host name; the low 16 bits of the port are
    // used; the time-out bounds the connect. 0 when the connection was made.
    int InitIp(const char* host, unsigned int port, unsigned int timeoutSeconds);
    // Reports a last test that created no socket; closes nothing (InitIp
    // always closes its socket before it returns).
    void CloseNew();

    CTcpSocket() {}
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

private:
    std::atomic<int> m_socketFd{-1};

    static std::atomic<CTcpSocket*> m_instance;
    static CMutex m_mutex;
};

#endif
