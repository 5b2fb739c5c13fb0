// A logger for the app's screen suites that keeps every line it is given,
// each with a letter for its level ("I ", "E ", "D ", "W ", "M "), safe to
// read from the test while the program's threads write.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/logger/logger_protocol.h"

class RecordingLogger final : public LoggerProtocol {
public:
    void logInfo(const std::string& m) override { add("I " + m); }
    void logError(const std::string& m) override { add("E " + m); }
    void logDebug(const std::string& m) override { add("D " + m); }
    void logWarning(const std::string& m) override { add("W " + m); }
    void logMessage(const std::string& m, uint64_t) override { add("M " + m); }
    // Whether `line` (with its level letter) was logged.
    bool has(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }
    // Lines that hold `part`.
    int count(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(mu_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }
    std::string all() const
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.clear();
    }

private:
    void add(std::string l)
    {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(std::move(l));
    }
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};
