// Thread bodies whose work other parts of the service bring (downloads):
// until then a download answers -1.
#include "configurator/configurator_api.h"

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
