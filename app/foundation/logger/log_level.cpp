/*
 * Maps raw level numbers to LogLevel values, and levels to the text put in log lines and console
 * output. A number must match one enumerator as a whole; a mask of several levels is not split up.
 */
#include "app/foundation/logger/log_level.h"

std::optional<LogLevel> LogLevelFromRaw(uint64_t raw)
{
    switch (raw) {
    case 1: return LogLevel::Info;
    case 2: return LogLevel::Warning;
    case 4: return LogLevel::Error;
    case 8: return LogLevel::Debug;
    case 15: return LogLevel::All;
    default: return std::nullopt;
    }
}

LogLevel LogLevelFromList(std::initializer_list<LogLevel> levels)
{
    uint64_t raw = 0;
    for (LogLevel l : levels)
        raw |= Raw(l);
    // Info with Warning gives 3, which is no level, so the result is Info; the four single levels
    // give 15, which is All. An empty list gives 0 and ends as Info.
    return LogLevelFromRaw(raw).value_or(LogLevel::Info);
}

std::string_view LogLevelTag(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return "[Info]";
    case LogLevel::Warning: return "[Warning]";
    case LogLevel::Error: return "[Error]";
    case LogLevel::Debug: return "[Debug]";
    case LogLevel::All: return "[All]";
    }
    return "[Info]";
}

std::string_view LogLevelConsolePrefix(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return "ℹ️ [INFO] ";
    case LogLevel::Warning: return "⚠️ [WARNING] ";
    case LogLevel::Error: return "❌ [ERROR] ";
    case LogLevel::Debug: return "🐛 [DEBUG] ";
    case LogLevel::All: return "";
    }
    return "";
}
