// The status reports of the classic and new radio requests, by layout.
#include "configurator/config_protocol.h"

#include "configurator/configurator_console.h"

int CConfigProtocol::BuildClassicStatus(int layout, char*, int& outlen)
{
    // The report builders come with the gateway status reports.
    ConfiguratorConsole::Printf("%sStatus report layout %d: not built in this version\n", ConfiguratorConsole::kError,
                                layout);
    outlen = -1;
    return -1;
}
