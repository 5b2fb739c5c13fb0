/*
 * Accepts TLS connections and takes each through a handshake, one exact upgrade text and then
 * length-prefixed messages that log a client in or carry a forward to another client. Loop()
 * polls, Serve() reads and parses, the handlers queue answers with Send(), and Flush() writes them
 * out later. Close() only marks a connection; the sweep at the end of a round frees it, so
 * references held during the round stay valid. Connections and the index map belong to the loop
 * thread, while scripts and records are shared with callers under mu_. Stop() joins that thread
 * before it touches any loop state.
 */
#include "testing/p2pserver/p2p_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "testing/httpserver/test_http_server.h"

namespace zv_test {

namespace {

constexpr uint32_t kLoginReq = 0x60001;
constexpr uint32_t kLoginRes = 0x60002;
constexpr uint32_t kForward = 0x60010;
constexpr uint32_t kForwardRes = 0x60011;
constexpr uint32_t kKeepAlive = 0x80009;
// Size of the header before every message body. This code uses two of its fields: the total length
// at offset 8, which includes these 20 bytes, and the type at offset 12.
constexpr size_t kHead = 20;
constexpr size_t kMaxUpgrade = 4096;
// Upper bound on a message's total length, header included: 65600 bytes. It limits how much input
// a connection can make the server hold while waiting for the rest of a message.
constexpr uint32_t kMaxMessage = 64 * 1024 + 64;

// Each byte is widened before its shift, because a byte promoted to int and shifted by 24 could
// run into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t GetBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

std::string NameOf(const sockaddr_in& a)
{
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Builds a whole message with the header bytes other than length and type left zero. A 16-byte
// body gives a length field of 36.
std::string Message(uint32_t type, const std::string& body)
{
    std::string m(kHead, '\0');
    Put32(reinterpret_cast<uint8_t*>(m.data()) + 8, static_cast<uint32_t>(kHead + body.size()));
    Put32(reinterpret_cast<uint8_t*>(m.data()) + 12, type);
    return m + body;
}

}  // namespace

struct P2PTcpServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaken = false;
    bool upgraded = false;
    // Set by Close(). The connection handles no further input or output and lives on until the
    // sweep in Loop().
    bool closing = false;
    // TLS could not go on with a handshake, read or write, so the next poll also asks for POLLOUT.
    // While it is set, the end-of-round flush leaves this connection alone.
    bool want_write = false;
    std::string from;   // the client as the server saw it
    std::string local;  // the address the client connected to
    sockaddr_in peer{};
    std::string in;
    std::string out;
    size_t out_at = 0;   // bytes of `out` already written: the rest is what waits
    uint32_t index = 0;  // 0 until logged in
    // Forwards recorded from this connection; past kMaxForwardRecords they
    // are only counted, so a member at full speed costs no record per frame.
    uint32_t forward_records = 0;
    ~Conn()
    {
        // SSL_set_fd() leaves ownership of the descriptor with the caller, so freeing the SSL
        // object does not close it and both steps are needed.
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
};

P2PTcpServer::P2PTcpServer() = default;

P2PTcpServer::~P2PTcpServer() { Stop(); }

std::string P2PTcpServer::authority() const { return options_.address + ":" + std::to_string(port_); }

// Sets up everything the loop uses before starting its thread, which comes last. When a step
// fails, what was acquired before it stays held until Stop() or the destructor releases it.
bool P2PTcpServer::Start(const Options& options, std::string& error)
{
    options_ = options;
    ctx_ = NewServerTlsContext(options.cert_pem, options.key_pem);
    if (!ctx_) {
        error = "the certificate or key could not be used";
        return false;
    }
    // A write may take only part of the data, which Flush() tracks with out_at. A retried write
    // may also come from a different address: Send() can append to `out` between attempts and make
    // the string reallocate.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    listen_ = ListenTcp(options.address, options.port, SOCK_NONBLOCK, port_);
    if (listen_ < 0) {
        error = "cannot listen on " + options.address + ":" + std::to_string(options.port);
        return false;
    }
    if (!wake_.Create()) {
        error = "no wake-up descriptor";
        return false;
    }
    // Opened for appending, so earlier runs' lines are kept. If the open fails the server still
    // starts, and records are then kept in memory only.
    if (!options.record_path.empty()) record_file_ = std::fopen(options.record_path.c_str(), "a");
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

// Can be called repeatedly, since each resource is reset once released. Records and unused scripts
// survive, and next_index_ is not reset, so indexes continue upward after another Start().
// Connections dropped here get no "disconnect" record.
void P2PTcpServer::Stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        // Ends the poll at once instead of after its timeout of up to 200 ms.
        wake_.Signal();
        thread_.join();
    }
    // With the thread joined, the loop-only containers can be changed without a lock. The map goes
    // first because it holds plain pointers into conns_.
    by_index_.clear();
    conns_.clear();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    std::lock_guard<std::mutex> l(mu_);
    if (record_file_) std::fclose(record_file_);
    record_file_ = nullptr;
}

void P2PTcpServer::ScriptNext(Script script, int count, uint32_t code)
{
    std::lock_guard<std::mutex> l(mu_);
    for (int i = 0; i < count; ++i) scripts_.emplace_back(script, code);
}

std::vector<Json::Value> P2PTcpServer::Records() const
{
    std::lock_guard<std::mutex> l(mu_);
    return records_;
}

// Looks through all records kept so far, old ones included, so an event that happened before the
// call also matches. `match` runs on a copy without mu_ held, and the records are checked at least
// once even with a timeout of 0.
bool P2PTcpServer::WaitForRecord(const std::function<bool(const Json::Value&)>& match, int timeout_ms) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (const Json::Value& r : Records())
            if (match(r)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

size_t P2PTcpServer::Count(const std::string& event) const
{
    size_t n = 0;
    for (const Json::Value& r : Records()) n += r["event"].asString() == event;
    return n;
}

void P2PTcpServer::Record(Json::Value v)
{
    // One lock covers the file and the vector, so both hold the records in the same order. The
    // empty indentation keeps each record on one line, and the flush lets a reader see it
    // immediately.
    std::lock_guard<std::mutex> l(mu_);
    if (record_file_) {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        std::fprintf(record_file_, "%s\n", Json::writeString(b, v).c_str());
        std::fflush(record_file_);
    }
    records_.push_back(std::move(v));
}

void P2PTcpServer::Loop()
{
    std::vector<pollfd> fds;
    while (!stop_.load()) {
        // The set is rebuilt each round: slot 0 is the wake-up descriptor, slot 1 the listener,
        // and slot i + 2 belongs to conns_[i].
        fds.clear();
        fds.push_back({wake_.Descriptor(), POLLIN, 0});
        fds.push_back({listen_, POLLIN, 0});
        for (auto& c : conns_) {
            short ev = POLLIN;
            if (c->want_write || c->out.size() > c->out_at) ev |= POLLOUT;
            fds.push_back({c->fd, ev, 0});
        }
        if (::poll(fds.data(), fds.size(), 200) < 0) continue;
        if (fds[0].revents & POLLIN) wake_.Clear();
        if (fds[1].revents & POLLIN) AcceptAll();
        // AcceptAll() may just have appended connections that have no poll slot yet. With 3 polled
        // and 2 accepted, n is 3 and the new ones wait for the next round. Nothing is removed from
        // conns_ before the sweep, so the positions still match.
        const size_t n = std::min(conns_.size(), fds.size() - 2);
        for (size_t i = 0; i < n; ++i)
            if (fds[i + 2].revents) Serve(*conns_[i]);
        // Handlers may have queued output for a connection that had no event of its own, such as
        // the receiver of a forward. It is written in this round; one with want_write set waits
        // for POLLOUT and is flushed by Serve().
        for (auto& c : conns_)
            if (c->out.size() > c->out_at && !c->want_write && c->handshaken) Flush(*c);
        for (size_t i = 0; i < conns_.size();) {
            if (conns_[i]->closing) {
                // The map entry must go before the connection is freed, or a later forward would
                // follow a dangling pointer. Index 0 is not in the map, so a connection that never
                // logged in finds nothing here.
                if (auto it = by_index_.find(conns_[i]->index); it != by_index_.end() && it->second == conns_[i].get())
                    by_index_.erase(it);
                conns_.erase(conns_.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
}

void P2PTcpServer::AcceptAll()
{
    // At most 64 connections per round, so a burst of them cannot hold up the existing ones. The
    // listener stays readable and the next poll reports the rest.
    for (int i = 0; i < 64; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Forwards leave as soon as they are written: the tail of a burst
        // must not wait for the member's acknowledgement of what went before.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->peer = peer;
        c->from = NameOf(peer);
        sockaddr_in local{};
        len = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        // The address this client reached, which TakeUpgrade() expects to find in the Host line.
        c->local = NameOf(local);
        c->ssl = SSL_new(ctx_);
        // Dropping the unique_ptr frees the SSL object, if there is one, and closes the
        // descriptor. No "connect" record is made for it.
        if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) continue;
        SSL_set_accept_state(c->ssl);
        Json::Value r;
        r["event"] = "connect";
        r["from"] = c->from;
        Record(r);
        conns_.push_back(std::move(c));
    }
}

void P2PTcpServer::Close(Conn& c, const char* why)
{
    // The first reason wins, and each connection gets a single "disconnect" record. Output still
    // queued at this point is not sent.
    if (c.closing) return;
    c.closing = true;
    Json::Value r;
    r["event"] = "disconnect";
    r["from"] = c.from;
    r["index"] = c.index;
    r["why"] = why;
    Record(r);
}

// Queued only: the loop writes each connection's output once a round, so
// the forwards of one read leave in full TLS records, not one per frame.
void P2PTcpServer::Send(Conn& c, const void* data, size_t n) { c.out.append(static_cast<const char*>(data), n); }

void P2PTcpServer::Flush(Conn& c)
{
    c.want_write = false;
    while (c.out.size() > c.out_at && !c.closing) {
        // The written part is dropped once the whole output is out, not after
        // every write: erasing from the front moved the rest each time.
        const size_t left = c.out.size() - c.out_at;
        // OpenSSL's error queue is the thread's, not the connection's: an
        // error one connection left there must not be read as another's.
        ERR_clear_error();
        // 16384 bytes is the largest plaintext of one TLS record, so a long queue goes out as a
        // series of full records.
        const int n = SSL_write(c.ssl, c.out.data() + c.out_at, static_cast<int>(std::min<size_t>(left, 16384)));
        if (n > 0) {
            c.out_at += static_cast<size_t>(n);
            if (c.out_at == c.out.size()) {
                c.out.clear();
                c.out_at = 0;
            }
            continue;
        }
        const int err = SSL_get_error(c.ssl, n);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
            c.want_write = true;
            return;
        }
        Close(c, "write failed");
        return;
    }
}

// Advances one connection as far as its available input allows. Each stage falls through to the
// next, because the bytes that complete a handshake may be followed directly by the upgrade text
// and the first messages.
void P2PTcpServer::Serve(Conn& c)
{
    if (c.closing) return;
    if (!c.handshaken) {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r != 1) {
            const int err = SSL_get_error(c.ssl, r);
            if (err == SSL_ERROR_WANT_READ) return;
            if (err == SSL_ERROR_WANT_WRITE) {
                c.want_write = true;
                return;
            }
            Close(c, "handshake failed");
            return;
        }
        c.handshaken = true;
    }
    if (c.out.size() > c.out_at || c.want_write) Flush(c);
    // Read straight into the connection's input, whole records at a time.
    constexpr size_t kReadRoom = 16384;
    // Bounds one turn to 64 reads of up to 16 KiB, 1 MiB in all, so a fast sender cannot keep the
    // loop from the other connections.
    for (int rounds = 0; rounds < 64 && !c.closing; ++rounds) {
        const size_t had = c.in.size();
        c.in.resize(had + kReadRoom);
        ERR_clear_error();
        const int n = SSL_read(c.ssl, c.in.data() + had, static_cast<int>(kReadRoom));
        // Cuts the string back to what was really read; a failed read must leave no zero padding
        // behind to be parsed as input.
        c.in.resize(had + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0) {
            const int err = SSL_get_error(c.ssl, n);
            if (err == SSL_ERROR_WANT_READ) break;
            if (err == SSL_ERROR_WANT_WRITE) {
                c.want_write = true;
                break;
            }
            Close(c, err == SSL_ERROR_ZERO_RETURN ? "closed by the client" : "connection lost");
            return;
        }
    }
    if (!c.upgraded && !TakeUpgrade(c)) return;
    size_t at = 0;
    while (!c.closing && c.in.size() - at >= kHead) {
        const auto* h = reinterpret_cast<const uint8_t*>(c.in.data() + at);
        const uint32_t total = Get32(h + 8);
        // A total below the header size has to be refused: 0, for instance, would leave `at` in
        // place and the loop would never end.
        if (total < kHead || total > kMaxMessage) {
            Close(c, "bad message length");
            return;
        }
        // The message is incomplete. Its bytes stay in `in` and are parsed again from the header
        // once more input has come.
        if (c.in.size() - at < total) break;
        OnMessage(c, h, total);
        at += total;
    }
    // Consumed messages are removed together after the loop. The pointers given to OnMessage()
    // point into `in`, so handlers must not change that string.
    c.in.erase(0, at);
}

// Returns true once the exact text has been taken. False means either that more input is needed or
// that the connection was closed. Bytes after the blank line stay in `in` as the start of the
// first message.
bool P2PTcpServer::TakeUpgrade(Conn& c)
{
    const size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (c.in.size() > kMaxUpgrade) Close(c, "upgrade text too long");
        return false;
    }
    const std::string text = c.in.substr(0, end + 4);
    c.in.erase(0, end + 4);
    const std::string expected =
        "POST remote KWREMT/1.0\r\nHost: " + c.local + "\r\nUser-Agent: " + options_.user_agent + "\r\n\r\n";
    Json::Value r;
    r["event"] = "upgrade";
    r["from"] = c.from;
    r["raw"] = text;
    Json::Value lines(Json::arrayValue);
    // The closing blank line is kept as an empty entry, so the expected text gives four: request,
    // Host, User-Agent and "".
    for (size_t p = 0; p < text.size();) {
        const size_t e = text.find("\r\n", p);
        if (e == std::string::npos) break;
        lines.append(text.substr(p, e - p));
        p = e + 2;
    }
    r["lines"] = lines;
    r["ok"] = text == expected;
    Record(r);
    if (text != expected) {
        Close(c, "upgrade text is not the expected one");
        return false;
    }
    c.upgraded = true;
    return true;
}

void P2PTcpServer::OnMessage(Conn& c, const uint8_t* m, size_t n)
{
    // The top byte is ignored: 0x01060010 is still handled as the forward 0x60010. Types not
    // handled below are dropped without a record.
    const uint32_t type = Get32(m + 12) & 0xFFFFFF;
    if (type == kLoginReq) {
        OnLogin(c, m + kHead, n - kHead);
    } else if (type == kForward) {
        OnForward(c, m, n);
    } else if (type == kKeepAlive) {
        Json::Value r;
        r["event"] = "keepalive";
        r["index"] = c.index;
        Record(r);
    }
}

void P2PTcpServer::OnLogin(Conn& c, const uint8_t* body, size_t n)
{
    Json::Value r;
    r["event"] = "login";
    r["from"] = c.from;
    // The size test must come first: it makes the reads up to offset 11 valid and keeps n - 12
    // from wrapping. The key length is compared with what is left, so a huge value cannot overflow
    // a sum.
    if (n < 12 || Get32(body + 8) > n - 12 || Get16(body + 6) != 31788) {
        r["malformed"] = true;
        Record(r);
        Close(c, "malformed login");
        return;
    }
    // The address as a host-order number written little-endian.
    in_addr a{};
    // Bytes 01 00 00 7F read as 0x7F000001 and become 127.0.0.1.
    a.s_addr = htonl(Get32(body));
    char ip[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    const uint32_t key_length = Get32(body + 8);
    r["local_ip"] = ip;
    r["local_port"] = Get16(body + 4);
    r["key"] = std::string(reinterpret_cast<const char*>(body + 12), key_length);
    // Whether a zero byte follows the key. The key's stated length does not count it, and a login
    // without it is still accepted.
    r["nul"] = n > 12 + key_length && body[12 + key_length] == 0;
    r["length"] = static_cast<Json::UInt>(kHead + n);
    Script script = Script::answer;
    uint32_t code = 0;
    {
        std::lock_guard<std::mutex> l(mu_);
        // A well-formed login uses up one script, oldest first; a malformed one has returned
        // already and leaves the queue as it was. An empty queue means a normal answer.
        if (!scripts_.empty()) {
            script = scripts_.front().first;
            code = scripts_.front().second;
            scripts_.erase(scripts_.begin());
        }
    }
    // Reply body: code at 0, address at 4, port at 8, index at 12. It starts as zeros, so a normal
    // answer carries code 0 and a refusal carries no address or index.
    std::string reply(16, '\0');
    auto* b = reinterpret_cast<uint8_t*>(reply.data());
    switch (script) {
    case Script::close:
        r["script"] = "close";
        Record(r);
        Close(c, "closed on script");
        return;
    case Script::refuse:
        Put32(b, code);
        r["script"] = "refuse";
        break;
    case Script::short_reply:
        // One byte short of the full body. The header length follows the body, giving 35 instead
        // of 36, so the message framing itself stays valid.
        reply.resize(15);
        r["script"] = "short_reply";
        break;
    case Script::answer:
        std::memcpy(b + 4, &c.peer.sin_addr.s_addr, 4);
        b[8] = uint8_t(ntohs(c.peer.sin_port));
        b[9] = uint8_t(ntohs(c.peer.sin_port) >> 8);
        // A second login on the same connection gets a new index and retires the old one, so later
        // forwards to the old index are answered as unknown.
        if (c.index != 0) by_index_.erase(c.index);
        c.index = next_index_++;
        by_index_[c.index] = &c;
        Put32(b + 12, c.index);
        break;
    }
    r["index"] = c.index;
    Record(r);
    const std::string m = Message(kLoginRes, reply);
    Send(c, m.data(), m.size());
}

void P2PTcpServer::OnForward(Conn& c, const uint8_t* m, size_t n)
{
    const uint8_t* f = m + kHead;
    // The record is made only when it is kept: past the first forwards of a
    // connection a frame costs a look-up and a copy into the output.
    auto record = [&](const char* event) {
        Json::Value r;
        r["event"] = event;
        r["from_index"] = c.index;
        r["src"] = Get32(f);
        r["dst"] = Get32(f + 4);
        r["length"] = Get16(f + 8);
        r["kind"] = f[11];
        r["member"] = GetBE32(f + 12);
        r["word0"] = std::string(reinterpret_cast<const char*>(m), 4);
        Record(r);
    };
    // A forward needs at least 36 bytes and a logged-in sender. Otherwise it is recorded as
    // malformed and dropped: the connection stays open, no reply is sent and forwards_ does not
    // count it.
    if (n < kHead + 16 || c.index == 0) {
        Json::Value r;
        r["event"] = "forward";
        r["from_index"] = c.index;
        r["malformed"] = true;
        Record(r);
        return;
    }
    const uint32_t dst = Get32(f + 4);
    // Counts forwards to unknown receivers as well as relayed ones.
    forwards_.fetch_add(1, std::memory_order_relaxed);
    if (auto it = by_index_.find(dst); it != by_index_.end() && !it->second->closing) {
        if (++c.forward_records <= kMaxForwardRecords) record("forward");
        // The whole message goes on, header included. Sending to oneself works too, since `m`
        // points into the input while Send() appends to the output.
        Send(*it->second, m, n);
        return;
    }
    record("forward_unknown");
    // The result returns the forward's own first 16 body bytes with byte 10 set to 1, without the
    // payload, so it is a 36-byte message whatever the forward's size.
    std::string head(reinterpret_cast<const char*>(f), 16);
    head[10] = 1;
    const std::string res = Message(kForwardRes, head);
    Send(c, res.data(), res.size());
}

}  // namespace zv_test
