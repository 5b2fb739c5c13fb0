// Typed signals with automatic disconnection: an object that derives from
// has_slots is removed from every signal it is connected to when it dies, so a
// destroyed receiver is never called. Slots run on the emitting thread.
#pragma once

#include <pthread.h>

#include <list>
#include <set>

namespace sigslot {

// Policy with empty lock calls, for signals and receivers that stay on one thread. It has the same
// interface as the mutex policy, so the templates below lock unconditionally.
class single_threaded {
public:
    virtual ~single_threaded() = default;
    virtual void lock() {}
    virtual void unlock() {}
};

// Holds its (non-recursive) mutex for a whole emission: slots must not connect
// to, disconnect from or re-emit the same signal.
class multi_threaded_local {
public:
    multi_threaded_local() { pthread_mutex_init(&m_, nullptr); }
    // A mutex cannot be copied, so a copy starts with a fresh, unlocked one of its own.
    multi_threaded_local(const multi_threaded_local&) : multi_threaded_local() {}
    // Assignment leaves both mutexes alone; replacing one that is held would break its later
    // unlock.
    multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
    virtual ~multi_threaded_local() { pthread_mutex_destroy(&m_); }
    virtual void lock() { pthread_mutex_lock(&m_); }
    virtual void unlock() { pthread_mutex_unlock(&m_); }

private:
    pthread_mutex_t m_;
};

// Holds the policy's lock for a scope, so early returns and exceptions release it too. The policy
// object must outlive the block.
template <class mt_policy>
class lock_block {
public:
    explicit lock_block(mt_policy* m) : m_(m) { m_->lock(); }
    ~lock_block() { m_->unlock(); }
    lock_block(const lock_block&) = delete;
    lock_block& operator=(const lock_block&) = delete;

private:
    mt_policy* m_;
};

class has_slots_interface;

// The receiver's view of a signal, free of the argument types, so that one set can hold signals of
// different signatures.
class _signal_base_interface {
public:
    virtual void slot_disconnect(has_slots_interface* pslot) = 0;
    virtual void slot_duplicate(const has_slots_interface* poldslot, has_slots_interface* pnewslot) = 0;
    virtual ~_signal_base_interface() = default;
};

// The signal's view of a receiver. Each connection is recorded on both sides: the signal owns the
// connection object, the receiver only remembers which signals to tell when it dies.
class has_slots_interface {
public:
    virtual void signal_connect(_signal_base_interface* sender) = 0;
    virtual void signal_disconnect(_signal_base_interface* sender) = 0;
    virtual ~has_slots_interface() = default;
    virtual void disconnect_all() = 0;
};

template <class mt_policy = single_threaded>
class has_slots : public has_slots_interface, public mt_policy {
public:
    has_slots() = default;
    // Copying a receiver also copies its connections: each signal that calls hs gets matching
    // entries that call the new object, which then records the signal as its own sender.
    has_slots(const has_slots& hs) : has_slots_interface(), mt_policy()
    {
        lock_block<mt_policy> lock(this);
        for (auto* s : hs.m_senders) {
            s->slot_duplicate(&hs, this);
            m_senders.insert(s);
        }
    }
    has_slots& operator=(const has_slots&) = delete;
    // Runs after the derived class's destructor body, and takes this object out of each signal
    // still in m_senders.
    ~has_slots() override { disconnect_all(); }

    void signal_connect(_signal_base_interface* sender) override
    {
        lock_block<mt_policy> lock(this);
        m_senders.insert(sender);
    }
    void signal_disconnect(_signal_base_interface* sender) override
    {
        lock_block<mt_policy> lock(this);
        m_senders.erase(sender);
    }
    void disconnect_all() override
    {
        lock_block<mt_policy> lock(this);
        // slot_disconnect does not call back into signal_disconnect. A callback would erase from
        // the set while this loop walks it, and would lock a non-recursive mutex twice.
        for (auto* s : m_senders) s->slot_disconnect(this);
        m_senders.clear();
    }

private:
    // Signals holding at least one connection to this object, not owned. Being a set, it keeps a
    // signal once even if several slots are connected to it.
    std::set<_signal_base_interface*> m_senders;
};

// One connection with the receiver's class hidden, so a signal can keep receivers of different
// classes in a single list.
template <class... Args>
class _connection_base {
public:
    virtual ~_connection_base() = default;
    virtual has_slots_interface* getdest() const = 0;
    virtual void emit(Args... args) = 0;
    virtual _connection_base* clone() = 0;
    virtual _connection_base* duplicate(has_slots_interface* pnewdest) = 0;
};

// Binds an object to one of its member functions. It does not own the object; the disconnect calls
// remove the connection before the object goes away.
template <class dest_type, class... Args>
class _connection : public _connection_base<Args...> {
public:
    _connection(dest_type* pobject, void (dest_type::*pmemfun)(Args...)) : m_pobject(pobject), m_pmemfun(pmemfun) {}
    has_slots_interface* getdest() const override { return m_pobject; }
    void emit(Args... args) override { (m_pobject->*m_pmemfun)(args...); }
    _connection_base<Args...>* clone() override { return new _connection(*this); }
    _connection_base<Args...>* duplicate(has_slots_interface* pnewdest) override
    {
        // The downcast is unchecked: pnewdest must be the has_slots part of a real dest_type
        // object.
        return new _connection(static_cast<dest_type*>(pnewdest), m_pmemfun);
    }

private:
    dest_type* m_pobject;
    void (dest_type::*m_pmemfun)(Args...);
};

// Owns the connection objects and calls them in the order they were connected. The policy comes
// first among the parameters because the argument pack has to be last.
template <class mt_policy, class... Args>
class _signal_base : public _signal_base_interface, public mt_policy {
public:
    using connections_list = std::list<_connection_base<Args...>*>;

