#include "util/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

int ResolveIpv4(const char* host, in_addr* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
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
