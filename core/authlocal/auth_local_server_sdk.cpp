/*
 * Runs the local authorization service and carries JSON events both ways. Init starts the service
 * and registers a global callback with a heap-allocated record holding a weak reference; UnInit
 * undoes both. Outgoing payloads are wrapped in an envelope and posted only while state_ says
 * running. Incoming envelopes are unwrapped by the global callback, which locks the weak reference
 * before passing the inner payload to the handler. JSON texts pass through masking before they are
 * logged, and mu_ guards the auth URI shared between setter and posts.
 */
#include "core/authlocal/auth_local_server_sdk.h"

#include <cstring>
#include <exception>
#include <vector>

#include "base/json_util.h"
#include "base/logger/flogger.h"
#include "localauth/json_text.h"
#include "localauth/local_auth_sdk.h"

namespace {

// Masks in place, walking down through objects and arrays. A scalar under a masked name becomes
// "***", numbers and booleans included, while null and empty strings stay, so the log still shows
// that a value was absent. For example, an access_token of "abc" turns into "***", but "" remains
// "".
void MaskMembers(Json::Value& v)
{
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            Json::Value& m = v[name];
            if (localauth::IsMaskedName(name) && !m.isObject() && !m.isArray()) {
                if (!m.isNull() && !(m.isString() && m.asString().empty())) m = "***";
            } else {
                MaskMembers(m);
            }
        }
    } else if (v.isArray()) {
        for (Json::Value& e : v) MaskMembers(e);
    }
}

std::string Masked(const std::string& json) { return AuthLocalMaskedJson(json); }

}  // namespace

std::string AuthLocalMaskedJson(const std::string& json)
{
    // Styled texts stay styled; others come out compact.
    Json::Value v;
    // A newline is taken as the sign of styled text. Text without one, text that does not parse
    // and a bare scalar go to the text-based masker instead.
    if (json.find('\n') == std::string::npos || !ZvParseJson(json, v) || !(v.isObject() || v.isArray()))
        return localauth::MaskSecrets(json);
    MaskMembers(v);
    return ZvStyledJson(v);
}

AuthLocalServerSDK::AuthLocalServerSDK(AuthLocalServerEventHandler handler) : handler_(std::move(handler))
{
    flogger::GetInitance()->write_log(LOG_LEVEL_INFO, "[AuthLocalServerSDK] create");
}

AuthLocalServerSDK::~AuthLocalServerSDK()
{
    if (state_.load() != kStateNotInitialised) UnInit();
    // Covers an Init that allocated the record but failed to register it, where UnInit does not
    // run. After a normal UnInit the pointer is already null.
    delete user_data_;
    user_data_ = nullptr;
    flogger::GetInitance()->write_log(LOG_LEVEL_INFO, "[AuthLocalServerSDK] destroy");
}

void AuthLocalServerSDK::SetAuthUri(const std::string& uri)
{
    std::lock_guard<std::mutex> g(mu_);
    auth_uri_ = uri;
}

void AuthLocalServerSDK::Init()
{
    if (state_.load() != kStateNotInitialised) return;
    filelog* log = flogger::GetInitance();
    try {
        const int rc = LocalAuthSDK_Initialize("{}");
        if (rc != 0) {
            log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] LocalAuthSDK_Initialize failed, status: %d", rc);
            state_ = kStateNotInitialised;
            return;
        }
        // weak_from_this yields an empty reference until a shared pointer owns the object, which
        // is why this is not done in the constructor. A record left by a failed registration is
        // reused on the next try.
        if (!user_data_) user_data_ = new CallbackUserData{this, weak_from_this()};
        const int reg = LocalAuthSDK_RegisterCallback(&GlobalOnAuthLocalServerSDKEvent, user_data_);
        if (reg != 0) {
            log->write_log(LOG_LEVEL_ERROR,
                           "[AuthLocalServerSDK] SDK_Init LocalAuthSDK_RegisterCallback failed, status: %d", reg);
            // The service is already up here, so it is stopped again to let a later Init start
            // from the beginning.
            LocalAuthSDK_Shutdown();
            state_ = kStateNotInitialised;
            return;
        }
        state_ = kStateRunning;
        log->write_log(LOG_LEVEL_INFO, "[AuthLocalServerSDK] SDK_Init init sucess");
    } catch (const std::exception& e) {
        log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] SDK_Init failed, exception: %s", e.what());
        state_ = kStateNotInitialised;
    }
}

int AuthLocalServerSDK::UnInit()
{
    const int was = state_.load();
    // A repeated call changes nothing and returns the current state, 3 when already stopped.
    if (was != kStateRunning) return was;
    filelog* log = flogger::GetInitance();
    try {
        // Nothing is delivered from here on, and the stop waits for the
        // service's tasks, so the user data is nobody's once it returns.
        LocalAuthSDK_RegisterCallback(nullptr, nullptr);
        const int rc = LocalAuthSDK_Shutdown();
        if (rc != 0) log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] SDK_Shutdown failed, status: %d", rc);
    } catch (const std::exception& e) {
        log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] SDK_Shutdown failed, exception: %s", e.what());
    }
    delete user_data_;
    user_data_ = nullptr;
    log->write_log(LOG_LEVEL_INFO, "[AuthLocalServerSDK] UnInit");
    // Set even when the shutdown reported an error or threw, so Init can be called again.
    state_ = kStateNotInitialised;
    return was;
}

