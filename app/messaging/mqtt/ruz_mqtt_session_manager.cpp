/*
 * Keeps two MQTT sessions in step with the login: a business session for the logged-in account and
 * a logon-verify session for an interrupted login. Notifications of account state and login phase
 * open and end them; a new session needs a configuration from the web API that names a broker.
 * Sessions report back through handleEvent, which subscribes or passes to reconnectStep, and
 * through newMessage, which sorts payloads into actions and presence records for the shared
 * handler and the observers. The two slots decide what an event means: a session that has left its
 * slot is logged and otherwise ignored.
 */
#include "app/messaging/mqtt/ruz_mqtt_session_manager.h"

#include "app/api/api_log.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/storage/ruz_shared_storage.h"
#include "app/messaging/mqtt/ruz_mqtt_api.h"
#include "app/messaging/mqtt/ruz_mqtt_payload.h"
#include "app/shell/neighbours/window_neighbours.h"

namespace {

constexpr const char* kManagerTag = "[MQTT] ";

void ManagerLog(LogLevel level, const std::string& line) { ApiLog(level, kManagerTag + line); }
void ManagerInfo(const std::string& line) { ManagerLog(LogLevel::Info, line); }

std::string OrNone(const std::string& s, const char* none = "(无)") { return s.empty() ? std::string(none) : s; }

// Keeps empty pieces, so "a//b" gives "a", "", "b" and an empty topic gives one empty string. The
// result therefore has at least one element, and callers use parts.back() unchecked.
std::vector<std::string> SplitTopic(const std::string& topic)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = topic.find('/', start);
        parts.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Returns a reference into `v` or to a static null, so `v` must outlive the result. A missing key
// or a non-object reads as null, which spares the callers a separate check.
const Json::Value& Member(const Json::Value& v, const char* key)
{
    static const Json::Value kNull;
    return v.isObject() && v.isMember(key) ? v[key] : kNull;
}

// Whether a configuration gives a broker to connect to: a host and a port.
bool NamesABroker(const RuzMqttConfig& config)
{
    // One port is enough: port 0 with ssl_port 8883 passes, both at 0 fails whatever the host.
    return !config.mqtt_broker.domain.empty() && (config.mqtt_broker.port != 0 || config.mqtt_broker.ssl_port != 0);
}

}  // namespace

std::shared_ptr<RuzMqttSessionManager> RuzMqttSessionManager::defaultManager()
{
    // Built on the first call and kept for the rest of the process; create() makes further,
    // independent managers.
    static std::shared_ptr<RuzMqttSessionManager> manager = create();
    return manager;
}

std::shared_ptr<RuzMqttSessionManager> RuzMqttSessionManager::create()
{
    std::shared_ptr<RuzMqttSessionManager> m(new RuzMqttSessionManager());
    // start() has to follow the construction of the shared_ptr: it takes weak_from_this(), which
    // is still empty inside the constructor.
    m->start();
    return m;
}

RuzMqttSessionManager::~RuzMqttSessionManager()
{
    // Closes the connections without publishing an offline record. The sessions know this manager
    // only weakly, and that reference has already expired here, so nothing they raise now can
    // reach it.
    if (session_) session_->disconnect();
    if (logonSession_) logonSession_->disconnect();
}

void RuzMqttSessionManager::start()
{
    // The observers capture a weak reference, so being registered does not keep the manager alive;
    // a notification that comes after its end does nothing.
    std::weak_ptr<RuzMqttSessionManager> weak = weak_from_this();
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->_onAccountStateDidChange(n);
        }));
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzLoginFlowCoordinatorPhaseDidChangeNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->_onLoginFlowPhaseDidChange(n);
        }));
    // The watcher is made in the launch's own order, after this manager:
    // it is asked once the launch has run.
    MainQueue::Async([weak] {
        if (auto self = weak.lock()) RuzMacNotifyUtility::addWeakObserver(self);
    });
}

// Ends both sessions at once and, unlike disconnectMqtt, publishes no offline presence first.
void RuzMqttSessionManager::disconnectAll()
{
    // A retry already queued on the main queue can't be taken back; the changed generation makes
    // it return without effect when it fires.
    ++configRetryGeneration_;
    configRetryPending_ = false;
    for (auto* slot : {&session_, &logonSession_}) {
        // The slot is emptied before the disconnect, so that a close event raised by it matches no
        // slot in handleEvent and starts no reconnect.
        std::shared_ptr<RuzMqttSession> s = std::move(*slot);
        *slot = nullptr;
        if (!s) continue;
        s->cancelScheduledReconnect();
        s->disconnect();
    }
}

