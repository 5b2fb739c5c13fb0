// The RPC VPN manager's creation and its actions.
#include "app/service/vpn/ruz_rpc_vpn_manager.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/seams/service_log.h"
#include "base/json_util.h"

namespace {

// Wires a new manager to the acceptor, the core monitor, the timers and the wake notification, and
// turns requests into named RPC calls. The static actions look the acceptor up through acceptor()
// at the time of the call, while the instance actions use the acceptor_ taken at creation. A login
// is a chain of two calls, SetCustomConfig and then Relogin, and finishLogin hands the one reply
// to the callers that joined it. Replies reach the manager through weak pointers, so an answer
// that comes after its end touches no state of it.
const std::string kRpcTag = "[RuzRpcVpnManager]";

// Guards the two variables below. Both are copied out under the lock and used after it is
// released.
std::mutex g_rpc_mu;
std::shared_ptr<RuzOcRpcAcceptor> g_acceptor;
std::function<std::optional<std::string>()> g_region_source;

void RpcLog(LogLevel level, const std::string& text) { ServiceLog(level, kRpcTag + " " + text); }

// A whole decimal number of a text (an optional minus, then digits only).
std::optional<int64_t> WholeNumber(const std::string& text)
{
    // A lone "-" keeps i at 0 and fails the digit test below; an empty text stops at the next
    // line.
    size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (i >= text.size()) return std::nullopt;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Tests before multiplying, so v cannot overflow. 9223372036854775807 passes: its last
        // step compares 922337203685477580 with (INT64_MAX - 7) / 10, which is the same number. A
        // last digit of 8 is refused, with or without a minus, so INT64_MIN is not accepted
        // either.
        if (v > (INT64_MAX - (text[i] - '0')) / 10) return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return text[0] == '-' ? -v : v;
}

// Appends one account's fields under the given prefix; tokenParameters calls it with "" and
// "zovo_", so both accounts fit in one flat parameter set. A null model adds nothing.
void AddTokenModel(RpcParams& p, const RuzAccTokenModel* m, const std::string& prefix)
{
    if (!m) return;
    p.text(prefix + "token", m->access_token).text(prefix + "refresh_token", m->refresh_token);
    // The daemon reads both times as 64-bit integers; a text that is no
    // whole number is left out rather than sent as text it would refuse.
    if (auto v = WholeNumber(m->refresh_expires)) p.integer(prefix + "refresh_timeout", *v);
    if (auto v = WholeNumber(m->token_creattime)) p.integer(prefix + "create_token", *v);
}

}  // namespace

// The empty indentation makes JsonCpp write the value without line breaks.
std::string RuzRpcVpnManager::CompactText(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// ---- the acceptor and other sources ----

std::shared_ptr<RuzOcRpcAcceptor> RuzRpcVpnManager::acceptor()
{
    {
        // The lock ends with this block, so sharedAdapter() below runs without it.
        std::lock_guard<std::mutex> l(g_rpc_mu);
        if (g_acceptor) return g_acceptor;
    }
    return RuzOcRpcAcceptor::sharedAdapter();
}

// Returns the acceptor installed before, so that a caller can put it back; null brings the shared
// one back into use. A manager that already exists keeps its own acceptor_, so a later install
// reaches just the static actions.
std::shared_ptr<RuzOcRpcAcceptor> RuzRpcVpnManager::installAcceptor(std::shared_ptr<RuzOcRpcAcceptor> a)
{
    std::lock_guard<std::mutex> l(g_rpc_mu);
    return std::exchange(g_acceptor, std::move(a));
}

void RuzRpcVpnManager::setRegionSourceForTesting(std::function<std::optional<std::string>()> source)
{
    std::lock_guard<std::mutex> l(g_rpc_mu);
    g_region_source = std::move(source);
}

std::string RuzRpcVpnManager::ownExecutablePath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the text is built from the returned length. A
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<size_t>(n));
}

// ---- creation ----

RuzRpcVpnManager::RuzRpcVpnManager() : rpcvpn_queue_(kQueueLabel) {}

RuzRpcVpnManager::~RuzRpcVpnManager() { stopInternalTimers(); }

