// The main window's log lines: "[RuzMacMaintabViewController] <text>" at a
// level ('E' error, 'W' warning, 'D' debug, anything else info).
#pragma once

#include <string>

#include "app/foundation/logger/logger_protocol.h"

inline void MainWindowLog(char level, const std::string& text)
{
    auto log = Logger::logger();
    if (!log)
        return;
    const std::string line = "[RuzMacMaintabViewController] " + text;
    switch (level) {
    case 'E': log->logError(line); break;
    case 'W': log->logWarning(line); break;
    case 'D': log->logDebug(line); break;
    default: log->logInfo(line); break;
    }
}
