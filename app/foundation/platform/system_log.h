// The Parts' NSLog: lines for the system log, which here is syslog(3) under
// the identity "Razeduzo". Tests install a RecordingSystemLog.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SystemLog {
public:
    virtual ~SystemLog() = default;
    static std::shared_ptr<SystemLog> Current();
    static std::shared_ptr<SystemLog> Install(std::shared_ptr<SystemLog> log);

    virtual void Write(const std::string& line) = 0;
};

// Writes `line` to the current system log.
void WriteSystemLog(const std::string& line);

class SyslogSystemLog final : public SystemLog {
public:
    SyslogSystemLog();
    void Write(const std::string& line) override;
};

class RecordingSystemLog final : public SystemLog {
public:
    void Write(const std::string& line) override;
    std::vector<std::string> Lines();
    // Lines that contain `part`.
    size_t Count(const std::string& part);
    void Clear();

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};
