/*
 * Gives every file of the 15.45 engine one log source, kSource, and three macros for debug, info
 * and error. Each macro passes its level, that source, the operation's name and the message
 * arguments on to KYV_ENGINE_LOG.
 */
#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_45_LOG_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_45_LOG_H

#include "communication_2640/protocol/engine_log.h"

// The 15.45 engine's source files log as one source, with the operation's own name.
namespace protocol2640_15_45 {

constexpr const char* kSource = "src/communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_45";

} // namespace protocol2640_15_45

#define ENGINE45_LOG_DEBUG(function, ...) KYV_ENGINE_LOG(logDebug, protocol2640_15_45::kSource, function, __VA_ARGS__)
#define ENGINE45_LOG_INFO(function, ...) KYV_ENGINE_LOG(logInfo, protocol2640_15_45::kSource, function, __VA_ARGS__)
#define ENGINE45_LOG_ERROR(function, ...) KYV_ENGINE_LOG(logError, protocol2640_15_45::kSource, function, __VA_ARGS__)

#endif