std::shared_ptr<RuzMqttSession> RuzMqttSessionManager::makeSession(const RuzMqttConfig& config)
{
    // The session gets the manager as a weak delegate. The manager owns its sessions, so a strong
    // reference back would keep both alive for good.
    return RuzMqttSession_main::initWithDictionary(config, weak_from_this());
}

// ---- account state and login phase ----

void RuzMqttSessionManager::_onAccountStateDidChange(const Notification& n)
{
    const Json::Value& v = Member(n.userInfo, RuzAccMgrAccountStateUserInfoKey);
    // A notification without a numeric state is ignored, so it can't be taken for a logout.
    if (!v.isNumeric()) return;
    switch (v.asInt64()) {
    case RuzAccMgr::kLoggedOut:
        ManagerInfo("account logged out: the sessions end");
        _destroyLogonSession();
        disconnectMqtt();
        break;
    // A new login attempt starts without the verify session of the previous one; the business
    // session is not touched.
    case RuzAccMgr::kLoggingIn: _destroyLogonSession(); break;
    case RuzAccMgr::kLoggedIn:
        ManagerInfo("account logged in: connecting the business session");
        // Once logged in, the verify session has served its purpose. Ending it first also makes
        // _effectiveIncomingMqttClientId fall back to the stored client id.
        _destroyLogonSession();
        connectMqtt();
        break;
    default: break;
    }
}

void RuzMqttSessionManager::_onLoginFlowPhaseDidChange(const Notification& n)
{
    const Json::Value& v = Member(n.userInfo, RuzLoginFlowCoordinatorPhaseUserInfoKey);
    if (!v.isNumeric()) return;
    const int64_t phase = v.asInt64();
    // Phases 0, 4 and 5 end the verify session, phase 3 may open one, and other phases leave it as
    // it is.
    if (phase == 0 || phase == 4 || phase == 5) {
        if (logonSession_) {
            ManagerInfo("login phase " + std::to_string(phase) + ": the logon-verify session ends");
            _destroyLogonSession();
        }
    } else if (phase == 3) {
        // The handler takes only the phase from the notification; the reason for the interruption
        // is read from the coordinator, and just some results call for a session.
        const int64_t result = ShellLoginFlowCoordinator::shared()->lastLogonCheckResult();
        if (_shouldConnectLogonSessionForOtpCheckResult(result)) {
            ManagerInfo("login interrupted with logon-check result " + std::to_string(result) +
                        ": opening the logon-verify session");
            _mqttConnectVerifyAccountWithAnonymous(false);
        }
    }
}

// ---- the business session ----

void RuzMqttSessionManager::connectMqtt()
{
    ManagerInfo("connectMqtt");
    // With a live connection there is nothing to request: announcing the computer online again is
    // enough, and the session keeps its configuration.
    if (session_ && session_->connected()) {
        session_->pushOnlineMessage(true);
        return;
    }
    std::weak_ptr<RuzMqttSessionManager> weak = weak_from_this();
    connectMqttserver([weak](const MqttOptionalError& e) {
        if (e) {
            ManagerLog(LogLevel::Error, "business session not connected: " + e->text);
            return;
        }
        ManagerInfo("business session connected");
        auto self = weak.lock();
        // The slot is read again here, since the session may have been ended or replaced while the
        // connect was under way.
        if (self && self->session_) self->session_->pushOnlineMessage(true);
    });
}

