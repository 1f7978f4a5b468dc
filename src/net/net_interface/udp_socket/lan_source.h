#ifndef KYV_NET_NET_INTERFACE_LAN_SOURCE_H
#define KYV_NET_NET_INTERFACE_LAN_SOURCE_H

#include <netinet/in.h>

#include <string>

// Which senders may give the LAN commands that move the daemon between its
// stacks: the board itself (loopback) and hosts on the board's own LAN, that
// is a subnet of an IPv4 address of the Ethernet interface. A command from
// the 4G side or from a routed network could otherwise take the gateway over.
class CLanSource
{
public:
    static constexpr const char* kLanInterface = "eth0.2";

    // True for a loopback sender or one inside a subnet of the LAN interface.
    static bool IsAccepted(const in_addr& sender);
    // sender, address and mask in network byte order.
    static bool InSubnet(const in_addr& sender, const in_addr& address, const in_addr& mask);
    static std::string Text(const in_addr& address);
};

#endif
