/*
 * Keeps the relay settings as process-wide state and builds the upgrade text. The user agent is a
 * string guarded by a mutex; the four times are independent atomics that need no lock. The setters
 * swap an empty agent for the default and a zero time for 1 ms, and Reset puts all five back. The
 * text builders use only their arguments; the current agent reaches them through the default
 * argument in the header, read at each call.
 */
#include "vpn/relay/relay_settings.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex& agent_mutex()
{
    static std::mutex m;
    return m;
}
std::string& agent()
{
    static std::string a = CVpnRelaySettings::kDefaultUserAgent;
    return a;
}
std::atomic<uint64_t> g_join{CVpnRelaySettings::kDefaultJoinTimeoutMs};
std::atomic<uint64_t> g_interval{CVpnRelaySettings::kDefaultKeepAliveIntervalMs};
std::atomic<uint64_t> g_timeout{CVpnRelaySettings::kDefaultKeepAliveTimeoutMs};
std::atomic<uint64_t> g_connect{CVpnRelaySettings::kDefaultConnectTimeoutMs};

// A stored time is at least 1 ms: 0 becomes 1, other values pass unchanged.
uint64_t AtLeastOne(uint64_t ms) { return ms ? ms : 1; }

}  // namespace

std::string CVpnRelaySettings::UserAgent()
{
    std::lock_guard<std::mutex> l(agent_mutex());
    // The copy is made while the lock is held, so a later SetUserAgent cannot change it.
    return agent();
}

void CVpnRelaySettings::SetUserAgent(const std::string& a)
{
    std::lock_guard<std::mutex> l(agent_mutex());
    agent() = a.empty() ? kDefaultUserAgent : a;
}

uint64_t CVpnRelaySettings::JoinTimeoutMs() { return g_join.load(); }
void CVpnRelaySettings::SetJoinTimeoutMs(uint64_t ms) { g_join = AtLeastOne(ms); }
uint64_t CVpnRelaySettings::KeepAliveIntervalMs() { return g_interval.load(); }
void CVpnRelaySettings::SetKeepAliveIntervalMs(uint64_t ms) { g_interval = AtLeastOne(ms); }
uint64_t CVpnRelaySettings::KeepAliveTimeoutMs() { return g_timeout.load(); }
void CVpnRelaySettings::SetKeepAliveTimeoutMs(uint64_t ms) { g_timeout = AtLeastOne(ms); }
uint64_t CVpnRelaySettings::ConnectTimeoutMs() { return g_connect.load(); }
void CVpnRelaySettings::SetConnectTimeoutMs(uint64_t ms) { g_connect = AtLeastOne(ms); }

// The values change one after another, so a concurrent reader can see new and old ones mixed.
void CVpnRelaySettings::Reset()
{
    SetUserAgent("");
    g_join = kDefaultJoinTimeoutMs;
    g_interval = kDefaultKeepAliveIntervalMs;
    g_timeout = kDefaultKeepAliveTimeoutMs;
    g_connect = kDefaultConnectTimeoutMs;
}

std::string RelayUpgradeText(const std::string& host, const std::string& user_agent)
{
    return UpgradeText("multiplex", host, user_agent);
}

std::string UpgradeText(const std::string& target, const std::string& host, const std::string& user_agent)
{
    std::string s;
    // The fixed parts add up to 42 characters, so 64 plus the three texts avoids regrowth.
    s.reserve(64 + target.size() + host.size() + user_agent.size());
    s += "POST ";
    s += target;
    s += " ";
    s += "KWREMT/1.0";
    s += "\r\n";
    s += "Host: ";
    s += host;
    s += "\r\n";
    s += "User-Agent: ";
    s += user_agent;
    s += "\r\n\r\n";
    return s;
}