// Asks for a configuration, then replaces the business session with one built from it.
// `completion` may be empty; it gets an error for a logout in between, a missing broker or a
// failed request, and otherwise the connect result. If the manager is gone when the configuration
// arrives, it isn't called.
void RuzMqttSessionManager::connectMqttserver(ConnectCompletion completion)
{
    ManagerInfo("requesting the business session's configuration");
    std::weak_ptr<RuzMqttSessionManager> weak = weak_from_this();
    RuzMqttApi::queryMqttInfoWithAnonymous(
        false,
        [weak, completion](const RuzMqttConfig& config) {
            auto self = weak.lock();
            if (!self) return;
            // An answer of any content ends the run of failures, so the next failure starts again
            // at the shortest delay.
            self->configRetryCount_ = 0;
            // The account can log out while the request is under way; without this check the late
            // answer would open a session for it.
            if (!RuzAccMgr::shared()->isLogon()) {
                ManagerInfo("configuration came after the logout: no business session");
                if (completion) completion(MqttError{0, "the account is no longer logged in"});
                return;
            }
            // The session replaced must not stay connected, nor reconnect
            // later, under the same client id as the new one.
            if (self->session_) {
                self->session_->cancelScheduledReconnect();
                self->session_->disconnect();
            }
            if (!NamesABroker(config)) {
                // An account the broker has no user for: nothing to connect
                // to, and nothing to try again until the next wake.
                self->session_.reset();
                ManagerInfo("the configuration names no broker: no business session");
                if (completion) completion(MqttError{0, "the configuration names no broker"});
                return;
            }
            auto s = self->makeSession(config);
            // The slot is filled before the connect starts: handleEvent finds the session by its
            // slot, and an event from a session it can't find would lead to no subscription.
            self->session_ = s;
            s->connectWithConnectHandler([completion](const MqttOptionalError& e) {
                if (e)
                    ManagerLog(LogLevel::Error, "business session connect failed: " + e->text);
                else
                    ManagerInfo("business session connect succeeded");
                if (completion) completion(e);
            });
        },
        [weak, completion](int64_t code, const std::string& message, const Json::Value&) {
            ManagerLog(LogLevel::Error, "configuration request failed: code " + std::to_string(code) + ", message " +
                                            OrNone(message));
            // The retry is arranged even when the caller's completion reports the failure, so
            // callers need not ask again themselves.
            if (auto self = weak.lock()) self->retryConfigurationLater();
            // An empty message is replaced by a fixed text, so the error the caller logs is not
            // blank.
            if (completion) completion(MqttError{code, message.empty() ? std::string("获取配置失败") : message});
        });
}

void RuzMqttSessionManager::retryConfigurationLater()
{
    // At most one retry waits at a time, and none is set up for an account that is logged out.
    if (!RuzAccMgr::shared()->isLogon() || configRetryPending_) return;
    // Doubles the first delay for four failures, then stays at the longest: counts 0, 1, 2 and 3
    // give 1, 2, 4 and 8 times kConfigRetryFirstS, count 4 and above gives kConfigRetryLongestS.
    // The bound also keeps the shift small however long the failures go on.
    const int64_t delay = configRetryCount_ <= 3 ? kConfigRetryFirstS << configRetryCount_ : kConfigRetryLongestS;
    ++configRetryCount_;
    configRetryPending_ = true;
    // The lambda below carries this number; disconnectMqtt and disconnectAll raise the member and
    // so void the retry.
    const uint64_t generation = ++configRetryGeneration_;
    ManagerInfo("configuration asked again in " + std::to_string(delay) + " s");
    std::weak_ptr<RuzMqttSessionManager> weak = weak_from_this();
    MainQueue::After(delay * 1000, [weak, generation] {
        auto self = weak.lock();
        if (!self || generation != self->configRetryGeneration_) return;
        // Cleared before the checks that follow, so that a retry which ends early does not block
        // later ones.
        self->configRetryPending_ = false;
        if (!RuzAccMgr::shared()->isLogon()) return;
        // A session that is neither closed nor merely created is already at work, and connectMqtt
        // would replace it unless it were connected.
        if (self->session_ && self->session_->status() != MqttSessionStatus::kClosed &&
            self->session_->status() != MqttSessionStatus::kCreated)
            return;
        self->connectMqtt();
    });
}

void RuzMqttSessionManager::disconnectMqtt()
{
    ManagerInfo("disconnectMqtt");
    // Voids a waiting retry, which could otherwise bring the session back after a quick new login;
    // the count goes back to 0 for the next account.
    ++configRetryGeneration_;
    configRetryPending_ = false;
    configRetryCount_ = 0;
    // Moved out first, so that the close raised below is no longer the business session's and
    // triggers no reconnect.
    std::shared_ptr<RuzMqttSession> s = std::move(session_);
    session_ = nullptr;
    if (!s) return;
    s->cancelScheduledReconnect();
    // An offline record can only be sent over a live connection, so any other state goes straight
    // to the disconnect.
    if (s->connected())
        s->pushOnlineMessage(false);  // disconnects itself once published
    else
        s->disconnect();
}

// ---- the logon-verify session ----

