// The service's named loggers: each line one JSON object (level, ts, logger,
// caller, msg, then the line's own fields) written to every output of the
// logger at or above that output's level. Values of the masked names
// (access_token, code, state) never reach a line.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include "localauth/source_location.h"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localauth/config.h"
#include "localauth/json_text.h"

namespace localauth {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// Fields of one line, in the order written.
using LogFields = std::vector<std::pair<std::string, ordered_json>>;

// One output of a logger; Write gets whole lines, line end included.
class LogSink {
public:
    explicit LogSink(LogLevel level) : level_(level) {}
    virtual ~LogSink() = default;
    virtual void Write(std::string_view line) = 0;
    LogLevel level() const { return level_; }

private:
    LogLevel level_;
};

class Logger {
public:
    Logger(std::string name, std::vector<std::unique_ptr<LogSink>> sinks);

    void Log(LogLevel level, std::string_view msg, const LogFields& fields, SourceLocation where);
    void Debug(std::string_view msg, const LogFields& fields = {},
               SourceLocation where = SourceLocation::current())
    {
        Log(LogLevel::kDebug, msg, fields, where);
    }
    void Info(std::string_view msg, const LogFields& fields = {},
              SourceLocation where = SourceLocation::current())
    {
        Log(LogLevel::kInfo, msg, fields, where);
    }
    void Warn(std::string_view msg, const LogFields& fields = {},
              SourceLocation where = SourceLocation::current())
    {
        Log(LogLevel::kWarn, msg, fields, where);
    }
    void Error(std::string_view msg, const LogFields& fields = {},
               SourceLocation where = SourceLocation::current())
    {
        Log(LogLevel::kError, msg, fields, where);
    }

    const std::string& name() const { return name_; }
    bool drops_everything() const { return sinks_.empty(); }

    // The line as written (without its line end); `ts` in Unix seconds.
    static std::string FormatLine(LogLevel level, double ts, std::string_view logger, std::string_view msg,
                                  const LogFields& fields, const SourceLocation& where);

private:
    std::string name_;
    std::vector<std::unique_ptr<LogSink>> sinks_;
};

// "debug", "info", "warn" (or "warning"), "error"; anything else is debug.
LogLevel ParseLogLevel(std::string_view text);

class LoggerManager {
public:
    // One logger per entry; false with `error` when an entry cannot be made
    // ("Not specified file savepath", a file that does not open).
    static bool Make(const std::vector<LoggerEntry>& entries, std::shared_ptr<LoggerManager>& out, std::string& error);

    // The named logger, else the shared one that drops every line.
    std::shared_ptr<Logger> Get(std::string_view name) const;
    bool IsExists(std::string_view name) const;

private:
    std::map<std::string, std::shared_ptr<Logger>, std::less<>> loggers_;
};

// The manager the service writes through (each start of the server makes a
// new one); none: every line is dropped.
void SetLoggerManager(std::shared_ptr<LoggerManager> manager);
std::shared_ptr<Logger> GetLogger(std::string_view name);
// The logger all of the service's own lines go to.
inline std::shared_ptr<Logger> AppLogger() { return GetLogger("app"); }

// "<path>/<name>-YYYYMMDDHH.log" for the local hour of `unix_seconds`.
std::string RotatingLogFileName(const std::string& path, const std::string& name, int64_t unix_seconds);

}  // namespace localauth
