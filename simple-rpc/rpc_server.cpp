/*
 * Accepts call and queue connections on one reactor, reads HTTP requests from them and routes each
 * decoded message to a service by its channel number. Stream notifications enter
 * message_handler::Handle, bytes go through the HTTP parser to on_message, and
 * server::handle_message fills the reply that write_bytes queues. A queue connection is greeted
 * with a key; the client names that key on a call connection to subscribe, and events then leave
 * through queue_handler::invoke. Every admitted connection holds one slot in the per-user and
 * total counts, which must be given back exactly once. Shutdown relies on its order: listeners,
 * connections, reactor, subscriptions, then services.
 */
#include "simple-rpc/rpc_server.h"

#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/logger/flogger.h"
#include "base/membuffer.h"
#include "base/urlcode.h"
#include "platform/process/process_system.h"

namespace rpc {

namespace {

// These are sizes asked of single reads, not message limits; a longer request arrives over several
// reads while the parser keeps the partial message.
constexpr uint64_t kFirstCallRead = 2048;
constexpr uint64_t kFirstQueueRead = 1024;
constexpr uint64_t kNextRead = 1024;
// How long a closed queue stays findable, so a subscribe racing the close is
// answered as for a key that was just valid.
constexpr uint64_t kRemoveClientDelayMs = 100;

// The zero Content-Length tells the client that the response is complete without a body.
const char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Counting from 1 leaves 0 free, which handle_event_message uses for an unsubscribe that carries
// no cookie.
std::atomic<unsigned> g_cookie{1};

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// fetch_add returns the value before the step, so concurrent callers get different cookies and the
// first one gets 1.
unsigned buy_new_cookie() { return g_cookie.fetch_add(1); }
void reset_cookie_counter_for_tests() { g_cookie.store(1); }

std::string loggable_request(const std::string& text)
{
    std::string l = lower(text);
    // This is a plain substring match, so it withholds broadly: a 40-byte subscribe request is
    // logged as "<withheld, 40 bytes>" merely because it has a "key" field.
    for (const char* word : {"pass", "pwd", "token", "secret", "key", "code", "credential", "auth"})
        if (l.find(word) != std::string::npos) return "<withheld, " + std::to_string(text.size()) + " bytes>";
    if (text.size() > 256) return text.substr(0, 256) + "...";
    return text;
}

// ---- server ----

void server::register_service(int id, services::iservice* service)
{
    std::lock_guard<std::mutex> l(mu_);
    // Registering an id again replaces the pointer without calling uninstall on the earlier
    // service.
    services_[id] = service;
}

size_t server::service_count() const
{
    std::lock_guard<std::mutex> l(mu_);
    return services_.size();
}

// The lock covers only the map look-up. The caller uses the returned pointer after it is released,
// so a service must stay alive while requests can still reach it.
services::iservice* server::find(int id) const
{
    std::lock_guard<std::mutex> l(mu_);
    auto it = services_.find(id);
    return it == services_.end() ? nullptr : it->second;
}

void server::handle_message(protocol::message__& req, protocol::message__& rsp, CRefObj<services::session> s)
{
    // The channel is echoed before any dispatch, so replies filled in here carry the channel of
    // their request.
    rsp.channel = req.channel;
    rsp.type = protocol::type_reply;
    if (req.type == protocol::type_event_control) {
        handle_event_message(req, rsp, std::move(s));
    } else if (req.type == protocol::type_request) {
        handle_request_message(req, rsp, std::move(s));
    } else {
        rsp.body = Json::Value(Json::objectValue);
        rsp.body["result_code"] = -2;
        rsp.body["message"] = protocol::kUnacceptableMessage;
    }
}

// Failures thrown as std::exception become an ordinary reply with result_code -1 and the
// exception's text, unlike event messages, whose errors are thrown on to the caller.
void server::handle_request_message(protocol::message__& req, protocol::message__& rsp,
                                    CRefObj<services::session> s)
{
    protocol::response out;
    try {
        if (req.channel >= 0) {
            services::iservice* svc = find(req.channel);
            if (!svc) throw std::runtime_error(protocol::kUnknownServiceId + std::to_string(req.channel));
            protocol::request in(req.body);
            svc->process(in, out, std::move(s));
        } else if (req.channel == protocol::kFrameworkChannel) {
            rsp.body = dump_services_info();
            // Returning here keeps the service list; falling through would overwrite rsp.body with
            // the empty response in out.
            return;
        } else {
            throw std::runtime_error(protocol::kUnknownServiceRequest + std::to_string(req.channel));
        }
    } catch (const std::exception& e) {
        out.put_result_code(-1);
        out["message"] = e.what();
    }
    rsp.body = std::move(out.json());
}

void server::handle_event_message(protocol::message__& req, protocol::message__& rsp,
                                  CRefObj<services::session> s)
{
    services::iservice* svc = find(req.channel);
    if (!svc) throw exception(protocol::kUnknownServiceId + std::to_string(req.channel));
    const Json::Value& body = req.body;
    // Looking up a member by name is only valid on an object or null in JsonCpp, so the kind is
    // checked before the fields are read.
    if (!body.isObject()) throw exception(protocol::kSerializeError);
    // On a const value, operator[] yields null for a missing member and inserts nothing, so absent
    // fields pass the type check below as null.
    const Json::Value& key = body["key"];
    const Json::Value& action = body["action"];
    const Json::Value& cookie = body["cookie"];
    // isInt is also false for numbers outside the range of int, so the asInt calls below cannot
    // throw.
    if ((!action.isNull() && !action.isInt()) || (!cookie.isNull() && !cookie.isInt()) ||
        (!key.isNull() && !key.isString()))
        throw exception(protocol::kSerializeError);
    int act = action.isNull() ? 0 : action.asInt();
    if (act != protocol::kSubscribe && act != protocol::kUnsubscribe)
        throw exception(protocol::kUnacceptableEventAction);
    // The session applies the ownership rule, so queue is null both for an unknown key and for
    // another user's queue.
    CRefObj<idispatch> queue = s ? s->get_dispatch(key.isString() ? key.asString() : std::string()) : nullptr;
    if (act == protocol::kSubscribe) {
        // A null queue is passed on as well: it still gets a cookie, so the reply looks the same
        // whether or not the key named a usable queue.
        unsigned c = svc->addListener(queue.get());
        rsp.body = Json::Value(Json::objectValue);
        rsp.body["cookie"] = c;
        return;
    }
    unsigned c = static_cast<unsigned>(cookie.isNull() ? 0 : cookie.asInt());
    // Unsubscribing from a queue that was not found is not an error; the reply has a null body
    // either way.
    if (queue) svc->removeListener(queue.get(), c);
    rsp.body = Json::Value();
}

Json::Value server::dump_services_info()
{
    Json::Value out(Json::objectValue);
    out["action"] = "serviceinfo";
    Json::Value list(Json::arrayValue);
    // The services' virtual methods run on a copy, without mu_ held, so one that calls back into
    // the registry cannot deadlock on this non-recursive mutex.
    std::map<int, services::iservice*> copy;
    {
        std::lock_guard<std::mutex> l(mu_);
        copy = services_;
    }
    for (auto& [id, svc] : copy) {
        Json::Value one(Json::objectValue);
        one["id"] = id;
        one["name"] = svc->name();
        Json::Value funcs(Json::arrayValue);
        // A null table is accepted and gives an empty "funcs" list.
        for (const services::method_entry* m = svc->methods(); m && m->id > 0; ++m) {
            Json::Value f(Json::objectValue);
            f["id"] = m->id;
            f["name"] = m->name;
            funcs.append(f);
        }
        one["funcs"] = funcs;
        list.append(one);
    }
    out["services"] = list;
    return out;
}

void server::unregister_all()
{
    std::map<int, services::iservice*> copy;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Swapping empties the registry in one step, so later look-ups find nothing and a second
        // call does not uninstall the same registrations again.
        copy.swap(services_);
    }
    for (auto& [id, svc] : copy) svc->uninstall();
}

void server::remove_queue_everywhere(idispatch* queue)
{
    std::map<int, services::iservice*> copy;
    {
        std::lock_guard<std::mutex> l(mu_);
        copy = services_;
    }
    // As in dump_services_info, mu_ is free here, so it is not held while a service takes its own
    // list lock.
    for (auto& [id, svc] : copy) svc->removeListeners(queue);
}

// ---- message_handler ----

bool message_handler::write_message(protocol::message__& m) { return write_bytes(frame_server_message(m)); }

bool message_handler::write_bytes(const std::string& bytes)
{
    // Empty input also returns false, so false does not always mean that the connection has
    // closed.
    if (closed_.load() || bytes.empty()) return false;
    uint64_t n = bytes.size();
    {
        // Events come from many threads; one message's bytes stay together.
        std::lock_guard<std::mutex> l(write_mu_);
        // The limit counts bytes already waiting plus this message. With the default of 33554432
        // and 33554400 waiting, 32 more bytes pass, while 33 close the connection.
        if (unsent_.load() + n > max_unsent_) {
            LOG_WARN("[simple-rpc] connection %s does not take its messages (%llu bytes unsent), closing it",
                     inner_->GetPeerName().c_str(), static_cast<unsigned long long>(unsent_.load()));
        } else {
            CRefObj<IBuffer> buf = cpy2buf(bytes.data(), n);
            if (!buf) return false;
            // The bytes must be counted before Write, because WriteDone may run on the reactor
            // thread first. For 100 bytes it would then subtract min(0, 100) = 0, and adding
            // afterwards would leave 100 counted for good.
            unsent_.fetch_add(n);
            if (inner_->Write(buf.get(), n, IBaseStream::kNoTimeout) >= 0) return true;
            // The write was not queued, so its share is taken back here.
            unsent_.fetch_sub(n);
            return false;
        }
    }
    // Only the over-limit branch gets here, and write_mu_ is already released, so Disconnect does
    // not run under it.
    close();
    return false;
}

void message_handler::close()
{
    // The exchange lets only the first caller disconnect. Setting the flag first also makes later
    // writes and reads stop at their own checks.
    if (closed_.exchange(true)) return;
    inner_->Disconnect(0);
}

void message_handler::read_next(uint64_t size)
{
    // Reads form a chain: on_connect asks for the first, and each ReadDone asks for the next until
    // the connection is closed.
    if (!closed_.load()) inner_->Read(nullptr, size, IBaseStream::kNoTimeout);
}

bool message_handler::Handle(IBaseStream*, NotifyType type, IBuffer* buf, unsigned long number)
{
    switch (type) {
    case NotifyType_Connected:
        on_connect();
        break;
    case NotifyType_Disconnected:
        // Setting this before on_disconnect makes writes from other threads fail while the handler
        // is being taken down.
        closed_.store(true);
        // on_disconnect returns the admission slot, so a repeated notification must not run it
        // twice.
        if (!disconnected_.exchange(true)) on_disconnect();
        break;
    case NotifyType_ReadStep:
        // The new bytes are the last number bytes of the buffer: with 500 held and 200 new, data
        // starts at offset 300. The size check keeps that subtraction from going below zero.
        if (buf && !closed_.load() && number <= buf->GetSize())
            on_data(buf->GetPointer() + buf->GetSize() - number, number);
        break;
    case NotifyType_ReadDone:
        read_next(kNextRead);
        break;
    case NotifyType_WriteDone: {
        uint64_t was = unsent_.load();
        // Clamping keeps the unsigned counter from wrapping: with 50 counted and 80 reported, only
        // 50 are subtracted.
        uint64_t n = std::min<uint64_t>(was, number);
        unsent_.fetch_sub(n);
        break;
    }
    default:
        break;
    }
    return true;
}

// ---- http_request_handler ----

http_request_handler::http_request_handler(IBaseStream& inner) : message_handler(inner), parser_(&request_)
{
    // The defaults hold until the acceptor passes the server's own limits; without them
    // max_unsent_ would stay at its practically unlimited initial value.
    set_limits(server_limits());
}

void http_request_handler::set_limits(const server_limits& limits)
{
    HttpParserLimits l;
    l.max_header_block = limits.max_header_block;
    // A single line may never be allowed more than the whole header block, so a smaller block
    // limit lowers the line limit too.
    l.max_line = std::min(l.max_line, limits.max_header_block);
    l.max_body = limits.max_body;
    parser_.SetLimits(l);
    set_max_unsent(limits.max_unsent);
}

// Compares the whole value, ignoring case, with or without the port. For port 8080,
// "LOCALHOST:8080" and "localhost" pass, while "localhost:80" and "localhost.example" do not. With
// port 0 only the bare names pass.
bool http_request_handler::host_allowed(const std::string& host, int port)
{
    std::string h = lower(host);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (h == name) return true;
        if (port > 0 && h == std::string(name) + ":" + std::to_string(port)) return true;
    }
    return false;
}