void RuzMqttSessionManager::_mqttConnectVerifyAccountWithAnonymous(bool anonymous)
{
    // A connected session is kept as it is, even if `anonymous` differs from the value it was made
    // with.
    if (logonSession_ && logonSession_->connected()) {
        ManagerInfo("logon-verify session already connected, client id " + logonSession_->ruz_client_id());
        return;
    }
    if (logonSession_) {
        ManagerInfo(std::string("logon-verify session in state ") + MqttSessionStatusName(logonSession_->status()) +
                    ": made anew");
        _destroyLogonSession();
    }
    ManagerInfo(std::string("requesting the logon-verify session's configuration, anonymous ") +
                (anonymous ? "YES" : "NO"));
    std::weak_ptr<RuzMqttSessionManager> weak = weak_from_this();
    RuzMqttApi::queryMqttInfoWithAnonymous(
        anonymous,
        [weak, anonymous](const RuzMqttConfig& config) {
            auto self = weak.lock();
            if (!self) return;
            // The slot was empty when the request went out, but a second request may have filled
            // it in the meantime; the later answer wins.
            if (self->logonSession_) self->_destroyLogonSession();
            if (!NamesABroker(config)) {
                ManagerInfo("the configuration names no broker: no logon-verify session");
                return;
            }
            auto s = self->makeSession(config);
            self->logonSession_ = s;
            self->logonSessionAnonymous_ = anonymous;
            // The handler is handed to the session itself, so it holds the session weakly to avoid
            // keeping it alive through its own callback.
            std::weak_ptr<RuzMqttSession> ws = s;
            s->connectWithConnectHandler([ws, anonymous](const MqttOptionalError& e) {
                auto session = ws.lock();
                if (e)
                    ManagerLog(LogLevel::Error, "logon-verify session connect failed: " + e->text);
                else
                    ManagerInfo("logon-verify session connected, client id " +
                                OrNone(session ? session->ruz_client_id() : std::string(), "(空)"));
                // The account is still being verified, so the record says offline. The
                // two-argument form is used because the one-argument form disconnects after an
                // offline record, and this session has to go on listening.
                if (!anonymous && session) session->pushOnlineMessage(false, nullptr);
            });
        },
        [](int64_t code, const std::string& message, const Json::Value&) {
            // Failure is only logged here; the back-off of retryConfigurationLater serves the
            // business session alone.
            ManagerLog(LogLevel::Error, "logon-verify configuration request failed: code " + std::to_string(code) +
                                            ", message " + OrNone(message));
        });
}

// Does nothing without a session, so callers needn't check. The slot is emptied before the
// disconnect for the same reason as in disconnectMqtt.
void RuzMqttSessionManager::_destroyLogonSession()
{
    if (!logonSession_) return;
    ManagerInfo("logon-verify session ends, client id " + logonSession_->ruz_client_id());
    std::shared_ptr<RuzMqttSession> s = std::move(logonSession_);
    logonSession_ = nullptr;
    s->cancelScheduledReconnect();
    s->disconnect();
}

// The id that newMessage compares incoming actions with. A verify session's own id goes before the
// stored one; the result is empty when neither is known, and then no message counts as foreign.
std::string RuzMqttSessionManager::_effectiveIncomingMqttClientId()
{
    if (logonSession_ && !logonSession_->ruz_client_id().empty()) return logonSession_->ruz_client_id();
    return RuzSharedStorage::mqttClientId().value_or("");
}

std::optional<std::string> RuzMqttSessionManager::mqtt_client_id() { return RuzSharedStorage::mqttClientId(); }

bool RuzMqttSessionManager::isLogonVerifySessionConnected() { return logonSession_ && logonSession_->connected(); }

std::string RuzMqttSessionManager::logon_session_clintid()
{
    return logonSession_ ? logonSession_->ruz_client_id() : std::string();
}

void RuzMqttSessionManager::addWeakObserver(std::weak_ptr<RuzMqttActionObserver> observer)
{
    // An observer that has already expired is not added.
    if (auto o = observer.lock()) observers_.addWeakObject(o);
}

