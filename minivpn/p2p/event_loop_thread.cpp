#include "minivpn/p2p/event_loop_thread.h"

#include "base/logger/flogger.h"

namespace p2p {

event_core::~event_core()
{
    Stop();
}

void event_core::Run()
{
    id_.store(std::this_thread::get_id());
    talk_base::Thread::Run();
}

// --- invoke_timer ------------------------------------------------------------

std::shared_ptr<invoke_timer> invoke_timer::create(event_loop* loop, int delay_ms, functor fn, bool repeat)
{
    std::shared_ptr<invoke_timer> t(new invoke_timer);
    t->self_weak_ = t;
    t->loop_ = loop;
    t->delay_ms_ = delay_ms;
    t->fn_ = std::move(fn);
    t->repeat_.store(repeat);
    t->self_ = t;
    return t;
}

void invoke_timer::set_cancel_callback(functor fn)
{
    std::lock_guard<std::mutex> g(mu_);
    cancel_callback_ = std::move(fn);
}

void invoke_timer::start()
{
    std::shared_ptr<invoke_timer> self = shared_from_this();
    loop_->run_in_loop([self] {
        std::shared_ptr<timer_event_watcher> w;
        {
            std::lock_guard<std::mutex> g(self->mu_);
            if (!self->self_) return;  // cancelled before it was armed
            w = std::make_shared<timer_event_watcher>(
                self->loop_->core(), self->delay_ms_, [self] { self->on_timer_triggered(); },
                [self] { self->on_canceled(); });
            self->watcher_ = w;
        }
        self->loop_->track(self);
        if (!w->do_init()) {
            w->do_close();
            return;
        }
        if (self->delay_ms_ >= 1) self->loop_->core()->PostDelayed(self->delay_ms_, w.get(), event_loop::kMsgTimer);
    });
}

void invoke_timer::on_timer_triggered()
{
    functor fn;
    {
        std::lock_guard<std::mutex> g(mu_);
        fn = fn_;
    }
    if (fn) fn();
    std::shared_ptr<timer_event_watcher> w;
    std::shared_ptr<invoke_timer> self;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (repeat_.load() && watcher_) {
            if (delay_ms_ >= 1) loop_->core()->PostDelayed(delay_ms_, watcher_.get(), event_loop::kMsgTimer);
            return;
        }
        fn_ = nullptr;
        cancel_callback_ = nullptr;
        w = std::move(watcher_);
        self = std::move(self_);
    }
    loop_->untrack(this);
    // We are inside the watcher's message: let it go once that has returned.
    if (w) loop_->queue_in_loop([w] {});
}

void invoke_timer::cancel()
{
    // The cancel itself runs on the loop, and no reference to the watcher is
    // taken here: the watcher must end on the loop's thread, where its
    // destruction takes its due message off the core's queue. Ended on a
    // caller's thread, it could go while the loop dispatches that message.
    std::shared_ptr<invoke_timer> self;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!self_) return;  // fired or cancelled already
        // Not armed yet (start is still queued): disarm, so the queued start
        // arms nothing that could fire before the cancel is handled.
        if (!watcher_) repeat_.store(false);
        self = self_;
    }
    loop_->queue_in_loop([self] { self->on_canceled(); });
}

void invoke_timer::on_canceled()
{
    functor cb;
    std::shared_ptr<timer_event_watcher> w;
    std::shared_ptr<invoke_timer> self;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!self_) return;  // fired or cancelled already
        repeat_.store(false);
        cb = std::move(cancel_callback_);
        cancel_callback_ = nullptr;
        fn_ = nullptr;
        w = std::move(watcher_);
        self = std::move(self_);
    }
    if (cb) cb();
    // Destroying the watcher takes its due message off the core's queue.
    w.reset();
    loop_->untrack(this);
}

void invoke_timer::drop()
{
    std::shared_ptr<timer_event_watcher> w;
    std::shared_ptr<invoke_timer> self;
    functor fn, cb;
    {
        std::lock_guard<std::mutex> g(mu_);
        repeat_.store(false);
        fn = std::move(fn_);
        cb = std::move(cancel_callback_);
        fn_ = nullptr;
        cancel_callback_ = nullptr;
        w = std::move(watcher_);
        self = std::move(self_);
    }
}

