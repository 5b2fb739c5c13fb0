// The provider's relay server as the daemon meets it, for tests and local
// runs: TLS on a loopback port, the upgrade text, framed messages, the join
// checked against the fixture's member ids and session keys, member XML
// pushed to the members of a network, and relayed frames, forwards and
// echoes routed to their destination. Per-account scripts in the fixture and
// commands (in process, or JSON lines on a Unix control socket) make it
// refuse, go silent, inject messages or drop a member; every message can be
// recorded as one JSON line.
//
// The main thread ("relay_main") runs the server's logic over poll(): the
// listening socket, the control socket, the commands of other threads, the
// join, the member tables, routing and records, so the member tables need no
// lock. The TLS of each connection runs on one thread of a pool
// ("relay_io<N>"): its handshake, its reads and decryption, and its
// encryption and writes. A frame from A to B is decrypted on A's thread,
// routed on the main thread in the order A sent it, and encrypted and written
// on B's thread; each member's queue is bounded by Options::max_queue, and
// what is dropped past it is counted (the "stats" and "members" commands, the
// member's "disconnect" record).
#pragma once

#include <json/json.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "netlibs/reactor/wakeup_fd.h"

namespace zv_test {

// One message (or connection event) the relay saw: "connect", "upgrade",
// "disconnect", or the message type as "0x80005". `member` is the sender's
// member id (0 before the join).
struct RelayRecord {
    uint64_t seq = 0;
    std::string type;
    uint32_t member = 0;
    Json::Value fields;
};

class RelayServer {
public:
    struct Options {
        std::string cert_pem;  // PEM texts of the server certificate and its key
        std::string key_pem;
        uint16_t port = 0;              // 0: an ephemeral port
        std::string address = "127.0.0.1";  // IPv4 address to listen on
        std::string control_path;       // Unix socket for JSON-line commands; empty for none
        std::string record_path;        // one JSON line per record; empty for none
        bool keep_records = true;       // keep records in memory for Records()
        size_t max_queue = 8u << 20;    // bytes waiting for one member; frames beyond are dropped
        unsigned io_threads = 4;        // threads running the connections' TLS (at least 1)
    };

    struct Stats {
        uint64_t frames_forwarded = 0;
        uint64_t frames_dropped = 0;  // no such member, or its queue full
        uint64_t joins = 0;
        uint64_t joins_refused = 0;
        uint64_t connections = 0;
    };

    RelayServer();
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // The web API's fixture: "accounts" with "hostid", "key", "session"
    // ("ip", "mac", "memo", "vpnid"), "network" and an optional "relay"
    // script: {"join_result": n, "version": n, "functions": n, "tlv":
    // [{"type": n, "hex": s}], "json_reply": true, "silent": "after_upgrade" |
    // "after_join", "funcs": n, "net_group_id": n}; and "net_groups": {"<network
    // id>": [{"id": n, "parent": n, "name": s}]}, a network's groups, which the
    // member list then carries in the daemon's format (each member with its
    // "net_group_id" as vgrpid). Without them the list is a flat one.
    bool LoadFixture(const std::string& path, std::string& error);
    bool LoadFixtureText(const std::string& text, std::string& error);

    bool Start(const Options& options, std::string& error);
    void Stop();

    uint16_t port() const { return port_; }
    // "address:port".
    std::string authority() const;

    // Runs one command on the server's thread and returns its answer ({"ok":
    // true, ...} or {"ok": false, "error": text}):
    //   {"cmd": "inject", "member": id, "type": n or "0x..", and one of
    //     "payload_hex": s, "text": s, "common": {...}, "prompt": {"type", "title", "message"}}
    //   {"cmd": "silence", "member": id, "on": bool}
    //   {"cmd": "refuse_next_join", "result": n, "member": id (optional)}
    //   {"cmd": "drop", "member": id}
    //   {"cmd": "bypass", "member": id}: the account's fixture "bypass" routes
    //     ("target", "netmask", "virtualip" as the gateway) added as 0x80127
    //   {"cmd": "members"} (each with "frames_in", the 0x80007 frames it sent,
    //     and "frames_dropped", the frames to it dropped on a full queue)
    //   {"cmd": "stats"}
    Json::Value Command(const Json::Value& command, int timeout_ms = 5000);

    std::vector<RelayRecord> Records() const;
    // Waits (bounded) for a record that `match` accepts, looking at all kept so far.
    bool WaitForRecord(const std::function<bool(const RelayRecord&)>& match, int timeout_ms) const;
    void ClearRecords();
    std::vector<std::string> ServerNames() const;
    Stats stats() const;

private:
    struct Account;
    struct Conn;
    struct Pending;
    struct ControlClient;
    struct IoThread;

    void Loop();
    void AcceptRelay();
    void AcceptControl();
    void ServeControl(ControlClient& c);
    void Connected(Conn& c, const std::string& sni);
    void TakeInput(Conn& c);
    void Post(const std::shared_ptr<Conn>& c);
    void IoLoop(IoThread& t);
    void IoHandshake(IoThread& t, const std::shared_ptr<Conn>& c);
    void IoRead(IoThread& t, const std::shared_ptr<Conn>& c);
    void IoFlush(IoThread& t, const std::shared_ptr<Conn>& c);
    void IoLost(const std::shared_ptr<Conn>& c, const char* why);
    void Process(Conn& c);
    bool TakeUpgrade(Conn& c);
    void OnMessage(Conn& c, const uint8_t* msg, size_t size);
    void OnJoin(Conn& c, const uint8_t* payload, size_t size);
    void Send(Conn& c, const void* data, size_t size, bool droppable = false);
    void SendMessage(Conn& c, uint32_t type, const std::string& payload);
    void Close(Conn& c, const char* why);
    void Sweep();
    Conn* FindMember(uint32_t id);
    std::string MemberXml(const Account& a, const char* op) const;
    Json::Value RunCommand(const Json::Value& cmd);
    void Record(const char* type, uint32_t member, Json::Value fields);
    void RecordMessage(const Conn& c, uint32_t type, const uint8_t* payload, size_t size);
    void Wake();

    std::vector<Account> accounts_;
    struct NetGroup {
        uint32_t id = 0;
        uint32_t parent = 0;
        std::string name;
    };
    std::map<uint32_t, std::vector<NetGroup>> net_groups_;
    Options options_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    int control_ = -1;
    CWakeupFd wake_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::unique_ptr<IoThread>> io_;

    // Connections with input or events for the main thread.
    std::mutex ready_mu_;
    std::vector<std::shared_ptr<Conn>> ready_;

    // Main thread only.
    std::vector<std::shared_ptr<Conn>> conns_;
    std::vector<std::unique_ptr<ControlClient>> controls_;
    // Joined members by id and by the MAC of their virtual interface.
    std::unordered_map<uint32_t, Conn*> by_id_;
    std::unordered_map<uint64_t, Conn*> by_mac_;
    struct Refusal {
        uint32_t member = 0;  // 0: whoever joins next
        uint32_t result = 1;
    };
    std::deque<Refusal> refusals_;
    FILE* record_file_ = nullptr;
    Stats stats_;

    mutable std::mutex mu_;  // records, server names, pending commands, stats copy
    mutable std::condition_variable cv_;
    std::deque<std::shared_ptr<Pending>> pending_;
    std::vector<RelayRecord> records_;
    std::vector<std::string> names_;
    uint64_t seq_ = 0;
    Stats stats_copy_;
};

}  // namespace zv_test
