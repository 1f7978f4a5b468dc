#ifndef KYV_UTIL_NET_ADDRESS_H
#define KYV_UTIL_NET_ADDRESS_H

#include <netinet/in.h>

// First IPv4 address of a host name (thread-safe, unlike gethostbyname);
// 0 on success, -1 when the name does not resolve.
int ResolveIpv4(const char* host, in_addr* address);
// An IPv4 socket address; the port is given in host order.
sockaddr_in MakeIpv4Address(in_addr address, unsigned int port);
// The text converted with inet_addr, not validated (bad text: 255.255.255.255).
in_addr Ipv4FromText(const char* text);

// Closes the descriptor and sets it to -1, so it is never closed twice (the
// number may belong to another file by then); -1 when it was already closed.
int CloseDescriptor(int& fd);

#endif