bool AuthLocalServerSDK::CallAuthLocalServerEvent(AuthLocalWebServerEvent type, Json::Value payload)
{
    if (state_.load() != kStateRunning) return false;
    filelog* log = flogger::GetInitance();
    log->write_log(LOG_LEVEL_DEBUG, "[AuthLocalServerSDK] call SDK_PostEventAsync, payload_json: %s",
                   Masked(ZvStyledJson(payload)).c_str());
    // `payload` is a by-value copy, so these additions do not reach the caller's object. They
    // replace members of the same name.
    payload["auth_provider"] = "zovo";
    {
        std::lock_guard<std::mutex> g(mu_);
        payload["auth_uri"] = auth_uri_;
    }
    // A user info event becomes {"success": true, "data": {"received_event": 1001, "payload":
    // {...}}}, the same shape the callback below unpacks.
    Json::Value envelope(Json::objectValue);
    envelope["success"] = true;
    envelope["data"]["received_event"] = static_cast<int>(type);
    envelope["data"]["payload"] = payload;
    const std::string text = ZvStyledJson(envelope);
    // The post is given a writable copy; the extra byte carries the terminating NUL.
    std::vector<char> buffer(text.size() + 1);
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    const std::string masked = Masked(text);
    log->write_log(LOG_LEVEL_DEBUG, "[AuthLocalServerSDK] LocalAuthSDK_PostEventAsync, event_id: %d, json: %s",
                   static_cast<int>(type), masked.c_str());
    uint64_t id = 0;
    try {
        id = LocalAuthSDK_PostEventAsync(type, buffer.data());
    } catch (const std::exception& e) {
        log->write_log(LOG_LEVEL_ERROR,
                       "[AuthLocalServerSDK] LocalAuthSDK_PostEventAsync failed, event_id: %d, json: %s, exception: %s",
                       static_cast<int>(type), masked.c_str(), e.what());
        return false;
    }
    log->write_log(LOG_LEVEL_DEBUG, "[AuthLocalServerSDK] LocalAuthSDK_PostEventAsync sucess, id %llu json:%s",
                   static_cast<unsigned long long>(id), masked.c_str());
    return true;
}

void AuthLocalServerSDK::Dispatch(AuthLocalWebServerEvent type, const std::string& json)
{
    if (handler_) handler_(type, json);
}

void GlobalOnAuthLocalServerSDKEvent(uint64_t, const char* json, void* user_data)
{
    filelog* log = flogger::GetInitance();
    // A null text becomes an empty one, because building a string from a null pointer is
    // undefined.
    const std::string text = json ? json : "";
    log->write_log(LOG_LEVEL_DEBUG, "[AuthLocalServerSDK] on event  %s", Masked(text).c_str());
    auto* ud = static_cast<AuthLocalServerSDK::CallbackUserData*>(user_data);
    if (!ud) {
        log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] weak_void_ptr is null");
        return;
    }
    // The strong reference keeps the object alive until this function ends, even if its owner lets
    // go during the dispatch.
    std::shared_ptr<AuthLocalServerSDK> self = ud->weak.lock();
    if (!self) {
        log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] weak_void expired");
        return;
    }
    // Exceptions from JSON access or from the handler end here instead of unwinding into the
    // service's worker thread.
    try {
        Json::Value root;
        ZvParseJson(text, root);
        // The order matters: indexing a non-object by name throws. A missing "success" reads as
        // null and so counts as a failure.
        if (!root.isObject() || !root["success"].isBool() || !root["success"].asBool()) {
            log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] SDK_Event failed, success: %s", Masked(text).c_str());
            return;
        }
        const Json::Value& data = root["data"];
        if (data.isNull()) {
            log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] SDK_Event failed, data is null");
            return;
        }
        const Json::Value& type = data["received_event"];
        // A missing or non-integer type becomes 0, which matches no declared event and is left for
        // the handler to turn down.
        const int event = type.isInt() ? type.asInt() : 0;
        const std::string payload = data.isObject() ? ZvStyledJson(data["payload"]) : ZvStyledJson(Json::Value());
        self->Dispatch(static_cast<AuthLocalWebServerEvent>(event), payload);
    } catch (const std::exception& e) {
        log->write_log(LOG_LEVEL_ERROR, "[AuthLocalServerSDK] SDK_Event failed, exception: %s", e.what());
    }
    // `self` may be the last hold: the bridge then goes here, on this
    // worker, after the user data was last read.
}
