// What any logger offers its callers, and the one process-wide logger slot
// (the Parts' category Logger on the root class): the program publishes the
// application logger there at start-up; the base API, the advertising module
// and the desktop bridge plug-in write through whatever is published, doing
// nothing while the slot is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class LoggerProtocol {
public:
    virtual ~LoggerProtocol() = default;
    virtual void logInfo(const std::string& message) = 0;
    virtual void logError(const std::string& message) = 0;
    virtual void logDebug(const std::string& message) = 0;
    virtual void logWarning(const std::string& message) = 0;
    virtual void logMessage(const std::string& message, uint64_t level) = 0;
};

class Logger {
public:
    // nullptr empties the slot.
    static void setLogger(std::shared_ptr<LoggerProtocol> logger);
    static std::shared_ptr<LoggerProtocol> logger();
};

// The slot for code loaded into the program by name (the desktop bridge):
// a borrowed pointer to the published logger, valid while it stays published.
extern "C" LoggerProtocol* RuzClassLogger();
