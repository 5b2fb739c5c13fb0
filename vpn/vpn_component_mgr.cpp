/*
 * Keeps a map from component number to an optional object, starting the object before its entry is
 * stored and stopping it before the entry is removed. Lookups and the debug dump read the same map
 * under the same mutex. getComponentName takes no lock, since it reads just the constant name
 * table.
 */
#include "vpn/vpn_component_mgr.h"

namespace {

// Index = number; nullptr where the number has no name.
const char* const kNames[] = {
    "CheckClosureMod", "SecurityCheckMod", "CheckConflictMod", "MqttMod", "FetchGroupMod",
    "FetchWechatNickMod", "SafeMod", "DnsMod", "TrafficUploadMod", "P2PInfoUploadMod",
    "SaasMod", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    "PersonnalRecommendMod", "ZovoDriveMod", "AdvMod", "CloudAppMod", "WifiAuthMod",
    "WechatOAMod", "WechatLoginMod", "PhoneLoginMod", "LockMod", "GuideMod",
    "ProcessReportMod", "ResidentAdvMod",
};
constexpr int kNameCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));

}  // namespace

void CVpnComponentMgr::RegisterComponent(EComponentType type, std::shared_ptr<IVpnComponent> component)
{
    CAutoLock lock(m_mutex);
    if (m_components.count(type)) return;
    // A null component is stored too, so HasComponent then answers true with nothing to start.
    // Start runs before emplace, so one that throws leaves the number unregistered.
    if (component) component->Start();
    m_components.emplace(type, std::move(component));
}

void CVpnComponentMgr::UnregisterComponent(EComponentType type)
{
    CAutoLock lock(m_mutex);
    auto it = m_components.find(type);
    if (it == m_components.end()) return;
    if (it->second) it->second->Stop();
    m_components.erase(it);
}

bool CVpnComponentMgr::HasComponent(EComponentType type)
{
    CAutoLock lock(m_mutex);
    return m_components.count(type) != 0;
}

void CVpnComponentMgr::Debug(std::ostream& out)
{
    out << "*****vpn component debug*****" << '\n';
    CAutoLock lock(m_mutex);
    for (const auto& [type, component] : m_components) {
        out << "component type : " << type << " " << "registered" << " : "
            << getComponentName(static_cast<EComponentType>(type));
        if (component) out << " : " << component->Description();
        out << '\n';
    }
}

std::string CVpnComponentMgr::getComponentName(EComponentType type)
{
    int n = static_cast<int>(type);
    // The bounds are tested first, so kNames is read at 0..31 only. Number 12 falls on a nullptr
    // gap and 32 is past the end; both give "Unknown".
    if (n < 0 || n >= kNameCount || !kNames[n]) return "Unknown";
    return kNames[n];
}
