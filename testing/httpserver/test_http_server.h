// An HTTP/HTTPS server on a loopback port for tests and local runs: it parses
// each request with the daemon's own parser, records the exact bytes it
// received, and answers from a script of replies (or a handler) that can also
// stay silent, close at once or close after answering.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv_test {

// A TLS server context with the certificate and key given as objects (not
// taken over) or, where those are null, as PEM texts; null when they cannot
// be used. OpenSSL writes to a socket set with SSL_set_fd through write(), so
// this also ignores SIGPIPE in the process: a client that hangs up must end
// its session, never the program serving it.
SSL_CTX* NewServerTlsContext(const std::string& cert_pem, const std::string& key_pem, X509* cert = nullptr,
                             EVP_PKEY* key = nullptr);
// A TCP socket listening on 127.0.0.1:port (0: any free port) with the
// socket() flags given besides SOCK_STREAM | SOCK_CLOEXEC; -1 on failure.
// `bound` receives the port.
int ListenLoopback(uint16_t port, int flags, uint16_t& bound);
// The same on the given IPv4 address (-1 for a text that is none).
int ListenTcp(const std::string& address, uint16_t port, int flags, uint16_t& bound);
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

// The server's side of one WebSocket connection once its handshake is
// answered (text messages; pings are answered and a close is echoed by the
// server itself). Called from the connection's thread only.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    // A whole text message from the client.
    virtual void OnText(const std::string& text) = 0;
    // Asked every few milliseconds: the texts to send now in `texts`; false
    // closes the connection (status 1000) after sending them.
    virtual bool Outgoing(std::vector<std::string>& texts) = 0;
    // The connection ended, by either side.
    virtual void OnClosed() {}
};

struct ScriptedReply {
    enum Kind {
        kReply,         // send `raw`
        kSilent,        // read the request and never answer
        kCloseNoReply,  // close the connection without answering
        kWebSocket,     // answer the upgrade (101) and serve `websocket` on the connection
    };
    Kind kind = kReply;
    std::string raw;           // the whole reply, status line to body
    bool close_after = false;  // close the connection after the reply
    int delay_ms = 0;          // wait this long before acting
    std::shared_ptr<WebSocketPeer> websocket;  // kWebSocket

    // A reply with a Content-Length body; extra headers go out in the order given.
    static ScriptedReply Make(int status, const std::string& body = std::string(),
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              const std::string& content_type = "application/json");
    static ScriptedReply Raw(std::string raw);
    static ScriptedReply Silent();
    static ScriptedReply CloseNoReply();
    // The upgrade answered for `peer`; a request that asks for no WebSocket
    // upgrade (or names no key) gets 400 instead.
    static ScriptedReply WebSocket(std::shared_ptr<WebSocketPeer> peer);
};

struct ReceivedRequest {
    std::string raw;  // the request's bytes exactly as received
    int method = -1;  // CRequestHandler's method number
    std::string method_text;
    std::string target;
    std::string path;
    std::string query;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // 1 for the first connection accepted, 2 for the next...
    bool tls = false;
    std::string server_name;  // the TLS server name the client sent

    // The first header of that name, letter case ignored; empty when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class TestHttpServer {
public:
    using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

    struct Options {
        bool tls = false;
        std::string cert_pem;  // PEM texts of the leaf certificate and its key (tls)
        std::string key_pem;
        X509* cert = nullptr;  // or the objects themselves (not taken over)
        EVP_PKEY* key = nullptr;
        uint16_t port = 0;  // 0: an ephemeral port
        std::string address = "127.0.0.1";  // IPv4 address to listen on
        // Longest wait for one read or write of a connection before it is
        // closed (the handshake's reads too): a client under a sanitizer on a
        // small, busy machine may take seconds for its next step. Stop ends
        // the waits at once.
        int io_timeout_ms = 30000;
        // False: no socket of its own; connections come through Adopt.
        bool listen = true;
    };

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool Start(const Options& options, std::string& error);
    void Stop();
    // Serves a connection accepted elsewhere (the descriptor is taken over),
    // as one accepted here would be.
    void Adopt(int fd);

    uint16_t port() const { return port_; }
    // "http://address:port" or "https://..." followed by the path.
    std::string url(const std::string& path = "/") const;

    // Replies are used in order, one per request; when none is queued the
    // handler answers, and without a handler the answer is 404.
    void Push(ScriptedReply reply);
    void SetHandler(Handler handler);

    std::vector<ReceivedRequest> Received() const;
    size_t ReceivedCount() const;
    // Waits (bounded) until at least n requests arrived.
    bool WaitForRequests(size_t n, int timeout_ms) const;
    int Connections() const { return accepted_.load(); }
    int OpenConnections() const { return open_.load(); }
    // Closes every connection that is not in the middle of a request, as a
    // server does with idle kept-alive connections.
    void CloseIdleConnections();
    // Appends each request's raw bytes to this file, as they arrive.
    void SetRecordFile(const std::string& path);

private:
    struct Conn;
    void AcceptLoop();
    void Serve(std::shared_ptr<Conn> c);
    // The WebSocket connection after the handshake, until either side closes
    // it, the server stops or a read or write fails; `buffered` holds the
    // bytes that came after the upgrade request.
    void ServeWebSocket(Conn& c, WebSocketPeer& peer, std::string buffered);
    ScriptedReply NextReply(const ReceivedRequest& r);

    Options options_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<uint64_t> close_idle_gen_{0};
    std::thread acceptor_;

    mutable std::mutex mu_;
    std::deque<ScriptedReply> script_;
    Handler handler_;
    std::vector<ReceivedRequest> received_;
    std::vector<std::thread> workers_;
    // The connections being served, for Stop to end their blocking reads.
    std::vector<std::weak_ptr<Conn>> conns_;
    std::string record_path_;
};

}  // namespace zv_test
