/*
 * Keeps a stack's connections findable by key and puts off the release of removed ones.
 * create_connection and add fill the map, find reads it behind its last hit, and del moves an
 * entry to a list that stays in order of deletion. That list is trimmed when the next connection
 * is created, not by a timer. One recursive mutex guards map, cache, list and id counter.
 */
#include "udplib3/udpstack_conn_mgr.h"

#include "base/clock.h"
#include "base/logger/flogger.h"

udpstack_connection_ptr udpstack_connection_manager::create_connection(const SOCK_INDEX2& key_in, bool outgoing,
                                                                       int cipher_mode,
                                                                       const std::string& preshared_key,
                                                                       const talk_base::SocketAddress& peer)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    ReleaseOldLocked();
    SOCK_INDEX2 key = key_in;
    if (outgoing) {
        // The next id whose key is free: a wrapped counter must not hand out
        // the key of a connection that still runs.
        bool found = false;
        // The counter is a uint8_t and wraps from 255 to 0, so 256 tries look at each id once;
        // from 254 they go 254, 255, 0, 1. When all are taken for these ports and this address,
        // the answer is nullptr.
        for (int tries = 0; tries < 256; ++tries) {
            key.id = id_counter_;
            ++id_counter_;
            if (id_counter_ == 255) LOG_WARN("[udplib] WARNING, index(%u) > 254 in udpstack\n", 255u);
            if (map_.find(key) == map_.end()) {
                found = true;
                break;
            }
        }
        if (!found) return nullptr;
    }
    // An outgoing connection comes here with a free key, so a hit is an incoming one's.
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    auto conn = std::make_shared<udpstack_connection>(stack_, peer, cipher_mode, 2);
    conn->key = key;
    conn->peer_port = static_cast<uint16_t>(peer.port());
    conn->outgoing = outgoing ? 1 : 0;
    conn->initiator = outgoing;
    conn->cipher_mode_created = static_cast<uint16_t>(cipher_mode);
    conn->preshared_key = preshared_key;
    LOG_DEBUG("[udpstack_connection_manager] new connection %p", static_cast<void*>(conn.get()));
    map_[key] = conn;
    return conn;
}

void udpstack_connection_manager::ReleaseOldLocked()
{
    const int64_t now = ClockUnixSeconds();
    // The oldest deletion is at the front, so the loop may stop at the first one still young. With
    // 20 seconds, one deleted at 100 stays at 120 and goes at 121.
    while (!deleted_.empty() && now - deleted_.front()->deleted_time() > kReleaseAfterSeconds) {
        LOG_DEBUG("[udplib] pop connection in wait delete list, %p", static_cast<void*>(deleted_.front().get()));
        deleted_.pop_front();
    }
}

void udpstack_connection_manager::add(const udpstack_connection_ptr& conn)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // emplace leaves a connection already held under the key in place.
    map_.emplace(conn->key, conn);
}

bool udpstack_connection_manager::del(const SOCK_INDEX2& key)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    it->second->set_deleted_time(ClockUnixSeconds());
    deleted_.push_back(it->second);
    // find asks the cache before the map and would go on answering the removed connection.
    if (cache_ == it->second) cache_.reset();
    map_.erase(it);
    LOG_INFO("[udpstack_connection_manager] del %s", key.ToString().c_str());
    return true;
}

udpstack_connection_ptr udpstack_connection_manager::find(const SOCK_INDEX2& key)
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (cache_ && cache_->key == key) return cache_;
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    cache_ = it->second;
    return cache_;
}

void udpstack_connection_manager::close()
{
    std::map<SOCK_INDEX2, udpstack_connection_ptr> map;
    std::list<udpstack_connection_ptr> deleted;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        cache_.reset();
        map.swap(map_);
        deleted.swap(deleted_);
    }
    // Released outside the lock: a connection's destructor clears its queued messages.
}

size_t udpstack_connection_manager::size()
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return map_.size();
}

size_t udpstack_connection_manager::waiting_delete()
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return deleted_.size();
}

uint8_t udpstack_connection_manager::next_id()
{
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return id_counter_;
}
