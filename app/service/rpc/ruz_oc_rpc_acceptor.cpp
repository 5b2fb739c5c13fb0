/*
 * Keeps a link to an RPC service, made of a call connection and an event connection, and rebuilds
 * it after a failure with growing pauses. Callers look at state_ and hand their work to
 * rpc_queue_, where links are built, calls are sent and pendingMessages is used; that queue must
 * run one task at a time, as the client and pendingMessages have no lock. Results and events go
 * out through the main queue. Each reload takes a new generation_ number, which makes older
 * reloads void. An instance needs create, then start.
 */
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"

#include <cstdio>
#include <iostream>

#include "app/foundation/logger/ruz_log_manager.h"

namespace {

const std::string kTag = "[RuzOcRpcAcceptor]";

// A failure found on this side is an object too, such as {"error": "rpc_not_ready"}, so a
// completion can look for the key in whatever it gets.
Json::Value ErrorResult(const std::string& error)
{
    Json::Value r(Json::objectValue);
    r["error"] = error;
    return r;
}

std::string PointerText(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace

// ---- RpcParams ----

RpcParams& RpcParams::text(const std::string& key, std::string value)
{
    // A key given twice is stored twice; ToJson goes through the entries in order, so the later
    // value wins.
    entries_.emplace_back(key, Value(std::move(value)));
    return *this;
}

RpcParams& RpcParams::integer(const std::string& key, int64_t value)
{
    entries_.emplace_back(key, Value(value));
    return *this;
}

RpcParams& RpcParams::boolean(const std::string& key, bool value)
{
    entries_.emplace_back(key, Value(value));
    return *this;
}

RpcParams& RpcParams::json(const std::string& key, Json::Value value)
{
    entries_.emplace_back(key, Value(std::move(value)));
    return *this;
}

Json::Value RpcParams::ToJson() const
{
    Json::Value out(Json::objectValue);
    for (const auto& [key, value] : entries_) {
        if (const auto* s = std::get_if<std::string>(&value)) {
            // An empty text is left out, so it does not overwrite an earlier value of the same
            // key.
            if (!s->empty()) out[key] = *s;
        } else if (const auto* i = std::get_if<int64_t>(&value)) {
            out[key] = static_cast<Json::Int64>(*i);
        } else if (const auto* b = std::get_if<bool>(&value)) {
            out[key] = *b;
        } else {
            out[key] = std::get<Json::Value>(value);
        }
    }
    // With no entry left the result is JSON null, not {}: an empty text alone gives null, while
    // the integer 0 under "a" gives {"a": 0}.
    return out.empty() ? Json::Value() : out;
}

// ---- OC_rpc_client_ievent ----

void OC_rpc_client_ievent::invoke(int id, const Json::Value& parameters)
{
    // Runs on the queue client's worker: convert and hand over, nothing more.
    Json::Value result =
        parameters.isObject() || parameters.isArray() ? parameters : Json::Value(Json::objectValue);
    // Copied out of the listener, so that the task does not need the listener, which a teardown
    // may destroy before the main queue gets to it.
    std::weak_ptr<RuzOcRpcAcceptor> owner = owner_;
    MainQueue::Async([owner, id, result = std::move(result)] {
        if (auto a = owner.lock()) a->eventNotify(id, result);
    });
}

// ---- RuzOcRpcAcceptor ----

namespace {
// Tells shutdown whether the shared acceptor exists. Asking sharedAdapter() itself would create
// one and start a connection just to close it.
std::atomic<bool> g_shared_made{false};
}

std::shared_ptr<RuzOcRpcAcceptor> RuzOcRpcAcceptor::sharedAdapter()
{
    static std::shared_ptr<RuzOcRpcAcceptor> shared = [] {
        auto a = create(RuzRpcSettings(), &rpc::queue_client::instance());
        a->start();
        g_shared_made.store(true);
        return a;
    }();
    return shared;
}

void RuzOcRpcAcceptor::shutdown()
{
    if (g_shared_made.load())
        sharedAdapter()->shutdownLink();
}

// Like the other static forms except shutdown, this creates the shared acceptor and starts its
// link on first use.
void RuzOcRpcAcceptor::call_rpc_method(const std::string& method, const RpcParams& parameters,
                                       RpcCompletion complete)
{
    sharedAdapter()->call(method, parameters, std::move(complete));
}

void RuzOcRpcAcceptor::call_rpc_method_silently(const std::string& method, const RpcParams& parameters,
                                                RpcCompletion complete)
{
    sharedAdapter()->callSilently(method, parameters, std::move(complete));
}

void RuzOcRpcAcceptor::restart() { sharedAdapter()->restartLink(); }

void RuzOcRpcAcceptor::clear() { sharedAdapter()->clearLink(); }

std::shared_ptr<RuzOcRpcAcceptor> RuzOcRpcAcceptor::create(RuzRpcSettings settings, rpc::queue_client* queue,
                                                           LogSink sink)
{
    std::shared_ptr<RuzOcRpcAcceptor> a(new RuzOcRpcAcceptor(std::move(settings), queue, std::move(sink)));
    // Made here because the token needs a weak reference, which exists once the shared_ptr does.
    // Its address later serves as the context of the stop callback.
    a->stop_token_ = std::make_unique<StopToken>(StopToken{a});
    return a;
}

RuzOcRpcAcceptor::RuzOcRpcAcceptor(RuzRpcSettings settings, rpc::queue_client* queue, LogSink sink)
    : settings_(std::move(settings)),
      queue_(queue),
      sink_(std::move(sink)),
      rpc_queue_("_ruz_rpc_queue"),
      backoff_ms_(settings_.backoff_first_ms),
      trust_(rpc::peer_is_root)
{
}

RuzOcRpcAcceptor::~RuzOcRpcAcceptor()
{
    // Whatever is still up goes with the acceptor (nothing of it can run any more).
    if (_rpcclient_default) {
        // Taken off first, since its context is the token that goes with this object.
        queue_->set_stop_callback(nullptr, 0);
        queue_->uninitialize();
    }
}

void RuzOcRpcAcceptor::log(LogLevel level, const std::string& line) const
{
    std::string text = kTag + " " + line;
    // A sink replaces the log manager; it does not get the lines in addition to it.
    if (sink_) {
        sink_(level, text);
        return;
    }
    switch (level) {
    case LogLevel::Warning:
        RuzLogManager::Warning(text);
        break;
    case LogLevel::Error:
        RuzLogManager::Error(text);
        break;
    default:
        RuzLogManager::Info(text);
        break;
    }
}

void RuzOcRpcAcceptor::logFailure(LogLevel level, const std::string& line, const std::string& failure) const
{
    log(level, line);
    std::cerr << failure << "\n";
}

std::string RuzOcRpcAcceptor::StateText(int state)
{
    static const char* const names[] = {"Disconnected", "Initializing", "Initialized", "Connecting",
                                        "Connected",    "Registering",  "Ready",       "Error"};
    // The table must follow the order of the state constants and end with kError, or the index
    // would run past it. Index 6 gives "Ready" and -1 gives "Unknown".
    return state >= 0 && state <= kError ? names[state] : "Unknown";
}

bool RuzOcRpcAcceptor::isConnecting() const
{
    int s = state_.load();
    // Relies on the states being numbered in the order an attempt passes through them. kReady and
    // kError lie outside the range, so a reload can start from either.
    return s >= kInitializing && s <= kRegistering;
}

void RuzOcRpcAcceptor::setDelegate(std::weak_ptr<RuzOcRpcAcceptorDelegate> delegate)
{
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<RuzOcRpcAcceptorDelegate> RuzOcRpcAcceptor::delegate() const
{
    std::lock_guard<std::mutex> l(mu_);
    return delegate_.lock();
}

// Takes effect with the next attempt, when initializeRpc copies the function; the present link is
// not checked again.
void RuzOcRpcAcceptor::setPeerTrust(rpc::peer_trust_fn fn)
{
    std::lock_guard<std::mutex> l(mu_);
    trust_ = std::move(fn);
}

size_t RuzOcRpcAcceptor::pendingCount() const
{
    std::lock_guard<std::mutex> l(mu_);
    // A copy of the size kept under mu_, because pendingMessages itself belongs to rpc_queue_ and
    // this may run on another thread.
    return pending_count_;
}

void RuzOcRpcAcceptor::start()
{
    setState(kDisconnected);
    // Queues the first attempt and returns before the link is up; calls made meanwhile line up
    // behind it on rpc_queue_.
    _reloadRpc();
    log(LogLevel::Info, "初始化完成，启动 RPC 连接");
}

void RuzOcRpcAcceptor::Complete(const RpcCompletion& complete, Json::Value result)
{
    if (!complete) return;
    // Goes through the main queue even for a failure known at once, as in callSilently, so
    // completions run in one place.
    MainQueue::Async([complete, result = std::move(result)] { complete(result); });
}

// ---- connection attempts ----

void RuzOcRpcAcceptor::initializeRpc()
{
    log(LogLevel::Info, "RPC 初始化开始");
    if (closing_.load()) {
        log(LogLevel::Info, "RPC 已关闭，跳过初始化");
        return;
    }
    if (_rpcclient_default) {
        log(LogLevel::Info, "RPC 已存在，跳过初始化");
        return;
    }
    // From here until kReady or kError isConnecting() is true, and _reloadRpc turns further
    // requests away.
    setState(kInitializing);
    rpc::peer_trust_fn trust;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Copied under mu_, so both connections of one attempt use the same function even if
        // setPeerTrust is called meanwhile.
        trust = trust_;
    }
    _rpcclient_default = std::make_unique<rpc::rpcclient_default>(queue_);
    _rpcclient_default->set_peer_trust(trust);
    _rpcclient_ievent = std::make_unique<OC_rpc_client_ievent>(weak_from_this());
    try {
        // Without the event connection the link would look ready and never
        // hear of the daemon: no key in time fails the attempt.
        queue_->set_peer_trust(trust);
        queue_->initialize(settings_.host, settings_.queue_port, settings_.connect_timeout_ms,
                           settings_.queue_name);
        setState(kInitialized);
        // The context is the token's address as an integer, so the callback must come off before
        // the token goes, as _clear, failureTeardown and the destructor see to.
        queue_->set_stop_callback(&RuzOcRpcAcceptor::StopCallback,
                                  reinterpret_cast<unsigned long>(stop_token_.get()));
        setState(kConnecting);
        _rpcclient_default->connect(settings_.host, settings_.call_port, settings_.connect_timeout_ms);
        setState(kConnected);
        setState(kRegistering);
        _rpcclient_default->add_listener(settings_.service, _rpcclient_ievent.get(), _evtCookie);
        // Set when both connections and the listener are in place, because from here on call()
        // sends instead of queueing.
        setState(kReady);
        log(LogLevel::Info, "RPC 初始化完成，状态: Ready");
    } catch (const std::exception& e) {
        logFailure(LogLevel::Error, std::string("RPC 初始化失败: ") + e.what(), e.what());
        // Read before failureTeardown uninitializes the queue client.
        std::string refusal = queue_->last_refusal();
        if (!refusal.empty()) log(LogLevel::Error, "refused the event connection to " + refusal);
        failureTeardown();
    }
}

void RuzOcRpcAcceptor::failureTeardown()
{
    // Makes reloadOnQueue schedule a retry. Pending messages are left alone here; the _clear of
    // the next attempt answers them with connection_failed.
    setState(kError);
    try {
        if (_rpcclient_default && _rpcclient_default->is_open())
            _rpcclient_default->remove_listener(settings_.service, _evtCookie);
    } catch (const std::exception& e) {
        logFailure(LogLevel::Error, std::string("RPC 操作 remove_listener(cleanup) 失败: ") + e.what(), e.what());
    }
    // Removed before uninitialize, so that our own closing cannot reach serviceStop and ask for
    // yet another reload.
    queue_->set_stop_callback(nullptr, 0);
    try {
        queue_->uninitialize();
    } catch (const std::exception& e) {
        logFailure(LogLevel::Error, std::string("RPC 操作 uninitialize(cleanup) 失败: ") + e.what(), e.what());
    }
    // The client goes before the listener, because add_listener gave it a raw pointer to that
    // listener.
    _rpcclient_default.reset();
    _rpcclient_ievent.reset();
}

void RuzOcRpcAcceptor::_clear()
{
    log(LogLevel::Info, "开始清理 RPC 资源");
    // Leaves kReady first, so that new calls are queued rather than sent on a link that is being
    // taken down.
    setState(kDisconnected);
    if (!_rpcclient_default) {
        log(LogLevel::Info, "RPC 已清理，跳过");
        _clearPendingMessages();
        return;
    }
    try {
        if (_rpcclient_default->is_open()) _rpcclient_default->remove_listener(settings_.service, _evtCookie);
    } catch (const std::exception& e) {
        logFailure(LogLevel::Error, std::string("RPC 操作 remove_listener 失败: ") + e.what(), e.what());
    }
    queue_->set_stop_callback(nullptr, 0);
    try {
        queue_->uninitialize();
    } catch (const std::exception& e) {
        logFailure(LogLevel::Error, std::string("RPC 操作 uninitialize 失败: ") + e.what(), e.what());
    }
    _rpcclient_default.reset();
    _rpcclient_ievent.reset();
    log(LogLevel::Info, "RPC 资源清理完成");
    _clearPendingMessages();
}

void RuzOcRpcAcceptor::_reloadRpc()
{
    if (isConnecting()) {
        log(LogLevel::Info, "重连已进行中，当前状态: " + stateDescription() + "，跳过");
        return;
    }
    // If requests 5 and 6 both wait on the queue, 5 no longer matches in reloadOnQueue and
    // returns, so the link is rebuilt once.
    uint64_t gen = ++generation_;
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    rpc_queue_.Async([self, gen] {
        if (auto a = self.lock()) a->reloadOnQueue(gen);
    });
}

void RuzOcRpcAcceptor::reloadOnQueue(uint64_t generation)
{
    // Checked again, because another reload, clearLink or shutdownLink may have come between the
    // request and this task.
    if (isConnecting() || generation != generation_.load()) return;
    cleared_.store(false);
    log(LogLevel::Info, "开始重连：清理旧连接");
    // The old client must go first, as initializeRpc returns early while one exists.
    _clear();
    log(LogLevel::Info, "开始重连：重新初始化");
    initializeRpc();
    log(LogLevel::Info, "重连结束，最终状态: " + stateDescription());
    if (state_.load() != kReady) {
        log(LogLevel::Info, "重连未就绪，递归重试");
        scheduleRetry();
        return;
    }
    backoff_ms_.store(settings_.backoff_first_ms);
    _processPendingMessages();
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    MainQueue::Async([self] {
        auto a = self.lock();
        if (!a) return;
        if (auto d = a->delegate()) d->rpcReconnectSuccess();
    });
}

void RuzOcRpcAcceptor::scheduleRetry()
{
    if (closing_.load())
        return;
    // A daemon that is down is asked again at a pace that does not spin.
    int64_t delay = backoff_ms_.load();
    // The doubled value is for the next failure. With a first pause of 500 ms and a limit of 3000
    // ms, for example, the pauses are 500, 1000, 2000, 3000 and 3000.
    backoff_ms_.store(std::min<int64_t>(delay * 2, settings_.backoff_max_ms));
    uint64_t gen = generation_.load();
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    rpc_queue_.After(delay, [self, gen] {
        auto a = self.lock();
        // A reload, clear or shutdown since then has changed the number, and this timer does
        // nothing.
        if (!a || a->generation_.load() != gen || a->cleared_.load()) return;
        a->_reloadRpc();
    });
}

void RuzOcRpcAcceptor::restartLink()
{
    // A restart that was asked for does not inherit the long pause of earlier failures.
    backoff_ms_.store(settings_.backoff_first_ms);
    _reloadRpc();
    log(LogLevel::Info, "restart 已入队");
}

void RuzOcRpcAcceptor::clearLink()
{
    ++generation_;  // no scheduled attempt runs after this
    // Covers an attempt that is running now: if it fails, its retry picks up the new generation,
    // and this flag is what stops it. The next reloadOnQueue lifts it.
    cleared_.store(true);
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    // Waits for the clean-up, and so also for the work queued ahead of it.
    rpc_queue_.Sync([self] {
        if (auto a = self.lock()) a->_clear();
    });
    log(LogLevel::Info, "clear 完成");
}

void RuzOcRpcAcceptor::shutdownLink()
{
    // Stays set, unlike cleared_: a later reload returns from initializeRpc without connecting,
    // and scheduleRetry plans nothing.
    closing_.store(true);
    ++generation_;
    cleared_.store(true);
    // An attempt waiting out its connect limit on the queue (no daemon) would
    // hold the clean-up behind it; it gives up now.
    queue_->cancel();
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    rpc_queue_.Sync([self] {
        if (auto a = self.lock()) a->_clear();
    });
    log(LogLevel::Info, "shutdown 完成");
}

// ---- the end of the event connection ----

void RuzOcRpcAcceptor::StopCallback(const char* reason, unsigned long context)
{
    auto* token = reinterpret_cast<StopToken*>(context);
    if (!token) return;
    // The strong reference keeps the acceptor alive until serviceStop returns; a null reason is
    // passed on as an empty text.
    if (auto a = token->owner.lock()) a->serviceStop(reason ? reason : "");
}

void RuzOcRpcAcceptor::serviceStop(const std::string& reason)
{
    // The reason changes the log line alone; the reconnection below follows in each case.
    if (reason == "servicestop") log(LogLevel::Error, "服务端主动断开: " + reason);
    else if (reason == "exceptstop") log(LogLevel::Error, "服务端异常断开");
    else log(LogLevel::Error, "服务端断开，未知原因: " + reason);
    log(LogLevel::Info, "触发重连流程");
    receiveSerDisconnect();
}

void RuzOcRpcAcceptor::receiveSerDisconnect()
{
    log(LogLevel::Info, "RPC 服务断开，启动自动重连");
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    // Queued, because pendingMessages must not be touched on the callback's thread. It stands
    // ahead of the reload asked for below.
    rpc_queue_.Async([self] {
        if (auto a = self.lock()) a->_clearPendingMessages();
    });
    MainQueue::Async([self] {
        auto a = self.lock();
        if (!a) return;
        if (auto d = a->delegate()) d->rpcDisconnect();
    });
    backoff_ms_.store(settings_.backoff_first_ms);
    _reloadRpc();
}

// ---- calls ----

void RuzOcRpcAcceptor::call(const std::string& method, const RpcParams& parameters, RpcCompletion complete)
{
    auto m = std::make_shared<RuzRpcCallMessage>(method, parameters, std::move(complete));
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    // An early look that picks the path; the state can change before the task runs, so
    // _sendRpcMessage and _queueRpcMessage lead to a second check on rpc_queue_.
    if (state_.load() == kReady) {
        rpc_queue_.Async([self, m] {
            if (auto a = self.lock()) a->_sendRpcMessage(m, false);
            else Complete(m->completeBlock, ErrorResult("rpc_not_ready"));
        });
        return;
    }
    log(LogLevel::Info, "方法 " + method + " 入队等待，当前状态: " + stateDescription());
    rpc_queue_.Async([self, m] {
        // If the acceptor has gone by then, the message is still answered, with an error.
        if (auto a = self.lock()) a->_queueRpcMessage(m);
        else Complete(m->completeBlock, ErrorResult("connection_failed"));
    });
}

void RuzOcRpcAcceptor::callSilently(const std::string& method, const RpcParams& parameters, RpcCompletion complete)
{
    // Unlike call, this does not wait for a link: when it is not ready the caller gets
    // rpc_not_ready and nothing is queued.
    if (state_.load() == kReady) {
        auto m = std::make_shared<RuzRpcCallMessage>(method, parameters, std::move(complete));
        std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
        rpc_queue_.Async([self, m] {
            if (auto a = self.lock()) a->_sendRpcMessage(m, true);
            else Complete(m->completeBlock, ErrorResult("rpc_not_ready"));
        });
        return;
    }
    log(LogLevel::Info, "静默调用 " + method + " 未就绪，当前状态: " + stateDescription() + "，直接返回错误");
    Complete(complete, ErrorResult("rpc_not_ready"));
}

void RuzOcRpcAcceptor::_queueRpcMessage(std::shared_ptr<RuzRpcCallMessage> m)
{
    // The link came up between the caller's look and this task: send now
    // rather than wait for a reconnection that may never come.
    if (state_.load() == kReady && _rpcclient_default) {
        _sendRpcMessage(std::move(m), false);
        return;
    }
    // A full queue gives up its oldest message: with a limit of 3 and a, b, c waiting, d pushes
    // out a, which is answered with queue_full.
    if (pendingMessages.size() >= settings_.max_pending) {
        std::shared_ptr<RuzRpcCallMessage> oldest = pendingMessages.front();
        pendingMessages.pop_front();
        log(LogLevel::Warning, "待发队列已满(" + std::to_string(settings_.max_pending) + ")，丢弃最旧消息: " +
                                   oldest->method);
        Complete(oldest->completeBlock, ErrorResult("queue_full"));
    }
    pendingMessages.push_back(m);
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_count_ = pendingMessages.size();
    }
    log(LogLevel::Info, "消息入队: " + m->method + "，当前队列长度: " + std::to_string(pendingMessages.size()));
}

void RuzOcRpcAcceptor::_sendRpcMessage(std::shared_ptr<RuzRpcCallMessage> m, bool silently)
{
    if (!silently) log(LogLevel::Info, "调用 RPC: " + m->method);
    Json::Value result = _call_rpc_method(m->method, m->parameters);
    // Answered before a possible reload, so the caller does not wait for the link to be rebuilt.
    Complete(m->completeBlock, std::move(result));
    if (reload_after_call_) {
        // The call connection was lost under this call: build the link again
        // now, so that the next call cannot read this one's late reply.
        reload_after_call_ = false;
        // The new number voids reloads already queued and is passed straight on, so this one gets
        // through the check. A direct call is right here, as this already runs on rpc_queue_.
        uint64_t gen = ++generation_;
        reloadOnQueue(gen);
    }
}

void RuzOcRpcAcceptor::_processPendingMessages()
{
    if (pendingMessages.empty()) return;
    log(LogLevel::Info, "开始处理待发消息，数量: " + std::to_string(pendingMessages.size()));
    std::deque<std::shared_ptr<RuzRpcCallMessage>> all;
    // Swapped out first, so a message queued later lands in an empty deque and is not sent twice.
    all.swap(pendingMessages);
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_count_ = 0;
    }
    std::weak_ptr<RuzOcRpcAcceptor> self = weak_from_this();
    for (auto& m : all) {
        // One task for each message lets other work on the queue come between two calls.
        rpc_queue_.Async([self, m] {
            if (auto a = self.lock()) a->_sendRpcMessage(m, false);
            else Complete(m->completeBlock, ErrorResult("connection_failed"));
        });
    }
}

