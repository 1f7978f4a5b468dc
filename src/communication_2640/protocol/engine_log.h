#ifndef KYV_COMMUNICATION_2640_PROTOCOL_ENGINE_LOG_H
#define KYV_COMMUNICATION_2640_PROTOCOL_ENGINE_LOG_H

// What the mode-1 engines share besides their exchanges: the value-line
// form, the slave rule, and logging under an engine's own source name.
#include "configurator/parameters_config.h"
#include "util/logger.h"

#include <cstdio>
#include <string>

namespace engine_log {

// A printf line with one int, as the engines' value lines are.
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

} // namespace engine_log

#define KYV_ENGINE_LOG(level, source, function, ...) Logger::GetInstance()->level(source, __LINE__, function, __VA_ARGS__)

#endif