void http_request_handler::refuse()
{
    LOG_WARN("[simple-rpc] refused a request from %s: it came from a web page or named another host",
             inner_->GetPeerName().c_str());
    // The response has to be queued before close(), since write_bytes drops everything once
    // closed_ is set.
    write_bytes(kForbidden);
    close();
}

// Returns false when the connection is closed, which tells on_data to stop parsing the bytes it
// still holds.
bool http_request_handler::dispatch_complete()
{
    // Requests a web page can make (DNS rebinding, cross-site posts) carry an
    // Origin or a foreign Host; a local program sends neither.
    const char* host = request_.Header("Host", 0);
    if (request_.Header("Origin", 0) || !host || !host_allowed(host, local_port_)) {
        refuse();
        return false;
    }
    int method = request_.Method();
    bool get = method == CRequestHandler::StringToMethod("GET");
    bool post = method == CRequestHandler::StringToMethod("POST");
    if (get || post) {
        // Only a POST to /rpccall has its body decoded. Other GET and POST requests still reach
        // on_message with empty text, and the remaining methods are dropped without a reply.
        std::string text = request_.Path() == "/rpccall" && post ? url_decode(request_.Body()) : std::string();
        on_message(text);
    }
    // The same request object serves the whole connection, so it is emptied before the parser
    // fills in the next message.
    request_.Clear();
    return !closed();
}

