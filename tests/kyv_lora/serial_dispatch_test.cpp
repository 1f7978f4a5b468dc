// The configurator stack's links, dispatcher row by row against the
// simulated module.
#include "dispatch_cases.h"

namespace kyvtest {

INSTANTIATE_TYPED_TEST_SUITE_P(Mode0, LinkDispatcher, CKyvLoraSerial, LinkNames);
INSTANTIATE_TYPED_TEST_SUITE_P(Mode0Slave, LinkDispatcher, CKyvLoraSerialSlave, LinkNames);
INSTANTIATE_TYPED_TEST_SUITE_P(Mode0, MasterLinkDispatcher, CKyvLoraSerial, LinkNames);

} // namespace kyvtest