// Uses the configuration request just for its client id: no session is made or changed. An answer
// without an id still counts as success and is passed on as nullopt; both blocks may be empty.
void RuzMqttSessionManager::initializeClientidSuccess(ClientIdBlock success, FailedBlock failed)
{
    ManagerInfo("asking the provider for this computer's client id");
    RuzMqttApi::queryMqttInfoWithAnonymous(
        false,
        [success](const RuzMqttConfig& config) {
            ManagerInfo("client id " + OrNone(config.client_id, "(空)"));
            if (success) success(config.client_id.empty() ? std::nullopt : std::optional<std::string>(config.client_id));
        },
        [failed](int64_t code, const std::string& message, const Json::Value& result) {
            ManagerLog(LogLevel::Error, "client id request failed: code " + std::to_string(code));
            if (failed) failed(code, message, result);
        });
}

// ---- connection events ----

void RuzMqttSessionManager::handleEvent(RuzMqttSession& session, MqttSessionEvent event, const MqttOptionalError& error)
{
    // Stays null for a session in neither slot. When set, it keeps the session alive while the
    // event is handled, even if the slot changes meanwhile.
    std::shared_ptr<RuzMqttSession> s;
    const char* role = "unknown";
    if (session_ && &session == session_.get()) {
        s = session_;
        role = "business";
    } else if (logonSession_ && &session == logonSession_.get()) {
        s = logonSession_;
        role = "logon-verify";
    }
    ManagerInfo(std::string(role) + " session event: " + MqttSessionEventName(event) +
                (error ? ", error " + error->text : std::string()));
    if (error) {
        ManagerLog(LogLevel::Error, std::string(role) + " session: " + error->text);
        return;
    }
    // A session already replaced or ended must not subscribe or reconnect, so its events stop
    // after the log line.
    if (!s) return;
    switch (event) {
    case MqttSessionEvent::kConnected:
        ManagerInfo(std::string(role) + " session connected: subscribing");
        // Done on each connected event, so a session that reconnects gets its topics again as
        // well.
        s->subscribeTopics();
        break;
    case MqttSessionEvent::kConnectionRefused:
        ManagerLog(LogLevel::Warning, std::string(role) + " session: connection refused");
        reconnectStep(s);
        break;
    case MqttSessionEvent::kConnectionClosed:
        ManagerInfo(std::string(role) + " session: connection closed");
        reconnectStep(s);
        break;
    case MqttSessionEvent::kConnectionError:
    case MqttSessionEvent::kProtocolError:
        ManagerLog(LogLevel::Error, std::string(role) + " session: " + MqttSessionEventName(event));
        reconnectStep(s);
        break;
    // Starts no reconnect, unlike the other closes; receivedSystemAlive can still connect the
    // session later.
    case MqttSessionEvent::kConnectionClosedByBroker:
        ManagerInfo(std::string(role) + " session: closed by the broker");
        break;
    }
}

// The login decides the step. Logged out, only the verify session reconnects, announcing offline;
// logged in, the session reconnects and announces online, provided the machine is awake and
// online.
void RuzMqttSessionManager::reconnectStep(const std::shared_ptr<RuzMqttSession>& s)
{
    const bool logon = RuzAccMgr::shared()->isLogon();
    std::weak_ptr<RuzMqttSession> ws = s;
    if (s == logonSession_ && !logon) {
        ManagerInfo("logon-verify session reconnects");
        s->reconnectWithConnectHandler([ws](const MqttOptionalError&) {
            if (auto session = ws.lock()) session->pushOnlineMessage(false, nullptr);
        });
    } else if (logon) {
        // Tries made while asleep or offline would only use up the back-off. receivedSystemAlive
        // connects the business session once the machine is back.
        if (!RuzMacNotifyUtility::share()->is_alive()) {
            ManagerInfo("asleep or offline: reconnect skipped until the machine is back");
            return;
        }
        ManagerInfo("session reconnects");
        s->reconnectWithConnectHandler([ws](const MqttOptionalError&) {
            if (auto session = ws.lock()) session->pushOnlineMessage(true);
        });
    } else {
        ManagerInfo("not logged in: no reconnect");
    }
}

void RuzMqttSessionManager::receivedSystemAlive()
{
    if (!RuzAccMgr::shared()->isLogon()) return;
    if (!session_) {
        // A waiting retry will call connectMqtt itself; starting here too would send a second
        // configuration request.
        if (!configRetryPending_) {
            ManagerInfo("machine back: connecting the business session");
            connectMqtt();
        }
        return;
    }
    const MqttSessionStatus st = session_->status();
    // Connected, connecting or already scheduled means the session is being looked after, and
    // another connect would compete with it.
    if (st == MqttSessionStatus::kConnected || st == MqttSessionStatus::kConnecting || session_->hasScheduledReconnect())
        return;
    ManagerInfo("machine back: the business session reconnects");
    std::weak_ptr<RuzMqttSession> ws = session_;
    // Reuses the session and the configuration it has, where connectMqtt would request a new one.
    session_->connectWithConnectHandler([ws](const MqttOptionalError& e) {
        if (e) return;
        if (auto s = ws.lock()) s->pushOnlineMessage(true);
    });
}

