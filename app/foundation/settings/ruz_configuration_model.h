// The application's ten user settings and their file form (vynent.json): one
// JSON object of ten keys, written with sorted keys; a file whose values have
// the wrong JSON types is refused whole. The live model is read from every
// queue while the main thread changes it: the switches are atomics and the
// private domain sits behind a lock, so no reader races with a setter.
#pragma once

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class RuzConfigurationModel {
public:
    // Plain construction: every switch false, no private domain.
    RuzConfigurationModel() = default;
    RuzConfigurationModel(const RuzConfigurationModel&) = delete;
    RuzConfigurationModel& operator=(const RuzConfigurationModel&) = delete;

    // A new model with the defaults of every platform.
    static std::shared_ptr<RuzConfigurationModel> platformDefault();

    bool autoLogon() const { return autoLogon_.load(); }
    void setAutoLogon(bool value) { autoLogon_.store(value); }
    bool autoConnectAfterLogon() const { return autoConnectAfterLogon_.load(); }
    void setAutoConnectAfterLogon(bool value) { autoConnectAfterLogon_.store(value); }
    bool httpsVerify() const { return httpsVerify_.load(); }
    void setHttpsVerify(bool value) { httpsVerify_.store(value); }
    std::string privateDomain() const;
    void setPrivateDomain(std::string value);
    bool usePrivateDomain() const { return usePrivateDomain_.load(); }
    void setUsePrivateDomain(bool value) { usePrivateDomain_.store(value); }
    bool autoLaunch() const { return autoLaunch_.load(); }
    void setAutoLaunch(bool value) { autoLaunch_.store(value); }
    bool workBackground() const { return workBackground_.load(); }
    void setWorkBackground(bool value) { workBackground_.store(value); }
    bool proxyDetection() const { return proxyDetection_.load(); }
    void setProxyDetection(bool value) { proxyDetection_.store(value); }
    bool debugLog() const { return debugLog_.load(); }
    void setDebugLog(bool value) { debugLog_.store(value); }
    bool advShow() const { return advShow_.load(); }
    void setAdvShow(bool value) { advShow_.store(value); }

    // The multi-line text of the settings snapshot log line.
    std::string description() const;

    // All ten keys; Booleans as JSON Booleans, the domain as a string.
    Json::Value toJSON() const;
    // The file's bytes: pretty-printed, keys sorted. False (with `error`) when
    // the private domain is no UTF-8 text and so has no JSON form.
    bool encode(std::string* out, std::string* error = nullptr) const;
    // The reading rules: a missing or null switch takes its default, a missing
    // or null domain is empty, unknown keys are ignored; a value of the wrong
    // type, a top level that is no object or text that is no UTF-8 JSON
    // refuses the whole text (null result, `error` says why).
    static std::shared_ptr<RuzConfigurationModel> decode(std::string_view text, std::string* error = nullptr);
    static std::shared_ptr<RuzConfigurationModel> fromJSON(const Json::Value& value, std::string* error = nullptr);

private:
    std::atomic<bool> autoLogon_{false};
    std::atomic<bool> autoConnectAfterLogon_{false};
    std::atomic<bool> httpsVerify_{false};
    mutable std::mutex domainMutex_;
    std::string privateDomain_;
    std::atomic<bool> usePrivateDomain_{false};
    std::atomic<bool> autoLaunch_{false};
    std::atomic<bool> workBackground_{false};
    std::atomic<bool> proxyDetection_{false};
    std::atomic<bool> debugLog_{false};
    std::atomic<bool> advShow_{false};
};
