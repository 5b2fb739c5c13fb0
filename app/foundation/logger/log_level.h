// Levels of the application logger, used as bits: a mask of enabled levels
// filters them. All (15) is the union of the other four.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

enum class LogLevel : uint64_t {
    Info = 1,
    Warning = 2,
    Error = 4,
    Debug = 8,
    All = 15,
};

inline constexpr LogLevel kAllLogLevels[] = {LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Debug,
                                             LogLevel::All};

// The level with raw value `raw`: exactly 1, 2, 4, 8 and 15 make one.
std::optional<LogLevel> LogLevelFromRaw(uint64_t raw);
// The OR of `levels` when that is a level, else Info.
LogLevel LogLevelFromList(std::initializer_list<LogLevel> levels);
// "[Info]", "[Warning]", "[Error]", "[Debug]", "[All]".
std::string_view LogLevelTag(LogLevel level);
// The console echo's prefix ("ℹ️ [INFO] "...); empty for All.
std::string_view LogLevelConsolePrefix(LogLevel level);
inline constexpr uint64_t Raw(LogLevel level) { return static_cast<uint64_t>(level); }