// ---- incoming messages ----

void RuzMqttSessionManager::newMessage(RuzMqttSession& session, const std::string& data, const std::string& topic,
                                       uint8_t qos, bool retained, uint16_t)
{
    // An empty payload is how MQTT clears a retained message, as clearRetainedCampaign does, so it
    // holds no action to handle.
    if (data.empty()) {
        ManagerInfo("empty message on " + topic + ", retained " + (retained ? "YES" : "NO") + ": ignored");
        return;
    }
    Json::Value parsed;
    std::string error;
    if (!RuzMqttParsePayload(data, parsed, error)) {
        ManagerLog(LogLevel::Error, "message on " + topic + " dropped: " + error);
        return;
    }
    ManagerLog(LogLevel::Debug, "message on " + topic + ", retained " + (retained ? "YES" : "NO") + ", qos " +
                                    std::to_string(qos));
    if (!parsed.isObject()) {
        ManagerLog(LogLevel::Error, "message on " + topic + " dropped: not a JSON object");
        return;
    }
    const Json::Value response = RuzMqttNormalizedPayload(parsed);
    // Runs before the client id is compared, since a campaign is judged by its topic and not by
    // its sender.
    clearRetainedCampaign(session, topic, response);

    const std::string sender = RuzMqttText(Member(response, "mqtt_client_id"));
    const std::string mine = _effectiveIncomingMqttClientId();
    // Needs both ids: sender "a" against own id "b" is foreign, but a missing id on either side
    // lets the message through.
    const bool foreign = !sender.empty() && !mine.empty() && sender != mine;
    // The topic step doesn't replace the action step: a message on a topic ending in 5 that also
    // has an action is dispatched twice, with different types.
    if (!foreign)
        _handleMqttTopic(topic, response);
    const std::string action = RuzMqttText(Member(response, "action"));
    if (!action.empty()) {
        ManagerInfo("action " + action + ", mqtt_client_id " + OrNone(sender) + ", topic " + topic);
        if (foreign) {
            ManagerLog(LogLevel::Warning, "action " + action + " names client id " + sender + ", not this one (" + mine +
                                              "): dropped");
            return;
        }
        _handleMqttMsgWithData(data, response);
        return;
    }
    ManagerInfo("presence record on " + topic);
    // Presence records describe other computers, so a foreign client id is no reason to drop them
    // on this path.
    _handleMqttTerminalOnlineResponse(response);
}

void RuzMqttSessionManager::clearRetainedCampaign(RuzMqttSession& session, const std::string& topic,
                                                  const Json::Value& payload)
{
    const std::vector<std::string> parts = SplitTopic(topic);
    // The third piece is taken as the user and the last as the suffix: "x/y/42/1" gives "42" and
    // "1". With fewer than three pieces the user is empty, and the topic can't pass as this
    // account's own.
    const std::string topicUser = parts.size() >= 3 ? parts[2] : std::string();
    const std::string suffix = parts.back();
    // Points into `payload`, under either spelling of the key; a null value counts as absent, so
    // the second spelling is still tried.
    const Json::Value* trigger = nullptr;
    if (payload.isMember("trigger_type_id") && !payload["trigger_type_id"].isNull())
        trigger = &payload["trigger_type_id"];
    else if (payload.isMember("trigger_type-id") && !payload["trigger_type-id"].isNull())
        trigger = &payload["trigger_type-id"];
    if (!trigger) return;
    const int64_t value = RuzMqttInteger(*trigger);
    const std::string user = RuzAccMgr::shared()->userid();
    const bool ownTopic = !topicUser.empty() && !user.empty() && topicUser == user;
    // Three conditions guard the broker's copy: the topic belongs to this account, its suffix is
    // "1" and the trigger value is 1.
    if (ownTopic && suffix == "1" && value == 1) {
        ManagerInfo("retained campaign on " + topic + " cleared");
        // An empty message with the retain flag makes the broker drop the stored one; otherwise it
        // would be delivered again at the next subscription.
        session.publishData("", topic, true, 0, [topic](const MqttOptionalError& e) {
            if (e)
                ManagerLog(LogLevel::Error, "clearing the retained campaign on " + topic + " failed: " + e->text);
            else
                ManagerInfo("retained campaign on " + topic + " cleared at the broker");
        });
    } else if (value == 1) {
        ManagerInfo("campaign on " + topic + " not cleared: " + (ownTopic ? "" : "not this account's topic; ") +
                    (suffix == "1" ? "" : "suffix " + suffix + " is not 1"));
    }
}

