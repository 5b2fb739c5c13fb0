// Threads of the network base: a message queue that owns one system thread and
// runs its messages there, the blocking cross-thread Send, and the manager that
// tells each system thread its Thread object.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

#include "netbase/messagequeue.h"

namespace talk_base {

class Thread;

class ThreadManager {
public:
    static ThreadManager* Instance();
    ~ThreadManager();

    Thread* CurrentThread();
    void SetCurrentThread(Thread* thread);
    Thread* WrapCurrentThread();
    void UnwrapCurrentThread();

    pthread_key_t key() const { return key_; }

private:
    ThreadManager();
    pthread_key_t key_;
};

struct _SendMessage {
    Thread* thread;
    Message msg;
    bool* ready;
};

class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void Run(Thread* thread) = 0;

protected:
    Runnable() = default;
};

class Thread : public MessageQueue {
public:
    explicit Thread(SocketServer* ss = nullptr);
    ~Thread() override;

    static Thread* Current();

    bool IsCurrent() const { return Current() == this; }

    const std::string& name() const { return name_; }
    bool SetName(const std::string& name, const void* obj);

    bool Start(Runnable* runnable = nullptr);
    virtual void Stop();
    virtual void Run();
    // Runs the handler on this thread and blocks until it has run. Data sent to
    // a quitting thread is deleted, as nothing will ever consume it.
    virtual void Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

    void Clear(MessageHandler* phandler = nullptr, uint32_t id = MQID_ANY, MessageList* removed = nullptr) override;
    void ReceiveSends() override;

    bool ProcessMessages(int cms);
    bool started() const { return started_.load(); }
    bool IsOwned() const { return owned_; }
    void Join();

    bool WrapCurrentWithThreadManager(ThreadManager* thread_manager);

protected:
    virtual void OnStop() {}

private:
    static void* PreRun(void* pv);

    std::list<_SendMessage> sendlist_;
    std::string name_;
    std::atomic<bool> started_{false};
    // One joiner at a time: a thread may be stopped by its owner while
    // another thread, told of the stop, stops it as well.
    std::mutex join_mu_;
    pthread_t thread_{};
    bool owned_ = true;
    bool loop_ended_without_quit_ = true;  // Run's loop result: true when it ended without Quit

    friend class ThreadManager;
};

// A temporary Thread for a caller that has none, for example to Send from a
// plain system thread.
class AutoThread : public Thread {
public:
    explicit AutoThread(SocketServer* ss = nullptr);
    ~AutoThread() override;
};

size_t sprintfn(char* buffer, size_t buflen, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace talk_base