// Creation is split from the constructor because startInternalTimers takes weak_from_this(), which
// yields nothing until a shared_ptr owns the object. The keep-alive stamp comes before the timers:
// with keepliveDate_ still 0 the first heartbeat could take the whole monotonic clock for silence.
// The wake observer holds a weak pointer, so it does not keep the manager alive.
std::shared_ptr<RuzRpcVpnManager> RuzRpcVpnManager::initWithDelegate(std::weak_ptr<RuzRpcDelegate> delegate)
{
    std::shared_ptr<RuzRpcVpnManager> m(new RuzRpcVpnManager());
    m->acceptor_ = acceptor();
    m->acceptor_->setDelegate(m);
    m->vpndelegate_ = std::move(delegate);
    m->_notify_keeplive();
    m->startInternalTimers();
    RuzVpnCoreMonitorService::shared()->setDelegate(m);
    std::weak_ptr<RuzRpcVpnManager> weak = m;
    m->wakeToken_ = NotificationCenter::Default().AddObserver(kWakeNotification, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock()) self->receiveWakeNote();
    });
    RpcLog(LogLevel::Info, "初始化完成");
    return m;
}

void RuzRpcVpnManager::setVpnConnect(VpnConnect connect) { connect_ = std::move(connect); }

// ---- class actions ----

void RuzRpcVpnManager::config()
{
    rpcvpnEvent_ConfigSetConfig();
    rpcvpnEvent_ConfigSetRegion();
}

void RuzRpcVpnManager::rpcvpnEvent_ConfigSetConfig()
{
    Json::Value config(Json::objectValue);
    // The daemon checks every certificate: turning the checks off in the
    // settings exempts only the private server's own host in this program.
    config["certcheck"] = true;
    acceptor()->call("ConfigSetConfigWithJson", RpcParams().text("config", CompactText(config)), nullptr);
}

// Copies the source under the lock and runs it outside, so a source may itself call
// setRegionSourceForTesting. "global" stays as it is; another text, or none, becomes "mainland".
// The region is thus one of two fixed words and needs no JSON escaping.
std::string RuzRpcVpnManager::regionParameter()
{
    std::function<std::optional<std::string>()> source;
    {
        std::lock_guard<std::mutex> l(g_rpc_mu);
        source = g_region_source;
    }
    const std::optional<std::string> current =
        source ? source() : std::optional<std::string>(ZovoDynamicDomainService::sharedInstance().currentRegion());
    const std::string region = current.value_or("mainland") == "global" ? "global" : "mainland";
    return "{\"region\":\"" + region + "\"}";
}

void RuzRpcVpnManager::rpcvpnEvent_ConfigSetRegion()
{
    acceptor()->call("ConfigSetConfigWithJson", RpcParams().text("config", regionParameter()), nullptr);
}

// Chains two calls: the API token is fetched first and carried into the second reply, where it is
// compared with the token inside the stored configuration. The configuration arrives as JSON text
// in "value". If that text is missing or does not parse, or the tokens differ or are empty, the
// caller gets null, so complete runs on either outcome.
void RuzRpcVpnManager::rpcvpnEvent_GetConfigWithJson(std::function<void(const Json::Value&)> complete)
{
    auto a = acceptor();
    a->call("GetAPIToken", RpcParams(), [a, complete](const Json::Value& reply) {
        const std::string apiToken =
            reply.isObject() && reply["token"].isString() ? reply["token"].asString() : std::string();
        a->call("ConfigGetConfigWithJson", RpcParams(), [apiToken, complete](const Json::Value& r) {
            Json::Value config;
            std::string token;
            if (r.isObject() && r["value"].isString() && !r["value"].asString().empty() &&
                ZvParseJson(r["value"].asString(), config) && config.isObject() && config["token"].isString())
                token = config["token"].asString();
            if (!complete) return;
            if (!apiToken.empty() && apiToken == token && config.isObject()) complete(config);
            else complete(Json::Value());
        });
    });
}

RpcParams RuzRpcVpnManager::tokenParameters(const RuzAccTokenModel* token, const RuzAccTokenModel* zovoToken)
{
    RpcParams p;
    AddTokenModel(p, token, "");
    AddTokenModel(p, zovoToken, "zovo_");
    return p;
}

// Needs a logon: without one the call is logged and dropped, not kept for later. Both models may
// be null; the fields of a null one are left out.
void RuzRpcVpnManager::rpcvpnEvent_ChangeTokenInfo(std::shared_ptr<const RuzAccTokenModel> token,
                                                   std::shared_ptr<const RuzAccTokenModel> zovoToken)
{
    if (!RuzAccMgr::shared()->isLogon()) {
        RpcLog(LogLevel::Error, "未登录，跳过 token 更新");
        return;
    }
    acceptor()->call("ChangeTokenInfo", tokenParameters(token.get(), zovoToken.get()), nullptr);
}

