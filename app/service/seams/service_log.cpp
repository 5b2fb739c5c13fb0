/*
 * Sends the service layer's lines to one process-wide sink or, when none is installed, to the
 * application logger by level. The sink is shared and copied under the lock but called after its
 * release, so it can be replaced while a line is being written.
 */
#include "app/service/seams/service_log.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/foundation/logger/ruz_log_manager.h"

namespace {

std::mutex g_mu;
std::shared_ptr<ServiceLogSink> g_sink;

}  // namespace

ServiceLogSink SetServiceLogSink(ServiceLogSink sink)
{
    std::lock_guard<std::mutex> l(g_mu);
    // An empty sink is stored as null, which is what the other functions test. Passing the
    // returned value back later therefore restores the earlier state, even when that was no sink.
    std::shared_ptr<ServiceLogSink> previous = std::exchange(g_sink, sink ? std::make_shared<ServiceLogSink>(std::move(sink)) : nullptr);
    return previous ? *previous : ServiceLogSink();
}

bool ServiceLogWants(LogLevel level)
{
    {
        std::lock_guard<std::mutex> l(g_mu);
        if (g_sink) return true;
    }
    const auto& config = RuzLogManager::shared().config();
    return !config || config->shouldLogWithLevel(static_cast<uint64_t>(level));
}

void ServiceLog(LogLevel level, const std::string& line)
{
    std::shared_ptr<ServiceLogSink> sink;
    {
        std::lock_guard<std::mutex> l(g_mu);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(level, line);
        return;
    }
    switch (level) {
    case LogLevel::Warning: RuzLogManager::Warning(line); break;
    case LogLevel::Error: RuzLogManager::Error(line); break;
    case LogLevel::Debug: RuzLogManager::Debug(line); break;
    default: RuzLogManager::Info(line); break;
    }
}
