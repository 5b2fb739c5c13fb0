/*
 * Reads the agent's and the account's JSON into plain structs and keeps a small state: the policy
 * (enabled_, types_, trust_md5_), the two threat maps and popup_. New threats and changed lists
 * both go through classify, which files a threat under one of the maps and, while the policy is
 * on, opens the alert for the first untrusted one. popup_ ties the effects together: the VPN is
 * closed only while it is false and started only while it is true, so code that opens or lifts an
 * alert queues the VPN effect before it changes popup_.
 */
#include "app/security/tesksafe/tesksafe_policy.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// A value of an entry as text; nullopt for an object or a list.
std::optional<std::string> EntryText(const Json::Value& v)
{
    if (v.isNull()) return std::string();
    if (v.isString()) return v.asString();
    if (v.isBool()) return std::string(v.asBool() ? "true" : "false");
    // A number becomes its text, so the pids 4242 and "4242" give the same map key.
    if (v.isIntegral() || v.isDouble()) return v.asString();
    return std::nullopt;
}

bool ParseTesksafeJson(const std::string& body, Json::Value& out)
{
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    // The jsoncpp reader recurses for nested values; the limit bounds the stack a deeply nested
    // body can use.
    b["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    // Nesting past the limit throws rather than failing.
    try {
        return r->parse(body.data(), body.data() + body.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

bool BoolOf(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    // 1 is true and 0 is false; a text such as "true" or a missing value ends up false.
    if (v.isIntegral()) return v.asInt64() != 0;
    return false;
}

std::string AsciiLower(std::string s)
{
    // Only A to Z change, whatever the locale, and the bytes of other UTF-8 letters stay as they
    // are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::optional<ThreatProcInfo> ThreatProcInfo::FromJson(const Json::Value& entry)
{
    // Must come before the lookups: jsoncpp throws when a text, a number or a list is indexed by a
    // key.
    if (!entry.isObject()) return std::nullopt;
    auto pid = EntryText(entry["pid"]);
    auto path = EntryText(entry["filePath"]);
    auto type = EntryText(entry["malware_type"]);
    auto md5 = EntryText(entry["md5"]);
    if (!pid || !path || !type || !md5) return std::nullopt;
    return ThreatProcInfo{*pid, *path, *type, *md5};
}

TesksafeStateReply ReadTesksafeStateReply(int64_t status, const std::string& body)
{
    TesksafeStateReply out;
    // The size is tested before the parse, and each early return leaves kind at kIgnored.
    if (status < 200 || status > 299 || body.size() > kTesksafeMaxReplyBytes) return out;
    Json::Value root;
    // A body that is no JSON object says nothing about the machine: the
    // threats known so far stay.
    if (!ParseTesksafeJson(body, root) || !root.isObject()) return out;
    const Json::Value& code = root["responseCode"];
    // A missing code passes. One that is not integral, such as the text "0", is refused like a
    // non-zero one.
    if (!code.isNull() && (!code.isIntegral() || code.asInt64() != 0)) return out;
    const Json::Value& data = root["data"];
    // Only the exact text "safe" means safe; another state, a missing one or a "data" that is no
    // object leads on to kThreats, possibly with an empty list.
    const Json::Value state = data.isObject() ? data["state"] : Json::Value();
    if (state.isString() && state.asString() == "safe") {
        out.kind = TesksafeStateReply::Kind::kSafe;
        return out;
    }
    out.kind = TesksafeStateReply::Kind::kThreats;
    const Json::Value info = data.isObject() ? data["threatInfo"] : Json::Value();
    if (info.isObject() || info.isArray()) {
        // The loop visits the member values of an object just as the items of a list, so both
        // forms of "threatInfo" are read alike.
        for (const Json::Value& entry : info) {
            if (auto t = ThreatProcInfo::FromJson(entry)) out.threats.push_back(std::move(*t));
        }
    }
    return out;
}

std::optional<TesksafeConfig> ReadTesksafeConfig(const Json::Value& reply)
{
    if (!reply.isObject()) return std::nullopt;
    TesksafeConfig c;
    if (reply["server_domain"].isString()) c.server_domain = reply["server_domain"].asString();
    // Read before the policy check, so the trust flag counts even in a reply without a policy.
    c.is_trust = BoolOf(reply["is_trust"]);
    const Json::Value& policy = reply["security_policy"];
    if (!policy.isObject()) return c;
    c.has_policy = true;
    c.enabled = BoolOf(policy["enabled"]);
    // An empty set has a meaning: classify then lets each type count. A missing list ends up the
    // same way.
    if (policy["malware_type"].isArray()) {
        for (const Json::Value& t : policy["malware_type"])
            if (t.isString()) c.malware_types.insert(t.asString());
    }
    if (policy["trust_md5"].isArray()) {
        // An empty list still differs from none: changeTrust can add an MD5 only to a delivered
        // list.
        std::vector<std::string> md5;
        for (const Json::Value& m : policy["trust_md5"])
            if (m.isString()) md5.push_back(m.asString());
        c.trust_md5 = std::move(md5);
    }
    return c;
}

std::set<std::string> LowercaseMalwareTypes(const std::set<std::string>& types)
{
    std::set<std::string> out;
    for (const std::string& t : types) out.insert(AsciiLower(t));
    return out;
}

void TesksafePolicy::storeFirstPolicy(const TesksafeConfig& config)
{
    if (!config.has_policy) {
        // Only the switch goes off; the lists held so far stay.
        enabled_ = false;
        return;
    }
    enabled_ = config.enabled;
    types_ = LowercaseMalwareTypes(config.malware_types);
    trust_md5_ = config.trust_md5;
}

TesksafeEffects TesksafePolicy::applyLaterPolicy(const TesksafeConfig& config)
{
    TesksafeEffects e;
    if (!config.has_policy) {
        if (enabled_) {
            enabled_ = false;
            liftAlert(e);
        }
        return e;
    }
    // Copied before the members are overwritten, as the tests below need old and new values while
    // classify reads only the new ones.
    const bool old_enabled = enabled_;
    const auto old_types = types_;
    const auto old_md5 = trust_md5_;
    enabled_ = config.enabled;
    types_ = LowercaseMalwareTypes(config.malware_types);
    trust_md5_ = config.trust_md5;
    // Compared after lower-casing, so types that differ only in letter case are no change.
    if (types_ != old_types || trust_md5_ != old_md5) {
        e = changeSecurityPolicy();
        // Switched off together with new lists: an alert still up would keep
        // the VPN off although the barrier lets it connect.
        if (old_enabled && !enabled_ && popup_) liftAlert(e);
        return e;
    }
    if (old_enabled && !enabled_) {
        liftAlert(e);
    } else if (!old_enabled && enabled_ && !untrusted_.empty() && !popup_) {
        // Threats are filed even while the policy is off, so they can raise the alert now. The map
        // sorts pids as text: of "4242" and "999", "4242" is first.
        const ThreatProcInfo& first = untrusted_.begin()->second;
        closeVpn(e);
        e.push_back({TesksafeEffect::Kind::kOpenAlert, first});
        reportAll(e);
        popup_ = true;
    }
    return e;
}

TesksafeEffects TesksafePolicy::applyState(const TesksafeStateReply& reply)
{
    TesksafeEffects e;
    switch (reply.kind) {
    case TesksafeStateReply::Kind::kIgnored: break;
    case TesksafeStateReply::Kind::kSafe:
        untrusted_.clear();
        trusted_.clear();
        liftAlert(e);
        break;
    case TesksafeStateReply::Kind::kThreats: {
        // The maps are rebuilt from each reply, so a process it no longer names is forgotten.
        // popup_ stays, and with the alert up nothing is opened or reported again.
        untrusted_.clear();
        trusted_.clear();
        bool opened = false;
        // classify stands left of || so that it still runs for the threats after the one that
        // opened the alert.
        for (const ThreatProcInfo& t : reply.threats) opened = classify(t, e) || opened;
        if (opened) reportAll(e);
        break;
    }
    }
    return e;
}

bool TesksafePolicy::classify(const ThreatProcInfo& threat, TesksafeEffects& e)
{
    // The first entry of a pid wins; a later one in the same pass is dropped.
    if (untrusted_.count(threat.strPid) || trusted_.count(threat.strPid)) return false;
    const bool type_counts = types_.empty() || types_.count(AsciiLower(threat.strThreatType)) > 0;
    const bool md5_trusted = trust_md5_ && std::find(trust_md5_->begin(), trust_md5_->end(), threat.strFileMd5) !=
                                               trust_md5_->end();
    if (!type_counts || md5_trusted) {
        trusted_.emplace(threat.strPid, threat);
        return false;
    }
    bool opened = false;
    // Tested before the threat is stored, since its own entry would make the map non-empty.
    if (untrusted_.empty() && !popup_ && enabled_) {
        closeVpn(e);
        e.push_back({TesksafeEffect::Kind::kOpenAlert, threat});
        popup_ = true;
        opened = true;
    }
    untrusted_.emplace(threat.strPid, threat);
    return opened;
}

TesksafeEffects TesksafePolicy::changeSecurityPolicy()
{
    TesksafeEffects e;
    std::vector<ThreatProcInfo> all;
    // classify skips pids it knows, so the threats are copied out and both maps emptied first.
    // Formerly trusted ones go first and so get the first chance to open the alert.
    for (const auto& [pid, t] : trusted_) all.push_back(t);
    for (const auto& [pid, t] : untrusted_) all.push_back(t);
    trusted_.clear();
    untrusted_.clear();
    bool opened = false;
    for (const ThreatProcInfo& t : all) opened = classify(t, e) || opened;
    if (opened) reportAll(e);
    // An alert already up stays while one untrusted threat is left, even if the threat it shows is
    // now trusted.
    if (untrusted_.empty() && popup_) liftAlert(e);
    return e;
}

TesksafeEffects TesksafePolicy::changeTrust(bool trust, const std::string& md5)
{
    if (trust) {
        if (trust_md5_ && std::find(trust_md5_->begin(), trust_md5_->end(), md5) != trust_md5_->end()) return {};
        // Without a delivered list there is nothing to add to, yet the
        // threats are looked at again.
        if (trust_md5_) trust_md5_->push_back(md5);
        return changeSecurityPolicy();
    }
    if (!trust_md5_) return {};
    auto it = std::find(trust_md5_->begin(), trust_md5_->end(), md5);
    if (it == trust_md5_->end()) return {};
    trust_md5_->erase(it);
    return changeSecurityPolicy();
}

bool TesksafePolicy::checkSafeStatus(TesksafeEffects& e) const
{
    if (is_trust_ || !enabled_ || untrusted_.empty()) return true;
    const ThreatProcInfo& first = untrusted_.begin()->second;
    // With the alert up closeVpn adds nothing, so the caller gets kOpenAlert alone. popup_ is left
    // as it is.
    closeVpn(e);
    e.push_back({TesksafeEffect::Kind::kOpenAlert, first});
    return false;
}

void TesksafePolicy::stop()
{
    // The policy and the trust flag survive a stop, and no effects come out.
    popup_ = false;
    untrusted_.clear();
    trusted_.clear();
}

void TesksafePolicy::closeVpn(TesksafeEffects& e) const
{
    if (!popup_) e.push_back({TesksafeEffect::Kind::kCloseVpn, {}});
}

void TesksafePolicy::startVpn(TesksafeEffects& e) const
{
    if (popup_) e.push_back({TesksafeEffect::Kind::kStartVpn, {}});
}

void TesksafePolicy::reportAll(TesksafeEffects& e) const
{
    for (const auto& [pid, t] : untrusted_) e.push_back({TesksafeEffect::Kind::kReport, t});
}

void TesksafePolicy::liftAlert(TesksafeEffects& e)
{
    // Needs popup_ still set: cleared first, it would suppress the reconnect. kCloseAlert is
    // queued even when no alert was up.
    startVpn(e);
    e.push_back({TesksafeEffect::Kind::kCloseAlert, {}});
    popup_ = false;
}
