/*
 * IPv4 address helpers and a connect that survives signals, all built on plain POSIX calls.
 * ResolveIpv4 or Ipv4FromText yields an in_addr, MakeIpv4Address pairs it with a port, and
 * ConnectBlocking connects a socket to the result. CloseDescriptor closes a descriptor and marks
 * it closed.
 */
#include "util/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

int ResolveIpv4(const char* host, in_addr* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // A null host fails before any lookup; on success only the first returned address is copied,
    // then the whole list is freed.
    if (host == nullptr || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
    {
        return -1;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

sockaddr_in MakeIpv4Address(in_addr address, unsigned int port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    // The port is cut to 16 bits and put in network order, so 70000 becomes 4464.
    result.sin_port = htons(static_cast<uint16_t>(port));
    result.sin_addr = address;
    return result;
}

in_addr Ipv4FromText(const char* text)
{
    in_addr result{};
    result.s_addr = inet_addr(text != nullptr ? text : "");
    return result;
}

int ConnectBlocking(int fd, const sockaddr_in& address)
{
    // Taken before connect so that the time of the interrupted attempt counts against the send
    // time-out.
    const auto start = std::chrono::steady_clock::now();
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
    {
        return 0;
    }
    if (errno != EINTR)
    {
        return -1;
    }
    timeval limit{};
    socklen_t size = sizeof(limit);
    const bool bounded =
        getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) == 0 && (limit.tv_sec > 0 || limit.tv_usec > 0);
    const auto end = start + std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
    pollfd entry{fd, POLLOUT, 0};
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // With a 5 s send time-out and a signal after 2 s, poll waits about 3000 ms; a deadline
        // already past gives 0, which checks once without waiting.
        const int ready = poll(&entry, 1, bounded ? static_cast<int>(std::max<int64_t>(left.count(), 0)) : -1);
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready < 0)
        {
            return -1;
        }
        if (ready == 0)
        {
            errno = EINPROGRESS;
            return -1;
        }
        break;
    }
    int error = 0;
    socklen_t errorSize = sizeof(error);
    // POLLOUT only says the handshake has ended; SO_ERROR tells whether it succeeded, and a
    // non-zero code becomes errno.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0)
    {
        return -1;
    }
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    return 0;
}

int CloseDescriptor(int& fd)
{
    if (fd < 0)
    {
        return -1;
    }
    const int result = close(fd);
    fd = -1;
    return result;
}
