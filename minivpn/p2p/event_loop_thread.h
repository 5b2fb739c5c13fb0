// The peer-to-peer layer's worker thread "p2p_event_loop": functions handed
// over from any thread and one-shot or repeating timers, all delivered by
// one message loop of the network base. Producers wake the loop once per
// batch, not once per function.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "netbase/thread.h"

namespace p2p {

using functor = std::function<void()>;

class event_loop;

// The loop's thread: it notes on which system thread it runs, then runs
// the message loop.
class event_core : public talk_base::Thread {
public:
    // `ss`: the socket server whose sockets this thread serves (tests hand
    // in an in-memory one); none: the system's sockets.
    explicit event_core(talk_base::SocketServer* ss = nullptr) : talk_base::Thread(ss) {}
    ~event_core() override;
    void Run() override;
    std::thread::id thread_id() const { return id_.load(); }

private:
    std::atomic<std::thread::id> id_{};
};

// A handler on the core that runs one function when its message arrives.
class event_watcher : public talk_base::MessageHandler {
public:
    event_watcher(event_core* core, functor handler, functor cancel_fn = {})
        : core_(core), handler_(std::move(handler)), cancel_(std::move(cancel_fn))
    {
    }
    ~event_watcher() override = default;
    void OnMessage(talk_base::Message* msg) override = 0;
    virtual bool do_init() = 0;
    virtual void do_close() {}
    void cancel()
    {
        // A local copy: running the cancel function may destroy this watcher.
        functor c = cancel_;
        if (c) c();
    }

protected:
    // Runs the handler from a copy, for the same reason.
    void fire()
    {
        functor h = handler_;
        if (h) h();
    }
    event_core* core_;
    functor handler_;
    functor cancel_;
};

class loop_watcher : public event_watcher {
public:
    using event_watcher::event_watcher;
    void OnMessage(talk_base::Message*) override { fire(); }
    bool do_init() override { return true; }
};

class timer_event_watcher : public event_watcher {
public:
    timer_event_watcher(event_core* core, int delay_ms, functor handler, functor cancel_fn)
        : event_watcher(core, std::move(handler), std::move(cancel_fn)), delay_ms_(delay_ms)
    {
    }
    void OnMessage(talk_base::Message*) override { fire(); }
    bool do_init() override { return true; }
    int delay_ms() const { return delay_ms_; }

private:
    int delay_ms_;
};

// One timer. It keeps itself alive until it has fired once (one-shot) or
// was cancelled, so a caller may drop the handle that run_after gave it.
class invoke_timer : public std::enable_shared_from_this<invoke_timer> {
public:
    static std::shared_ptr<invoke_timer> create(event_loop* loop, int delay_ms, functor fn, bool repeat);
    void start();
    // From any thread: the function never runs after the cancel is handled
    // on the loop, and the cancel callback (when set) runs there once.
    void cancel();
    void set_cancel_callback(functor fn);
    bool repeating() const { return repeat_.load(); }

private:
    friend class event_loop;
    invoke_timer() = default;
    void on_timer_triggered();
    void on_canceled();
    // Lets go of everything a timer that will never fire holds (the loop
    // stops): its function, its watcher and itself.
    void drop();

    std::weak_ptr<invoke_timer> self_weak_;
    event_loop* loop_ = nullptr;
    int delay_ms_ = 0;
    functor fn_;
    functor cancel_callback_;
    std::shared_ptr<timer_event_watcher> watcher_;
    std::atomic<bool> repeat_{false};
    std::shared_ptr<invoke_timer> self_;
    // The handle fields are touched on the loop thread, but create and
    // cancel come from callers' threads.
    std::mutex mu_;
};

class event_loop {
public:
    enum status : int {
        kConstructed = 0,
        kInitializing = 1,
        kInitialized = 2,
        kStarting = 3,
        kRunning = 4,
        kStopping = 5,
    };
    static constexpr uint32_t kMsgPending = 1;
    static constexpr uint32_t kMsgTimer = 2;

    // `ss`: what the loop's own sockets (probe sockets) run on; see event_core.
    explicit event_loop(talk_base::SocketServer* ss = nullptr);
    ~event_loop();
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    void run();
    void stop();
    // At once when called on the running loop's thread, else queued.
    void run_in_loop(functor fn);
    void queue_in_loop(functor fn);
    std::shared_ptr<invoke_timer> run_after(int delay_ms, functor fn);
    std::shared_ptr<invoke_timer> run_every(int delay_ms, functor fn);

    bool is_in_loop_thread() const;
    int status_value() const { return status_.load(); }
    int pending_count() const { return pending_count_.load(); }
    // Wake-up messages posted so far: one per batch of queued functions.
    uint64_t wakeups() const { return wakeups_.load(); }
    event_core* core() { return core_.get(); }

private:
    friend class invoke_timer;
    void init();
    void init_notify_watcher();
    // Timers armed and not yet fired or cancelled, let go when the loop stops.
    void track(const std::shared_ptr<invoke_timer>& t);
    void untrack(invoke_timer* t);
    void drop_timers();
    void do_pending_functors();
    void stop_in_loop();

    talk_base::SocketServer* ss_ = nullptr;
    std::atomic<std::thread::id> thread_id_{};
    std::mutex lock_;
    std::shared_ptr<loop_watcher> notify_watcher_;
    std::vector<functor> pending_;
    std::atomic<int> pending_count_{0};
    std::unique_ptr<event_core> core_;
    std::atomic<int> status_{kConstructed};
    std::atomic<bool> notified_{false};
    std::atomic<uint64_t> wakeups_{0};
    std::mutex timers_mu_;
    std::map<invoke_timer*, std::shared_ptr<invoke_timer>> timers_;
};

}  // namespace p2p
