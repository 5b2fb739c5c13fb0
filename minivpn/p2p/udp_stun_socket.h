// Probe sockets and the listener of prediction services. A probe socket is a
// short-lived UDP socket on a chosen local port: it makes a fresh mapping in
// this side's NAT, sends one punch from there and waits for the member's
// answer. Whatever the member sends back hands the port to a prediction
// service (a session service of its own on that port).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "minivpn/p2p/udp_service.h"
#include "netbase/sigslot.h"
#include "netbase/socket.h"
#include "netbase/socketserver.h"

class udp_stun_socket : public sigslot::has_slots<> {
public:
    // Never more than this is read of one datagram.
    static constexpr size_t kReadSize = 1300;
    using handler = std::function<void(const std::string& ip, uint16_t port, uint16_t local_port, const char* data,
                                       uint32_t length, uint32_t member_id, int index)>;

    // Takes ownership of `socket` (may be null: Open then fails).
    udp_stun_socket(talk_base::AsyncSocket* socket, uint32_t member_id, int index);
    ~udp_stun_socket() override;
    udp_stun_socket(const udp_stun_socket&) = delete;
    udp_stun_socket& operator=(const udp_stun_socket&) = delete;

    void set_handlers(handler punch, handler connect);
    bool Open(const std::string& bind_address, const std::string& ifname, uint16_t port);
    void Close();
    int SendTo(const void* data, size_t length, const std::string& ip, uint16_t port);
    uint16_t local_port() const { return local_port_; }
    uint32_t member_id() const { return member_id_; }
    int index() const { return index_; }
    bool closed() const { return !socket_ || closed_; }

    // The read rules on one datagram; false when the socket closed on it.
    // Public so that they can be tried without a socket.
    bool on_datagram(const char* data, size_t length, const talk_base::SocketAddress& from);

private:
    void OnRead(talk_base::AsyncSocket* s);
    void OnWrite(talk_base::AsyncSocket*) {}
    void OnClose(talk_base::AsyncSocket* s, int err);

    std::unique_ptr<talk_base::AsyncSocket> socket_;
    handler punch_, connect_;
    uint32_t member_id_;
    int index_;
    uint16_t local_port_ = 0;
    bool closed_ = false;
    // Inside the socket's read signal (on the thread that serves it).
    bool in_read_ = false;
};

// Hands every event of one prediction service on with the member and the
// index it was made for.
class udp_stun_listener : public udp_service_listener {
public:
    struct handlers {
        std::function<void(uint32_t sid, bool as_client, uint32_t member_id, int index)> on_connect;
        std::function<void(uint32_t sid, uint32_t reason, uint32_t member_id, int index)> on_disconnect;
        std::function<void(uint32_t sid, const char* data, uint32_t length, uint32_t member_id, int index)> on_receive;
        std::function<void(uint32_t sid, const char* data, uint32_t length, uintptr_t user, uint32_t member_id,
                           int index)>
            on_receive_straight;
        std::function<void(const std::string& ip, uint16_t port, const char* data, uint32_t length,
                           uint32_t member_id, int index)>
            on_receive_stranger;
        std::function<void(int kind, uint32_t member_id, int index)> on_sys_error;
    };
    udp_stun_listener(uint32_t member_id, int index, handlers h)
        : member_id_(member_id), index_(index), h_(std::move(h))
    {
    }
    void on_connect(uint32_t sid, bool as_client) override
    {
        if (h_.on_connect) h_.on_connect(sid, as_client, member_id_, index_);
    }
    void on_disconnect(uint32_t sid, uint32_t reason) override
    {
        if (h_.on_disconnect) h_.on_disconnect(sid, reason, member_id_, index_);
    }
    void on_receive(uint32_t sid, const char* data, uint32_t length) override
    {
        if (h_.on_receive) h_.on_receive(sid, data, length, member_id_, index_);
    }
    void on_receive_straight(uint32_t sid, const char* data, uint32_t length, uintptr_t user) override
    {
        if (h_.on_receive_straight) h_.on_receive_straight(sid, data, length, user, member_id_, index_);
    }
    void on_receive_stranger(const std::string& ip, uint16_t port, const char* data, uint32_t length) override
    {
        if (h_.on_receive_stranger) h_.on_receive_stranger(ip, port, data, length, member_id_, index_);
    }
    void on_sys_error() override
    {
        if (h_.on_sys_error) h_.on_sys_error(3, member_id_, index_);
    }

private:
    uint32_t member_id_;
    int index_;
    handlers h_;
};
