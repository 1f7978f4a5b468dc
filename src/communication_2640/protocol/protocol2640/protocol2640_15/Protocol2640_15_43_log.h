/*
 * Gives every source file of the engine one log source and four level macros. Each line then names
 * the engine's source and the operation passed as the macro's first argument, whichever file
 * emitted it.
 */
#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_LOG_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_LOG_H

#include "communication_2640/protocol/engine_log.h"
#include "kyv_lora/serial_exchange.h"

// The engine's source files log as one source, with the operation's own name.
namespace protocol2640_15_43 {

constexpr const char* kSource = "src/communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43";

using engine_log::ChannelNumber;
using engine_log::FormatInt;
using engine_log::kSlaveChannels;
using engine_log::SlaveServed;

} // namespace protocol2640_15_43

// The remaining arguments go to KYV_ENGINE_LOG unchanged, after the level, the source and the
// function name.
#define ENGINE_LOG_DEBUG(function, ...) KYV_ENGINE_LOG(logDebug, protocol2640_15_43::kSource, function, __VA_ARGS__)
#define ENGINE_LOG_INFO(function, ...) KYV_ENGINE_LOG(logInfo, protocol2640_15_43::kSource, function, __VA_ARGS__)
#define ENGINE_LOG_WARN(function, ...) KYV_ENGINE_LOG(logWarn, protocol2640_15_43::kSource, function, __VA_ARGS__)
#define ENGINE_LOG_ERROR(function, ...) KYV_ENGINE_LOG(logError, protocol2640_15_43::kSource, function, __VA_ARGS__)

#endif
