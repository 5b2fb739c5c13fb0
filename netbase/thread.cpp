/*
 * Each system thread finds its Thread object through one pthread key held by ThreadManager. Start
 * creates the system thread, PreRun binds it to the key and runs the loop, and Stop asks the loop
 * to quit and then joins. A Send from another thread puts an entry on sendlist_ and sleeps on its
 * own socket server until the target's ReceiveSends, or a Clear, sets the entry's ready flag.
 * sendlist_ and the ready flags are guarded by crit_.
 */
#include "netbase/thread.h"

#include <cstdio>

#include "base/thread_name.h"
#include "base/tickcount.h"

namespace talk_base {

size_t sprintfn(char* buffer, size_t buflen, const char* format, ...)
{
    if (buflen == 0) return 0;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length it wanted: "abcdefgh" into 6 bytes gives 8, which is over 5, so
    // the result becomes 5.
    int len = std::vsnprintf(buffer, buflen, format, args);
    va_end(args);
    if (len < 0 || static_cast<size_t>(len) > buflen - 1) {
        len = static_cast<int>(buflen - 1);
        buffer[len] = '\0';
    }
    return static_cast<size_t>(len);
}

// --- ThreadManager ----------------------------------------------------------

ThreadManager* ThreadManager::Instance()
{
    // Built on the first call, which also wraps the calling thread.
    static ThreadManager thread_manager;
    return &thread_manager;
}

ThreadManager::ThreadManager()
{
    pthread_key_create(&key_, nullptr);
    WrapCurrentThread();
}

ThreadManager::~ThreadManager()
{
    UnwrapCurrentThread();
    pthread_key_delete(key_);
}

Thread* ThreadManager::CurrentThread()
{
    return static_cast<Thread*>(pthread_getspecific(key_));
}

void ThreadManager::SetCurrentThread(Thread* thread)
{
    pthread_setspecific(key_, thread);
}

Thread* ThreadManager::WrapCurrentThread()
{
    Thread* result = CurrentThread();
    if (!result) {
        result = new Thread();
        // Passes this because the first wrap runs inside Instance()'s static initialisation, which
        // must not be re-entered.
        result->WrapCurrentWithThreadManager(this);
    }
    return result;
}

void ThreadManager::UnwrapCurrentThread()
{
    Thread* t = CurrentThread();
    // Only a wrapper is deleted here; a Thread with owned_ set belongs to other code.
    if (t && !t->IsOwned()) {
        SetCurrentThread(nullptr);
        t->started_.store(false);
        delete t;
    }
}

// --- Thread -----------------------------------------------------------------

Thread::Thread(SocketServer* ss) : MessageQueue(ss)
{
    SetName("Thread", this);
}

Thread::~Thread()
{
    // Virtual calls in a destructor reach only Thread's versions, so a derived class has to stop
    // itself earlier, as AutoThread does.
    Stop();
    if (fActive_.load()) Clear(nullptr, MQID_ANY, nullptr);
}

Thread* Thread::Current()
{
    return ThreadManager::Instance()->CurrentThread();
}

bool Thread::SetName(const std::string& name, const void* obj)
{
    // PreRun reads name_ on the new thread without a lock, so the name is fixed once started.
    if (started_.load()) return false;
    name_ = name;
    if (obj) {
        char buf[16];
        sprintfn(buf, sizeof(buf), " 0x%p", obj);
        name_ += buf;
    }
    return true;
}

bool Thread::WrapCurrentWithThreadManager(ThreadManager* thread_manager)
{
    if (started_.load()) return false;
    thread_ = pthread_self();
    owned_ = false;
    started_.store(true);
    thread_manager->SetCurrentThread(this);
    return true;
}

namespace {
struct ThreadInit {
    Thread* thread;
    Runnable* runnable;
};
}  // namespace

bool Thread::Start(Runnable* runnable)
{
    if (!owned_ || started_.load()) return false;
    Restart();
    // Creates the manager on the calling thread, so that its constructor does not wrap the new
    // one.
    ThreadManager::Instance();
    auto* init = new ThreadInit{this, runnable};
    // Set before creation because the new thread may run before pthread_create returns.
    started_.store(true);
    if (pthread_create(&thread_, nullptr, PreRun, init) != 0) {
        started_.store(false);
        delete init;
        return false;
    }
    return true;
}

void* Thread::PreRun(void* pv)
{
    auto* init = static_cast<ThreadInit*>(pv);
    Thread* thread = init->thread;
    Runnable* runnable = init->runnable;
    delete init;
    ThreadManager::Instance()->SetCurrentThread(thread);
    zv::NameThisThread(thread->name());
    if (runnable) {
        runnable->Run(thread);
    } else {
        thread->Run();
        // ProcessMessages(-1) returns false after Quit, so OnStop runs only then. An overridden
        // Run that leaves the flag at true gets no OnStop.
        if (!thread->loop_ended_without_quit_) thread->OnStop();
    }
    ThreadManager::Instance()->SetCurrentThread(nullptr);
    return nullptr;
}

void Thread::Run()
{
    loop_ended_without_quit_ = ProcessMessages(-1);
}

void Thread::Join()
{
    if (!started_.load()) return;
    if (owned_ && pthread_equal(thread_, pthread_self())) {
        // A thread cannot join itself; it only stops being "started".
        started_.store(false);
        return;
    }
    std::lock_guard<std::mutex> g(join_mu_);
    // Another joiner may have finished while this one waited for the lock, and a second
    // pthread_join is undefined.
    if (!started_.load()) return;
    if (owned_) pthread_join(thread_, nullptr);
    started_.store(false);
}

void Thread::Stop()
{
    Quit();
    if (owned_) Join();
}

bool Thread::ProcessMessages(int cmsLoop)
{
    // A real-time bound: the process clock may be a test's, standing still.
    const uint64_t msEnd = cmsLoop == -1 ? 0 : gettickcount() + static_cast<uint64_t>(cmsLoop);
    int cmsNext = cmsLoop;
    while (true) {
        Message msg;
        // A timeout returns true, a quit returns false.
        if (!Get(&msg, cmsNext)) return !IsQuitting();
        Dispatch(&msg);
        if (cmsLoop != -1) {
            const uint64_t now = gettickcount();
            if (now >= msEnd) return true;
            // With a budget of 500 begun at 1000, a dispatch ending at 1200 leaves a wait of 300.
            cmsNext = static_cast<int>(msEnd - now);
        }
    }
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata)
{
    if (DropIfQuitting(pdata)) return;
    Message msg(phandler, id, pdata);
    // Waiting for itself would never end, so the handler runs inline.
    if (IsCurrent()) {
        phandler->OnMessage(&msg);
        return;
    }

    AutoThread thread;
    Thread* current_thread = Thread::Current();
    bool ready = false;
    EnsureActive();
    {
        CritScope cs(&crit_);
        // ready lives on this stack frame, which stays until the flag is seen set.
        sendlist_.push_back(_SendMessage{current_thread, msg, &ready});
    }
    ss_->WakeUp();

    bool waited = false;
    crit_.Enter();
    while (!ready) {
        crit_.Leave();
        // Serving our own incoming sends keeps two threads that send to each other from
        // deadlocking.
        current_thread->ReceiveSends();
        current_thread->socketserver()->Wait(-1, false);
        waited = true;
        crit_.Enter();
    }
    crit_.Leave();

    // Our wait may have eaten a wake-up meant for this thread's own loop.
    if (waited) current_thread->socketserver()->WakeUp();
}

void Thread::ReceiveSends()
{
    crit_.Enter();
    while (!sendlist_.empty()) {
        _SendMessage smsg = sendlist_.front();
        sendlist_.pop_front();
        // The handler runs unlocked, so it can Send or Post itself.
        crit_.Leave();
        smsg.msg.phandler->OnMessage(&smsg.msg);
        crit_.Enter();
        *smsg.ready = true;
        // Done under crit_: the sender cannot return, and destroy its AutoThread, before the lock
        // is released.
        smsg.thread->socketserver()->WakeUp();
    }
    crit_.Leave();
}

void Thread::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed)
{
    CritScope cs(&crit_);
    for (auto it = sendlist_.begin(); it != sendlist_.end();) {
        // A cleared send counts as finished, so its sender wakes although the handler never ran.
        if (it->msg.Match(phandler, id)) {
            if (removed)
                removed->push_back(it->msg);
            else
                delete it->msg.pdata;
            *it->ready = true;
            it->thread->socketserver()->WakeUp();
            it = sendlist_.erase(it);
        } else {
            ++it;
        }
    }
    ClearLocked(phandler, id, removed);
}

// --- AutoThread -------------------------------------------------------------

AutoThread::AutoThread(SocketServer* ss) : Thread(ss)
{
    if (!ThreadManager::Instance()->CurrentThread()) ThreadManager::Instance()->SetCurrentThread(this);
}

AutoThread::~AutoThread()
{
    Stop();
    // An existing Thread was left bound by the constructor, so only our own binding is removed.
    if (ThreadManager::Instance()->CurrentThread() == this) ThreadManager::Instance()->SetCurrentThread(nullptr);
}

}  // namespace talk_base
