// A stand-in for the local endpoint-security agent: plain HTTP on a loopback
// port with the agent's five requests (start, stop, set, state and the
// long-polled state change). Tests and scenes tell it what the machine's
// state is; it records what the client asked of it, the device id only by
// its length (it signs the device in).
#pragma once

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing/httpserver/test_http_server.h"

namespace zv_test {

class TesksafeAgent {
public:
    TesksafeAgent() = default;
    ~TesksafeAgent();
    TesksafeAgent(const TesksafeAgent&) = delete;
    TesksafeAgent& operator=(const TesksafeAgent&) = delete;

    // 127.0.0.1:port (0: any free port).
    bool Start(uint16_t port, std::string& error);
    void Stop();
    uint16_t port() const { return server_.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    // One control line: {"cmd":"threat","entries":[{"pid","filePath","malware_type","md5"}...]},
    // {"cmd":"safe"}, {"cmd":"garbage"} (a 200 whose body is no JSON),
    // {"cmd":"down"} (connections closed unanswered), {"cmd":"up"},
    // {"cmd":"stall_stop"} (stop requests held unanswered).
    // False for a line that is none of them.
    bool Control(const std::string& line);
    void SetThreats(const Json::Value& entries);
    void SetSafe();

    // "start client_id=#36 user_id=... server=... ...", "stop", "set id=#36 server=...",
    // "unset", "state", "state_change timeout=25", one per request served.
    std::vector<std::string> Records() const;
    size_t Count(const std::string& prefix) const;
    // Bounded wait until a record starts with prefix at least n times.
    bool WaitFor(const std::string& prefix, size_t n, int timeout_ms) const;
    void SetRecordFile(const std::string& path);

private:
    ScriptedReply Handle(const ReceivedRequest& r);
    Json::Value StateBodyLocked() const;
    void Record(const std::string& line);

    TestHttpServer server_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    bool down_ = false;
    bool garbage_ = false;
    bool stall_stop_ = false;  // stop requests are never answered
    bool safe_ = true;
    Json::Value entries_{Json::arrayValue};
    uint64_t version_ = 0;
    uint64_t served_ = 0;  // the version of the last state answered
    std::vector<std::string> records_;
    std::string record_path_;
};

}  // namespace zv_test
