// A scripted stand-in for the daemon's local RPC, on ephemeral loopback ports.
//
// FakeRpcDaemon runs the real server (rpc::server_default, the real framing)
// with one service whose methods, replies (a JSON body, a delay, no reply at
// all, a closed connection), events, stop notices and heartbeat the test
// decides, and records every request. A delayed or withheld reply holds the
// server's one worker, as a slow action holds the daemon's.
//
// RawRpcDaemon speaks the same protocol from plain sockets, for wires no
// correct server produces: a reply cut or stalled half-way, one byte per
// write, a body that is no JSON, a reply after the caller gave up, a queue
// connection with no greeting, and bytes of the test's own.
#pragma once

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpc {
class server_default;
}

namespace zv_test {

struct FakeReply {
    Json::Value body{Json::objectValue};
    int delay_ms = 0;
    bool never = false;  // no reply until the daemon stops (or Release)
    bool close = false;  // the call connection is closed instead of answered
};

struct RecordedRequest {
    std::string method;  // empty for an action the directory does not list
    int action = 0;
    Json::Value parameters;
};

class FakeRpcDaemon {
public:
    explicit FakeRpcDaemon(std::string service = "VPNClientRpcService");
    ~FakeRpcDaemon();
    FakeRpcDaemon(const FakeRpcDaemon&) = delete;
    FakeRpcDaemon& operator=(const FakeRpcDaemon&) = delete;

    // Methods are numbered from 1 in the order given unless a number is.
    void AddMethod(const std::string& name, int id = 0);
    void AddMethods(const std::vector<std::string>& names);
    // Unscripted methods answer {"result_code": 0, "return": true}.
    void SetReply(const std::string& method, FakeReply reply);
    // The peer-uid look-up the server does at accept (default: the real one).
    void SetPeerUidLookup(std::function<int64_t(int)> fn);

    // Port 0: a free one. A second Start after Stop takes the same ports.
    bool Start(int call_port = 0, int queue_port = 0);
    // As the daemon stopping: every queue gets the stop notice, then all closes.
    void Stop();
    bool running() const;
    int call_port() const { return call_port_; }
    int queue_port() const { return queue_port_; }

    void FireEvent(int id, const Json::Value& parameters);
    // The stop notice (cookie -1) to every subscriber, without stopping.
    void SendStopNotice();
    // Event 406 every period while on.
    void SetHeartbeat(bool on, int period_ms = 10000);
    // Lets every withheld reply go.
    void Release();

    std::vector<RecordedRequest> Requests();
    size_t RequestCount();
    size_t SubscriberCount();
    bool WaitForRequests(size_t n, int timeout_ms);
    bool WaitForSubscribers(size_t n, int timeout_ms);

    class Service;

private:
    void HeartbeatLoop();

    std::string service_name_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<rpc::server_default> server_;
    std::function<int64_t(int)> uid_lookup_;
    int call_port_ = 0;
    int queue_port_ = 0;
    std::mutex hb_mu_;
    std::condition_variable hb_cv_;
    bool hb_on_ = false;
    bool hb_quit_ = false;
    int hb_period_ms_ = 10000;
    std::thread hb_thread_;
};

class RawRpcDaemon {
public:
    enum class Wire {
        normal,          // the framed reply at once
        cut,             // half the reply, then the connection closes
        stall,           // half the reply, then nothing (the connection stays open)
        byte_by_byte,    // one byte per write
        not_json,        // a well-framed body that decodes to no JSON
        late,            // the reply after delay_ms
        bytes,           // the given bytes instead of a reply
    };
    struct Reply {
        Wire wire = Wire::normal;
        Json::Value body{Json::objectValue};
        int delay_ms = 0;
        std::string bytes;
    };

    RawRpcDaemon();
    ~RawRpcDaemon();
    RawRpcDaemon(const RawRpcDaemon&) = delete;
    RawRpcDaemon& operator=(const RawRpcDaemon&) = delete;

    // The service dump as given (default: one service "VPNClientRpcService"
    // numbered 0 with the methods added).
    void SetDump(const Json::Value& body);
    void AddMethod(const std::string& name, int id);
    void SetReply(const std::string& method, Reply reply);
    void SetGreeting(bool on) { greeting_ = on; }

    bool Start();
    void Stop();
    int call_port() const { return call_port_; }
    int queue_port() const { return queue_port_; }

    // Writes to every open queue connection in one write.
    void WriteQueue(const std::string& bytes);
    // The framed bytes of one server message.
    static std::string Framed(int channel, const Json::Value& body);
    static std::string Event(int id, int cookie, const Json::Value& parameters, const std::string& key = "0x1");
    // Closes every open connection (both ports).
    void CloseConnections();

    size_t CallConnections() const { return call_accepts_.load(); }
    size_t QueueConnections() const { return queue_accepts_.load(); }
    size_t BytesReceived() const { return bytes_in_.load(); }
    size_t RequestCount() const { return requests_.load(); }
    bool WaitForQueueConnections(size_t n, int timeout_ms);

private:
    void AcceptLoop(int listener, bool queue);
    void ServeCall(int fd);
    void ServeQueue(int fd);
    bool WriteAll(int fd, const std::string& bytes);
    void Track(int fd);

    Json::Value dump_;
    bool dump_given_ = false;
    std::map<std::string, int> methods_;
    std::map<std::string, Reply> replies_;
    std::atomic<bool> greeting_{true};
    std::atomic<bool> quit_{false};
    int call_listener_ = -1, queue_listener_ = -1;
    int call_port_ = 0, queue_port_ = 0;
    std::atomic<size_t> call_accepts_{0}, queue_accepts_{0}, bytes_in_{0}, requests_{0};
    std::atomic<unsigned> next_cookie_{1};
    std::mutex mu_;
    std::vector<int> open_fds_;
    std::vector<int> queue_fds_;
    std::vector<std::thread> accept_threads_;
    std::vector<std::thread> threads_;
};

}  // namespace zv_test
