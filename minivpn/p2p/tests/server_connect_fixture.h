// One client of the P2P forward server for tests: a UDP session service on
// the system's sockets, a server session over it, the service's events
// routed to the session as the acceptor's router does, and what the
// session reports written down.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "minivpn/p2p/p2p_server_connect.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "minivpn/p2p/upnp_port_mapper.h"
#include "platform/icmp/fake_icmp_socket.h"

namespace p2ptest {

// What a and b hold depends on the kind, as the callbacks in SessionClient fill them. The default
// constructor lets a test declare an empty event for EventLog::last to fill.
struct ServerEvent {
    ServerEvent() = default;
    ServerEvent(std::string k, uint32_t x = 0, uint32_t y = 0, std::string t = {})
        : kind(std::move(k)), a(x), b(y), text(std::move(t))
    {
    }
    std::string kind;
    uint32_t a = 0;
    uint32_t b = 0;
    std::string text;
};

using ServerEvents = EventLog<ServerEvent>;

// Writes down the mappings asked: "external internal_ip:internal_port protocol".
class RecordingUPnP : public IUPnPManager {
public:
    bool AddNat(uint16_t external, const char* ip, uint16_t internal, const char* protocol) override
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(std::to_string(external) + " " + ip + ":" + std::to_string(internal) + " " + protocol);
        // Reports success for any request, so the session under test does not see a refused
        // mapping from this manager.
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> g(mu_);
        ++closes_;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> g(mu_);
        return calls_;
    }
    int closes()
    {
        std::lock_guard<std::mutex> g(mu_);
        return closes_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> calls_;
    int closes_ = 0;
};

// Passes on connect, disconnect and receive events for the session's own id and drops those of
// other sessions on the same service. The session is held by raw pointer, so it must outlive any
// event delivered here.
class SessionRouter : public udp_service_listener {
public:
    explicit SessionRouter(p2p_server_connect* conn) : conn_(conn) {}
    void on_connect(uint32_t sid, bool as_client) override
    {
        // The id is asked for at each event rather than stored, so the filter follows the session
        // if its id changes.
        if (sid == conn_->session_id()) conn_->input_on_connect(sid, as_client);
    }
    void on_disconnect(uint32_t sid, uint32_t reason) override
    {
        if (sid == conn_->session_id()) conn_->input_on_disconnect(sid, reason);
    }
    void on_receive(uint32_t sid, const char* data, uint32_t length) override
    {
        if (sid == conn_->session_id()) conn_->input_on_receive(sid, data, length);
    }
    void on_receive_straight(uint32_t, const char*, uint32_t, uintptr_t) override {}
    void on_receive_stranger(const std::string&, uint16_t, const char*, uint32_t) override {}
    void on_sys_error() override {}

private:
    p2p_server_connect* conn_;
};

// The callbacks capture this, so the object must stay where it was built; the mutex inside events
// already rules out copying. Construction only prepares the client: the service is bound and the
// session is configured, but no connection is started here.
struct SessionClient {
    // family: 2 or 30; bind: the local address to bind; local: the session's
    // local address text (empty: found at connect time).
    SessionClient(int family, const std::string& bind, uint32_t member, const std::string& local)
        : service(std::make_shared<udp_service>(NewTable())),
          conn(std::make_shared<p2p_server_connect>(service, family)),
          router(std::make_shared<SessionRouter>(conn.get())),
          upnp(std::make_shared<RecordingUPnP>())
    {
        // Port 0 lets the system pick a free port, which local_port() reads back, so several
        // clients can run side by side.
        service->init(bind, 0, family);
        service->set_listener(router);
        conn->init(local);
        conn->set_member_id(member);
        conn->set_upnp_manager(upnp);
        // The probe reads nothing unless a test scripts it.
        conn->set_icmp_factory([script = icmp] { return std::make_unique<zv::platform::FakeIcmpSocket>(script); });
        // Each callback turns its arguments into one ServerEvent. The order differs by kind:
        // login_ok puts the port in a and the client's own id in b, while fwd puts the member id
        // before the sender.
        p2p_server_callbacks c;
        c.login_success_callback = [this](const std::string& ip, uint16_t port, uint32_t self) {
            events.add({"login_ok", port, self, ip});
        };
        c.login_error_callback = [this] { events.add({"login_error"}); };
        c.disconnect_callback = [this](uint32_t reason) { events.add({"disconnect", reason}); };
        c.recv_p2p_svr_fwd_callback = [this](const char* d, uint32_t n, uint32_t member_id, uint32_t from) {
            events.add({"fwd", member_id, from, std::string(d, n)});
        };
        c.recv_p2p_svr_fwd_ex_callback = [this](uint32_t from, uint32_t to, const char* d, uint32_t n) {
            events.add({"fwd_ex", from, to, std::string(d, n)});
        };
        c.send_p2p_fwd_error_callback = [this](uint32_t peer) { events.add({"fwd_error", peer}); };
        c.p2p_fwd_pong_callback = [this](uint32_t fwd, uint32_t mbr, uint32_t seq, uint32_t reserved) {
            // The two numbers left over after a and b go into the text, so sequence 7 with
            // reserved 0 reads "7/0".
            events.add({"pong", fwd, mbr, std::to_string(seq) + "/" + std::to_string(reserved)});
        };
        conn->set_callbacks(c);
    }
    ~SessionClient()
    {
        // The service, which feeds the session through the router, is closed before the session is
        // reset. Both steps run while events and the other members are still alive.
        service->close();
        conn->reset();
    }
    uint16_t local_port()
    {
        std::string ip;
        uint16_t port = 0;
        service->get_local(ip, port);
        return port;
    }

    // Declared first so that it is destroyed last: the session's callbacks write into it.
    ServerEvents events;
    std::shared_ptr<udp_service> service;
    std::shared_ptr<p2p_server_connect> conn;
    std::shared_ptr<SessionRouter> router;
    std::shared_ptr<RecordingUPnP> upnp;
    using IcmpScript = zv::platform::FakeIcmpSocket::Script;
    // The initializer here runs before the constructor body, so the ICMP factory can capture the
    // pointer there. Each socket the factory makes shares this one script, which a test can change
    // through this member.
    std::shared_ptr<IcmpScript> icmp = std::make_shared<IcmpScript>();
};

}  // namespace p2ptest
