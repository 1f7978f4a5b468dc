// The MQTT stack's links, dispatcher row by row against simulated modules.
#include "kyv_lora/dispatch_cases.h"

namespace kyvtest {

INSTANTIATE_TYPED_TEST_SUITE_P(Mode1, LinkDispatcher, CMasterSerial, LinkNames);
INSTANTIATE_TYPED_TEST_SUITE_P(Mode1Slave, LinkDispatcher, CSlaveSerial, LinkNames);
INSTANTIATE_TYPED_TEST_SUITE_P(Mode1, MasterLinkDispatcher, CMasterSerial, LinkNames);

} // namespace kyvtest