void http_request_handler::on_data(const char* data, size_t len)
{
    const char* p = data;
    const char* end = data + len;
    // Each pass takes one whole message; bounded by the bytes in hand.
    for (size_t pass = 0; pass <= len && !closed(); ++pass) {
        // The parser returns where it stopped, which is where a pipelined message begins. If 300
        // bytes arrive and the first message takes 180, the next pass parses the remaining 120.
        const char* at = parser_.ParserMessage(p, static_cast<unsigned long>(end - p));
        if (parser_.Failed()) {
            LOG_WARN("[simple-rpc] closing connection %s: %s", inner_->GetPeerName().c_str(),
                     parser_.Error().c_str());
            close();
            return;
        }
        if (parser_.State() != CHttpParser::kComplete) return;  // the rest is a partial message, kept
        if (!dispatch_complete()) return;
        if (at <= p || at >= end) return;
        p = at;
    }
}

// ---- callee_server ----

bool callee_server::OnAccept(CRefObj<CSockStream> stream)
{
    int64_t uid = owner_->lookup_uid(stream->GetSocket());
    // From here on the connection holds a slot. It is returned by on_disconnect, or explicitly
    // below when no handler could be made to do so.
    if (!owner_->admit(server_default::kind::call, uid)) {
        LOG_WARN("[simple-rpc] too many call connections (uid %lld), closing %s", static_cast<long long>(uid),
                 stream->GetPeerName().c_str());
        stream->Disconnect(0);
        return true;
    }
    callee_handler* h = StreamDecorator<callee_handler>(stream.get());
    if (!h) {
        owner_->release(server_default::kind::call, uid);
        stream->Disconnect(0);
        return true;
    }
    // The owner, limits and port must be set before Connected is delivered, because that starts
    // reading and a later disconnect uses owner_.
    h->set_owner(owner_, uid);
    h->set_limits(owner_->limits());
    h->set_local_port(GetPort());
    // Tracking comes before Connected so that the untrack of an early disconnect cannot run ahead
    // of the insert and leave a stale pointer.
    owner_->track(h);
    h->Handle(stream.get(), IBaseStream::NotifyType_Connected, nullptr, 0);
    return true;
}

