// Acceptors on the in-memory network, each on its own IPv4 and IPv6
// addresses, with a listener that writes down what the engine reports. The
// tests seed the stun tables and open the sessions themselves where the
// punching would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "minivpn/p2p/event_loop_thread.h"
#include "minivpn/p2p/p2p_acceptor.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "netbase/memorysocketserver.h"
#include "vpn/tests/log_capture.h"

namespace p2ptest {

class RecordingManager : public p2p_acceptor_listener {
public:
    struct Event {
        Event(std::string k, uint32_t p = 0, uint32_t m = 0, std::string d = {})
            : kind(std::move(k)), p2p_id(p), member_id(m), data(std::move(d))
        {
        }
        std::string kind;
        uint32_t p2p_id;
        uint32_t member_id;
        std::string data;  // frame, address or "seq/reserved"
        uint16_t local_port = 0;  // of an IPv4 path: the port it runs on here
    };
    void on_login_p2p_svr(const std::string&, uint16_t, uint32_t) override { add({"login_svr"}); }
    void on_login_p2p_svr6(const std::string&, uint16_t, uint32_t) override { add({"login_svr6"}); }
    void on_login_error_p2p_svr() override { add({"login_error_svr"}); }
    void on_login_error_p2p_svr6() override { add({"login_error_svr6"}); }
    void on_disconnect_p2p_svr(uint32_t r) override { add({"disconnect_svr", r}); }
    void on_disconnect_p2p_svr6(uint32_t r) override { add({"disconnect_svr6", r}); }
    void on_recv_p2p_svr_fwd(const char*, uint32_t, uint32_t, uint32_t) override { add({"fwd"}); }
    void on_send_p2p_fwd_error(uint32_t) override { add({"fwd_error"}); }
    void on_send_p2p_fwd_error6(uint32_t) override { add({"fwd_error6"}); }
    void on_login_client(uint32_t p2p_id, uint32_t mbr) override { add({"login", p2p_id, mbr}); }
    void on_login_client_ex(uint32_t p2p_id, uint32_t mbr, bool, const std::string& ip, uint16_t port,
                            uint16_t local_port) override
    {
        Event e{"login_ex", p2p_id, mbr, combind_ip_port(2, ip, port)};
        e.local_port = local_port;
        add(std::move(e));
    }
    void on_login_client_ex6(uint32_t p2p_id, uint32_t mbr, bool, const std::string& ip, uint16_t port) override
    {
        add({"login_ex6", p2p_id, mbr, combind_ip_port(30, ip, port)});
    }
    void on_disconnect_client(uint32_t p2p_id, uint32_t mbr) override { add({"disconnect", p2p_id, mbr}); }
    void on_disconnect_client_ex(uint32_t p2p_id, uint32_t mbr, bool) override
    {
        add({"disconnect_ex", p2p_id, mbr});
    }
    void on_recv_client(const char* data, uint32_t length, uint32_t p2p_id, uint32_t mbr) override
    {
        add({"frame", p2p_id, mbr, std::string(data, length)});
    }
    void on_pong(uint32_t, uint32_t, uint32_t) override { add({"pong_svr"}); }
    void on_p2p_pong(uint32_t p2p_id, uint32_t mbr, uint32_t seq, uint32_t reserved) override
    {
        add({"pong", p2p_id, mbr, std::to_string(seq) + "/" + std::to_string(reserved)});
    }
    void on_p2p_fwd_pong(uint32_t, uint32_t, uint32_t, uint32_t) override { add({"fwd_pong"}); }
    void on_sys_error() override { add({"sys_error"}); }

    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> g(mu_);
        return events_;
    }
    std::vector<std::string> kinds()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> k;
        for (const auto& e : events_) k.push_back(e.kind);
        return k;
    }
    size_t count(const std::string& kind)
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        for (const auto& e : events_) n += e.kind == kind;
        return n;
    }
    std::vector<Event> of(const std::string& kind)
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(mu_);
        return events_.size();
    }

private:
    void add(Event e)
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(std::move(e));
    }
    std::mutex mu_;
    std::vector<Event> events_;
};

