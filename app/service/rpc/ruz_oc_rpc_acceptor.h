// The application's one owner of the local RPC link to the daemon: it brings
// the call and event connections up on the serial queue "_ruz_rpc_queue"
// (the only queue that touches the client library), keeps calls made while
// the link is not ready in a bounded queue, answers every call exactly once
// on the main queue with one JSON object (the daemon's reply or an error
// object), and hands the daemon's events and the link's ups and downs to one
// weakly held delegate on the main queue. A failed attempt is retried after
// a back-off that doubles from half a second to thirty.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/foundation/logger/log_level.h"
#include "app/foundation/runtime/dispatch.h"
#include "simple-rpc/rpcclient_default.h"

// Where the link goes and how long it waits; the defaults are the daemon's.
struct RuzRpcSettings {
    std::string host = "127.0.0.1";
    int call_port = 16604;
    int queue_port = 16605;
    // The call connect (with the service dump) and the wait for the queue key.
    int connect_timeout_ms = 5000;
    int call_timeout_ms = 30000;
    size_t max_pending = 20;
    int backoff_first_ms = 500;
    int backoff_max_ms = 30000;
    std::string service = "VPNClientRpcService";
    std::string queue_name = "notify";
};

// Parameters of one call, each value typed by its caller: a text stays a
// text (an empty one is left out), integers keep 64 bits, booleans stay
// booleans, and a JSON value goes as it is.
class RpcParams {
public:
    using Value = std::variant<std::string, int64_t, bool, Json::Value>;
    RpcParams() = default;
    RpcParams& text(const std::string& key, std::string value);
    RpcParams& integer(const std::string& key, int64_t value);
    RpcParams& boolean(const std::string& key, bool value);
    RpcParams& json(const std::string& key, Json::Value value);
    bool empty() const { return entries_.empty(); }
    // The JSON object sent; null when nothing is to be sent.
    Json::Value ToJson() const;

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

using RpcCompletion = std::function<void(const Json::Value& result)>;

class RuzRpcCallMessage {
public:
    RuzRpcCallMessage(std::string method, RpcParams parameters, RpcCompletion complete)
        : method(std::move(method)), parameters(std::move(parameters)), completeBlock(std::move(complete))
    {
    }
    std::string method;
    RpcParams parameters;
    RpcCompletion completeBlock;
};

class RuzOcRpcAcceptorDelegate {
public:
    virtual ~RuzOcRpcAcceptorDelegate() = default;
    // One call per pushed event, in order; parameters are an object or an array.
    virtual void eventNotify(int event_id, const Json::Value& result) { (void)event_id, (void)result; }
    virtual void rpcDisconnect() {}
    virtual void rpcReconnectSuccess() {}
};

class RuzOcRpcAcceptor;

// The event listener of one connection attempt; the acceptor owns it, so it
// does not count references.
class OC_rpc_client_ievent : public rpc::client::ievent {
public:
    explicit OC_rpc_client_ievent(std::weak_ptr<RuzOcRpcAcceptor> owner) : owner_(std::move(owner)) {}
    long AddRef() override { return 1; }
    long Release() override { return 0; }
    void invoke(int id, const Json::Value& parameters) override;

private:
    std::weak_ptr<RuzOcRpcAcceptor> owner_;
};

class RuzOcRpcAcceptor : public std::enable_shared_from_this<RuzOcRpcAcceptor> {
public:
    enum State : int {
        kDisconnected = 0,
        kInitializing = 1,
        kInitialized = 2,
        kConnecting = 3,
        kConnected = 4,
        kRegistering = 5,
        kReady = 6,
        kError = 7,
    };
    using LogSink = std::function<void(LogLevel level, const std::string& line)>;

    // The program's instance (default settings, the process-wide queue
    // client), made and started on first use.
    static std::shared_ptr<RuzOcRpcAcceptor> sharedAdapter();
    // Calls on the shared instance, from any thread.
    static void call_rpc_method(const std::string& method, const RpcParams& parameters, RpcCompletion complete);
    static void call_rpc_method_silently(const std::string& method, const RpcParams& parameters,
                                         RpcCompletion complete);
    static void restart();
    static void clear();
    // The program's end: takes the program's link down for good without
    // waiting out an attempt in progress; nothing when it was never made.
    static void shutdown();

