/*
 * Decides whether a UDP sender may give LAN commands. Loopback senders pass at once. Any other
 * sender passes only when it shares a subnet with an IPv4 address of the LAN interface, and that
 * interface list is read afresh from getifaddrs on each call. Text turns an address into dotted
 * text for log lines.
 */
#include "net/net_interface/udp_socket/lan_source.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cstring>

namespace {
constexpr uint32_t kLoopbackNet = 0x7F000000u; // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000u;
} // namespace

bool CLanSource::InSubnet(const in_addr& sender, const in_addr& address, const in_addr& mask)
{
    return (sender.s_addr & mask.s_addr) == (address.s_addr & mask.s_addr);
}

bool CLanSource::IsAccepted(const in_addr& sender)
{
    if ((ntohl(sender.s_addr) & kLoopbackMask) == kLoopbackNet)
    {
        return true;
    }
    ifaddrs* interfaces = nullptr;
    // When the interface list cannot be read, only loopback senders pass.
    if (getifaddrs(&interfaces) != 0)
    {
        return false;
    }
    bool accepted = false;
    // Stops at the first matching address; an interface with several IPv4 addresses has each one
    // checked.
    for (const ifaddrs* entry = interfaces; entry != nullptr && !accepted; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr || strcmp(entry->ifa_name, kLanInterface) != 0)
        {
            continue;
        }
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        const in_addr mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
        accepted = InSubnet(sender, address, mask);
    }
    freeifaddrs(interfaces);
    return accepted;
}

std::string CLanSource::Text(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}
