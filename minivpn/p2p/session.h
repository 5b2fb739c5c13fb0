// One numbered session of a UDP session service: the reliable-UDP
// connection it stands for and the upper layer's value for it. Its fields
// are read by the stack's threads while callers set them on theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/reference.h"
#include "udplib3/udp_datagram.h"

class session : public IReference, public CReference {
public:
    session() = default;
    ~session() override = default;
    ZV_IMPLEMENT_REFERENCE

    int id() const { return session_id_.load(); }
    void set_id(int id) { session_id_.store(id); }

    void set_connection(const SOCK_INDEX2& key, uint16_t remote_port)
    {
        std::lock_guard<std::mutex> g(mu_);
        connection_key_ = key;
        remote_port_ = remote_port;
        has_connection_ = true;
    }
    // False until the connection key is known.
    bool connection(SOCK_INDEX2& key, uint16_t& remote_port) const
    {
        std::lock_guard<std::mutex> g(mu_);
        key = connection_key_;
        remote_port = remote_port_;
        return has_connection_;
    }
    void set_user_value(uintptr_t v)
    {
        std::lock_guard<std::mutex> g(mu_);
        user_value_ = v;
        has_user_value_ = true;
    }
    // False when no value was ever set.
    bool user_value(uintptr_t& v) const
    {
        std::lock_guard<std::mutex> g(mu_);
        v = user_value_;
        return has_user_value_;
    }

private:
    std::atomic<int> session_id_{-1};
    mutable std::mutex mu_;
    SOCK_INDEX2 connection_key_;
    uint16_t remote_port_ = 0;
    bool has_connection_ = false;
    uintptr_t user_value_ = 0;
    bool has_user_value_ = false;
};

using session_ptr = CRefObj<session>;
