#ifndef KYV_TESTS_START_APP_FRAMED_PEERS_H
#define KYV_TESTS_START_APP_FRAMED_PEERS_H

// The configurator's three framed server peers (outer, inner, data) on
// loopback for a daemon in mode 0, and the store lines that aim it at them.
#include "configurator/framed_server.h"
#include "configurator/store_fixture.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kyvtest {

// The store lines that aim a mode-0 daemon at outer, inner and data servers
// on 127.0.0.1.
inline UciKeys FramedServerKeys(uint16_t outer, uint16_t inner, uint16_t data)
{
    return {{"SysServerIPOuter", "127.0.0.1"},
            {"SysServerPortOuter", std::to_string(outer)},
            {"SysServerIPInner", "127.0.0.1"},
            {"SysServerPortInner", std::to_string(inner)},
            {"KyvLoraPbZibSnifferSendip", "127.0.0.1"},
            {"KyvLoraPbZibSnifferSendport", std::to_string(data)}};
}

// Mode 0, send-protocol 21, the three servers; `more` after them.
inline UciKeys FramedStore(uint16_t outer, uint16_t inner, uint16_t data, const UciKeys& more = {})
{
    UciKeys keys{{"SysNetConnectMode", "0"}, {"ApSendProtocolVersion", "21"}};
    const UciKeys servers = FramedServerKeys(outer, inner, data);
    keys.insert(keys.end(), servers.begin(), servers.end());
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

class FramedPeers
{
public:
    // Each slot's key from the text and the slot's digit.
    bool Start(const std::string& keyText)
    {
        const char* names[3] = {"outer", "inner", "data"};
        for (int slot = 1; slot <= 3; ++slot)
        {
            m_servers[slot - 1].reset(
                new kyvsim::framed::CFramedServer(names[slot - 1], kyvsim::KeyFromText(keyText + char('0' + slot))));
            if (!m_servers[slot - 1]->Start())
            {
                return false;
            }
        }
        return true;
    }
    kyvsim::framed::CFramedServer& Slot(int slot) { return *m_servers[slot - 1]; }
    UciKeys StoreKeys() { return FramedServerKeys(Slot(1).Port(), Slot(2).Port(), Slot(3).Port()); }

private:
    std::unique_ptr<kyvsim::framed::CFramedServer> m_servers[3];
};

} // namespace kyvtest

#endif