void callee_server::stop()
{
    LOG_INFO("[simple-rpc] stop callee server");
    Stop();
}

void callee_server::callee_handler::on_connect() { read_next(kFirstCallRead); }

void callee_server::callee_handler::on_disconnect()
{
    owner_->untrack(this);
    owner_->release(server_default::kind::call, uid_);
}

void callee_server::callee_handler::on_message(const std::string& text)
{
    protocol::message__ req, rsp;
    try {
        json_iarchiver(text) >> req;
        // The handler passes itself as the session, so a service reaches queues only through the
        // ownership check in get_dispatch.
        owner_->handle_message(req, rsp, CRefObj<services::session>(this));
        rsp.type = protocol::type_reply;
    } catch (const exception& e) {
        LOG_ERROR("recv invalid request %s", loggable_request(text).c_str());
        // The whole reply is replaced, dropping anything filled in before the throw. The text of
        // an rpc exception reaches the client, while other exceptions get a fixed message.
        rsp = framework_error(e.what());
    } catch (const std::exception& e) {
        // Nothing else should escape the dispatcher; a reply still goes back.
        LOG_ERROR("recv invalid request %s", loggable_request(text).c_str());
        rsp = framework_error(protocol::kSerializeError);
    }
    write_message(rsp);
}

CRefObj<idispatch> callee_server::callee_handler::get_dispatch(std::string key)
{
    CRefObj<idispatch> q = owner_->get_dispatch(key);
    if (!q) return q;
    // Root may use any queue. The kUnknownUid test matters because two unknown peers would
    // otherwise compare equal, -1 to -1, and share queues.
    if (uid_ == 0 || (uid_ != kUnknownUid && q->owner_uid() == uid_)) return q;
    LOG_WARN("[simple-rpc] uid %lld named a queue of another user", static_cast<long long>(uid_));
    return CRefObj<idispatch>();
}

