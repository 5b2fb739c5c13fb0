#include "testing/overlay/test_overlay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/json_util.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "testing/httpserver/test_http_server.h"

namespace zv_test {

namespace {

using H = _ZOVO_MSG_HEAD;
// Longest single poll, and so about the longest a waiting thread takes to notice a stop.
constexpr int kPollMs = 100;
constexpr int kHandshakeMs = 30000;
constexpr size_t kMaxLine = 512;

// Waits for `events` on fd, in slices so a stop is seen; false when late,
// stopped, or the socket failed.
bool WaitFd(int fd, short events, int timeout_ms, const OverlayThreads* threads)
{
    // One deadline covers all the slices, so an interrupted or split poll does not extend the
    // wait. A false result does not tell a timeout from a stop, which is why the callers' loops
    // test stopping() again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (threads && threads->stopping()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left < kPollMs ? left : kPollMs));
        // Hang-ups and socket errors also land here, as poll reports them unasked. The caller's
        // next recv then finds the end or the error.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// The timeout applies to each wait for more bytes, not to the whole read. No stop flag is passed,
// so a stop reaches this wait through StopAll shutting the socket down, which needs the socket to
// be registered.
bool ReadExactly(int fd, char* out, size_t n, int timeout_ms)
{
    size_t got = 0;
    while (got < n) {
        if (!WaitFd(fd, POLLIN, timeout_ms, nullptr)) return false;
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// One line without its "\n", read byte by byte so nothing after it is taken.
bool ReadLine(int fd, std::string& line, int timeout_ms, const OverlayThreads* threads)
{
    line.clear();
    for (;;) {
        if (!WaitFd(fd, POLLIN, timeout_ms, threads)) return false;
        char c = 0;
        const ssize_t r = ::recv(fd, &c, 1, 0);
        if (r <= 0) return false;
        if (c == '\n') return true;
        // Bounds what a peer can make this side store: 512 characters before the newline are
        // accepted, a 513th fails the read.
        if (line.size() >= kMaxLine) return false;
        line += c;
    }
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// Returns the listening socket, or -1 with nothing left open. The address must be numeric IPv4.
int ListenOn(const std::string& address, uint16_t port, uint16_t& bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks a free port, so the real number has to be read back from the
    // socket.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

void NoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Copies bytes both ways until either end closes, then closes both.
void Splice(int a, int b, OverlayThreads& threads)
{
    // Both sockets must have been registered with threads.Add, since Close leaves an unregistered
    // one open.
    std::vector<char> buf(64 * 1024);
    bool open = true;
    while (open && !threads.stopping()) {
        // Rebuilt each round so that revents is zero when poll is interrupted. Old flags would
        // otherwise lead to a recv that blocks.
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        const int r = ::poll(p, 2, kPollMs);
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && open; ++i) {
            // Hang-up and error are sent on to recv as well, which then returns 0 or -1 and ends
            // the loop.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(p[i].fd, buf.data(), buf.size(), 0);
            // The data goes to the other entry, 1 - i. End of input from one side ends both
            // directions, so half-closed connections are not kept.
            if (n <= 0 || !WriteAll(p[1 - i].fd, buf.data(), static_cast<size_t>(n))) open = false;
        }
    }
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    threads.Close(a);
    threads.Close(b);
}

// The message's JSON body with `change` applied, framed again.
std::string Rewrite(const std::string& message, const std::function<void(Json::Value&)>& change)
{
    Json::Value root;
    // An empty string means the body was not a JSON object. Callers must test for it before
    // sending, as a good result always holds at least a header.
    if (!ZvParseJson(message.substr(H::kSize), root) || !root.isObject()) return std::string();
    change(root);
    const std::string json = ZvStyledJson(root);
    std::string out(H::kSize, '\0');
    // The type is kept but the length is computed anew, since the change may alter the body's
    // size. The length counts the header too: a 40-byte body gives H::kSize + 40.
    H::Write(out.data(), H::Type(message.data()), static_cast<uint32_t>(H::kSize + json.size()));
    return out + json;
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool ReadFramedMessage(int fd, std::string& out, int timeout_ms, uint32_t max)
{
    char head[H::kSize];
    if (!ReadExactly(fd, head, sizeof head, timeout_ms)) return false;
    const uint32_t total = H::TotalLength(head);
    // Checked before the resize, so a bad length cannot cause a huge allocation, and the
    // subtraction below cannot wrap. A total equal to H::kSize is a valid message with an empty
    // body.
    if (total < H::kSize || total > max) return false;
    out.assign(head, sizeof head);
    out.resize(total);
    return ReadExactly(fd, out.data() + H::kSize, total - H::kSize, timeout_ms);
}

bool WriteAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process. A short send just goes round the loop again with the rest.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int ConnectTcp(const std::string& host_port, int timeout_ms)
{
    const size_t colon = host_port.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &a.sin_addr) != 1) return -1;
    // Non-blocking only for the connect, so that timeout_ms bounds it. The flag is cleared again
    // before returning because the readers and writers here expect a blocking socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also makes the socket writable, so SO_ERROR is what tells success from
    // failure.
    if (::poll(&p, 1, timeout_ms) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    NoDelay(fd);
    return fd;
}

// ---------------------------------------------------------------- threads

void OverlayThreads::Add(int fd)
{
    std::lock_guard<std::mutex> l(mu_);
    fds_.insert(fd);
}

// Closes only a descriptor that is still registered. A second call does nothing, provided the
// number has not been registered again for another socket.
void OverlayThreads::Close(int fd)
{
    std::lock_guard<std::mutex> l(mu_);
    if (fds_.erase(fd)) ::close(fd);
}

void OverlayThreads::Spawn(std::function<void()> fn)
{
    std::lock_guard<std::mutex> l(mu_);
    // stop_ is set under the same lock, so no thread can be added once StopAll has set it. The
    // function is then dropped without being run.
    if (stop_.load()) return;
    threads_.emplace_back(std::move(fn));
}

// Wakes, joins, then closes. It must not be called from one of its own threads, which would have
// to join itself.
void OverlayThreads::StopAll()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> l(mu_);
        stop_.store(true);
        // Shutdown wakes threads blocked on these sockets but keeps the descriptors open. Closing
        // them now could let a number be reused while a thread still works with it.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Threads may still start threads while the first ones end.
    for (;;) {
        {
            std::lock_guard<std::mutex> l(mu_);
            // The threads are moved out and joined without the lock, because they need mu_
            // themselves in Close and Add before they can finish.
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
    }
    std::lock_guard<std::mutex> l(mu_);
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

// ---------------------------------------------------------------- hub

bool TestOverlayHub::Start(const std::string& address, uint16_t port, std::string& error)
{
    listen_ = ListenOn(address, port, port_);
    if (listen_ < 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port);
        return false;
    }
    threads_.Add(listen_);
    threads_.Spawn([this] {
        while (!threads_.stopping()) {
            if (!WaitFd(listen_, POLLIN, 1000, &threads_)) continue;
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            NoDelay(fd);
            // Registered before the thread starts, so StopAll can reach the socket even if Spawn
            // refuses.
            threads_.Add(fd);
            threads_.Spawn([this, fd] { Serve(fd); });
        }
    });
    return true;
}

void TestOverlayHub::Stop() { threads_.StopAll(); }

size_t TestOverlayHub::Registered()
{
    std::lock_guard<std::mutex> l(mu_);
    return nodes_.size();
}

// The first line settles the connection's role: "REG name" holds a control connection, "DIAL
// target caller" parks the socket until it is accepted, and "ACCEPT id" joins it to a parked one.
// Anything else is closed.
void TestOverlayHub::Serve(int fd)
{
    std::string line;
    if (!ReadLine(fd, line, 5000, &threads_)) {
        threads_.Close(fd);
        return;
    }
    const std::vector<std::string> w = Words(line);
    if (w.size() == 2 && w[0] == "REG") {
        {
            std::lock_guard<std::mutex> l(mu_);
            // A later registration under the same name replaces the earlier one. The map is filled
            // before OK is sent, so a node that has read OK can already be dialled.
            nodes_[w[1]] = fd;
        }
        WriteAll(fd, "OK\n", 3);
        char c;
        while (!threads_.stopping()) {
            if (!WaitFd(fd, POLLIN, 1000, &threads_)) continue;
            // Nothing is expected from the node after REG. Bytes are thrown away, and the read
            // serves to notice the end of the connection.
            if (::recv(fd, &c, 1, 0) <= 0) break;
        }
        {
            std::lock_guard<std::mutex> l(mu_);
            auto it = nodes_.find(w[1]);
            // The entry may by now belong to a newer connection of the same node, so it is removed
            // only if it still holds this socket.
            if (it != nodes_.end() && it->second == fd) nodes_.erase(it);
        }
        threads_.Close(fd);
        return;
    }
    if (w.size() == 3 && w[0] == "DIAL") {
        // Held through the write below. This keeps notes from simultaneous dials from mixing on
        // one control connection, and keeps that socket open, since its thread must take mu_ to
        // unregister before closing it.
        std::lock_guard<std::mutex> l(mu_);
        auto it = nodes_.find(w[1]);
        if (it == nodes_.end()) {
            threads_.Close(fd);
            return;
        }
        const uint64_t id = ++next_;
        waiting_[id] = fd;
        // The target learns the id and the caller's name: "DIAL b a" with id 7 sends "INCOMING 7
        // a" to node b.
        const std::string note = "INCOMING " + std::to_string(id) + " " + w[2] + "\n";
        WriteAll(it->second, note.data(), note.size());
        return;  // the dialling connection waits for its ACCEPT
    }
    if (w.size() == 2 && w[0] == "ACCEPT") {
        int other = -1;
        {
            // Finding and erasing under one lock lets only one ACCEPT take a given id. A second
            // one finds nothing and is closed.
            std::lock_guard<std::mutex> l(mu_);
            auto it = waiting_.find(std::strtoull(w[1].c_str(), nullptr, 10));
            if (it != waiting_.end()) {
                other = it->second;
                waiting_.erase(it);
            }
        }
        if (other < 0) {
            threads_.Close(fd);
            return;
        }
        joined_.fetch_add(1);
        // Bytes the dialler sent after its DIAL line are still unread in its socket, since
        // ReadLine stops at the newline. They are the first thing copied to the accepting side.
        Splice(fd, other, threads_);
        return;
    }
    threads_.Close(fd);
}

// ---------------------------------------------------------------- overlay

TestOverlay::TestOverlay() = default;

// The threads capture this, so they must be joined before the members go away.
TestOverlay::~TestOverlay() { Stop(); }

bool TestOverlay::Start(const OverlayOptions& options, std::string& error)
{
    options_ = options;
    if (!options.cert_pem.empty()) {
        https_ = std::make_unique<TestHttpServer>();
        TestHttpServer::Options o;
        o.tls = true;
        o.cert_pem = options.cert_pem;
        o.key_pem = options.key_pem;
        // The HTTP server opens no port of its own. Classify hands it the TLS connections, so
        // parameter posts and overlay links share one listening port.
        o.listen = false;
        if (!https_->Start(o, error)) return false;
        https_->SetHandler([this](const ReceivedRequest& r) {
            if (r.method_text != "POST" || r.path != "/post_params") return ScriptedReply::Make(404, "{}");
            Json::Value body;
            // A body that is not a JSON object is turned away here, so OnPost can look up fields
            // by name.
            if (!ZvParseJson(r.body, body) || !body.isObject()) return ScriptedReply::Make(400, "{}");
            OnPost(body);
            return ScriptedReply::Make(200, R"({"code":0})");
        });
    }
    listen_ = ListenOn(options.listen_address, options.listen_port, port_);
    if (listen_ < 0) {
        error = "cannot listen on " + options.listen_address + ":" + std::to_string(options.listen_port);
        return false;
    }
    threads_.Add(listen_);
    threads_.Spawn([this] { AcceptLoop(); });
    threads_.Spawn([this] { ControlLoop(); });
    return true;
}

// ControlLoop waits at most 200 ms at a time, so it sees the stop and can be joined even if it
// misses a notification.
void TestOverlay::Stop()
{
    {
        std::lock_guard<std::mutex> l(mu_);
        changed_.notify_all();
    }
    threads_.StopAll();
    {
        std::lock_guard<std::mutex> l(mu_);
        changed_.notify_all();
    }
    // Stopped after the joins, when no Classify thread is left to hand it another connection.
    if (https_) https_->Stop();
}

std::string TestOverlay::node()
{
    std::string node, hub;
    Where(node, hub);
    return node;
}

std::vector<Json::Value> TestOverlay::Posts()
{
    std::lock_guard<std::mutex> l(mu_);
    return posts_;
}

// Copies both values under one lock, so a post cannot slip in between and pair an old node with a
// new hub. False means at least one is still unset.
bool TestOverlay::Where(std::string& node, std::string& hub)
{
    std::lock_guard<std::mutex> l(mu_);
    node = options_.node;
    hub = options_.hub;
    return !node.empty() && !hub.empty();
}

// Runs on the HTTP server's side for each accepted post. Fields that are missing or of the wrong
// type leave the old value: a post with only "node" keeps the hub, and server_port counts only
// together with server_host.
void TestOverlay::OnPost(const Json::Value& body)
{
    if (!options_.record_path.empty()) {
        Json::Value line(Json::objectValue);
        line["pid"] = static_cast<Json::Int64>(::getpid());
        line["body"] = body;
        Json::StreamWriterBuilder w;
        // Empty indentation puts the whole object on one line, so the file holds one record per
        // line. The pid tells apart processes that append to the same path.
        w["indentation"] = "";
        std::ofstream out(options_.record_path, std::ios::app);
        out << Json::writeString(w, line) << "\n";
    }
    std::lock_guard<std::mutex> l(mu_);
    posts_.push_back(body);
    if (body["node"].isString()) options_.node = body["node"].asString();
    if (body["server_host"].isString() && body["server_port"].isInt())
        options_.hub = body["server_host"].asString() + ":" + std::to_string(body["server_port"].asInt());
    // Lets ControlLoop notice a post that arrives while it is still connecting, when control_ is
    // not yet set and there is nothing to shut down.
    ++generation_;
    // A registration under an old name or hub ends; the loop registers anew.
    if (control_ >= 0) ::shutdown(control_, SHUT_RDWR);
    changed_.notify_all();
}

void TestOverlay::AcceptLoop()
{
    while (!threads_.stopping()) {
        if (!WaitFd(listen_, POLLIN, 1000, &threads_)) continue;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        NoDelay(fd);
        // Each connection gets its own thread, so a client that is slow to send its first byte
        // does not hold up the others.
        threads_.Spawn([this, fd] { Classify(fd); });
    }
}

void TestOverlay::Classify(int fd)
{
    char first = 0;
    // MSG_PEEK leaves the byte in the socket, because the TLS server or ReadFramedMessage must
    // read the stream from its start. The socket is not registered yet, hence the plain close.
    if (!WaitFd(fd, POLLIN, 5000, &threads_) || ::recv(fd, &first, 1, MSG_PEEK) != 1) {
        ::close(fd);
        return;
    }
    if (first == 0x16) {
        // A TLS handshake: the parameter post.
        if (https_)
            https_->Adopt(fd);
        else
            ::close(fd);
        return;
    }
    // From here on the socket belongs to threads_ and must be closed through it.
    threads_.Add(fd);
    links_.fetch_add(1);
    if (options_.echo)
        Echo(fd);
    else
        Dial(fd);
}

// Plays the far side itself: it answers a type 1 request with a type 2 message and then returns
// whatever the client sends. No hub is involved.
void TestOverlay::Echo(int local)
{
    std::string req;
    if (!ReadFramedMessage(local, req, kHandshakeMs) || H::Type(req.data()) != 1) {
        threads_.Close(local);
        return;
    }
    Json::Value res(Json::objectValue);
    res["connType"] = options_.conn_type;
    res["content"]["mbrID"] = Json::UInt(options_.echo_member);
    res["content"]["connID"] = Json::UInt(1);
    const std::string json = ZvStyledJson(res);
    std::string msg(H::kSize, '\0');
    H::Write(msg.data(), 2, static_cast<uint32_t>(H::kSize + json.size()));
    msg += json;
    if (!WriteAll(local, msg.data(), msg.size())) {
        threads_.Close(local);
        return;
    }
    std::vector<char> buf(256 * 1024);
    while (!threads_.stopping()) {
        if (!WaitFd(local, POLLIN, 1000, &threads_)) continue;
        const ssize_t n = ::recv(local, buf.data(), buf.size(), 0);
        if (n <= 0 || !WriteAll(local, buf.data(), static_cast<size_t>(n))) break;
    }
    threads_.Close(local);
}

// Caller's side of a link: reads the client's request, asks the hub for the node named in
// peerNode, and passes the far service's answer back before copying raw bytes.
void TestOverlay::Dial(int local)
{
    std::string req;
    if (!ReadFramedMessage(local, req, kHandshakeMs) || H::Type(req.data()) != 1) {
        threads_.Close(local);
        return;
    }
    Json::Value root;
    std::string node, hub;
    if (!ZvParseJson(req.substr(H::kSize), root) || !root.isObject() || !root["peerNode"].isString() ||
        !Where(node, hub)) {
        threads_.Close(local);
        return;
    }
    const int tunnel = ConnectTcp(hub);
    if (tunnel < 0) {
        threads_.Close(local);
        return;
    }
    threads_.Add(tunnel);
    // Target first, then this node's own name. The hub splits the line at whitespace, so a name
    // containing a space would be refused for its word count.
    const std::string dial = "DIAL " + root["peerNode"].asString() + " " + node + "\n";
    std::string res;
    // The request follows the DIAL line without waiting. If the hub does not know the target it
    // closes the tunnel, the read fails and the client is closed too.
    if (!WriteAll(tunnel, dial.data(), dial.size()) || !WriteAll(tunnel, req.data(), req.size()) ||
        !ReadFramedMessage(tunnel, res, kHandshakeMs) || H::Type(res.data()) != 2) {
        threads_.Close(tunnel);
        threads_.Close(local);
        return;
    }
    const int type = options_.conn_type;
    // The client is told this node's configured connection type, whatever the far side put in its
    // answer.
    const std::string answer = Rewrite(res, [type](Json::Value& r) { r["connType"] = type; });
    if (answer.empty() || !WriteAll(local, answer.data(), answer.size())) {
        threads_.Close(tunnel);
        threads_.Close(local);
        return;
    }
    Splice(local, tunnel, threads_);
}

void TestOverlay::ControlLoop()
{
    while (!threads_.stopping()) {
        std::string node, hub;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> l(mu_);
            changed_.wait_for(l, std::chrono::milliseconds(200), [&] {
                return threads_.stopping() || (!options_.node.empty() && !options_.hub.empty());
            });
            if (threads_.stopping()) return;
            node = options_.node;
            hub = options_.hub;
            // Taken under the same lock as node and hub, so a later difference means a post has
            // come in since they were copied.
            generation = generation_;
        }
        // The wait also ends by timeout, with no parameters known yet.
        if (node.empty() || hub.empty()) continue;
        const int fd = ConnectTcp(hub);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        threads_.Add(fd);
        {
            std::lock_guard<std::mutex> l(mu_);
            // A post came during the connect and OnPost could not end this socket, as control_ did
            // not hold it. Registering now would use the old name or hub, so start over.
            if (generation != generation_) {
                threads_.Close(fd);
                continue;
            }
            control_ = fd;
        }
        const std::string reg = "REG " + node + "\n";
        std::string line;
        if (WriteAll(fd, reg.data(), reg.size()) && ReadLine(fd, line, 5000, &threads_) && line == "OK") {
            registered_.store(true);
            while (!threads_.stopping()) {
                if (!WaitFd(fd, POLLIN, 1000, &threads_)) continue;
                // Something came: a line, or the end of the connection.
                if (!ReadLine(fd, line, 5000, &threads_)) break;
                const std::vector<std::string> w = Words(line);
                if (w.size() == 3 && w[0] == "INCOMING") {
                    const uint64_t id = std::strtoull(w[1].c_str(), nullptr, 10);
                    const std::string from = w[2];
                    // Runs on its own thread, so a slow service does not keep this loop from
                    // reading further notes.
                    threads_.Spawn([this, id, from] { Incoming(id, from); });
                }
            }
        }
        registered_.store(false);
        {
            // Cleared before the close, so OnPost cannot shut down a descriptor number that has
            // since been given to another connection.
            std::lock_guard<std::mutex> l(mu_);
            control_ = -1;
        }
        threads_.Close(fd);
    }
}

// Called side of a link: connects back to the hub with the id, receives the dialler's request,
// passes it to the local service and returns the answer unchanged.
void TestOverlay::Incoming(uint64_t id, const std::string& from)
{
    std::string node, hub;
    Where(node, hub);
    const int tunnel = ConnectTcp(hub);
    if (tunnel < 0) return;
    threads_.Add(tunnel);
    const std::string accept = "ACCEPT " + std::to_string(id) + "\n";
    std::string req;
    if (!WriteAll(tunnel, accept.data(), accept.size()) || !ReadFramedMessage(tunnel, req, kHandshakeMs) ||
        H::Type(req.data()) != 1) {
        threads_.Close(tunnel);
        return;
    }
    uint16_t port = options_.service_port;
    const int type = options_.conn_type;
    const std::string forwarded = Rewrite(req, [&](Json::Value& r) {
        if (!port && r["dstPort"].isUInt()) port = static_cast<uint16_t>(r["dstPort"].asUInt());
        // The dialler put the target's name here. The service needs to see who is calling instead.
        r["peerNode"] = from;
        r["connType"] = type;
    });
    // Rewrite has to run first, since its callback may set port. An unusable body or a port still
    // 0 skips the connect and ends the tunnel.
    const int service = forwarded.empty() || !port ? -1 : ConnectTcp("127.0.0.1:" + std::to_string(port));
    if (service < 0) {
        threads_.Close(tunnel);
        return;
    }
    threads_.Add(service);
    std::string res;
    if (!WriteAll(service, forwarded.data(), forwarded.size()) || !ReadFramedMessage(service, res, kHandshakeMs) ||
        !WriteAll(tunnel, res.data(), res.size())) {
        threads_.Close(service);
        threads_.Close(tunnel);
        return;
    }
    Splice(service, tunnel, threads_);
}

}  // namespace zv_test
