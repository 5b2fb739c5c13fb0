// What a service registered with the RPC server is, and what it sees of its
// callers: the event receiver of one queue connection (idispatch), the calling
// connection (session), the method table, and the subscriber list with its
// cookies (connection_point).
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/reference.h"
#include "simple-rpc/rpc_protocol.h"

namespace rpc {

// A peer whose user could not be found; it has the rights of an ordinary user
// and owns no queue.
constexpr int64_t kUnknownUid = -1;

class idispatch : public virtual IReference {
public:
    // Delivers one event to one subscriber.
    virtual void invoke(int id, const Json::Value& parameters, int cookie) = 0;
    // The user behind the queue connection, kUnknownUid when not known.
    virtual int64_t owner_uid() const { return kUnknownUid; }
};

namespace services {

class session : public virtual IReference {
public:
    // The open queue connection with that key that this caller may use (its
    // own user's, or any for root), or null.
    virtual CRefObj<idispatch> get_dispatch(std::string key) = 0;
    // The user behind the calling connection, kUnknownUid when not known.
    virtual int64_t peer_uid() const { return kUnknownUid; }
};

class iservice;
using method_fn = void (*)(iservice& self, protocol::request& req, protocol::response& rsp, CRefObj<session> s);

// One row of a service's table; a table ends at the first id of 0 or less.
struct method_entry {
    int id;
    const char* name;
    method_fn fn;
};

// Turns a member function of the service class into a table entry.
template <class S, void (S::*M)(protocol::request&, protocol::response&, CRefObj<session>)>
void method_thunk(iservice& self, protocol::request& req, protocol::response& rsp, CRefObj<session> s)
{
    (static_cast<S&>(self).*M)(req, rsp, std::move(s));
}

class ievent_listener {
public:
    virtual ~ievent_listener() = default;
    // The cookie of the new subscription (a null queue is given one and not stored).
    virtual unsigned addListener(idispatch* queue) = 0;
    // Removes the subscription with that cookie on that queue.
    virtual void removeListener(idispatch* queue, unsigned cookie) = 0;
    // Removes every subscription of a queue that has closed.
    virtual void removeListeners(idispatch* queue) = 0;
};

class iservice : public ievent_listener {
public:
    virtual const char* name() = 0;
    virtual const method_entry* methods() = 0;
    virtual bool preprocess(protocol::request& req, protocol::response& rsp, CRefObj<session> s) = 0;
    virtual void process(protocol::request& req, protocol::response& rsp, CRefObj<session> s) = 0;
    virtual void install() = 0;
    virtual void uninstall() = 0;
    ~iservice() override = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

}  // namespace services

// One subscription.
struct c_ {
    unsigned cookie = 0;
    CRefObj<idispatch> dispatch;
};

// The process-wide cookie counter: starts at 1, one step per subscription.
unsigned buy_new_cookie();
// Tests that count cookies from 1 start the counter again.
void reset_cookie_counter_for_tests();

// Subscriptions one queue may hold at a time; more get a cookie and no events.
constexpr size_t kMaxSubscriptionsPerQueue = 16;

// The subscriber list of a service S (which provides lock() and unlock()).
template <class S>
class connection_point {
public:
    virtual ~connection_point() = default;

    unsigned append(idispatch* queue)
    {
        guard g(self());
        unsigned cookie = buy_new_cookie();
        if (!queue) return cookie;
        size_t held = 0;
        for (const c_& c : list_)
            if (c.dispatch.get() == queue) ++held;
        if (held >= kMaxSubscriptionsPerQueue) return cookie;
        list_.push_back(c_{cookie, CRefObj<idispatch>(queue)});
        return cookie;
    }

    // Only the subscription of that queue with that cookie goes; a cookie of
    // another queue is not the caller's to remove.
    void remove(idispatch* queue, unsigned cookie)
    {
        CRefObj<idispatch> gone;
        {
            guard g(self());
            for (auto it = list_.begin(); it != list_.end(); ++it) {
                if (it->cookie == cookie && queue && it->dispatch.get() == queue) {
                    gone = std::move(it->dispatch);
                    list_.erase(it);
                    break;
                }
            }
        }
    }

    void remove_all(idispatch* queue)
    {
        std::vector<CRefObj<idispatch>> gone;
        {
            guard g(self());
            for (auto it = list_.begin(); it != list_.end();) {
                if (it->dispatch.get() == queue) {
                    gone.push_back(std::move(it->dispatch));
                    it = list_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // Calls fn(const c_&) for every subscription in order, under the lock.
    template <class F>
    void for_each(F&& fn)
    {
        guard g(self());
        for (const c_& c : list_)
            if (c.dispatch) fn(c);
    }

    size_t subscription_count()
    {
        guard g(self());
        return list_.size();
    }

private:
    struct guard {
        explicit guard(S& s) : s_(s) { s_.lock(); }
        ~guard() { s_.unlock(); }
        S& s_;
    };
    S& self() { return static_cast<S&>(*this); }

    std::vector<c_> list_;
};

}  // namespace rpc