// ---- queue_server ----

bool queue_server::OnAccept(CRefObj<CSockStream> stream)
{
    int64_t uid = owner_->lookup_uid(stream->GetSocket());
    if (!owner_->admit(server_default::kind::queue, uid)) {
        LOG_WARN("[simple-rpc] too many queue connections (uid %lld), closing %s", static_cast<long long>(uid),
                 stream->GetPeerName().c_str());
        stream->Disconnect(0);
        return true;
    }
    queue_handler* h = StreamDecorator<queue_handler>(stream.get());
    if (!h) {
        owner_->release(server_default::kind::queue, uid);
        stream->Disconnect(0);
        return true;
    }
    h->set_limits(owner_->limits());
    h->set_local_port(GetPort());
    {
        // One lock spans the uniqueness check and the insert, so no other accept can take the same
        // key in between.
        CAutoLock l(lock_);
        std::string key;
        // Keys are unique among the open queues.
        for (int i = 0; i < 64; ++i) {
            key = owner_->new_queue_key();
            if (!queues_.count(key)) break;
        }
        h->set_owner(owner_, key, uid);
        // The map holds a reference, which keeps the handler alive after its connection ends until
        // remove() is called.
        queues_[key] = CRefObj<queue_handler>(h);
    }
    owner_->track(h);
    h->Handle(stream.get(), IBaseStream::NotifyType_Connected, nullptr, 0);
    return true;
}

