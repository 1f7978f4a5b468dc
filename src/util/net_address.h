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

// A blocking connect that a signal does not cut short. A signal ends the
// wait early (the SIGCHLD of a board command another thread ran, arriving
// while that thread blocked every signal), but the handshake goes on: it is
// waited for within what is left of the socket's send time-out (none set:
// without a bound). 0, or -1 with errno set; EINPROGRESS when the time-out
// ended the wait, as for a connect that was never interrupted.
int ConnectBlocking(int fd, const sockaddr_in& address);

// Closes the descriptor and sets it to -1, so it is never closed twice (the
// number may belong to another file by then); -1 when it was already closed.
int CloseDescriptor(int& fd);

#endif
