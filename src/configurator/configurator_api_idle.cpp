// Thread bodies whose work other parts of the service bring (downloads,
// the classic dispatcher): until then a download answers -1 and a classic
// server's requests are logged and not answered.
#include "configurator/configurator_api.h"

#include "configurator/configurator_console.h"

// No request starts a download yet.
int CConfiguratorApi::ThreadAPSystemUpgradeDownload()
{
    return -1;
}

int CConfiguratorApi::ThreadBootloaderThrough()
{
    return -1;
}

int CConfiguratorApi::ThreadBootloaderNew()
{
    return -1;
}

int CConfiguratorApi::ThreadBootloader()
{
    return -1;
}

int CConfiguratorApi::Unpackage(char* data, int& length, char*, int& replyLength)
{
    ConfiguratorConsole::Line(std::string(ConfiguratorConsole::kDebug) +
                              "Receive datas: " + ConfiguratorConsole::Hex(data, length));
    ConfiguratorConsole::Line(std::string(ConfiguratorConsole::kError) +
                              "Classic server requests are not handled in this version");
    replyLength = 0;
    return -1;
}
