/*
 * Picks the two log folders, decides which levels pass, and makes the one-way switch from the main
 * folder to the fallback.
 */
#include "app/foundation/logger/ruz_log_config.h"

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/system_log.h"

namespace {
std::string FallbackFolder()
{
    std::string id = Bundle::Current()->Identifier();
    if (id.empty())
        id = "com.zovo.razeduzo";
    return Paths::Current()->ApplicationSupport() + "/" + id + "/Logs";
}
}  // namespace

RuzLogConfig::RuzLogConfig() : RuzLogConfig(Paths::Current()->Logs(), FallbackFolder()) {}

RuzLogConfig::RuzLogConfig(const std::string& directory) : RuzLogConfig(directory, directory) {}

RuzLogConfig::RuzLogConfig(std::string root, std::string fallback)
    : log_root_directory_(std::move(root)), fallback_directory_(std::move(fallback))
{
}

bool RuzLogConfig::shouldLogWithLevel(uint64_t level) const
{
    // Tested before the mask, so easter-egg mode lets Debug through even when its bit is off.
    if (level == Raw(LogLevel::Debug) && isEasterEggModeEnabled())
        return true;
    // Any shared bit is enough: All (15) passes while at least one level is enabled.
    if ((level & enabledLogLevels()) == 0)
        return false;
    if (level == Raw(LogLevel::Debug))
        return isDebugLogEnabled();
    return true;
}

bool RuzLogConfig::switchToFallback()
{
    // The exchange lets exactly one caller see false, so the switch is reported once even when
    // several threads fail together. Nothing sets the flag back.
    if (has_fallback_.exchange(true, std::memory_order_acq_rel))
        return false;
    WriteSystemLog("[RuzLog] ⚠️ 主日志目录写入失败,已切换到沙盒备用目录");
    WriteSystemLog("[RuzLog] 原目录: " + log_root_directory_);
    WriteSystemLog("[RuzLog] 备用目录: " + fallback_directory_);
    return true;
}
