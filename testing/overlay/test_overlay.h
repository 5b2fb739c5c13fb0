// The test stand-in for the overlay process: on one loopback port it serves
// the HTTPS parameter post (its own certificate; every post recorded) and the
// plain framed link of the service, told apart by the first byte. A link
// request naming a node goes through a hub that every overlay dials (so
// hosts behind NATs meet) to the overlay of that node, which dials its own
// service with "connType" added and "peerNode" naming the dialling node; the
// response comes back with "connType" added, then the bytes are relayed both
// ways and each end is closed with the other. An echo mode answers the
// handshake itself and sends every later byte back (benchmarks).
//
// Blocking sockets, one thread per connection, every wait bounded; Stop
// shuts every socket and joins every thread.
#pragma once

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zv_test {

class TestHttpServer;

// The descriptors and threads of one peer, ended together.
class OverlayThreads {
public:
    ~OverlayThreads() { StopAll(); }
    void Add(int fd);
    // Closes the descriptor unless StopAll already shut it down.
    void Close(int fd);
    void Spawn(std::function<void()> fn);
    bool stopping() const { return stop_.load(); }
    void StopAll();

private:
    std::mutex mu_;
    std::set<int> fds_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
};

// The meeting point of the overlays: "REG node" keeps a control connection,
// "DIAL node from" asks that node's overlay (line "INCOMING id from") to
// come back with "ACCEPT id", and the two connections are then joined.
class TestOverlayHub {
public:
    TestOverlayHub() = default;
    ~TestOverlayHub() { Stop(); }
    bool Start(const std::string& address, uint16_t port, std::string& error);
    void Stop();
    uint16_t port() const { return port_; }
    size_t Registered();
    uint64_t Joined() const { return joined_.load(); }

private:
    void Serve(int fd);

    OverlayThreads threads_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::mutex mu_;
    std::map<std::string, int> nodes_;
    std::map<uint64_t, int> waiting_;
    uint64_t next_ = 0;
    std::atomic<uint64_t> joined_{0};
};

struct OverlayOptions {
    std::string listen_address = "127.0.0.1";
    uint16_t listen_port = 13233;  // 0: any free port
    // This overlay's node and its hub ("host:port"); empty: taken from the
    // parameter post ("node", "server_host" and "server_port").
    std::string node;
    std::string hub;
    // Where the service of this host listens; 0: the request's "dstPort".
    uint16_t service_port = 0;
    int conn_type = 1;
    // Echo mode: the handshake is answered as member `echo_member`.
    bool echo = false;
    uint32_t echo_member = 0;
    // The identity of the parameter endpoint; empty: the post is not served.
    std::string cert_pem, key_pem;
    // Each post appended as one JSON line {"pid": ..., "body": ...}.
    std::string record_path;
};

class TestOverlay {
public:
    TestOverlay();
    ~TestOverlay();
    TestOverlay(const TestOverlay&) = delete;
    TestOverlay& operator=(const TestOverlay&) = delete;

    bool Start(const OverlayOptions& options, std::string& error);
    void Stop();
    uint16_t port() const { return port_; }
    std::string node();
    // The bodies of the parameter posts so far.
    std::vector<Json::Value> Posts();
    // Framed connections the service opened toward this overlay.
    int LinkConnections() const { return links_.load(); }
    // True once the control connection to the hub is registered.
    bool Registered() const { return registered_.load(); }

private:
    void AcceptLoop();
    void Classify(int fd);
    void Dial(int local);
    void Echo(int local);
    void ControlLoop();
    void Incoming(uint64_t id, const std::string& from);
    void OnPost(const Json::Value& body);
    bool Where(std::string& node, std::string& hub);

    OverlayOptions options_;
    OverlayThreads threads_;
    std::unique_ptr<TestHttpServer> https_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Json::Value> posts_;
    int control_ = -1;
    uint64_t generation_ = 0;
    std::atomic<int> links_{0};
    std::atomic<bool> registered_{false};
};

// ---- the framing, for the peer and its tests ----

// One framed message (header included) within `timeout_ms`; false at the
// end of the stream, on a length below the header or above `max`, or late.
bool ReadFramedMessage(int fd, std::string& out, int timeout_ms, uint32_t max = 1u << 20);
bool WriteAll(int fd, const void* data, size_t n);
// A TCP connection to "host:port" (IPv4), or -1.
int ConnectTcp(const std::string& host_port, int timeout_ms = 3000);

}  // namespace zv_test
