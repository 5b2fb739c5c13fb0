// The advert screens' log lines, at their levels through the application's
// logger; nothing is written while no logger is set.
#pragma once

#include <string>

#include "app/foundation/logger/logger_protocol.h"

inline void AdvertLogInfo(const std::string& line)
{
    if (auto l = Logger::logger()) l->logInfo(line);
}
inline void AdvertLogDebug(const std::string& line)
{
    if (auto l = Logger::logger()) l->logDebug(line);
}
inline void AdvertLogWarning(const std::string& line)
{
    if (auto l = Logger::logger()) l->logWarning(line);
}