    _signal_base() = default;
    _signal_base(const _signal_base& s) : _signal_base_interface(), mt_policy()
    {
        lock_block<mt_policy> lock(this);
        for (auto* c : s.m_connected_slots) {
            // The receiver must learn of the copied signal as well, or its destructor would leave
            // a dangling entry in this list.
            c->getdest()->signal_connect(this);
            m_connected_slots.push_back(c->clone());
        }
    }
    _signal_base& operator=(const _signal_base&) = delete;
    ~_signal_base() override { disconnect_all(); }

    bool is_empty()
    {
        lock_block<mt_policy> lock(this);
        return m_connected_slots.empty();
    }

    void disconnect_all()
    {
        lock_block<mt_policy> lock(this);
        for (auto* c : m_connected_slots) {
            // The receiver is told before the delete, because getdest reads the connection object.
            c->getdest()->signal_disconnect(this);
            delete c;
        }
        m_connected_slots.clear();
    }

    void disconnect(has_slots_interface* pclass)
    {
        lock_block<mt_policy> lock(this);
        for (auto it = m_connected_slots.begin(); it != m_connected_slots.end(); ++it) {
            if ((*it)->getdest() == pclass) {
                delete *it;
                m_connected_slots.erase(it);
                pclass->signal_disconnect(this);
                return;
            }
        }
    }

    void slot_disconnect(has_slots_interface* pslot) override
    {
        lock_block<mt_policy> lock(this);
        // Goes through the whole list, since one receiver may have several slots connected and
        // forgets the signal in a single step.
        for (auto it = m_connected_slots.begin(); it != m_connected_slots.end();) {
            if ((*it)->getdest() == pslot) {
                delete *it;
                it = m_connected_slots.erase(it);
            } else {
                ++it;
            }
        }
    }

    void slot_duplicate(const has_slots_interface* oldtarget, has_slots_interface* newtarget) override
    {
        lock_block<mt_policy> lock(this);
        // The duplicates are gathered in a separate list so that the loop never walks its own
        // additions; splice then moves the nodes over without copying them.
        connections_list copies;
        for (auto* c : m_connected_slots) {
            if (c->getdest() == oldtarget) copies.push_back(c->duplicate(newtarget));
        }
        m_connected_slots.splice(m_connected_slots.end(), copies);
    }

    // The class of pclass must derive from has_slots. Connecting the same slot twice adds two
    // entries, so it is called twice per emission.
    template <class desttype>
    void connect(desttype* pclass, void (desttype::*pmemfun)(Args...))
    {
        lock_block<mt_policy> lock(this);
        m_connected_slots.push_back(new _connection<desttype, Args...>(pclass, pmemfun));
        pclass->signal_connect(this);
    }

    // Calls the slots one after another and returns when the last has finished. The arguments are
    // passed on as lvalues, so a by-value parameter is copied afresh for each slot.
    void emit(Args... args)
    {
        lock_block<mt_policy> lock(this);
        auto it = m_connected_slots.begin();
        while (it != m_connected_slots.end()) {
            auto next = std::next(it);  // the current slot may disconnect itself
            (*it)->emit(args...);
            it = next;
        }
    }
    void operator()(Args... args) { emit(args...); }

protected:
    connections_list m_connected_slots;
};

// The numbered forms fix the argument count, which lets the policy come last and have a default;
// after a parameter pack it could not be given that way.
template <class mt_policy = single_threaded>
class signal0 : public _signal_base<mt_policy> {};
template <class A1, class mt_policy = single_threaded>
class signal1 : public _signal_base<mt_policy, A1> {};
template <class A1, class A2, class mt_policy = single_threaded>
class signal2 : public _signal_base<mt_policy, A1, A2> {};
template <class A1, class A2, class A3, class mt_policy = single_threaded>
class signal3 : public _signal_base<mt_policy, A1, A2, A3> {};
template <class A1, class A2, class A3, class A4, class mt_policy = single_threaded>
class signal4 : public _signal_base<mt_policy, A1, A2, A3, A4> {};

}  // namespace sigslot
