// The service layer's log lines: to the application logger, or to the sink a
// test or the service driver installs. Every line is written whole, already
// formatted, with its class's tag first.
#pragma once

#include <functional>
#include <string>

#include "app/foundation/logger/log_level.h"

using ServiceLogSink = std::function<void(LogLevel level, const std::string& line)>;

void ServiceLog(LogLevel level, const std::string& line);
// Whether a line of `level` is written at all (a sink takes every line), so
// that a costly debug text is built only when someone reads it.
bool ServiceLogWants(LogLevel level);
// Installs `sink` (empty: the application logger) and returns the previous one.
ServiceLogSink SetServiceLogSink(ServiceLogSink sink);
