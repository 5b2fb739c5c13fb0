#include "core/client/vpn_client_settings.h"

#include <mutex>

namespace {
std::mutex g_settingsMutex;
std::string g_direrizBase = CVpnClientSettings::kDefaultDirerizBase;
}  // namespace

std::string CVpnClientSettings::DirerizBase()
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    return g_direrizBase;
}

void CVpnClientSettings::SetDirerizBase(const std::string& base)
{
    std::lock_guard<std::mutex> l(g_settingsMutex);
    g_direrizBase = base.empty() ? std::string(kDefaultDirerizBase) : base;
}

void CVpnClientSettings::Reset() { SetDirerizBase(std::string()); }