void RuzMqttSessionManager::_handleMqttTopic(const std::string& topic, const Json::Value& response)
{
    const std::vector<std::string> parts = SplitTopic(topic);
    // Only a topic ending in 5 carries a result; it becomes action 23 when `result` is true and 24
    // when it isn't.
    if (RuzMqttInteger(Json::Value(parts.back())) != 5) return;
    const bool result = RuzMqttBool(Member(response, "result"));
    _dispatchMqttActionWithType(result ? 23 : 24, response);
}

void RuzMqttSessionManager::_handleMqttMsgWithData(const std::string& data,
                                                   const std::optional<Json::Value>& normalizedResponse)
{
    // The code is read from the raw data, while the handlers get the normalized fields. newMessage
    // passes those along to spare a second parse; without them, unreadable data is dispatched with
    // an empty object.
    const int64_t type = RuzMqttSession::_handleMqttMsgWithData(data);
    Json::Value response;
    if (normalizedResponse) {
        response = *normalizedResponse;
    } else {
        Json::Value parsed;
        std::string error;
        response = RuzMqttParsePayload(data, parsed, error) ? RuzMqttNormalizedPayload(parsed) : Json::Value(Json::objectValue);
    }
    ManagerInfo("action type " + std::to_string(type) + " " + RuzMqttSession::nameForActionType(type));
    if (type == 2) {
        const std::string from = RuzMqttText(Member(response, "from"));
        ManagerInfo("logout from " + OrNone(from));
        // Only a logout from "change-device" publishes the offline record here. Ending the
        // business session is left to the account state change.
        if (from == "change-device" && session_) session_->pushOnlineMessage(false, nullptr);
    } else if (type == 21 || type == 4) {
        ManagerInfo("action " + RuzMqttSession::nameForActionType(type) + ": the logon-verify session ends");
        if (logonSession_) {
            // Ends the session before the dispatch, so observers no longer find it connected. The
            // slot may have held the last reference to the session that delivered this message, so
            // newMessage must not use its `session` argument after this call.
            std::shared_ptr<RuzMqttSession> s = std::move(logonSession_);
            logonSession_ = nullptr;
            s->cancelScheduledReconnect();
            s->disconnect();
        }
    }
    _dispatchMqttActionWithType(type, response);
}

void RuzMqttSessionManager::_dispatchMqttActionWithType(int64_t type, const Json::Value& response)
{
    // The shared handler goes first, then the observers.
    RuzMqttReceiveHandler::shared()->receiveMqttActionWithType(type, response);
    // A copy of the list, so an observer that registers another one during the dispatch does not
    // disturb the loop; the new one gets the next action.
    const auto observers = observers_.allObjects();
    ManagerInfo("action type " + std::to_string(type) + " to " + std::to_string(observers.size()) + " observers");
    for (const auto& o : observers) o->receiveMqttActionWithType(type, response);
}

void RuzMqttSessionManager::_handleMqttTerminalOnlineResponse(const Json::Value& response)
{
    const std::string clientId = RuzMqttText(Member(response, "client_id"));
    if (clientId.empty()) {
        ManagerInfo("presence record without client id: ignored");
        return;
    }
    // The broker also returns what this computer published about itself; passing it on would
    // report this computer as another terminal.
    if (session_ && clientId == session_->ruz_client_id()) {
        ManagerInfo("own presence record: ignored");
        return;
    }
    const bool online = RuzMqttBool(Member(response, "is_online"));
    const int64_t terminal = RuzMqttInteger(Member(response, "terminal"));
    ManagerInfo("terminal " + std::to_string(terminal) + " of client id " + clientId + (online ? " online" : " offline"));
    RuzMqttReceiveHandler::shared()->receiveMqttTerminalOnline(online, terminal);
    for (const auto& o : observers_.allObjects()) o->receiveMqttTerminalOnline(online, terminal);
}
