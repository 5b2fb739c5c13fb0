// Records the system-log lines written while it lives.
#pragma once

#include <memory>
#include <string>

#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"

class SystemLogCapture {
public:
    SystemLogCapture() : log_(std::make_shared<RecordingSystemLog>()), seam_(log_) {}
    // Lines equal to `line`.
    int Count(const std::string& line)
    {
        int n = 0;
        for (const auto& l : log_->Lines()) n += l == line;
        return n;
    }

private:
    std::shared_ptr<RecordingSystemLog> log_;
    ScopedSeam<SystemLog> seam_;
};
