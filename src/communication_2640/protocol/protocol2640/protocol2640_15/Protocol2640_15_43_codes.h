#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_CODES_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_CODES_H

// The module parameter codes, under the engine's own name.
#include "communication_2640/protocol/module_codes.h"

namespace protocol2640_15_43 {
namespace param = ::module_param;
} // namespace protocol2640_15_43

#endif
