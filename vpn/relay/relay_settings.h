// Settings of the relay session that tests and the start-up may change: the
// user agent of the upgrade text (also sent by the P2P TCP server's upgrade
// line), the join deadline and the keep-alive period and silence limit. Each
// starts at the value the provider's relay servers are used to.
#pragma once

#include <cstdint>
#include <string>

class CVpnRelaySettings {
public:
    static constexpr const char* kDefaultUserAgent = "ZudadizuDid/6.15.2 (mac; x64; local)";
    static constexpr uint64_t kDefaultJoinTimeoutMs = 30000;
    static constexpr uint64_t kDefaultKeepAliveIntervalMs = 60000;
    static constexpr uint64_t kDefaultKeepAliveTimeoutMs = 100000;
    static constexpr uint64_t kDefaultConnectTimeoutMs = 30000;

    static std::string UserAgent();
    // An empty text restores the default.
    static void SetUserAgent(const std::string& agent);

    // From the connect (and from the connection itself) to the join reply.
    static uint64_t JoinTimeoutMs();
    static void SetJoinTimeoutMs(uint64_t ms);
    // Between echo requests once joined.
    static uint64_t KeepAliveIntervalMs();
    static void SetKeepAliveIntervalMs(uint64_t ms);
    // Silence after which the session is given up (the echo is still sent at
    // exactly this age, the session closed when it is older).
    static uint64_t KeepAliveTimeoutMs();
    static void SetKeepAliveTimeoutMs(uint64_t ms);
    static uint64_t ConnectTimeoutMs();
    static void SetConnectTimeoutMs(uint64_t ms);

    static void Reset();
};

// The text the client sends on a new relay connection before its first
// message: "POST multiplex KWREMT/1.0", the Host line and the User-Agent line.
std::string RelayUpgradeText(const std::string& host, const std::string& user_agent = CVpnRelaySettings::UserAgent());
// The one rule of the upgrade texts of the provider's TCP servers: "POST "
// + target + " KWREMT/1.0", the Host line and the User-Agent line, each
// ending in CR LF, then an empty line. The relay's target is "multiplex",
// the P2P-TCP server's "remote".
std::string UpgradeText(const std::string& target, const std::string& host,
                        const std::string& user_agent = CVpnRelaySettings::UserAgent());
