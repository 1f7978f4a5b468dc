// The classic and new image downloads' thread bodies: no request of this
// build starts them, so each answers -1.
#include "configurator/configurator_api.h"

int CConfiguratorApi::ThreadBootloaderNew()
{
    return -1;
}

int CConfiguratorApi::ThreadBootloader()
{
    return -1;
}
