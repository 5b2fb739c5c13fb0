/*
 * Keeps the module-wide host pointer, which is borrowed and not owned, and the system-log sink.
 * Messages passed to Log before a host is set are dropped, while SystemLog falls back to standard
 * error.
 */
#include "plugins/deskbridge/bridge_host.h"

#include <cstdio>

namespace deskbridge {
namespace {
DeskBridgeHost* g_host = nullptr;
std::function<void(const std::string&)> g_systemLog;
}  // namespace

void SetHost(DeskBridgeHost* host)
{
    g_host = host;
}

DeskBridgeHost* Host()
{
    return g_host;
}

void Log(uint64_t level, const std::string& message)
{
    if (g_host)
        g_host->log(level, message);
}

void SystemLog(const std::string& message)
{
    if (g_systemLog)
        g_systemLog(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

void SetSystemLogForTesting(std::function<void(const std::string&)> sink)
{
    g_systemLog = std::move(sink);
}

}  // namespace deskbridge
