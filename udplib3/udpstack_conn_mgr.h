// The connection table of a stack: connections by key, a one-entry cache,
// the ids of outgoing connections, and deleted connections kept alive for a
// while so timers and messages already queued for them stay valid.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "udplib3/udpstack_connection.h"

class udpstack_connection_manager {
public:
    // A deleted connection is released once it is older than this.
    static constexpr int64_t kReleaseAfterSeconds = 20;

    explicit udpstack_connection_manager(CUdpStack* stack) : stack_(stack) {}

    // `key` carries ports and address; for an outgoing connection the id is
    // assigned here (the next id whose key is free), for an incoming one it
    // is the caller's. The connection already held under the key wins.
    udpstack_connection_ptr create_connection(const SOCK_INDEX2& key, bool outgoing, int cipher_mode,
                                              const std::string& preshared_key,
                                              const talk_base::SocketAddress& peer);
    void add(const udpstack_connection_ptr& conn);
    bool del(const SOCK_INDEX2& key);
    udpstack_connection_ptr find(const SOCK_INDEX2& key);
    void close();

    size_t size();
    size_t waiting_delete();
    uint8_t next_id();

private:
    void ReleaseOldLocked();

    CUdpStack* stack_;
    std::recursive_mutex mu_;
    std::map<SOCK_INDEX2, udpstack_connection_ptr> map_;
    udpstack_connection_ptr cache_;
    std::list<udpstack_connection_ptr> deleted_;
    uint8_t id_counter_ = 0;
};