CRefObj<queue_server::queue_handler> queue_server::get(const std::string& key)
{
    CAutoLock l(lock_);
    auto it = queues_.find(key);
    // Returning a counted reference keeps the handler valid for the caller even if it is removed
    // right after the lock is released.
    return it == queues_.end() ? CRefObj<queue_handler>() : it->second;
}

void queue_server::remove(queue_handler* handler)
{
    // Declared outside the locked block so that, if this is the last reference, the handler is
    // destroyed after lock_ is released.
    CRefObj<queue_handler> gone;
    {
        CAutoLock l(lock_);
        for (auto it = queues_.begin(); it != queues_.end(); ++it) {
            if (it->second.get() == handler) {
                gone = std::move(it->second);
                queues_.erase(it);
                break;
            }
        }
    }
}

size_t queue_server::open_count()
{
    CAutoLock l(lock_);
    // Queues that have disconnected are still counted until their delayed removal runs.
    return queues_.size();
}

void queue_server::stop()
{
    std::vector<CRefObj<queue_handler>> all;
    {
        CAutoLock l(lock_);
        for (auto& [key, h] : queues_) all.push_back(h);
    }
    // The id -1 makes invoke use the framework channel, so clients can tell the stop notice from a
    // service event. The writes run on copied references, without lock_ held.
    for (auto& h : all) h->invoke(-1, Json::Value(), -1);
    Stop();
}

void queue_server::queue_handler::on_connect()
{
    LOG_INFO("new queue client connected");
    protocol::message__ greeting;
    greeting.type = protocol::type_reply;
    greeting.channel = protocol::kFrameworkChannel;
    // The client sends this key back in the "key" field of its subscribe and unsubscribe requests.
    greeting.body = key_;
    write_message(greeting);
    read_next(kFirstQueueRead);
}

void queue_server::queue_handler::on_disconnect()
{
    LOG_INFO("queue client disconnected");
    owner_->untrack(this);
    owner_->release(server_default::kind::queue, uid_);
    // The handler stays in the registry for now; only the connection's slot and its tracking end
    // at once.
    owner_->add_remove_client_task(this);
}

void queue_server::queue_handler::invoke(int id, const Json::Value& parameters, int cookie)
{
    protocol::message__ m;
    m.type = protocol::type_reply;
    m.channel = id == -1 ? protocol::kFrameworkChannel : protocol::kEventChannel;
    m.body = protocol::event::make(id, key_, cookie, parameters);
    write_message(m);
}

// ---- server_default ----

server_default::server_default() { reactor_.SetName("rpc_server"); }

server_default::~server_default()
{
    stop();
    // stop() returns early if the server is not marked as running, so the reactor is stopped here
    // as well.
    reactor_.Stop();
}

bool server_default::start(const std::string& host, int call_port, int queue_port)
{
    // A second start is a no-op that reports success, even if it names another address or other
    // ports.
    if (running_.load()) return true;
    if (!reactor_.Run(1)) return false;
    bool ok = true;
    if (!callee_.StartListen(host.c_str(), call_port, &reactor_, false)) {
        LOG_ERROR("[simple-rpc] start callee server failed, address: %s, port: %d", host.c_str(), call_port);
        ok = false;
    }
    if (queue_port >= 0) {
        if (!queue_.StartListen(host.c_str(), queue_port, &reactor_, false)) {
            LOG_ERROR("[simple-rpc] start queue server failed");
            ok = false;
        }
    }
    // Set even when a listener failed, because stop() does nothing otherwise and whatever did
    // start would keep running. Callers must look at the returned value, not only at running().
    running_.store(true);
    return ok;
}

