/*
 * Passes a line and its level's raw value to the logger looked up on each call.
 */
#include "app/api/api_log.h"

#include "app/foundation/logger/logger_protocol.h"

void ApiLog(LogLevel level, const std::string& line)
{
    if (auto l = Logger::logger()) l->logMessage(line, Raw(level));
}
