// The message queue every network-base thread runs on: posted and delayed
// messages for handlers, waiting through the queue's socket server so that a
// thread sleeps until its next message, its next due delayed message or its
// next socket event.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "netbase/criticalsection.h"
#include "netbase/sigslot.h"
#include "netbase/socketserver.h"
#include "netbase/timeutils.h"

namespace talk_base {

class MessageQueue;

class MessageData {
public:
    MessageData() = default;
    virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
public:
    explicit TypedMessageData(const T& data) : data_(data) {}
    const T& data() const { return data_; }
    T& data() { return data_; }

private:
    T data_;
};

struct Message;

class MessageHandler {
public:
    virtual void OnMessage(Message* msg) = 0;
    // Removes every message still addressed to this handler from every queue.
    virtual ~MessageHandler();

protected:
    MessageHandler() = default;
};

const uint32_t MQID_ANY = static_cast<uint32_t>(-1);
const uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

struct Message {
    Message() : phandler(nullptr), message_id(0), pdata(nullptr) {}
    Message(MessageHandler* handler, uint32_t id, MessageData* data) : phandler(handler), message_id(id), pdata(data) {}
    bool Match(MessageHandler* handler, uint32_t id) const
    {
        return (handler == nullptr || handler == phandler) && (id == MQID_ANY || id == message_id);
    }
    MessageHandler* phandler;
    uint32_t message_id;
    MessageData* pdata;
};

using MessageList = std::list<Message>;

// Orders by trigger time with the wrap-safe comparison, so a message due just
// after the 32-bit clock wraps never jumps ahead of one due just before it;
// equal trigger times go in posting order.
class DelayedMessage {
public:
    DelayedMessage(int32_t delay, uint32_t trigger, uint32_t num, const Message& msg)
        : cmsDelay_(delay), msTrigger_(trigger), num_(num), msg_(msg)
    {
    }
    // True when this entry is due after `other`.
    bool operator<(const DelayedMessage& other) const
    {
        if (msTrigger_ != other.msTrigger_) return TimeIsLater(other.msTrigger_, msTrigger_);
        return static_cast<int32_t>(num_ - other.num_) > 0;
    }

    int32_t cmsDelay_;
    uint32_t msTrigger_;
    uint32_t num_;
    Message msg_;
};

class MessageQueueManager {
public:
    static MessageQueueManager* Instance();
    static void Add(MessageQueue* queue);
    static void Remove(MessageQueue* queue);
    static void Clear(MessageHandler* handler);
    static bool IsInitialized();

private:
    MessageQueueManager() = default;
    void AddInternal(MessageQueue* queue);
    void RemoveInternal(MessageQueue* queue);
    void ClearInternal(MessageHandler* handler);

    std::vector<MessageQueue*> message_queues_;
};

class MessageQueue {
public:
    explicit MessageQueue(SocketServer* ss = nullptr);
    virtual ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    SocketServer* socketserver() { return ss_; }

    virtual void Quit();
    virtual bool IsQuitting();
    virtual void Restart();

    // Only the queue's own thread calls Get, Peek and Dispatch.
    virtual bool Get(Message* pmsg, int cmsWait = -1, bool process_io = true);
    virtual bool Peek(Message* pmsg, int cmsWait = 0);
    // A message posted to a quitting queue is dropped and its data deleted.
    virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                      bool time_sensitive = false);
    virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
    virtual void PostAt(uint32_t tstamp, MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
    virtual void Clear(MessageHandler* phandler = nullptr, uint32_t id = MQID_ANY, MessageList* removed = nullptr);
    virtual void Dispatch(Message* pmsg);
    virtual void ReceiveSends();
    virtual int GetDelay();

    bool empty();
    size_t size();

    sigslot::signal0<> SignalDestroying;

protected:
    class PriorityQueue {
    public:
        bool empty() const { return c_.empty(); }
        size_t size() const { return c_.size(); }
        const DelayedMessage& top() const { return c_.front(); }
        void push(const DelayedMessage& m);
        void pop();
        std::vector<DelayedMessage>& container() { return c_; }
        void reheap();

    private:
        std::vector<DelayedMessage> c_;
    };

    void EnsureActive();
    bool DropIfQuitting(MessageData* pdata);
    void DoDelayPost(int cmsDelay, uint32_t tstamp, MessageHandler* phandler, uint32_t id, MessageData* pdata);
    // The queue's own clearing; the caller holds crit_.
    void ClearLocked(MessageHandler* phandler, uint32_t id, MessageList* removed);

    SocketServer* ss_;
    std::unique_ptr<SocketServer> default_ss_;
    std::atomic<bool> fStop_{false};
    bool fPeekKeep_ = false;
    // Messages handed out since the socket server last looked at its I/O
    // (touched by the thread that calls Get only).
    uint32_t since_io_ = 0;
    Message msgPeek_;
    std::atomic<bool> fActive_{false};
    CriticalSection activate_crit_;  // registration happens outside crit_: see EnsureActive
    MessageList msgq_;
    PriorityQueue dmsgq_;
    uint32_t dmsgq_next_num_ = 0;
    CriticalSection crit_;
};

}  // namespace talk_base