void RuzRpcVpnManager::installNewRuzPackage(const std::string& pkg)
{
    acceptor()->call("UpgradePkg", RpcParams().text("pkg", pkg), nullptr);
}

void RuzRpcVpnManager::rpcvpnEvent_ManualProbeLine(const Json::Value& info)
{
    if (info.isNull()) return;
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    const std::string text = Json::writeString(b, info);
    if (text.empty()) return;
    acceptor()->call("ManualProbeLine", RpcParams().text("manual_diagnosis_info", text), nullptr);
}

void RuzRpcVpnManager::rpcvpnEvent_sync_GetTraffics(RpcCompletion complete)
{
    acceptor()->callSilently("GetTraffics", RpcParams(), std::move(complete));
}

void RuzRpcVpnManager::rpcvpnEvent_sync_GetGrps(RpcCompletion complete)
{
    acceptor()->call("GetGrps", RpcParams(), std::move(complete));
}

void RuzRpcVpnManager::rpcvpnEvent_DumpWithType(int32_t type, RpcCompletion complete)
{
    acceptor()->call("Diagnose", RpcParams().integer("id", type), std::move(complete));
}

// ---- instance actions ----

void RuzRpcVpnManager::rpcvpnEvent_GetRunningStatus(std::function<void(uint64_t)> complete)
{
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    acceptor_->callSilently("GetRunningStatus", RpcParams(), [weak, complete](const Json::Value& reply) {
        // A missing or negative status, or a reply that is no object, counts as 0. The value is
        // stored before complete runs, so a completion that reads serverStatus() sees the new one.
        const Json::Value& s = reply.isObject() ? reply["status"] : Json::Value::nullSingleton();
        const uint64_t status = s.isUInt64() ? s.asUInt64() : s.isIntegral() && s.asInt64() >= 0 ? s.asUInt64() : 0;
        if (auto self = weak.lock()) self->serverStatus_.store(status);
        if (complete) complete(status);
    });
}

// The login succeeded when "return" is true or a nonzero integer; false, 0, a missing value or a
// reply that is no object is a failure, told to the delegate as status 0 with error -2. Success is
// not reported here: the member list event (102) does that.
void RuzRpcVpnManager::rpcvpnEvent_LoginByToken()
{
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    _performVpnLoginRpcWithCompletion([weak](const Json::Value& reply) {
        const Json::Value& r = reply.isObject() ? reply["return"] : Json::Value::nullSingleton();
        const bool ok = (r.isBool() && r.asBool()) || (r.isIntegral() && r.asInt64() != 0);
        if (ok) return;
        auto self = weak.lock();
        if (!self) return;
        self->connectedReported_.store(false);
        self->report([](RuzRpcDelegate& d) { d.ruzRpc_vpnStatusModify(0, -2); });
    });
}

// Passes no completion, so a failed login is not reported from here. If a login is already in
// flight, this request leaves no trace in the waiter list.
void RuzRpcVpnManager::rpcvpnEvent_Relogin() { _performVpnLoginRpcWithCompletion(nullptr); }

// Keeps the model object itself, because the login compares pointers: once a new logon replaces
// the model, this mark no longer counts.
void RuzRpcVpnManager::noteLogonCheckPassed(RuzAccLogonModelPtr model) { checkedModel_ = std::move(model); }

// A private domain that is switched on and not empty wins over the account's API address. With
// neither, "apptype" and "apiserver" are both left out.
RpcParams RuzRpcVpnManager::_buildSetCustomConfigParameters() const
{
    const auto settings = RuzConfigurationManager::defaultManager()->model();
    const std::string privateDomain = settings->privateDomain();
    const std::string address = RuzAccMgr::shared()->apiaddress();
    RpcParams p;
    if (settings->usePrivateDomain() && !privateDomain.empty())
        p.integer("apptype", 2).text("apiserver", privateDomain);
    else if (!address.empty())
        p.integer("apptype", 0).text("apiserver", address);
    // "appkey" is always the empty text, which the acceptor leaves out.
    p.text("appkey", "").boolean("autologin", true);
    return p;
}