// One client: its socket servers (made first, gone last), its acceptor and
// the manager that listens to it.
struct Peer {
    // `memory_loop`: the event loop's own sockets (probe sockets) on the
    // in-memory network too, and so the prediction services.
    Peer(talk_base::MemoryNetwork* net, uint32_t member, std::string ip4, std::string ip6, bool memory_loop = false)
        : ss4(std::make_unique<talk_base::MemorySocketServer>(net)),
          ss6(std::make_unique<talk_base::MemorySocketServer>(net)),
          ssl(memory_loop ? std::make_unique<talk_base::MemorySocketServer>(net) : nullptr),
          acceptor(std::make_unique<p2p_acceptor>(64, ss4.get(), ss6.get(), ssl.get())),
          member_id(member),
          ip4(std::move(ip4)),
          ip6(std::move(ip6))
    {
        if (memory_loop)
            acceptor->stun_engine()->set_service_socket_factory(
                [net] { return std::make_shared<talk_base::MemorySocketServer>(net); });
    }
    ~Peer() { acceptor.reset(); }
    bool Init(uint16_t port = 0) { return acceptor->init(&manager, member_id, 0x7fff, ip4, ip6, port, 0, true); }
    uint16_t Port()
    {
        std::string ip;
        uint16_t port = 0;
        acceptor->udp4()->get_local(ip, port);
        return port;
    }
    std::string Key4() { return combind_ip_port(2, ip4, Port()); }
    std::string Key6() { return combind_ip_port(30, ip6, Port()); }

    std::unique_ptr<talk_base::MemorySocketServer> ss4, ss6, ssl;
    std::unique_ptr<p2p_acceptor> acceptor;
    RecordingManager manager;
    uint32_t member_id;
    std::string ip4, ip6;
};

// Returns once everything queued on the loop before it ran (5 s at most).
inline void Fence(p2p::event_loop& loop)
{
    std::promise<void> done;
    loop.queue_in_loop([&] { done.set_value(); });
    done.get_future().wait_for(std::chrono::seconds(5));
}

// What a negotiation through the relay leaves behind: each side knows the
// other's address, member and key. `from` connects over the family given.
inline void Negotiate(Peer& from, Peer& to, bool v6 = false, const p2p_key* wrong_key = nullptr)
{
    const std::string to_key = v6 ? to.Key6() : to.Key4();
    const std::string from_key = v6 ? from.Key6() : from.Key4();
    from.acceptor->stun_engine()->stun_table().add(to_key, to.member_id, wrong_key ? *wrong_key : to.acceptor->own_key(),
                                                   true);
    to.acceptor->stun_engine()->stun_table().add(from_key, from.member_id, from.acceptor->own_key(), true);
}

// Opens the session `from` -> `to` as the punching would; its id at `from`.
inline uint32_t Dial(Peer& from, Peer& to, bool v6 = false, int encrypt = 3)
{
    uint32_t sid = 0;
    auto svc = v6 ? from.acceptor->udp6() : from.acceptor->udp4();
    EXPECT_EQ(svc->connect(v6 ? to.ip6 : to.ip4, to.Port(), encrypt, sid, v6 ? 30 : 2, ""), P2P_OK);
    return sid;
}

class AcceptorTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        udp_service::reset_send_log_stamps_for_tests();
    }
    void TearDown() override
    {
        peers_.clear();
        LogCapture::TearDown();
    }
    Peer& Add(uint32_t member, const std::string& ip4, const std::string& ip6, bool memory_loop = false)
    {
        peers_.push_back(std::make_unique<Peer>(&net, member, ip4, ip6, memory_loop));
        return *peers_.back();
    }
    // Both sides report the path (login and login_ex); the ids at each side.
    bool Login(Peer& a, Peer& b, uint32_t& at_a, uint32_t& at_b, bool v6 = false, int encrypt = 3)
    {
        const size_t a_before = a.manager.count(v6 ? "login_ex6" : "login_ex");
        const size_t b_before = b.manager.count(v6 ? "login_ex6" : "login_ex");
        Negotiate(a, b, v6);
        at_a = Dial(a, b, v6, encrypt);
        const char* kind = v6 ? "login_ex6" : "login_ex";
        if (!WaitFor([&] { return a.manager.count(kind) > a_before && b.manager.count(kind) > b_before; }))
            return false;
        at_b = b.manager.of(kind).back().p2p_id;
        return a.manager.of(kind).back().p2p_id == at_a;
    }

    talk_base::MemoryNetwork net;
    std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace p2ptest
