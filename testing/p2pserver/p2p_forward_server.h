// A P2P forward server for tests, on our reliable-UDP stack: clients log in
// (0x60001) and learn the address the server saw, the forward flag and an
// index of their own (0x60002); forwards (0x60010) go on to the client with
// the receiver's index, and one for an unknown index comes back as 0x60011.
// Every message is one unit of the stack with the 20-byte message header;
// integers little-endian. Scripted behaviour for tests: refuse the next
// logins with a code, stay silent, or restart (all clients dropped).
//
// Threads: the stack's socket thread handles every message (no user
// thread); the public operations from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "udplib3/udpstack.h"

namespace zv_test {

class P2PForwardServer : public CUdpStack {
public:
    static constexpr uint32_t kLoginReq = 0x60001;
    static constexpr uint32_t kLoginRes = 0x60002;
    static constexpr uint32_t kForward = 0x60010;
    static constexpr uint32_t kForwardRes = 0x60011;

    struct Login {
        std::string from;       // "ip:port" (IPv6 in brackets) as the server saw it
        std::string local_ip;   // the request's local IPv4 field as text
        uint16_t local_port = 0;
        uint32_t key_length = 0;
        std::string params;     // the parameter text
        uint32_t index = 0;     // the index handed out (0: refused or silent)
    };

    explicit P2PForwardServer(talk_base::SocketServer* ss = nullptr);
    ~P2PForwardServer() override;

    // Binds ip:port (IPv4 or IPv6 literal; port 0 takes a free one) and serves.
    bool Start(const std::string& ip, uint16_t port, const std::string& record_path, std::string* error);
    void Stop();
    // Closes and opens again on the same port: every client's session ends.
    bool Restart(std::string* error);
    // Ends every client's session; the clients are told.
    void DropClients();
    uint16_t port() const { return port_; }
    std::string authority() const;

    // Scripting: the next `count` logins are refused with `code`; silent
    // drops logins unanswered; forward_supported is the reply's flag.
    void RefuseNext(uint32_t code, int count = 1);
    void SetSilent(bool silent) { silent_ = silent; }
    void SetForwardSupported(bool on) { forward_ = on; }

    std::vector<Login> logins() const;
    uint64_t forwards() const { return forwards_.load(); }
    // Forwards passed on so far, by the receiver's index.
    std::map<uint32_t, uint64_t> forwards_by_receiver() const;
    // Appends one record line {"event":"forwards","to":index,"total":n} for
    // each receiver whose total changed since the last call: a run can show
    // when a pair's frames stopped going through the server without a line
    // per frame.
    void RecordForwardTotals();
    uint64_t unknown_receivers() const { return unknown_.load(); }
    uint64_t malformed() const { return malformed_.load(); }
    size_t clients() const;

    void OnConnectOK(CSockItem* item, int incoming) override;
    void OnDisconnect(CSockItem* item, int reason) override;
    void OnRecieve(CSockItem* item, const char* data, int length) override;
    void OnSendOk(CSockItem*, void*, const char*) override {}
    void OnSendFailed(CSockItem*, void*, const char*, int, int) override {}
    void OnRecieveUnkownMsg(const talk_base::SocketAddress&, const char*, int) override {}
    void OnRecieveStraight(CSockItem* item, const char* data, int length) override { OnRecieve(item, data, length); }

private:
    void OnLogin(CSockItem* item, const uint8_t* body, size_t n);
    void OnForward(CSockItem* item, const uint8_t* msg, size_t n);
    void Record(const std::string& line);

    std::string ip_;
    uint16_t port_ = 0;
    std::string record_path_;
    mutable std::mutex mu_;
    std::map<SOCK_INDEX2, uint32_t> index_of_;
    std::map<uint32_t, SOCK_INDEX2> key_of_;
    std::vector<Login> logins_;
    std::map<uint32_t, uint64_t> forwards_to_;
    std::map<uint32_t, uint64_t> recorded_totals_;
    uint32_t next_index_ = 1;
    uint32_t refuse_code_ = 0;
    int refuse_count_ = 0;
    std::atomic<bool> silent_{false};
    std::atomic<bool> forward_{true};
    std::atomic<uint64_t> forwards_{0}, unknown_{0}, malformed_{0};
};

}  // namespace zv_test