void RuzOcRpcAcceptor::_clearPendingMessages()
{
    if (pendingMessages.empty()) return;
    log(LogLevel::Info, "连接失败，清空 " + std::to_string(pendingMessages.size()) + " 条待发消息");
    std::deque<std::shared_ptr<RuzRpcCallMessage>> all;
    all.swap(pendingMessages);
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_count_ = 0;
    }
    // Answered from oldest to newest, with the same error for each.
    for (auto& m : all) Complete(m->completeBlock, ErrorResult("connection_failed"));
}

Json::Value RuzOcRpcAcceptor::_call_rpc_method(const std::string& method, const RpcParams& parameters)
{
    int state = state_.load();
    if (state != kReady || !_rpcclient_default) {
        log(LogLevel::Error, "RPC 未就绪，method=" + method + ", state=" + StateText(state) +
                                 ", client=" + PointerText(_rpcclient_default.get()));
        Json::Value r = ErrorResult("rpc_not_ready");
        r["state"] = state;
        r["message"] = StateText(state);
        return r;
    }
    try {
        Json::Value result;
        // Holds rpc_queue_ until the reply or the failure, so a slow call delays the calls and
        // reloads behind it.
        _rpcclient_default->call(settings_.service, method, parameters.ToJson(), result, settings_.call_timeout_ms);
        // An array or a bare value counts as a failure, so completions can rely on reading keys.
        if (result.isObject()) return result;
        log(LogLevel::Error, "RPC 返回格式非法 method=" + method);
        return ErrorResult("invalid_result_format");
    } catch (const std::exception& e) {
        log(LogLevel::Error, "RPC 调用失败 method=" + method + ": " + e.what());
        // Just a flag, so that _sendRpcMessage can answer the caller before it rebuilds. If the
        // connection is still open, the link is kept.
        if (!_rpcclient_default->is_open()) reload_after_call_ = true;
        Json::Value r = ErrorResult("rpc_exception");
        r["message"] = e.what();
        return r;
    }
}

// ---- events ----

void RuzOcRpcAcceptor::eventNotify(int event_id, const Json::Value& result)
{
    // Reached on the main queue from the listener's invoke; without a delegate the event is
    // dropped.
    if (auto d = delegate()) d->eventNotify(event_id, result);
}
