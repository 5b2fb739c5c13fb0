// The web pages' log lines, written through the published logger at a
// level ('E' error, 'W' warning, 'D' debug, anything else info). Addresses
// go into them without their query (ruzweb::LoggedAddress); secrets never.
#pragma once

#include <string>

#include "app/foundation/logger/logger_protocol.h"

inline void WebLog(char level, const std::string& line)
{
    auto log = Logger::logger();
    if (!log)
        return;
    switch (level) {
    case 'E': log->logError(line); break;
    case 'W': log->logWarning(line); break;
    case 'D': log->logDebug(line); break;
    default: log->logInfo(line); break;
    }
}
