#ifndef KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_LOG_H
#define KYV_COMMUNICATION_2640_PROTOCOL_PROTOCOL2640_PROTOCOL2640_15_PROTOCOL2640_15_43_LOG_H

#include "configurator/parameters_config.h"
#include "kyv_lora/serial_exchange.h"
#include "util/logger.h"

#include <cstdio>
#include <string>

// The engine's source files log as one source, with the operation's own name.
namespace protocol2640_15_43 {

constexpr const char* kSource = "src/communication_2640/protocol/protocol2640/protocol2640_15/Protocol2640_15_43";

// A printf line with one int, as the engine's value lines are.
inline std::string FormatInt(const char* format, int value)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Channels configured from which a slave module is served.
constexpr int kSlaveChannels = 4;

// The configured channel count, read afresh as a signed byte at each use.
inline int ChannelNumber()
{
    return static_cast<signed char>(CParametersConfig::GetInstance()->GetKyv1pChannelNumber());
}

inline bool SlaveServed()
{
    return ChannelNumber() >= kSlaveChannels;
}

} // namespace protocol2640_15_43

#define ENGINE_LOG_DEBUG(function, ...) \
    Logger::GetInstance()->logDebug(protocol2640_15_43::kSource, __LINE__, function, __VA_ARGS__)
#define ENGINE_LOG_INFO(function, ...) \
    Logger::GetInstance()->logInfo(protocol2640_15_43::kSource, __LINE__, function, __VA_ARGS__)
#define ENGINE_LOG_WARN(function, ...) \
    Logger::GetInstance()->logWarn(protocol2640_15_43::kSource, __LINE__, function, __VA_ARGS__)
#define ENGINE_LOG_ERROR(function, ...) \
    Logger::GetInstance()->logError(protocol2640_15_43::kSource, __LINE__, function, __VA_ARGS__)

#endif
