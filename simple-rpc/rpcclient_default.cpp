/*
 * Runs an RPC client over two connections: a blocking one that carries requests and replies, and a
 * reactor-driven queue that brings events. Connecting checks who owns the listening end, then
 * fetches the directory that maps service and method names to the channel and action numbers used
 * by later calls. Subscribing sends the queue's key over the request connection and files the
 * listener under the cookie the server returns, so the queue must have received its key first.
 * Queue messages pass from the handler through read_queue_message to the listener with the
 * matching cookie. Handlers that are no longer current are ignored, which keeps a replaced
 * connection from changing the state of its successor.
 */
#include "simple-rpc/rpcclient_default.h"

#include <cerrno>
#include <cstdio>

#include "base/logger/flogger.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "platform/process/process_system.h"

namespace rpc {

namespace {

constexpr uint64_t kQueueRead = 1024;

const char kConnectError[] = "[rpcclient]rpcclient_default::connect is error";
const char kConnectTimeout[] = "[rpcclient]rpcclient_default::connect is timeout";
const char kWritePeerClosed[] = "[rpcclient] request write failed: peer close the connection";
const char kRecvTimeout[] = "[rpcclient] recv response timeout";
const char kNoService[] = "get rpc service failed";
const char kRemoveNoService[] = "remove_listener rpc service is invalid";
const char kQueueInvalid[] = "message queue server is invalid";

std::string with_errno(const char* format, int err)
{
    // The format must hold exactly one %d. Error 104 with "errno = %d" gives "errno = 104"; text
    // beyond 127 characters is cut off.
    char buf[128];
    std::snprintf(buf, sizeof buf, format, err);
    return buf;
}

// A JSON number that is a whole number fitting in 64 bits.
bool whole_number(const Json::Value& v, int64_t& out)
{
    if (v.isInt64()) {
        out = v.asInt64();
        return true;
    }
    // Reached only for values above the signed range, which wrap in the cast: 18446744073709551615
    // comes out as -1.
    if (v.isUInt64()) {
        out = static_cast<int64_t>(v.asUInt64());
        return true;
    }
    return false;
}

}  // namespace

bool peer_is_root(int socket, std::string& why)
{
    return peer_uid_check([](int s) { return zv::platform::ProcessSystem().PeerUidOfConnection(s); })(socket, why);
}

peer_trust_fn peer_uid_check(std::function<int64_t(int socket)> lookup, int64_t trusted)
{
    // The returned check owns the lookup and the expected uid, so it can be stored and called
    // later. It writes why only on refusal, and tells an owner that cannot be found from one that
    // is merely different.
    return [lookup = std::move(lookup), trusted](int socket, std::string& why) {
        int64_t uid = lookup(socket);
        if (uid == trusted) return true;
        why = uid == zv::platform::kNoUid ? "the owner of the listening end cannot be found"
                                          : "the listening end belongs to uid " + std::to_string(uid) +
                                                ", not to uid " + std::to_string(trusted);
        return false;
    };
}

// ---- client ----

const client::iservice_proxy* client::find_service(const std::string& name) const
{
    // The pointer stays owned by services_. It must not be kept across load_directory, which
    // replaces the proxy of a service with the same name.
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : it->second.get();
}

// ---- rpcclient_default ----

rpcclient_default::rpcclient_default(queue_client* queue)
    : queue_(queue ? queue : &queue_client::instance()), trust_(peer_is_root)
{
}

rpcclient_default::~rpcclient_default()
{
    conn_.close();
    services_.clear();
}

void rpcclient_default::transport_failure(const std::string& text)
{
    // Closing comes before the throw because replies are matched to requests by order alone. On a
    // connection left open, a late reply would be taken for the answer to the next call.
    conn_.close();
    throw exception(text);
}

void rpcclient_default::connect(const std::string& host, int port, int timeout_ms)
{
    if (host.empty() || !conn_.connect(host, port, timeout_ms))
        throw exception(conn_.timed_out() ? kConnectTimeout : kConnectError);
    // Set as soon as the socket is connected, before the trust check. After a refusal or a loss,
    // requests then throw instead of returning quietly as they do on a client that never
    // connected.
    ever_connected_ = true;
    std::string why;
    // The owner is checked before a single byte is sent, so a refused server sees no request.
    if (trust_ && !trust_(conn_.fd(), why)) {
        conn_.close();
        LOG_WARN("[rpcclient] refusing the RPC server on %s:%d: %s", host.c_str(), port, why.c_str());
        throw exception("[rpcclient]rpcclient_default::connect refused the server: " + why);
    }
    host_ = host;

    protocol::message__ req, rsp;
    // The directory request goes to the framework channel and needs no service lookup, since
    // services_ is filled from its reply.
    req.type = protocol::type_request;
    req.channel = protocol::kFrameworkChannel;
    exchange(req, rsp, timeout_ms);
    load_directory(rsp.body);
}

void rpcclient_default::load_directory(const Json::Value& body)
{
    // Malformed parts are skipped one by one and do not fail the connect. An entry with id 7, name
    // "a" and funcs [{"id":2,"name":"b"}] makes call("a", "b") use channel 7 and action 2. A
    // service without a funcs array is still entered, with no methods.
    if (!body.isObject()) return;
    const Json::Value& list = body["services"];
    if (!list.isArray()) return;
    for (const Json::Value& svc : list) {
        if (!svc.isObject() || !svc["id"].isInt() || !svc["name"].isString()) continue;
        std::map<std::string, int> methods;
        const Json::Value& funcs = svc["funcs"];
        if (funcs.isArray()) {
            for (const Json::Value& f : funcs) {
                // A later duplicate name overwrites the earlier one.
                if (f.isObject() && f["id"].isInt() && f["name"].isString())
                    methods[f["name"].asString()] = f["id"].asInt();
            }
        }
        std::string name = svc["name"].asString();
        services_[name] = std::make_unique<service_proxy>(svc["id"].asInt(), name, std::move(methods));
    }
}

void rpcclient_default::send_request(const protocol::message__& m, int timeout_ms)
{
    if (conn_.fd() < 0) {
        // Once the connection was lost nothing may look like a sent request.
        if (ever_connected_) throw exception(kWritePeerClosed);
        return;
    }
    if (conn_.send(frame_client_message(host_, m), timeout_ms)) return;
    // Error number 0 here means the deadline passed, so it is reported as ETIMEDOUT. The two
    // peer-closed errors get their own text first; transport_failure throws, so just one of these
    // lines takes effect.
    int err = conn_.error_number();
    if (err == EPIPE || err == ECONNRESET) transport_failure(kWritePeerClosed);
    transport_failure(with_errno("[rpcclient] request write failed, errno = %d", err ? err : ETIMEDOUT));
}

void rpcclient_default::recv_response(protocol::message__& m, int timeout_ms)
{
    if (conn_.fd() < 0) {
        if (ever_connected_) throw exception(kRecvTimeout);
        return;
    }
    wire::message_reader::item it;
    // One deadline for the whole reply: a reply cut half-way or trickled fails in time.
    if (!conn_.read(it, timeout_ms)) {
        // Broken must be tested first, because bytes that are no RPC reply also carry error number
        // 0. What is left without a number is a time-out or an orderly close, and both are
        // reported as a receive time-out.
        if (conn_.broken()) transport_failure(protocol::kSerializeError);
        int err = conn_.error_number();
        if (err) transport_failure(with_errno("[rpcclient] recv response error, errno = %d", err));
        transport_failure(kRecvTimeout);
    }
    // A reply with an empty body counts as success and leaves m as the caller passed it. This
    // stands before the ok test so that such a reply is not judged as an envelope.
    if (it.text.empty()) return;
    if (!it.ok) transport_failure(protocol::kSerializeError);
    m = std::move(it.message);
}

void rpcclient_default::exchange(const protocol::message__& req, protocol::message__& rsp, int timeout_ms)
{
    // Strictly one request, then one reply; no id is compared. If sending throws, nothing is read.
    send_request(req, timeout_ms);
    recv_response(rsp, timeout_ms);
}

std::string rpcclient_default::queue_key() { return queue_->key(); }

void rpcclient_default::call(const std::string& service, const std::string& method, const Json::Value& parameters,
                             Json::Value& result, int timeout_ms)
{
    const iservice_proxy* svc = find_service(service);
    if (!svc) throw exception(kNoService);
    // Both names are resolved locally, so an unknown service or method throws without any traffic
    // and leaves the connection open. A negative id means the method is unknown.
    int action = svc->method_id(method);
    if (action < 0) throw exception(service + "have no methods: " + method + "\n");
    protocol::message__ req, rsp;
    req.type = protocol::type_request;
    req.channel = svc->id();
    req.body = Json::Value(Json::objectValue);
    req.body["action"] = action;
    req.body["parameters"] = parameters.isNull() ? Json::Value(Json::objectValue) : parameters;
    exchange(req, rsp, timeout_ms);
    // Reached only when the exchange did not throw, so result keeps its old value on failure.
    result = std::move(rsp.body);
}

void rpcclient_default::add_listener(const std::string& service, ievent* listener, unsigned& cookie)
{
    const iservice_proxy* svc = find_service(service);
    if (!svc) throw exception(kNoService);
    protocol::message__ req, rsp;
    req.type = protocol::type_event_control;
    req.channel = svc->id();
    req.body = Json::Value(Json::objectValue);
    req.body["action"] = protocol::kSubscribe;
    // Ties the subscription to the queue connection, whose first message delivered this key.
    req.body["key"] = queue_key();
    exchange(req, rsp, kListenerTimeoutMs);
    int64_t n = 0;
    // Without a usable cookie there is nothing to file the listener under, so the call throws
    // before registering it.
    if (!rsp.body.isObject() || !whole_number(rsp.body["cookie"], n)) throw exception(protocol::kSerializeError);
    cookie = static_cast<unsigned>(n);
    queue_->add_listener(cookie, listener);
}

void rpcclient_default::remove_listener(const std::string& service, unsigned cookie)
{
    const iservice_proxy* svc = find_service(service);
    if (!svc) throw exception(kRemoveNoService);
    protocol::message__ req, rsp;
    req.type = protocol::type_event_control;
    req.channel = svc->id();
    req.body = Json::Value(Json::objectValue);
    req.body["action"] = protocol::kUnsubscribe;
    req.body["key"] = queue_key();
    req.body["cookie"] = cookie;
    // The server is told first. If this throws, the local entry stays and the listener can still
    // receive events.
    exchange(req, rsp, kListenerTimeoutMs);
    queue_->remove_listener(cookie);
}

// ---- queue_map_impl ----

queue_map_impl::~queue_map_impl() { clear_listeners(); }

void queue_map_impl::add_listener(uint32_t cookie, client::ievent* listener)
{
    CAutoLock l(lock_);
    // A cookie that is already present gets the new listener in place of the old one.
    listeners_[cookie] = listener;
}

void queue_map_impl::remove_listener(uint32_t cookie)
{
    // Declared before the lock so that it is destroyed after the unlock. If this was the last
    // reference, the listener's destructor runs without lock_ held.
    CRefObj<client::ievent> gone;
    CAutoLock l(lock_);
    auto it = listeners_.find(cookie);
    if (it == listeners_.end()) return;
    gone = std::move(it->second);
    listeners_.erase(it);
}

void queue_map_impl::clear_listeners()
{
    CAutoLock l(lock_);
    listeners_.clear();
}

size_t queue_map_impl::listener_count()
{
    CAutoLock l(lock_);
    return listeners_.size();
}

bool queue_map_impl::dispatch(uint32_t cookie, int id, const Json::Value& parameters)
{
    // The lock is held through invoke, so a remove_listener on another thread waits for a running
    // callback to finish. Slow listeners therefore delay adding, removing and further dispatching.
    CAutoLock l(lock_);
    auto it = listeners_.find(cookie);
    if (it == listeners_.end() || !it->second) return false;
    CRefObj<client::ievent> listener = it->second;
    listener->invoke(id, parameters);
    return true;
}

// ---- http_response_handler ----

void http_response_handler::on_data(const char* data, size_t len)
{
    if (!reader_.feed(data, len)) {
        LOG_WARN("[simple-rpc] queue client -> the server's bytes are no HTTP (%s), closing",
                 reader_.error().c_str());
        close();
        return;
    }
    // closed() is asked before each message because handling one may close the connection, as a
    // stop message does. Messages still queued after that are not delivered.
    wire::message_reader::item it;
    while (!closed() && reader_.next(it)) on_item(it);
}

// ---- queue_client::queue_handler ----

void queue_client::queue_handler::on_connect()
{
    // The owner is loaded once, so the test and the call use the same pointer. Without an owner
    // the event is dropped.
    if (queue_client* o = owner_.load()) o->handler_connected(this);
}

void queue_client::queue_handler::on_disconnect()
{
    if (queue_client* o = owner_.load()) o->handler_disconnected(this);
}

void queue_client::queue_handler::on_message(const std::string& text)
{
    // Builds the same item as message_reader does, but from text that is parsed without URL
    // decoding; status stays 0. Both ways in meet at on_item.
    wire::message_reader::item it;
    it.text = text;
    try {
        json_iarchiver(text) >> it.message;
        it.ok = true;
    } catch (const exception&) {
        it.ok = false;
    }
    on_item(it);
}

void queue_client::queue_handler::on_item(const wire::message_reader::item& item)
{
    if (queue_client* o = owner_.load()) o->handler_message(this, item);
}

// ---- queue_client ----

queue_client& queue_client::instance()
{
    // Never deleted, so its destructor cannot run during static destruction while other code still
    // uses the queue.
    static queue_client* q = new queue_client;  // used until the end of the process
    return *q;
}

queue_client::queue_client() : key_event_(zovo::event_create(false, false)), trust_(peer_is_root)
{
    reactor_.SetName("rpc_queue");
}

queue_client::~queue_client()
{
    // The order matters. The callback goes first so that shutting down reports no stop, then the
    // reactor is stopped and the handler detached. The event is destroyed last because handler
    // code sets it.
    set_stop_callback(nullptr, 0);
    uninitialize();
    {
        std::lock_guard<std::mutex> l(state_mu_);
        if (handler_) handler_->detach();
        handler_ = nullptr;
        stream_ = nullptr;
    }
    zovo::event_destroy(key_event_);
}

void queue_client::set_peer_trust(peer_trust_fn fn)
{
    std::lock_guard<std::mutex> l(state_mu_);
    trust_ = std::move(fn);
}

void queue_client::set_stop_callback(stop_callback fn, unsigned long context)
{
    // report_stop holds the same mutex while the callback runs, so once this returns the old
    // callback is neither running nor called again. The callback itself must not call this
    // function, since the mutex is not recursive.
    std::lock_guard<std::mutex> l(stop_mu_);
    stop_ = fn;
    stop_context_ = context;
}

std::string queue_client::key() const
{
    // Returns a copy under the lock, since the key is written while queue messages are handled. It
    // is empty until the first message of a connection has come.
    std::lock_guard<std::mutex> l(key_mu_);
    return key_;
}

std::string queue_client::last_refusal() const
{
    std::lock_guard<std::mutex> l(key_mu_);
    return refusal_;
}

bool queue_client::is_current(queue_handler* h)
{
    std::lock_guard<std::mutex> l(state_mu_);
    return handler_.get() == h;
}

void queue_client::initialize(const std::string& host, int port, int timeout_ms, const std::string& name)
{
    if (!reactor_.Run(1)) return;
    CRefObj<CSockStream> stream;
    {
        std::lock_guard<std::mutex> l(state_mu_);
        // A live connection keeps its key, its flags and its listeners.
        if (stream_ && stream_->IsConnect() && connected_.load()) return;
        connected_.store(false);
        // The old handler is cut off before it is replaced, so late events from its connection do
        // not reach this object.
        if (handler_) handler_->detach();
        stream_ = new CSockStream(IBaseStream::StreamType_Connect);
        queue_handler* h = StreamDecorator<queue_handler>(stream_.get());
        handler_ = h;
        if (!h) {
            stream_ = nullptr;
            throw exception(kQueueInvalid);
        }
        h->set_owner(this, name);
        // A reference of its own lets the rest run without state_mu_. Holding that mutex through
        // the wait would block handler_connected, and the key could never arrive.
        stream = stream_;
    }
    {
        // The key of an earlier connection is no key of this one.
        std::lock_guard<std::mutex> l(key_mu_);
        key_.clear();
        refusal_.clear();
    }
    zovo::event_reset(key_event_);
    // After the reset: a cancel from now on sets the event this wait sees.
    if (cancelled_.load()) throw exception(kQueueInvalid);
    CSockConnector::Connect(stream.get(), host.c_str(), static_cast<uint16_t>(port), &reactor_, -1, -1, -1);
    // The event is set by the key, by a refused server and by cancel, so waking up is not yet
    // success. Only a non-empty key is.
    int rc = zovo::event_timedwait(key_event_, timeout_ms);
    if (rc == 0 && !key().empty()) return;
    // No key in time: this attempt is over, and a late connection must not
    // come up behind the owner's back.
    {
        std::lock_guard<std::mutex> l(state_mu_);
        if (handler_) handler_->detach();
    }
    stream->Disconnect(0);
    connected_.store(false);
    throw exception(kQueueInvalid);
}

void queue_client::cancel()
{
    // The flag goes before the event. If initialize resets the event just after it was set here,
    // it still finds the flag and throws instead of waiting.
    cancelled_.store(true);
    zovo::event_set(key_event_);
}

void queue_client::uninitialize()
{
    // The reactor stops before the listeners are dropped, so that events are no longer being
    // delivered when they go.
    reactor_.Stop();
    clear_listeners();
    CRefObj<CSockStream> stream;
    {
        std::lock_guard<std::mutex> l(state_mu_);
        // Disconnect is called on this copy outside the lock, because a disconnect event leads to
        // is_current, which takes state_mu_ again.
        stream = stream_;
    }
    if (stream && stream->HadConnected()) stream->Disconnect(0);
    connected_.store(false);
}

void queue_client::handler_connected(queue_handler* h)
{
    peer_trust_fn trust;
    CRefObj<CSockStream> stream;
    {
        std::lock_guard<std::mutex> l(state_mu_);
        if (handler_.get() != h) return;
        // Copied so that the check, which may be slow or supplied by the caller, runs without the
        // lock.
        trust = trust_;
        stream = stream_;
    }
    std::string why;
    if (trust && stream && !trust(stream->GetSocket(), why)) {
        LOG_WARN("[simple-rpc] queue client -> refusing the queue server %s: %s", stream->GetPeerName().c_str(),
                 why.c_str());
        {
            std::lock_guard<std::mutex> l(key_mu_);
            refusal_ = stream->GetPeerName() + ": " + why;
        }
        // Detaching before closing keeps the refused connection's disconnect from coming back
        // here. The event then ends the wait in initialize, which finds no key and throws.
        h->detach();
        h->close();
        zovo::event_set(key_event_);  // the owner's wait ends now, without a key
        return;
    }
    // These flags must be set before reading starts, since the first message may follow at once
    // and key_received_ decides whether it is read as the key.
    h->key_received_ = false;
    stopped_.store(false);
    connected_.store(true);
    h->read_next(kQueueRead);
}

void queue_client::handler_disconnected(queue_handler* h)
{
    if (!is_current(h)) return;
    // Reports only the loss of an accepted connection that the server did not announce. After a
    // stop message stopped_ is already true, so a stop is not reported twice.
    if (!stopped_.load() && connected_.load()) report_stop("exceptstop");
    connected_.store(false);
}

void queue_client::report_stop(const char* reason)
{
    std::lock_guard<std::mutex> l(stop_mu_);
    if (stop_) stop_(reason, stop_context_);
}

void queue_client::service_stop(queue_handler* h)
{
    // Set before close so that the disconnect it causes is not reported as "exceptstop" as well.
    stopped_.store(true);
    h->close();
    report_stop("servicestop");
}

queue_message read_queue_message(const wire::message_reader::item& item, bool first)
{
    queue_message out;
    if (!item.ok) {
        out.why = "a message that is no envelope";
        return out;
    }
    const Json::Value& body = item.message.body;
    // The first well-formed message is the key whatever its shape: a string is used as it is, any
    // other body as its JSON text.
    if (first) {
        out.what = queue_message::key;
        out.key_text = body.isString() ? body.asString() : protocol::serializer::to_string(body);
        return out;
    }
    int64_t action = -1, cookie = 0, id = 0;
    if (!body.isObject() || !whole_number(body["action"], action) || action != protocol::kEventAction) {
        out.why = "unknow action";
        return out;
    }
    if (!whole_number(body["cookie"], cookie) || !whole_number(body["id"], id)) {
        out.why = "an event without cookie or id";
        return out;
    }
    // Tested on the 64-bit value before narrowing: cast to uint32_t, -1 would be 4294967295 and
    // look like an ordinary cookie. A stop message still needs a whole-number id to get this far.
    if (cookie == -1) {
        out.what = queue_message::stop;
        return out;
    }
    out.what = queue_message::event;
    out.cookie = static_cast<uint32_t>(cookie);
    out.id = static_cast<int>(id);
    // Points into item, so the result must be used while item is alive. Missing parameters give a
    // pointer to a JSON null, not a null pointer.
    out.parameters = &body["parameters"];
    return out;
}

void queue_client::handler_message(queue_handler* h, const wire::message_reader::item& item)
{
    if (!is_current(h)) return;
    // key_received_ changes only once a key was read, so after a malformed first message the next
    // one is still taken as the key.
    queue_message m = read_queue_message(item, !h->key_received_);
    switch (m.what) {
    case queue_message::key:
        {
            std::lock_guard<std::mutex> l(key_mu_);
            // The key is stored before the event is set; otherwise initialize could wake up, find
            // it empty and give up.
            key_ = m.key_text;
        }
        h->key_received_ = true;
        zovo::event_set(key_event_);
        break;
    case queue_message::event:
        // An event whose cookie has no listener is dropped without a log line, as the result of
        // dispatch is not used.
        dispatch(m.cookie, m.id, *m.parameters);
        break;
    case queue_message::stop:
        service_stop(h);
        break;
    case queue_message::dropped:
        if (m.why == "unknow action") LOG_WARN("[simple-rpc] queue client -> unknow action");
        else LOG_WARN("[simple-rpc] queue client -> dropped %s (%zu bytes)", m.why.c_str(), item.text.size());
        break;
    }
}

}  // namespace rpc
