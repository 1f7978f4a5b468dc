#ifndef KYV_TEST_STORE_SOURCE_H
#define KYV_TEST_STORE_SOURCE_H

// The store, once made, is the process's source of the AES keys and vector
// and of the module versions the serial links read. A case that installs
// its own source puts the store's back when it ends, so a later case of the
// same process reads the store as a process of its own would.
#include "configurator/parameters_config.h"

namespace kyvtest {

inline void PutBackStoreSource()
{
    CParametersConfig::GetInstance()->InstallAsSource();
}

} // namespace kyvtest

#endif