    // An instance of its own (tests, tools); nothing starts until start().
    // `queue` must outlive it. The log sink defaults to the application logger.
    static std::shared_ptr<RuzOcRpcAcceptor> create(RuzRpcSettings settings, rpc::queue_client* queue,
                                                    LogSink sink = nullptr);
    ~RuzOcRpcAcceptor();

    // The first reconnection (init's).
    void start();
    void call(const std::string& method, const RpcParams& parameters, RpcCompletion complete);
    void callSilently(const std::string& method, const RpcParams& parameters, RpcCompletion complete);
    void restartLink();
    // Tears the link down, waiting on the RPC queue; never from that queue.
    void clearLink();
    // As clearLink, for good: an attempt waiting for the daemon gives up at
    // once and none starts after it.
    void shutdownLink();

    void setDelegate(std::weak_ptr<RuzOcRpcAcceptorDelegate> delegate);
    std::shared_ptr<RuzOcRpcAcceptorDelegate> delegate() const;
    // The trust check of both connections (default: the daemon's end is root's).
    void setPeerTrust(rpc::peer_trust_fn fn);

    int connectionState() const { return state_.load(); }
    bool isReady() const { return state_.load() == kReady; }
    bool isConnecting() const;
    std::string stateDescription() const { return StateText(state_.load()); }
    static std::string StateText(int state);
    const DispatchQueue& rpcQueue() const { return rpc_queue_; }
    const RuzRpcSettings& settings() const { return settings_; }
    // The delay before the next attempt after a failed one.
    int64_t nextBackoffMs() const { return backoff_ms_.load(); }
    size_t pendingCount() const;

    // The main-queue step of event delivery.
    void eventNotify(int event_id, const Json::Value& result);

private:
    RuzOcRpcAcceptor(RuzRpcSettings settings, rpc::queue_client* queue, LogSink sink);

    void log(LogLevel level, const std::string& line) const;
    void logFailure(LogLevel level, const std::string& line, const std::string& failure) const;
    void setState(int s) { state_.store(s); }

    void initializeRpc();
    void failureTeardown();
    void _reloadRpc();
    void reloadOnQueue(uint64_t generation);
    void scheduleRetry();
    void _clear();
    void receiveSerDisconnect();
    void serviceStop(const std::string& reason);
    static void StopCallback(const char* reason, unsigned long context);
    void _queueRpcMessage(std::shared_ptr<RuzRpcCallMessage> m);
    void _sendRpcMessage(std::shared_ptr<RuzRpcCallMessage> m, bool silently);
    void _processPendingMessages();
    void _clearPendingMessages();
    Json::Value _call_rpc_method(const std::string& method, const RpcParams& parameters);
    static void Complete(const RpcCompletion& complete, Json::Value result);

    const RuzRpcSettings settings_;
    rpc::queue_client* queue_;
    LogSink sink_;
    SerialQueue rpc_queue_;
    std::atomic<int> state_{kDisconnected};
    std::atomic<int64_t> backoff_ms_;
    // A reconnection scheduled after a back-off runs only if no other began since.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> cleared_{false};
    std::atomic<bool> closing_{false};

    // RPC queue only.
    std::unique_ptr<rpc::rpcclient_default> _rpcclient_default;
    std::unique_ptr<OC_rpc_client_ievent> _rpcclient_ievent;
    unsigned _evtCookie = 0;
    std::deque<std::shared_ptr<RuzRpcCallMessage>> pendingMessages;
    bool reload_after_call_ = false;

    mutable std::mutex mu_;  // the delegate, the trust check, the pending count
    std::weak_ptr<RuzOcRpcAcceptorDelegate> delegate_;
    rpc::peer_trust_fn trust_;
    size_t pending_count_ = 0;

    // Handed to the queue client as the stop callback's context.
    struct StopToken {
        std::weak_ptr<RuzOcRpcAcceptor> owner;
    };
    std::unique_ptr<StopToken> stop_token_;
};
