/*
 * Runs a small HTTP/1.1 server in which one thread accepts connections and each connection has its
 * own worker that reads, parses, records and answers requests in turn. Control passes from Start
 * through AcceptLoop and Adopt to Serve, which asks NextReply what to do; an upgrade hands the
 * connection to ServeWebSocket until it ends. Script, handler, records, workers and connections
 * are shared under `mu_`, while the stop flag and counters are atomic. Start must come before
 * Adopt, because workers use the TLS context and timeouts it sets. Stop ends blocking reads before
 * joining the workers.
 */
#include "testing/httpserver/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "netlibs/httpparser/httpparser.h"
#include "testing/httpserver/websocket_frames.h"

namespace zv_test {

namespace {

// An unlisted code still gets a phrase, so 304 goes out as "304 Status".
const char* ReasonText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

const char* MethodText(int m)
{
    // The order must match the method numbers of CRequestHandler, since the number is the index: 0
    // gives GET and 6 gives TRACE. The bound 7 below is the array's length and must grow with it.
    static const char* const names[] = {"GET", "PUT", "POST", "OPTIONS", "HEAD", "DELETE", "TRACE"};
    return m >= 0 && m < 7 ? names[m] : "";
}

}  // namespace

SSL_CTX* NewServerTlsContext(const std::string& cert_pem, const std::string& key_pem, X509* cert_in, EVP_PKEY* key_in)
{
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    // An object passed in wins over its PEM text. What is parsed here belongs to this function,
    // and what the caller passed stays the caller's, hence the conditional frees below.
    X509* cert = cert_in ? cert_in : cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = key_in ? key_in : kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    // The certificate goes in before the key, because OpenSSL then also refuses a key that does
    // not belong to it.
    bool ok = ctx && cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The context holds its own references by now, so these frees are right on success too; on
    // failure the free functions accept null.
    if (!cert_in) X509_free(cert);
    if (!key_in) EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

int ListenLoopback(uint16_t port, int flags, uint16_t& bound) { return ListenTcp("127.0.0.1", port, flags, bound); }

int ListenTcp(const std::string& address, uint16_t port, int flags, uint16_t& bound)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Done before the socket exists, so this failure has no descriptor to close. Only dotted IPv4
    // text passes: "localhost" gives -1.
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return -1;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (s < 0) return -1;
    // A restarted server takes its fixed port back at once.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // getsockname writes the bound address back into `a`, which is how a request for port 0 learns
    // the port the system chose.
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return s;
}

// `out` is left alone when the file cannot be opened. An empty file gives an empty string and
// true, since the stream state after the copy is not consulted.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Make(200, "{}") gives the status line "HTTP/1.1 200 OK", then "Content-Type: application/json",
// "Content-Length: 2", a blank line and the two body bytes. For 204 and 304 the type, length and
// body are left out, because a client reads no body there and would take the bytes for the next
// reply.
ScriptedReply ScriptedReply::Make(int status, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& content_type)
{
    ScriptedReply r;
    r.raw = "HTTP/1.1 " + std::to_string(status) + " " + ReasonText(status) + "\r\n";
    for (const auto& [n, v] : headers) r.raw += n + ": " + v + "\r\n";
    if (!content_type.empty() && status != 204 && status != 304) r.raw += "Content-Type: " + content_type + "\r\n";
    if (status != 204 && status != 304) r.raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r.raw += "\r\n";
    if (status != 204 && status != 304) r.raw += body;
    return r;
}

ScriptedReply ScriptedReply::Raw(std::string raw)
{
    ScriptedReply r;
    r.raw = std::move(raw);
    return r;
}

ScriptedReply ScriptedReply::WebSocket(std::shared_ptr<WebSocketPeer> peer)
{
    ScriptedReply r;
    r.kind = kWebSocket;
    r.websocket = std::move(peer);
    return r;
}

ScriptedReply ScriptedReply::Silent()
{
    ScriptedReply r;
    r.kind = kSilent;
    return r;
}

ScriptedReply ScriptedReply::CloseNoReply()
{
    ScriptedReply r;
    r.kind = kCloseNoReply;
    return r;
}

std::string ReceivedRequest::header(const std::string& name) const
{
    for (const auto& [n, v] : headers)
        if (::strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::string();
}

bool ReceivedRequest::has_header(const std::string& name) const
{
    for (const auto& h : headers)
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Owns the socket and its TLS state. The worker holds the shared pointer and the server's list
// only a weak one, so the descriptor closes once the worker is done with it.
struct TestHttpServer::Conn {
    int fd = -1;
    int id = 0;
    SSL* ssl = nullptr;
    std::string server_name;

    ~Conn()
    {
        // The TLS object goes before the descriptor it uses; SSL_set_fd leaves closing the
        // descriptor to this destructor.
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
    // A positive result is a byte count. Zero or less covers end of stream, error and timeout
    // alike, and the callers end the connection on it.
    long Read(char* buf, size_t n)
    {
        if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
        return ::recv(fd, buf, n, 0);
    }
    bool WriteAll(const std::string& s)
    {
        // One send may take only part of the data, so this continues from `off` until everything
        // is out. False means the connection is no longer usable, possibly after part of the text
        // was sent.
        size_t off = 0;
        while (off < s.size()) {
            long w = ssl ? SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off))
                         : ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (w <= 0) return false;
            off += static_cast<size_t>(w);
        }
        return true;
    }
};

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer() { Stop(); }

bool TestHttpServer::Start(const Options& options, std::string& error)
{
    options_ = options;
    if (options.tls) {
        ctx_ = NewServerTlsContext(options.cert_pem, options.key_pem, options.cert, options.key);
        if (!ctx_) {
            error = "the certificate or key could not be used";
            return false;
        }
    }
    // Clears the flag left by an earlier Stop, and must do so before the acceptor starts or its
    // loop would end at once.
    stop_ = false;
    if (!options.listen) return true;
    listen_ = ListenTcp(options.address, options.port, 0, port_);
    if (listen_ < 0) {
        error = "cannot listen on " + options.address + ":" + std::to_string(options.port);
        return false;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TestHttpServer::Stop()
{
    stop_ = true;
    // The acceptor goes first: once it has ended, it can add no worker after the list is taken
    // below.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> l(mu_);
        // The threads are moved out so that they can be joined without the lock; a worker needs
        // `mu_` to record a request, and joining under it would deadlock.
        workers.swap(workers_);
        // A worker may sit in a blocking read (a handshake, a partial
        // record): ending the connection ends the read.
        for (const std::weak_ptr<Conn>& w : conns_)
            if (std::shared_ptr<Conn> c = w.lock()) ::shutdown(c->fd, SHUT_RDWR);
        conns_.clear();
    }
    for (auto& t : workers) t.join();
    // The listening socket and the context are released only after the threads that use them have
    // ended. Both are reset, so a second Stop, such as the destructor's, finds nothing to do.
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
}

std::string TestHttpServer::url(const std::string& path) const
{
    return std::string(options_.tls ? "https" : "http") + "://" + options_.address + ":" + std::to_string(port_) + path;
}

void TestHttpServer::Push(ScriptedReply reply)
{
    std::lock_guard<std::mutex> l(mu_);
    script_.push_back(std::move(reply));
}

void TestHttpServer::SetHandler(Handler handler)
{
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(handler);
}

std::vector<ReceivedRequest> TestHttpServer::Received() const
{
    std::lock_guard<std::mutex> l(mu_);
    return received_;
}

size_t TestHttpServer::ReceivedCount() const
{
    std::lock_guard<std::mutex> l(mu_);
    return received_.size();
}

// The count is checked before the clock, so a number already reached gives true even with a
// timeout of 0. A request counts as soon as it is recorded, which is before its reply is sent.
bool TestHttpServer::WaitForRequests(size_t n, int timeout_ms) const
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ReceivedCount() < n) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Workers compare this counter with the value they read when they began serving, so connections
// served from now on are unaffected. The call does not wait for the closing.
void TestHttpServer::CloseIdleConnections() { close_idle_gen_++; }

void TestHttpServer::SetRecordFile(const std::string& path)
{
    std::lock_guard<std::mutex> l(mu_);
    record_path_ = path;
}

void TestHttpServer::AcceptLoop()
{
    while (!stop_) {
        // The 50 ms limit lets the loop notice the stop flag when nobody connects.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Adopt(fd);
    }
}

void TestHttpServer::Adopt(int fd)
{
    if (fd < 0) return;
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->id = ++accepted_;
    // Bounds every blocking call so a stuck client cannot hang a test.
    timeval tv{options_.io_timeout_ms / 1000, (options_.io_timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Sends short replies and frames at once instead of holding them back for an acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The connection and its worker are added under one lock, so Stop sees both or neither.
    std::lock_guard<std::mutex> l(mu_);
    // Drops the entries of finished connections so the list does not grow; their threads stay in
    // `workers_` until Stop joins them.
    std::erase_if(conns_, [](const std::weak_ptr<Conn>& w) { return w.expired(); });
    conns_.push_back(c);
    workers_.emplace_back([this, c] { Serve(c); });
}

// The script is shared by all connections, so replies are handed out in the order requests get
// here, whichever connection they came on.
ScriptedReply TestHttpServer::NextReply(const ReceivedRequest& r)
{
    Handler h;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!script_.empty()) {
            ScriptedReply s = std::move(script_.front());
            script_.pop_front();
            return s;
        }
        // The handler is copied and called outside the lock, so it may itself call Push or
        // Received, and a slow one does not hold up other connections.
        h = handler_;
    }
    if (h) return h(r);
    return ScriptedReply::Make(404, "{}");
}

void TestHttpServer::Serve(std::shared_ptr<Conn> c)
{
    open_++;
    if (ctx_) {
        c->ssl = SSL_new(ctx_);
        SSL_set_fd(c->ssl, c->fd);
        // A failed handshake ends the connection with no request recorded. The count taken above
        // is given back on this early return.
        if (SSL_accept(c->ssl) != 1) {
            ERR_clear_error();
            open_--;
            return;
        }
        const char* sni = SSL_get_servername(c->ssl, TLSEXT_NAMETYPE_host_name);
        c->server_name = sni ? sni : "";
    }
    CRequestHandler h;
    CHttpParser parser(&h);
    std::string raw;  // bytes of the request being received
    uint64_t gen = close_idle_gen_.load();
    char buf[16384];
    bool open = true;
    while (open && !stop_) {
        // An empty `raw` means no request is half received. One in progress is still finished and
        // answered; `gen` stays at its old value, so the connection closes on the next pass.
        if (raw.empty() && close_idle_gen_.load() != gen) break;
        // Decrypted bytes may already wait inside OpenSSL where poll cannot see them, so polling
        // then could stall on data that is already here.
        if (!(c->ssl && SSL_pending(c->ssl) > 0)) {
            pollfd p{c->fd, POLLIN, 0};
            int rc = ::poll(&p, 1, 20);
            if (rc == 0) continue;
            if (rc < 0) break;
        }
        long n = c->Read(buf, sizeof buf);
        if (n <= 0) break;
        const char* data = buf;
        size_t len = static_cast<size_t>(n);
        // One read may hold several requests. With 300 bytes of which the first request takes 120,
        // `used` is 120 and the loop goes on with the remaining 180.
        while (len > 0 && open) {
            const char* at = parser.Render(data, static_cast<unsigned long>(len));
            // A request that cannot be parsed is answered with 400 and not recorded, and the
            // connection closes because the start of the next request is unknown.
            if (parser.Failed()) {
                c->WriteAll(ScriptedReply::Make(400, "{\"error\":\"" + parser.Error() + "\"}").raw);
                open = false;
                break;
            }
            // The request goes on in the next read: the parser keeps its state, and `raw` collects
            // the bytes seen so far.
            if (parser.State() != CHttpParser::kComplete) {
                raw.append(data, len);
                break;
            }
            size_t used = static_cast<size_t>(at - data);
            raw.append(data, used);
            ReceivedRequest r;
            r.raw = raw;
            r.method = h.Method();
            r.method_text = MethodText(h.Method());
            r.target = h.Target();
            r.path = h.Path();
            r.query = h.Query();
            r.version = h.Version();
            r.body = h.Body();
            r.connection = c->id;
            r.tls = c->ssl != nullptr;
            r.server_name = c->server_name;
            // Headers in arrival order: read them back from the raw text.
            size_t pos = raw.find("\r\n");
            // `pos` stands on the line break before a header. For "GET / HTTP/1.1", "Host: a" and
            // the blank line it starts at 14, moves to 23 and meets `head_end`, also 23, so the
            // loop stops after one header.
            size_t head_end = raw.find("\r\n\r\n");
            while (pos != std::string::npos && pos < head_end) {
                size_t eol = raw.find("\r\n", pos + 2);
                std::string line = raw.substr(pos + 2, eol - pos - 2);
                // Only the first colon splits, so "Host: a:80" keeps the value "a:80". A line
                // without a colon is skipped.
                size_t colon = line.find(':');
                if (colon != std::string::npos)
                    r.headers.emplace_back(trim_string_t(line.substr(0, colon)), trim_string_t(line.substr(colon + 1)));
                pos = eol;
            }
            std::string record_path;
            {
                // Recorded before a reply is chosen, so a client that has its answer can count on
                // the request being in Received.
                std::lock_guard<std::mutex> l(mu_);
                received_.push_back(r);
                record_path = record_path_;
            }
            if (!record_path.empty()) {
                Json::Value line;
                line["connection"] = r.connection;
                line["raw"] = r.raw;
                Json::StreamWriterBuilder b;
                // No indentation keeps each request on one line of the file.
                b["indentation"] = "";
                std::ofstream(record_path, std::ios::app) << Json::writeString(b, line) << "\n";
            }
            ScriptedReply reply = NextReply(r);
            if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
            // A silent reply matches none of these branches: nothing is sent, but the connection
            // stays open and later requests on it are still read and recorded.
            if (reply.kind == ScriptedReply::kCloseNoReply) {
                open = false;
            } else if (reply.kind == ScriptedReply::kReply) {
                if (!c->WriteAll(reply.raw) || reply.close_after) open = false;
            } else if (reply.kind == ScriptedReply::kWebSocket) {
                const std::string key = r.header("Sec-WebSocket-Key");
                if (!reply.websocket || key.empty() || strcasecmp(r.header("Upgrade").c_str(), "websocket") != 0) {
                    c->WriteAll(ScriptedReply::Make(400, "{\"error\":\"websocket upgrade expected\"}").raw);
                } else if (c->WriteAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                       WebSocketAccept(key) + "\r\n\r\n")) {
                    // Bytes after the upgrade request are already the client's first frames and
                    // would be lost if they were not passed on.
                    ServeWebSocket(*c, *reply.websocket, std::string(at, len - used));
                }
                // The connection ends here whether the upgrade was served or refused, so the rest
                // of the buffer is not parsed as HTTP.
                open = false;
                break;
            }
            // Handler, parser and `raw` start afresh for the next request; `at` points into `buf`,
            // so clearing `raw` does not disturb it.
            h.Clear();
            parser.Reset();
            raw.clear();
            data = at;
            len -= used;
        }
    }
    if (c->ssl) SSL_shutdown(c->ssl);
    ERR_clear_error();
    open_--;
}

void TestHttpServer::ServeWebSocket(Conn& c, WebSocketPeer& peer, std::string buffered)
{
    std::string message;  // a text message arriving in fragments
    bool fragmented = false;
    bool open = true;
    char buf[16384];
    // Sends a close frame and ends the main loop through `open`, whether or not the frame got out.
    auto close_with = [&](uint16_t code) {
        c.WriteAll(WebSocketServerFrame(kWsClose, WebSocketClosePayload(code)));
        open = false;
    };
    // Waits up to 20 ms for bytes and appends them: 1 when some came, 0 when
    // none, -1 when the connection ended or failed.
    auto read_more = [&]() -> int {
        if (!(c.ssl && SSL_pending(c.ssl) > 0)) {
            pollfd p{c.fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, 20);
            if (rc <= 0) return rc;
        }
        const long n = c.Read(buf, sizeof buf);
        if (n <= 0) return -1;
        buffered.append(buf, static_cast<size_t>(n));
        return 1;
    };
    while (open && !stop_) {
        WebSocketFrame f;
        WebSocketTake took;
        // Handles every complete frame already buffered before sending or reading more; a partial
        // frame stays until more bytes arrive.
        while (open && (took = TakeClientFrame(buffered, f)) != WebSocketTake::kNeedMore) {
            if (took == WebSocketTake::kBad) {
                close_with(1002);
                break;
            }
            switch (f.opcode) {
            case kWsPing: open = c.WriteAll(WebSocketServerFrame(kWsPong, f.payload)); break;
            case kWsPong: break;
            // The status is the first two payload bytes, high byte first: 3 and 232 give 768 + 232
            // = 1000. The unsigned casts keep a byte above 127 from turning negative.
            case kWsClose:
                // Echo the client's status (none: 1000), then the connection ends.
                close_with(f.payload.size() >= 2 ? static_cast<uint16_t>(
                                                       (static_cast<unsigned char>(f.payload[0]) << 8) |
                                                       static_cast<unsigned char>(f.payload[1]))
                                                 : 1000);
                break;
            case kWsBinary: close_with(1003); break;
            case kWsText:
            case kWsContinuation:
                // A text frame must start a message and a continuation must follow an unfinished
                // one. The test is true for exactly the two wrong pairings: text while
                // `fragmented`, and continuation while not.
                if ((f.opcode == kWsText) == fragmented) {
                    close_with(1002);  // a continuation without a start, or a new start inside one
                    break;
                }
                message += f.payload;
                fragmented = !f.fin;
                // The limit covers the whole message across its fragments: 1048576 bytes pass, one
                // more closes with 1009.
                if (message.size() > (size_t{1} << 20)) {
                    close_with(1009);
                    break;
                }
                if (f.fin) {
                    peer.OnText(message);
                    message.clear();
                }
                break;
            }
        }
        if (!open) break;
        std::vector<std::string> texts;
        // Asked once per pass, and a quiet client makes a pass last about 20 ms. Texts returned
        // together with false are still sent before the close.
        const bool keep = peer.Outgoing(texts);
        for (const std::string& t : texts)
            if (!c.WriteAll(WebSocketServerFrame(kWsText, t))) open = false;
        if (!open) break;
        if (!keep) {
            // The server's close: the client answers with its own close frame
            // before the connection ends (a bounded wait).
            close_with(1000);
            // At most 100 rounds of up to 20 ms, so about two seconds with a silent client. Each
            // round looks at buffered bytes before reading, and frames other than a close are
            // passed over.
            for (int i = 0; i < 100 && !stop_; ++i) {
                WebSocketFrame answer;
                const WebSocketTake t = TakeClientFrame(buffered, answer);
                if (t == WebSocketTake::kBad || (t == WebSocketTake::kFrame && answer.opcode == kWsClose)) break;
                if (t == WebSocketTake::kNeedMore && read_more() < 0) break;
            }
            break;
        }
        if (read_more() < 0) break;
    }
    // Every way out of the loop leads here, so the peer hears of the end once, whichever side
    // caused it.
    peer.OnClosed();
}

}  // namespace zv_test
