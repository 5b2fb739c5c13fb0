/*
 * Plays the RPC daemon's side of a test conversation, either through the real server with a
 * scripted service or through hand-driven sockets. In the first, a request reaches process(),
 * which matches its action number to a name, copies the scripted reply, records the request and
 * then answers, waits or closes; events go the other way, from Fire to the subscribers. The
 * service outlives each server, so scripts and recorded requests carry over a restart. In the
 * second, an accept thread per port starts one thread per connection, and Stop must end them in a
 * fixed order before it closes a descriptor.
 */
#include "testing/fakes/fake_rpc_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/lock.h"
#include "base/urlcode.h"
#include "netlibs/httpparser/httpparser.h"
#include "simple-rpc/rpc_protocol.h"
#include "simple-rpc/rpc_server.h"
#include "simple-rpc/rpc_services.h"

namespace zv_test {

using steady = std::chrono::steady_clock;

namespace {

// Waits (bounded) until `done` holds, checking every few milliseconds.
template <class F>
bool WaitUntil(F&& done, int timeout_ms)
{
    // The condition is tested before the clock, so a timeout of 0 still gives it one check.
    auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (steady::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// ---- the scripted service ----

class FakeRpcDaemon::Service : public rpc::services::iservice, public rpc::connection_point<Service> {
public:
    explicit Service(std::string name) : name_(std::move(name)) {}

    unsigned addListener(rpc::idispatch* q) override { return append(q); }
    void removeListener(rpc::idispatch* q, unsigned cookie) override { remove(q, cookie); }
    void removeListeners(rpc::idispatch* q) override { remove_all(q); }
    const char* name() override { return name_.c_str(); }
    // The array ends with an entry whose name is null. The pointer holds only until the next Add,
    // which rebuilds the table.
    const rpc::services::method_entry* methods() override
    {
        std::lock_guard<std::mutex> l(mu_);
        return table_.data();
    }
    bool preprocess(rpc::protocol::request&, rpc::protocol::response&, CRefObj<rpc::services::session>) override
    {
        return true;
    }
    void process(rpc::protocol::request& req, rpc::protocol::response& rsp,
                 CRefObj<rpc::services::session> s) override
    {
        RecordedRequest r;
        const Json::Value& root = req.json();
        // -1 marks a missing or non-integer action. Add gives out positive numbers only, so -1
        // matches no method and the recorded name stays empty.
        r.action = root["action"].isInt() ? root["action"].asInt() : -1;
        r.parameters = req.parameters();
        FakeReply reply;
        {
            // The reply is copied and the request recorded before any delay, so a test can see a
            // withheld request arrive, and a later SetReply does not change an answer already
            // under way.
            std::lock_guard<std::mutex> l(mu_);
            for (auto& [name, id] : ids_)
                if (id == r.action) r.method = name;
            // An unlisted action looks up the empty name, so it gets the default reply unless the
            // test scripted one under "".
            auto it = replies_.find(r.method);
            if (it != replies_.end()) {
                reply = it->second;
            } else {
                reply.body["result_code"] = 0;
                reply.body["return"] = true;
            }
            requests_.push_back(r);
        }
        if (reply.close) {
            if (auto* h = dynamic_cast<rpc::message_handler*>(s.get())) h->close();
            return;
        }
        if (reply.never || reply.delay_ms > 0) {
            // The wait gives up mu_, so Requests, SetReply and Release keep working meanwhile.
            // Even a reply marked never goes out after 60 seconds.
            std::unique_lock<std::mutex> l(mu_);
            // Remembering the count at entry means a Release frees the replies waiting at that
            // moment and not those that come later; a plain flag would need resetting.
            uint64_t gen = release_gen_;
            auto until = steady::now() + std::chrono::milliseconds(reply.never ? 60000 : reply.delay_ms);
            cv_.wait_until(l, until, [&] { return release_gen_ != gen; });
        }
        rsp.json() = reply.body;
    }
    void install() override {}
    void uninstall() override {}
    void lock() override { lock_.Lock(); }
    void unlock() override { lock_.Unlock(); }

    // Adds a method or renumbers one already there. A number of 0 or less takes the next free one
    // above the highest so far: adding a with 0, b with 7 and c with 0 gives 1, 7 and 8.
    void Add(const std::string& name, int id)
    {
        std::lock_guard<std::mutex> l(mu_);
        if (id <= 0) id = next_id_;
        next_id_ = std::max(next_id_, id + 1);
        ids_[name] = id;
        // All names are copied before the first c_str() is taken. Growing names_ while the table
        // was being filled could move the strings and leave earlier entries pointing at freed or
        // moved characters.
        names_.clear();
        for (auto& [n, i] : ids_) names_.push_back(n);
        table_.clear();
        size_t k = 0;
        // names_ was filled by walking the same map, so k stays in step with the loop and pairs
        // each number with its own name.
        for (auto& [n, i] : ids_) table_.push_back({i, names_[k++].c_str(), nullptr});
        table_.push_back({0, nullptr, nullptr});
    }
    void SetReply(const std::string& method, FakeReply reply)
    {
        std::lock_guard<std::mutex> l(mu_);
        replies_[method] = std::move(reply);
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(mu_);
        ++release_gen_;
        cv_.notify_all();
    }
    std::vector<RecordedRequest> Requests()
    {
        std::lock_guard<std::mutex> l(mu_);
        return requests_;
    }
    // Forgets every subscription (their queues belong to a server that stops).
    void DropAll()
    {
        // The subscriptions are copied first because remove_all changes the list that for_each is
        // walking.
        std::vector<rpc::c_> subs;
        for_each([&](const rpc::c_& c) { subs.push_back(c); });
        for (auto& c : subs) remove_all(c.dispatch.get());
    }
    // Delivers one event to each current subscription, from a copy of the list so that invoke runs
    // outside the walk. Each subscriber gets its own cookie, except that id -1, the stop notice,
    // carries cookie -1.
    void Fire(int id, const Json::Value& parameters)
    {
        std::vector<rpc::c_> subs;
        for_each([&](const rpc::c_& c) { subs.push_back(c); });
        for (auto& c : subs) c.dispatch->invoke(id, parameters, id == -1 ? -1 : static_cast<int>(c.cookie));
    }

private:
    std::string name_;
    // Guards the method tables, the replies, the recorded requests and release_gen_. It is
    // separate from lock_, which is only handed out through lock() and unlock().
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t release_gen_ = 0;
    std::map<std::string, int> ids_;
    // Owns the characters that the entries of table_ point to, so the two must be rebuilt
    // together.
    std::vector<std::string> names_;
    // Starts with the end entry alone, so methods() gives a valid empty list before the first Add.
    std::vector<rpc::services::method_entry> table_{{0, nullptr, nullptr}};
    std::map<std::string, FakeReply> replies_;
    std::vector<RecordedRequest> requests_;
    int next_id_ = 1;
    CMutexLock lock_{"fake rpc service"};
};

// ---- FakeRpcDaemon ----

FakeRpcDaemon::FakeRpcDaemon(std::string service)
    : service_name_(std::move(service)), service_(std::make_unique<Service>(service_name_))
{
    // Runs for the object's whole life and sleeps while the heartbeat is off, so SetHeartbeat only
    // has to change the settings and wake it.
    hb_thread_ = std::thread([this] { HeartbeatLoop(); });
}

// The heartbeat thread is joined before Stop because it fires events through the service, and must
// not do so while the subscriptions are being dropped.
FakeRpcDaemon::~FakeRpcDaemon()
{
    {
        std::lock_guard<std::mutex> l(hb_mu_);
        hb_quit_ = true;
        hb_cv_.notify_all();
    }
    hb_thread_.join();
    Stop();
}

void FakeRpcDaemon::AddMethod(const std::string& name, int id) { service_->Add(name, id); }

void FakeRpcDaemon::AddMethods(const std::vector<std::string>& names)
{
    for (auto& n : names) service_->Add(n, 0);
}

void FakeRpcDaemon::SetReply(const std::string& method, FakeReply reply) { service_->SetReply(method, std::move(reply)); }

void FakeRpcDaemon::SetPeerUidLookup(std::function<int64_t(int)> fn) { uid_lookup_ = std::move(fn); }

bool FakeRpcDaemon::Start(int call_port, int queue_port)
{
    if (server_ && server_->running()) return true;
    server_ = std::make_unique<rpc::server_default>();
    // The look-up is handed over only here, so one set while the server runs takes effect at the
    // next Start.
    if (uid_lookup_) server_->set_peer_uid_lookup(uid_lookup_);
    server_->register_service(0, service_.get());
    // The ports of the last successful start are reused when none is given: if the first start got
    // 40001, a restart asks for 40001 again and a client can reconnect to the address it knows.
    if (call_port == 0) call_port = call_port_;
    if (queue_port == 0) queue_port = queue_port_;
    if (!server_->start("127.0.0.1", call_port, queue_port)) {
        server_->stop();
        return false;
    }
    call_port_ = server_->call_port();
    queue_port_ = server_->queue_port();
    return true;
}

void FakeRpcDaemon::Stop()
{
    if (!server_) return;
    // A withheld reply holds the server's worker, which the stop joins.
    service_->Release();
    server_->stop();
    // The queues' streams go while their server (and its reactor) still exists.
    service_->DropAll();
    server_.reset();
}

bool FakeRpcDaemon::running() const { return server_ && server_->running(); }

void FakeRpcDaemon::FireEvent(int id, const Json::Value& parameters) { service_->Fire(id, parameters); }

void FakeRpcDaemon::SendStopNotice() { service_->Fire(-1, Json::Value()); }

void FakeRpcDaemon::SetHeartbeat(bool on, int period_ms)
{
    std::lock_guard<std::mutex> l(hb_mu_);
    hb_on_ = on;
    // A period of 0 or less becomes 1 ms, which keeps the loop from spinning on a wait that ends
    // at once.
    hb_period_ms_ = std::max(1, period_ms);
    hb_cv_.notify_all();
}

void FakeRpcDaemon::HeartbeatLoop()
{
    std::unique_lock<std::mutex> l(hb_mu_);
    while (!hb_quit_) {
        if (!hb_on_) {
            hb_cv_.wait(l);
            continue;
        }
        // Only a full period without a wake-up sends a beat. A call to SetHeartbeat starts the
        // period afresh, so the first beat comes one period after switching on.
        if (hb_cv_.wait_for(l, std::chrono::milliseconds(hb_period_ms_)) == std::cv_status::timeout && hb_on_ &&
            !hb_quit_) {
            // The event goes out with hb_mu_ released, so a slow subscriber does not block
            // SetHeartbeat.
            l.unlock();
            FireEvent(406, Json::Value(Json::objectValue));
            l.lock();
        }
    }
}

void FakeRpcDaemon::Release() { service_->Release(); }

std::vector<RecordedRequest> FakeRpcDaemon::Requests() { return service_->Requests(); }

size_t FakeRpcDaemon::RequestCount() { return service_->Requests().size(); }

size_t FakeRpcDaemon::SubscriberCount() { return service_->subscription_count(); }

// The count covers every request since construction, restarts included, so a test waiting for one
// more must pass the old count plus one.
bool FakeRpcDaemon::WaitForRequests(size_t n, int timeout_ms)
{
    return WaitUntil([&] { return RequestCount() >= n; }, timeout_ms);
}

bool FakeRpcDaemon::WaitForSubscribers(size_t n, int timeout_ms)
{
    return WaitUntil([&] { return SubscriberCount() >= n; }, timeout_ms);
}

// ---- RawRpcDaemon ----

namespace {

// Opens a listener on 127.0.0.1. With port 0 the system picks a free one, which getsockname reads
// back into port; on failure it returns -1 and leaves port as it was.
int ListenLoopback(int& port)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // Lets a restart bind the same port while connections of the previous run are still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

RawRpcDaemon::RawRpcDaemon() = default;

RawRpcDaemon::~RawRpcDaemon() { Stop(); }

// To be called before Start, since the connection threads read the dump without taking mu_.
void RawRpcDaemon::SetDump(const Json::Value& body)
{
    dump_ = body;
    dump_given_ = true;
}

void RawRpcDaemon::AddMethod(const std::string& name, int id) { methods_[name] = id; }

void RawRpcDaemon::SetReply(const std::string& method, Reply reply)
{
    std::lock_guard<std::mutex> l(mu_);
    replies_[method] = std::move(reply);
}

std::string RawRpcDaemon::Framed(int channel, const Json::Value& body)
{
    rpc::protocol::message__ m;
    m.type = rpc::protocol::type_reply;
    m.channel = channel;
    m.body = body;
    return rpc::frame_server_message(m);
}

std::string RawRpcDaemon::Event(int id, int cookie, const Json::Value& parameters, const std::string& key)
{
    // The stop notice, id -1, travels on channel -1 and other events on channel 0.
    return Framed(id == -1 ? -1 : 0, rpc::protocol::event::make(id, key, cookie, parameters));
}

bool RawRpcDaemon::Start()
{
    if (call_listener_ >= 0) return true;
    // Stop leaves this set, and the new threads would end at once if it were not cleared before
    // they start.
    quit_ = false;
    call_listener_ = ListenLoopback(call_port_);
    queue_listener_ = ListenLoopback(queue_port_);
    if (call_listener_ < 0 || queue_listener_ < 0) {
        // One of the two listeners may have opened; Stop closes whichever did, and there are no
        // threads to join yet.
        Stop();
        return false;
    }
    accept_threads_.emplace_back([this] { AcceptLoop(call_listener_, false); });
    accept_threads_.emplace_back([this] { AcceptLoop(queue_listener_, true); });
    return true;
}

// The accept threads end first, so no connection or thread can be added afterwards. Then the
// shutdown wakes the connection threads, they are joined, and only then are their descriptors
// closed, so that a number is not reused while a thread still polls it.
void RawRpcDaemon::Stop()
{
    quit_ = true;
    for (auto& t : accept_threads_) t.join();
    accept_threads_.clear();
    CloseConnections();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The threads are taken out under the lock but joined without it, because a connection
        // thread may itself need mu_ before it can finish.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    for (int* fd : {&call_listener_, &queue_listener_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    std::lock_guard<std::mutex> l(mu_);
    for (int fd : open_fds_) ::close(fd);
    open_fds_.clear();
    queue_fds_.clear();
}

void RawRpcDaemon::CloseConnections()
{
    std::lock_guard<std::mutex> l(mu_);
    // Shutdown rather than close: the serving threads see the end of the stream while their
    // descriptors stay valid until Stop closes them.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void RawRpcDaemon::Track(int fd)
{
    std::lock_guard<std::mutex> l(mu_);
    open_fds_.push_back(fd);
}

// Repeats after partial sends. Returns false when the peer is gone or Stop has begun before the
// last byte.
bool RawRpcDaemon::WriteAll(int fd, const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size() && !quit_) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return off == bytes.size();
}

void RawRpcDaemon::WriteQueue(const std::string& bytes)
{
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> l(mu_);
        // Written from a copy, so a client that does not read cannot make a send block while mu_
        // is held.
        fds = queue_fds_;
    }
    for (int fd : fds) WriteAll(fd, bytes);
}

bool RawRpcDaemon::WaitForQueueConnections(size_t n, int timeout_ms)
{
    // Counts connections accepted so far, including those closed since, so a reconnect raises it
    // by one.
    return WaitUntil([&] { return queue_accepts_.load() >= n; }, timeout_ms);
}

void RawRpcDaemon::AcceptLoop(int listener, bool queue)
{
    while (!quit_) {
        pollfd p{listener, POLLIN, 0};
        // The 50 ms limit lets the loop notice quit_ without anything having to wake it.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Takes mu_ itself, so it must come before the lock below. That lock is needed because
        // both accept threads append to threads_.
        Track(fd);
        std::lock_guard<std::mutex> l(mu_);
        if (queue) {
            ++queue_accepts_;
            threads_.emplace_back([this, fd] { ServeQueue(fd); });
        } else {
            ++call_accepts_;
            threads_.emplace_back([this, fd] { ServeCall(fd); });
        }
    }
}

void RawRpcDaemon::ServeQueue(int fd)
{
    // Listed before the greeting: a client that has read its key may ask for
    // a write to its connection at once.
    {
        std::lock_guard<std::mutex> l(mu_);
        queue_fds_.push_back(fd);
    }
    if (greeting_) WriteAll(fd, Framed(-1, Json::Value("0x1")));
    char buf[1024];
    while (!quit_) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        // What a client sends here is counted and dropped.
        bytes_in_ += static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> l(mu_);
    queue_fds_.erase(std::remove(queue_fds_.begin(), queue_fds_.end(), fd), queue_fds_.end());
}

void RawRpcDaemon::ServeCall(int fd)
{
    CRequestHandler request;
    CHttpParser parser(&request);
    char buf[4096];
    while (!quit_) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 50);
        if (rc <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        bytes_in_ += static_cast<size_t>(n);
        const char* at = buf;
        const char* end = buf + n;
        // One read may hold several requests or only part of one. The parser lives as long as the
        // connection, so a break here leaves a partial request in it to be continued by the next
        // read.
        while (at < end && !quit_) {
            const char* next = parser.ParserMessage(at, static_cast<unsigned long>(end - at));
            if (parser.Failed()) return;
            if (parser.State() != CHttpParser::kComplete) break;
            // Counted before the body is decoded, so a request that fails to decode counts too,
            // though it gets no answer.
            ++requests_;
            rpc::protocol::message__ req;
            bool ok = true;
            try {
                rpc::json_iarchiver(url_decode(request.Body())) >> req;
            } catch (const std::exception&) {
                ok = false;
            }
            // The body has been decoded into req by now; both objects are emptied for the next
            // request on this connection.
            request.Clear();
            parser.Reset();
            // If the parser did not move forward, the rest of the buffer is dropped, since staying
            // at the same place would loop forever.
            at = next > at ? next : end;
            if (!ok) continue;
            if (req.type == rpc::protocol::type_event_control) {
                Json::Value body(Json::objectValue);
                // Any event control message gets a new cookie, counted from 1 across all
                // connections.
                body["cookie"] = next_cookie_++;
                WriteAll(fd, Framed(req.channel, body));
                continue;
            }
            // Channel -1 asks for the service directory, from which a client learns the action
            // numbers.
            if (req.channel == -1) {
                Json::Value dump = dump_;
                if (!dump_given_) {
                    dump = Json::Value(Json::objectValue);
                    dump["action"] = "serviceinfo";
                    Json::Value svc(Json::objectValue);
                    svc["id"] = 0;
                    svc["name"] = "VPNClientRpcService";
                    svc["funcs"] = Json::Value(Json::arrayValue);
                    for (auto& [name, id] : methods_) {
                        Json::Value f(Json::objectValue);
                        f["id"] = id;
                        f["name"] = name;
                        svc["funcs"].append(f);
                    }
                    dump["services"].append(svc);
                }
                WriteAll(fd, Framed(-1, dump));
                continue;
            }
            int action = req.body.isObject() && req.body["action"].isInt() ? req.body["action"].asInt() : -1;
            // An action with no scripted reply keeps the defaults: an empty JSON object, sent
            // whole at once.
            Reply reply;
            {
                std::lock_guard<std::mutex> l(mu_);
                for (auto& [name, id] : methods_) {
                    if (id != action) continue;
                    auto it = replies_.find(name);
                    if (it != replies_.end()) reply = it->second;
                }
            }
            std::string bytes = Framed(req.channel, reply.body);
            switch (reply.wire) {
            case Wire::normal:
                WriteAll(fd, bytes);
                break;
            case Wire::cut:
                // Half is rounded down: of a 101-byte reply, 50 bytes go out.
                WriteAll(fd, bytes.substr(0, bytes.size() / 2));
                ::shutdown(fd, SHUT_RDWR);
                return;
            case Wire::stall:
                // The thread keeps serving the connection, so a reply to a later request would
                // follow directly after this half.
                WriteAll(fd, bytes.substr(0, bytes.size() / 2));
                break;
            case Wire::byte_by_byte:
                for (size_t i = 0; i < bytes.size() && !quit_; ++i) {
                    if (!WriteAll(fd, bytes.substr(i, 1))) break;
                    // Pauses 1 ms after bytes 0, 64, 128 and so on, so a 200-byte reply pauses
                    // four times. TCP may join neighbouring bytes, and the pauses help them arrive
                    // in separate reads.
                    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                break;
            case Wire::not_json:
                // The text is URL-encoded and framed as usual, so the client gets through both
                // steps and fails only at the JSON.
                WriteAll(fd, rpc::frame_server_body(url_encode("this is {no json")));
                break;
            case Wire::late:
                // Sleeps in steps of 10 ms so that Stop need not wait out a long delay. The delay
                // rounds up to whole steps: 25 ms becomes 30.
                for (int waited = 0; waited < reply.delay_ms && !quit_; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                WriteAll(fd, bytes);
                break;
            case Wire::bytes:
                WriteAll(fd, reply.bytes);
                break;
            }
        }
    }
}

}  // namespace zv_test