void event_loop::track(const std::shared_ptr<invoke_timer>& t)
{
    std::lock_guard<std::mutex> g(timers_mu_);
    timers_[t.get()] = t;
}

void event_loop::untrack(invoke_timer* t)
{
    std::shared_ptr<invoke_timer> gone;
    std::lock_guard<std::mutex> g(timers_mu_);
    auto it = timers_.find(t);
    if (it == timers_.end()) return;
    gone = std::move(it->second);
    timers_.erase(it);
}

void event_loop::drop_timers()
{
    std::map<invoke_timer*, std::shared_ptr<invoke_timer>> all;
    {
        std::lock_guard<std::mutex> g(timers_mu_);
        all.swap(timers_);
    }
    for (auto& [p, t] : all) t->drop();
}

// --- event_loop --------------------------------------------------------------

event_loop::event_loop(talk_base::SocketServer* ss) : ss_(ss)
{
    init();
}

event_loop::~event_loop()
{
    if (status_.load() != kStopping && core_ && core_->started()) stop();
    drop_timers();
    notify_watcher_.reset();
    pending_.clear();
    core_.reset();
}

void event_loop::init()
{
    status_.store(kInitializing);
    core_ = std::make_unique<event_core>(ss_);
    core_->SetName("p2p_event_loop", nullptr);
    pending_.clear();
    thread_id_.store(std::this_thread::get_id());
    init_notify_watcher();
    status_.store(kInitialized);
}

void event_loop::init_notify_watcher()
{
    notify_watcher_ = std::make_shared<loop_watcher>(core_.get(), [this] { do_pending_functors(); });
    if (!notify_watcher_->do_init()) {
        notify_watcher_->do_close();
        LOG_ERROR("event_loop_watcher init failed!");
    }
}

void event_loop::run()
{
    status_.store(kStarting);
    notified_.store(false);
    core_->Start();
    // The identity is the started thread's, known once it runs.
    for (int i = 0; i < 100000 && core_->thread_id() == std::thread::id(); ++i) std::this_thread::yield();
    thread_id_.store(core_->thread_id());
    status_.store(kRunning);
}

void event_loop::stop()
{
    status_.store(kStopping);
    queue_in_loop([this] { stop_in_loop(); });
    core_->Stop();
    notified_.store(false);
    // The thread has ended: whatever it did not take runs here, so no
    // queued function is lost.
    stop_in_loop();
    drop_timers();
}

bool event_loop::is_in_loop_thread() const
{
    return status_.load() == kRunning && thread_id_.load() == std::this_thread::get_id();
}

void event_loop::run_in_loop(functor fn)
{
    if (!fn) return;
    if (is_in_loop_thread()) {
        fn();
        return;
    }
    queue_in_loop(std::move(fn));
}

void event_loop::queue_in_loop(functor fn)
{
    if (!fn) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_.push_back(std::move(fn));
        pending_count_.fetch_add(1);
        if (notified_.exchange(true)) return;
    }
    wakeups_.fetch_add(1);
    if (notify_watcher_) core_->Post(notify_watcher_.get(), kMsgPending);
}

std::shared_ptr<invoke_timer> event_loop::run_after(int delay_ms, functor fn)
{
    auto t = invoke_timer::create(this, delay_ms, std::move(fn), false);
    t->start();
    return t;
}

std::shared_ptr<invoke_timer> event_loop::run_every(int delay_ms, functor fn)
{
    auto t = invoke_timer::create(this, delay_ms, std::move(fn), true);
    t->start();
    return t;
}

void event_loop::do_pending_functors()
{
    std::vector<functor> batch;
    {
        std::lock_guard<std::mutex> g(lock_);
        notified_.store(false);
        batch.swap(pending_);
    }
    for (functor& f : batch) {
        f();
        pending_count_.fetch_sub(1);
    }
}

void event_loop::stop_in_loop()
{
    status_.store(kStopping);
    for (int guard = 0; guard < 1000; ++guard) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (pending_.empty()) return;
        }
        do_pending_functors();
    }
}

}  // namespace p2p
