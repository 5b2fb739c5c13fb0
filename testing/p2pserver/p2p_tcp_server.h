// The TCP side of the P2P forward server for tests and local runs: TLS with
// a certificate of its own CA, the four upgrade lines checked byte for byte,
// logins (0x60001) answered with the address the server saw and an index of
// the client's own (0x60002), forwards (0x60010) relayed unchanged to the
// client holding the destination index, and a forward result (0x60011)
// with byte 10 = 1 for an unknown one. Scripts make it refuse the next
// logins, close instead of answering, or answer with a body too short.
// Every event can be recorded as one JSON line.
//
// One thread runs the whole server over poll(); the public operations may
// be called from any thread.
#pragma once

#include <json/json.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "netlibs/reactor/wakeup_fd.h"

namespace zv_test {

class P2PTcpServer {
public:
    struct Options {
        std::string cert_pem;  // PEM texts of the server certificate and its key
        std::string key_pem;
        std::string address = "127.0.0.1";
        uint16_t port = 0;  // 0: an ephemeral port
        std::string record_path;  // one JSON line per record; empty for none
        std::string user_agent = "ZudadizuDid/6.15.2 (mac; x64; local)";
    };

    // What the next logins meet.
    enum class Script { answer, refuse, close, short_reply };

    P2PTcpServer();
    ~P2PTcpServer();
    P2PTcpServer(const P2PTcpServer&) = delete;
    P2PTcpServer& operator=(const P2PTcpServer&) = delete;

    bool Start(const Options& options, std::string& error);
    void Stop();
    uint16_t port() const { return port_; }
    std::string authority() const;

    // The next `count` logins meet `script` (refused ones with `code`).
    void ScriptNext(Script script, int count = 1, uint32_t code = 1);

    // Records: {"event": "connect" | "upgrade" | "login" | "forward" |
    // "forward_unknown" | "keepalive" | "disconnect", ...}.
    std::vector<Json::Value> Records() const;
    bool WaitForRecord(const std::function<bool(const Json::Value&)>& match, int timeout_ms = 5000) const;
    size_t Count(const std::string& event) const;
    // Forwards recorded per connection at most; every one is counted.
    static constexpr uint32_t kMaxForwardRecords = 64;
    uint64_t forwards() const { return forwards_.load(); }

private:
    struct Conn;
    void Loop();
    void AcceptAll();
    void Serve(Conn& c);
    void Flush(Conn& c);
    bool TakeUpgrade(Conn& c);
    void OnMessage(Conn& c, const uint8_t* m, size_t n);
    void OnLogin(Conn& c, const uint8_t* body, size_t n);
    void OnForward(Conn& c, const uint8_t* m, size_t n);
    void Send(Conn& c, const void* data, size_t n);
    void Close(Conn& c, const char* why);
    void Record(Json::Value v);

    Options options_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    CWakeupFd wake_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> forwards_{0};
    std::thread thread_;
    std::vector<std::unique_ptr<Conn>> conns_;  // loop thread only
    // Logged-in connections by index (loop thread only): a forward finds its
    // receiver without a walk over every connection.
    std::unordered_map<uint32_t, Conn*> by_index_;
    uint32_t next_index_ = 1;                   // loop thread only

    mutable std::mutex mu_;  // scripts and records
    std::vector<std::pair<Script, uint32_t>> scripts_;
    std::vector<Json::Value> records_;
    FILE* record_file_ = nullptr;
};

}  // namespace zv_test
