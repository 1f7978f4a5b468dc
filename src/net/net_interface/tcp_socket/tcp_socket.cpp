/*
 * Provides the process-wide TCP socket object, and InitIp checks whether a server can be reached.
 * InitIp takes the host as dotted text or resolves it as a name, opens a stream socket with a send
 * time-out and connects in blocking mode. It closes the descriptor whether or not the connect
 * succeeded and returns 0 only when it did.
 */
#include "net/net_interface/tcp_socket/tcp_socket.h"

#include "util/data_convert_util.h"
#include "util/logger.h"
#include "util/net_address.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Descriptors 0 to 2 are the standard streams: a lower number was not made by a test.
constexpr int kFirstOwnDescriptor = 3;
} // namespace

std::atomic<CTcpSocket*> CTcpSocket::m_instance{nullptr};
CMutex CTcpSocket::m_mutex;

CTcpSocket* CTcpSocket::GetInstance()
{
    CTcpSocket* instance = m_instance.load();
    if (instance == nullptr)
    {
        CMutexGuard guard(m_mutex);
        instance = m_instance.load();
        if (instance == nullptr)
        {
            instance = new CTcpSocket();
            m_instance.store(instance);
        }
    }
    return instance;
}

int CTcpSocket::InitIp(const char* host, unsigned int port, unsigned int timeoutSeconds)
{
    // A null host is treated as empty text rather than dereferenced.
    const char* text = host != nullptr ? host : "";
    in_addr address{};
    if (CDatasCheck::IsIPAddress(text) == 0)
    {
        address = Ipv4FromText(text);
    }
    else if (ResolveIpv4(text, &address) != 0)
    {
        KYV_LOG_ERROR("Init udp socket failed: (h=gethostbyname(%s)==NULL)", Logger::Escape(text).c_str());
        return -1;
    }
    // Only the low 16 bits of the port are used: 70000 becomes 4464.
    const sockaddr_in server = MakeIpv4Address(address, port & 0xFFFFu);

    m_socketFd.store(-1);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_socketFd.store(fd);
    if (fd < 0)
    {
        KYV_LOG_ERROR("Init IP(%s) Create tcp socket failed! socket_fd = %d\n", Logger::Escape(text).c_str(), fd);
        return -1;
    }
    KYV_LOG_INFO("In Init Ip(%s) Create tcp socket success! socket_fd = %d\n", Logger::Escape(text).c_str(), fd);

    // The send time-out also bounds how long a blocking connect waits.
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(timeoutSeconds);
    timeout.tv_usec = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0)
    {
        KYV_LOG_ERROR("Init Ip tcp socket send timeout failed!\n");
        CloseDescriptor(fd);
        return -1;
    }
    KYV_LOG_INFO("Init Ip Set tcp socket send timeout success!");

    // errno is cleared so that the logged message reflects only this connect.
    errno = 0;
    const int ret = ConnectBlocking(fd, server);
    if (ret != 0)
    {
        KYV_LOG_DEBUG("In Init IP OpenSocket while function errno = 150 means: %s ret =%d", strerror(errno), ret);
        CloseDescriptor(fd);
        return -1;
    }
    // A successful connect is closed too: the socket only tests reachability.
    CloseDescriptor(fd);
    return 0;
}

void CTcpSocket::CloseNew()
{
    const int fd = m_socketFd.load();
    // Only logs: a stored value below 3, such as the negative value left by a failed socket call,
    // is reported, and nothing is closed.
    if (fd < kFirstOwnDescriptor)
    {
        KYV_LOG_ERROR("In CloseNew socket_fd failed socket_fd = %d ", fd);
    }
}
