// The web-API client's log lines: through the process-wide logger slot (the
// application logger in the program, a recording one in tests); nothing is
// written while the slot is empty.
#pragma once

#include <string>

#include "app/foundation/logger/log_level.h"

void ApiLog(LogLevel level, const std::string& line);
inline void ApiLogInfo(const std::string& line) { ApiLog(LogLevel::Info, line); }
inline void ApiLogWarning(const std::string& line) { ApiLog(LogLevel::Warning, line); }
inline void ApiLogError(const std::string& line) { ApiLog(LogLevel::Error, line); }
inline void ApiLogDebug(const std::string& line) { ApiLog(LogLevel::Debug, line); }