// Runs on the main queue, which is what lets the plain in-progress flag and the waiter list work
// without a lock. The flag stays set until finishLogin, so two callers in a row cause one
// SetCustomConfig and one Relogin, and both get the Relogin reply.
void RuzRpcVpnManager::_performVpnLoginRpcWithCompletion(RpcCompletion complete)
{
    if (vpnLoginRpcInProgress_) {
        RpcLog(LogLevel::Info, "VPN 登录 RPC 跳过：已有请求进行中");
        if (complete) loginWaiters_.push_back(std::move(complete));
        return;
    }
    vpnLoginRpcInProgress_ = true;
    if (complete) loginWaiters_.push_back(std::move(complete));
    const RpcParams custom = _buildSetCustomConfigParameters();
    // Only a logon check of the logon now in force lets the daemon skip its own.
    const auto acc = RuzAccMgr::shared();
    const RuzAccLogonModelPtr current = acc->logonModel();
    // Settled before the first call goes out, so a logon that changes during the chain does not
    // alter it. Two null models do not count as a match.
    const bool checked = acc->logonCheckPassed() || (checkedModel_ && current && checkedModel_ == current);
    RpcLog(LogLevel::Info, "发送 SetCustomConfig RPC");
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    auto a = acceptor_;
    // The captured acceptor carries the chain to its second call. A bad SetCustomConfig reply is
    // logged and does not stop the login.
    a->call("SetCustomConfig", custom, [weak, a, checked](const Json::Value& reply) {
        if (!weak.lock()) return;
        if (!reply.isObject()) RpcLog(LogLevel::Warning, "SetCustomConfig 返回异常，仍继续 Relogin");
        RpcLog(LogLevel::Info, "发送 Relogin RPC");
        a->call("Relogin", RpcParams().boolean("security_checked", checked), [weak](const Json::Value& r) {
            if (auto self = weak.lock()) self->finishLogin(r);
        });
    });
}

// Also ends the recovery after a daemon restart, whatever the reply says; until then
// rpcReconnectSuccess starts no connect of its own. The flag is cleared and the waiters are moved
// out before they run, so a waiter may start a new login, whose waiters go into the emptied list.
void RuzRpcVpnManager::finishLogin(const Json::Value& reply)
{
    vpnLoginRpcInProgress_ = false;
    if (isRecoveringFromCoreRestart_.exchange(false)) RpcLog(LogLevel::Info, "核心重启恢复流程结束");
    std::vector<RpcCompletion> waiters = std::move(loginWaiters_);
    loginWaiters_.clear();
    for (auto& w : waiters) w(reply);
}

// The maps are emptied at once, without waiting for the daemon's answer, and the delegate is not
// told from here.
void RuzRpcVpnManager::rpcvpnEvent_Logout(bool resetToken)
{
    members_.clear();
    groups_.clear();
    acceptor_->call("Logout", RpcParams().boolean("stopapp", false).boolean("reset_token", resetToken), nullptr);
}

// An empty strategy, one that is no text and a reply that is no object all reach the caller as
// nullopt.
void RuzRpcVpnManager::rpcvpnEvent_GetZeroTrustStrategy(
    std::function<void(const std::optional<std::string>&)> complete)
{
    acceptor_->call("GetZeroTrustStrategy", RpcParams().integer("group_id", 1), [complete](const Json::Value& r) {
        if (!complete) return;
        const Json::Value& s = r.isObject() ? r["strategy"] : Json::Value::nullSingleton();
        if (s.isString() && !s.asString().empty()) complete(s.asString());
        else complete(std::nullopt);
    });
}

void RuzRpcVpnManager::quit()
{
    acceptor_->call("Logout", RpcParams().boolean("stopapp", false).boolean("reset_token", true), nullptr);
    acceptor_->clearLink();
    stopInternalTimers();
}

// The timers go first, since a heartbeat check could otherwise restart the link that is being
// taken down.
void RuzRpcVpnManager::shutdown()
{
    stopInternalTimers();
    acceptor_->shutdownLink();
}

void RuzRpcVpnManager::restartClient()
{
    // Only on a ready link: a call queued now would reach a daemon that came
    // back later and restart a program that is well.
    if (!acceptor_->isReady()) {
        RpcLog(LogLevel::Info, "RestartClient 跳过：RPC 未就绪");
        return;
    }
    acceptor_->call("RestartClient", RpcParams().text("path", ownExecutablePath()), nullptr);
}

// Runs the call at once on the caller's thread, holding the delegate for its length; a delegate
// that is gone drops the call. Code on another queue therefore has to move to the main queue
// first. Because nothing is deferred, callers may capture local variables by reference.
void RuzRpcVpnManager::report(std::function<void(RuzRpcDelegate&)> call) const
{
    if (auto d = delegate()) call(*d);
}
