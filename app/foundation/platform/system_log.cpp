/*
 * Sends log lines to whichever SystemLog sits in the process-wide slot, building the syslog one on
 * first use if none was installed.
 */
#include "app/foundation/platform/system_log.h"

#include <syslog.h>

#include "app/foundation/platform/seam.h"

namespace {
SeamSlot<SystemLog>& Slot()
{
    static SeamSlot<SystemLog> slot([] { return std::make_shared<SyslogSystemLog>(); });
    return slot;
}
}  // namespace

std::shared_ptr<SystemLog> SystemLog::Current() { return Slot().Get(); }
std::shared_ptr<SystemLog> SystemLog::Install(std::shared_ptr<SystemLog> log) { return Slot().Install(std::move(log)); }

void WriteSystemLog(const std::string& line) { SystemLog::Current()->Write(line); }

// openlog keeps the pointer it is given, so the identity must be a string that lives on, as a
// literal does.
SyslogSystemLog::SyslogSystemLog() { openlog("Razeduzo", LOG_PID, LOG_USER); }

// The "%s" keeps percent signs in a line from being read as format directives.
void SyslogSystemLog::Write(const std::string& line) { syslog(LOG_NOTICE, "%s", line.c_str()); }

void RecordingSystemLog::Write(const std::string& line)
{
    std::lock_guard lock(mu_);
    lines_.push_back(line);
}

std::vector<std::string> RecordingSystemLog::Lines()
{
    std::lock_guard lock(mu_);
    return lines_;
}

// Counts lines, not occurrences.
size_t RecordingSystemLog::Count(const std::string& part)
{
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& l : lines_)
        if (l.find(part) != std::string::npos)
            ++n;
    return n;
}

void RecordingSystemLog::Clear()
{
    std::lock_guard lock(mu_);
    lines_.clear();
}