void server_default::stop()
{
    if (!running_.exchange(false)) return;
    LOG_INFO("[simple-rpc] stop server");
    // The listeners stop before live_ is copied. Stopping the queue server also writes the stop
    // notice, which must happen before the connections are closed below.
    callee_.stop();
    queue_.stop();
    // Close what is still open while every object is alive, then forget the
    // subscriptions of the closed queues.
    std::vector<CRefObj<message_handler>> open;
    {
        std::lock_guard<std::mutex> l(count_mu_);
        // References are taken under the lock but closed outside it: a disconnect calls untrack
        // and release, which lock count_mu_ again.
        for (message_handler* h : live_) open.emplace_back(h);
    }
    for (auto& h : open) h->close();
    reactor_.Stop();
    for (auto& h : open)
        if (auto* q = dynamic_cast<queue_server::queue_handler*>(h.get())) {
            // With the reactor stopped, the delayed removal timers can no longer be counted on, so
            // each queue is removed directly. Repeating a removal that already ran does no harm.
            remove_queue_everywhere(q);
            queue_.remove(q);
        }
    open.clear();
    // Must come last, because remove_queue_everywhere reaches the subscriber lists through the
    // registry that this call empties.
    unregister_all();
}

// Looks up by key alone; the check on the caller's user is in callee_handler::get_dispatch.
CRefObj<idispatch> server_default::get_dispatch(const std::string& key)
{
    CRefObj<queue_server::queue_handler> h = queue_.get(key);
    return CRefObj<idispatch>(h.get());
}

void server_default::add_remove_client_task(queue_server::queue_handler* handler)
{
    // The task captures this reference, so the handler stays alive until the timer has run.
    CRefObj<queue_server::queue_handler> hold(handler);
    ITask* t = MakeTask([this, hold] { remove_client(hold.get()); });
    // If the timer cannot be set, the queue is removed at once rather than staying registered.
    if (!reactor_.SetTimer(t, kRemoveClientDelayMs, true)) remove_client(handler);
}

void server_default::remove_client(queue_server::queue_handler* handler)
{
    remove_queue_everywhere(handler);
    queue_.remove(handler);
}

// Checks and counts under one lock, so parallel accepts cannot overshoot. By default a user with
// 32 call connections is refused a 33rd but can still open queues while the total is under 256.
// Peers whose user is unknown share one count.
bool server_default::admit(kind k, int64_t uid)
{
    std::lock_guard<std::mutex> l(count_mu_);
    auto& by_uid = k == kind::call ? calls_by_uid_ : queues_by_uid_;
    size_t per_uid = k == kind::call ? limits_.max_call_per_uid : limits_.max_queue_per_uid;
    if (total_ >= limits_.max_connections || by_uid[uid] >= per_uid) return false;
    ++by_uid[uid];
    ++total_;
    return true;
}

void server_default::release(kind k, int64_t uid)
{
    std::lock_guard<std::mutex> l(count_mu_);
    auto& by_uid = k == kind::call ? calls_by_uid_ : queues_by_uid_;
    auto it = by_uid.find(uid);
    // The entry is erased when its count falls from 1 to 0, so the map does not keep users who
    // have left. The checks for zero keep the unsigned counts from wrapping.
    if (it != by_uid.end() && it->second > 0 && --it->second == 0) by_uid.erase(it);
    if (total_ > 0) --total_;
}

int64_t server_default::lookup_uid(int socket)
{
    if (peer_uid_) return peer_uid_(socket);
    return zv::platform::ProcessSystem().PeerUidOfConnection(socket);
}

std::string server_default::new_queue_key()
{
    // A number from a configured source is used as given, even zero; the loop below draws again
    // until it is not zero.
    if (key_source_) return queue_key_text(key_source_());
    uint64_t n = 0;
    while (n == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
            // No random source: a key nobody can guess is still needed.
            static std::atomic<uint64_t> fallback{0x9e3779b97f4a7c15ull};
            n = fallback.fetch_add(0x9e3779b97f4a7c15ull) ^ reinterpret_cast<uintptr_t>(&n);
        }
    }
    return queue_key_text(n);
}

void server_default::track(message_handler* h)
{
    std::lock_guard<std::mutex> l(count_mu_);
    // The set holds plain pointers without owning them, so a handler must be untracked before it
    // is destroyed.
    live_.insert(h);
}

void server_default::untrack(message_handler* h)
{
    std::lock_guard<std::mutex> l(count_mu_);
    live_.erase(h);
}

}  // namespace rpc
