// What the endpoint-security client decides, without the agent, the VPN or
// the window: the readers of the agent's state reply and of the account's
// terminal-security configuration, and the classification of reported
// threats by the account's policy. Every decision comes back as a list of
// effects in the order the client carries them out.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One process the agent reports.
struct ThreatProcInfo {
    std::string strPid;         // "pid": the key of the threat maps
    std::string strFilePath;    // "filePath"
    std::string strThreatType;  // "malware_type"
    std::string strFileMd5;     // "md5"

    // An entry of the agent's "threatInfo": each value as text, a missing
    // one as "". Nullopt for an entry of the wrong shape (no object, or a
    // value that is an object or a list).
    static std::optional<ThreatProcInfo> FromJson(const Json::Value& entry);
    bool operator==(const ThreatProcInfo&) const = default;
};

// The agent's replies are small; a longer body is a bad reply.
inline constexpr size_t kTesksafeMaxReplyBytes = size_t{1} << 20;

// The state reply of "/tesksafe/state" and "/tesksafe/state_change".
struct TesksafeStateReply {
    enum class Kind { kIgnored, kSafe, kThreats };
    Kind kind = Kind::kIgnored;
    std::vector<ThreatProcInfo> threats;  // kThreats: the well-formed entries, in the reply's order
};
// kIgnored for a status outside 200-299, a body over the limit or no JSON
// object, or a non-zero "responseCode".
TesksafeStateReply ReadTesksafeStateReply(int64_t status, const std::string& body);

// The account's terminal-security configuration.
struct TesksafeConfig {
    std::string server_domain;
    bool is_trust = false;
    bool has_policy = false;  // "security_policy" is an object
    bool enabled = false;
    std::set<std::string> malware_types;           // as delivered; the policy lower-cases
    std::optional<std::vector<std::string>> trust_md5;  // nullopt: no list delivered
};
// Nullopt for a reply that is no object.
std::optional<TesksafeConfig> ReadTesksafeConfig(const Json::Value& reply);

// The ASCII lower-cased form of each type.
std::set<std::string> LowercaseMalwareTypes(const std::set<std::string>& types);

struct TesksafeEffect {
    enum class Kind {
        kCloseVpn,    // disconnect as the user would
        kStartVpn,    // reconnect when automatic connect is on
        kOpenAlert,   // the alert with threat's type and path
        kCloseAlert,
        kReport,      // one threat report for threat
    };
    Kind kind;
    ThreatProcInfo threat;
    bool operator==(const TesksafeEffect&) const = default;
};
using TesksafeEffects = std::vector<TesksafeEffect>;

class TesksafePolicy {
public:
    bool isTrust() const { return is_trust_; }
    void setTrust(bool trust) { is_trust_ = trust; }
    bool isSecurityPolicyEnable() const { return enabled_; }
    bool isPopup() const { return popup_; }
    const std::set<std::string>& malwareTypes() const { return types_; }
    const std::optional<std::vector<std::string>>& trustMd5() const { return trust_md5_; }
    const std::map<std::string, ThreatProcInfo>& untrusted() const { return untrusted_; }
    const std::map<std::string, ThreatProcInfo>& trusted() const { return trusted_; }

    // The policy part of the first configuration after launch (or after a
    // logout): stored, nothing re-classified.
    void storeFirstPolicy(const TesksafeConfig& config);
    // The policy part of a later configuration.
    TesksafeEffects applyLaterPolicy(const TesksafeConfig& config);
    // A state reply the client accepted.
    TesksafeEffects applyState(const TesksafeStateReply& reply);
    // One threat: true only when it opened the alert.
    bool classify(const ThreatProcInfo& threat, TesksafeEffects& effects);
    // Every known threat classified again.
    TesksafeEffects changeSecurityPolicy();
    // A trust or untrust message for one MD5.
    TesksafeEffects changeTrust(bool trust, const std::string& md5);
    // The connect barrier: true lets the VPN connect; false comes with the
    // effects the client schedules (the alert again).
    bool checkSafeStatus(TesksafeEffects& effects) const;
    // A stop: no alert of ours, no threats known.
    void stop();

private:
    void closeVpn(TesksafeEffects& e) const;
    void startVpn(TesksafeEffects& e) const;
    void reportAll(TesksafeEffects& e) const;
    void liftAlert(TesksafeEffects& e);

    bool is_trust_ = false;
    bool enabled_ = false;
    bool popup_ = false;
    std::set<std::string> types_;
    std::optional<std::vector<std::string>> trust_md5_;
    std::map<std::string, ThreatProcInfo> untrusted_;
    std::map<std::string, ThreatProcInfo> trusted_;
};
