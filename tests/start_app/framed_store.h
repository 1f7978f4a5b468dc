#ifndef KYV_TESTS_START_APP_FRAMED_STORE_H
#define KYV_TESTS_START_APP_FRAMED_STORE_H

// The store that points a mode-0 daemon at the three framed servers.
#include "configurator/store_fixture.h"

#include <cstdint>
#include <string>

namespace kyvtest {

// Mode 0, send-protocol 21, the outer, inner and data servers on 127.0.0.1;
// `more` after them.
inline UciKeys FramedStore(uint16_t outer, uint16_t inner, uint16_t data, const UciKeys& more = {})
{
    UciKeys keys{{"SysNetConnectMode", "0"},
                 {"ApSendProtocolVersion", "21"},
                 {"SysServerIPOuter", "127.0.0.1"},
                 {"SysServerPortOuter", std::to_string(outer)},
                 {"SysServerIPInner", "127.0.0.1"},
                 {"SysServerPortInner", std::to_string(inner)},
                 {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
                 {"KyvLoraPbZibSnifferSendport", std::to_string(data)}};
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

} // namespace kyvtest

#endif
