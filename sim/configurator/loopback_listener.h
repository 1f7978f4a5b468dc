#ifndef KYV_SIM_CONFIGURATOR_LOOPBACK_LISTENER_H
#define KYV_SIM_CONFIGURATOR_LOOPBACK_LISTENER_H

#include <cstdint>

namespace kyvsim {

// A TCP socket listening on 127.0.0.1 at `port` (0: a free one): true with
// its descriptor and actual port.
bool ListenOnLoopback(uint16_t port, int& fd, uint16_t& actualPort);

} // namespace kyvsim

#endif
