#include "netbase/messagequeue.h"

#include <algorithm>

#include "base/clock.h"
#include "base/tickcount.h"
#include "netbase/physicalsocketserver.h"

namespace talk_base {

namespace {

// The manager's lock. Re-entrant, because deleting a cleared message's data may
// destroy another handler, which clears again from inside the walk.
CriticalSection& ManagerLock()
{
    static CriticalSection* cs = new CriticalSection;
    return *cs;
}

MessageQueueManager* g_manager = nullptr;

constexpr int kManualClockRecheckMs = 5;
// At most this many messages in a row before the I/O is looked at again.
constexpr uint32_t kMessagesBetweenIo = 16;

bool HeapAfter(const DelayedMessage& a, const DelayedMessage& b)
{
    return a < b;  // a is due after b: b sits nearer the top
}

}  // namespace

MessageHandler::~MessageHandler()
{
    MessageQueueManager::Clear(this);
}

// --- manager ---------------------------------------------------------------

MessageQueueManager* MessageQueueManager::Instance()
{
    CritScope cs(&ManagerLock());
    // Kept for the life of the process once made: queues and handlers may be
    // destroyed by static destructors in any order.
    if (!g_manager) g_manager = new MessageQueueManager;
    return g_manager;
}

bool MessageQueueManager::IsInitialized()
{
    CritScope cs(&ManagerLock());
    return g_manager != nullptr;
}

void MessageQueueManager::Add(MessageQueue* queue)
{
    CritScope cs(&ManagerLock());
    Instance()->AddInternal(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue)
{
    CritScope cs(&ManagerLock());
    if (g_manager) g_manager->RemoveInternal(queue);
}

void MessageQueueManager::Clear(MessageHandler* handler)
{
    CritScope cs(&ManagerLock());
    if (g_manager) g_manager->ClearInternal(handler);
}

void MessageQueueManager::AddInternal(MessageQueue* queue)
{
    message_queues_.push_back(queue);
}

void MessageQueueManager::RemoveInternal(MessageQueue* queue)
{
    auto it = std::find(message_queues_.begin(), message_queues_.end(), queue);
    if (it != message_queues_.end()) message_queues_.erase(it);
}

void MessageQueueManager::ClearInternal(MessageHandler* handler)
{
    for (size_t i = 0; i < message_queues_.size(); ++i) message_queues_[i]->Clear(handler, MQID_ANY, nullptr);
}

// --- delayed heap ----------------------------------------------------------

void MessageQueue::PriorityQueue::push(const DelayedMessage& m)
{
    c_.push_back(m);
    std::push_heap(c_.begin(), c_.end(), HeapAfter);
}

void MessageQueue::PriorityQueue::pop()
{
    std::pop_heap(c_.begin(), c_.end(), HeapAfter);
    c_.pop_back();
}

void MessageQueue::PriorityQueue::reheap()
{
    std::make_heap(c_.begin(), c_.end(), HeapAfter);
}

// --- queue -----------------------------------------------------------------

MessageQueue::MessageQueue(SocketServer* ss) : ss_(ss)
{
    if (!ss_) {
        default_ss_ = std::make_unique<PhysicalSocketServer>();
        ss_ = default_ss_.get();
    }
    ss_->SetMessageQueue(this);
}

MessageQueue::~MessageQueue()
{
    SignalDestroying();
    if (fActive_.load()) {
        MessageQueueManager::Remove(this);
        Clear(nullptr, MQID_ANY, nullptr);
    }
    if (ss_) ss_->SetMessageQueue(nullptr);
}

void MessageQueue::Quit()
{
    fStop_.store(true);
    ss_->WakeUp();
}

bool MessageQueue::IsQuitting()
{
    return fStop_.load();
}

void MessageQueue::Restart()
{
    fStop_.store(false);
}

bool MessageQueue::empty()
{
    return size() == 0;
}

size_t MessageQueue::size()
{
    CritScope cs(&crit_);
    return msgq_.size() + dmsgq_.size() + (fPeekKeep_ ? 1u : 0u);
}

// Registration takes the manager's lock; doing it outside crit_ keeps a single
// lock order (manager, then queue) for the whole system.
void MessageQueue::EnsureActive()
{
    if (fActive_.load(std::memory_order_acquire)) return;
    CritScope g(&activate_crit_);
    if (fActive_.load(std::memory_order_relaxed)) return;
    MessageQueueManager::Add(this);
    fActive_.store(true, std::memory_order_release);
}

bool MessageQueue::Peek(Message* pmsg, int cmsWait)
{
    {
        CritScope cs(&crit_);
        if (fPeekKeep_) {
            *pmsg = msgPeek_;
            return true;
        }
    }
    if (!Get(pmsg, cmsWait, true)) return false;
    CritScope cs(&crit_);
    msgPeek_ = *pmsg;
    fPeekKeep_ = true;
    return true;
}

bool MessageQueue::Get(Message* pmsg, int cmsWait, bool process_io)
{
    {
        CritScope cs(&crit_);
        if (fPeekKeep_) {
            *pmsg = msgPeek_;
            fPeekKeep_ = false;
            return true;
        }
    }

    // A queue that always has a message ready never waits, and so would
    // never read its sockets: a thread whose timers fall due faster than it
    // handles them (a reliable stream resending a full window) would stop
    // hearing the answers that calm it. Its I/O is looked at between every
    // so many messages as well.
    if (process_io && since_io_ >= kMessagesBetweenIo) {
        since_io_ = 0;
        ss_->Wait(0, true);
    }

    // Delayed messages fall due on the process clock; the caller's own wait
    // is real time, so a test clock that stands still cannot stall it.
    const uint64_t realStart = gettickcount();
    uint32_t msCurrent = Time();
    int cmsElapsed = 0;
    while (true) {
        ReceiveSends();

        int cmsDelayNext = -1;
        bool first_pass = true;
        while (true) {
            {
                CritScope cs(&crit_);
                if (first_pass) {
                    first_pass = false;
                    while (!dmsgq_.empty()) {
                        if (TimeIsLater(msCurrent, dmsgq_.top().msTrigger_)) {
                            cmsDelayNext = TimeDiff(dmsgq_.top().msTrigger_, msCurrent);
                            break;
                        }
                        msgq_.push_back(dmsgq_.top().msg_);
                        dmsgq_.pop();
                    }
                }
                if (msgq_.empty()) break;
                *pmsg = msgq_.front();
                msgq_.pop_front();
            }
            if (pmsg->message_id == MQID_DISPOSE) {
                delete pmsg->pdata;
                *pmsg = Message();
                continue;
            }
            ++since_io_;
            return true;
        }

        if (fStop_.load()) return false;

        // Under a clock stepped by hand a delayed message falls due only when
        // the clock moves, which wakes nobody: look again every few ms.
        if (cmsDelayNext > kManualClockRecheckMs && &GetProcessClock() != &GetSystemClock())
            cmsDelayNext = kManualClockRecheckMs;
        int cmsNext;
        if (cmsWait == -1) {
            cmsNext = cmsDelayNext;
        } else {
            cmsNext = std::max(0, cmsWait - cmsElapsed);
            if (cmsDelayNext != -1 && cmsDelayNext < cmsNext) cmsNext = cmsDelayNext;
        }

        if (process_io) since_io_ = 0;
        if (!ss_->Wait(cmsNext, process_io)) return false;

        msCurrent = Time();
        cmsElapsed = static_cast<int>(gettickcount() - realStart);
        if (cmsWait != -1 && cmsElapsed >= cmsWait) return false;
    }
}

void MessageQueue::ReceiveSends() {}

// A message that will never be consumed still owns its data.
bool MessageQueue::DropIfQuitting(MessageData* pdata)
{
    if (!fStop_.load()) return false;
    delete pdata;
    return true;
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata, bool time_sensitive)
{
    (void)time_sensitive;
    if (DropIfQuitting(pdata)) return;
    EnsureActive();
    {
        CritScope cs(&crit_);
        msgq_.push_back(Message(phandler, id, pdata));
    }
    ss_->WakeUp();
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id, MessageData* pdata)
{
    DoDelayPost(cmsDelay, TimeAfter(cmsDelay), phandler, id, pdata);
}

void MessageQueue::PostAt(uint32_t tstamp, MessageHandler* phandler, uint32_t id, MessageData* pdata)
{
    DoDelayPost(TimeUntil(tstamp), tstamp, phandler, id, pdata);
}

void MessageQueue::DoDelayPost(int cmsDelay, uint32_t tstamp, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata)
{
    if (DropIfQuitting(pdata)) return;
    EnsureActive();
    {
        CritScope cs(&crit_);
        dmsgq_.push(DelayedMessage(cmsDelay, tstamp, dmsgq_next_num_, Message(phandler, id, pdata)));
        ++dmsgq_next_num_;
    }
    ss_->WakeUp();
}

int MessageQueue::GetDelay()
{
    CritScope cs(&crit_);
    if (!msgq_.empty()) return 0;
    if (!dmsgq_.empty()) {
        int delay = TimeUntil(dmsgq_.top().msTrigger_);
        return delay < 0 ? 0 : delay;
    }
    return -1;
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed)
{
    CritScope cs(&crit_);
    ClearLocked(phandler, id, removed);
}

void MessageQueue::ClearLocked(MessageHandler* phandler, uint32_t id, MessageList* removed)
{
    if (fPeekKeep_ && msgPeek_.Match(phandler, id)) {
        if (removed)
            removed->push_back(msgPeek_);
        else
            delete msgPeek_.pdata;
        fPeekKeep_ = false;
    }
    for (auto it = msgq_.begin(); it != msgq_.end();) {
        if (it->Match(phandler, id)) {
            if (removed)
                removed->push_back(*it);
            else
                delete it->pdata;
            it = msgq_.erase(it);
        } else {
            ++it;
        }
    }
    auto& c = dmsgq_.container();
    auto keep = c.begin();
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (it->msg_.Match(phandler, id)) {
            if (removed)
                removed->push_back(it->msg_);
            else
                delete it->msg_.pdata;
        } else {
            *keep++ = *it;
        }
    }
    c.erase(keep, c.end());
    dmsgq_.reheap();
}

void MessageQueue::Dispatch(Message* pmsg)
{
    pmsg->phandler->OnMessage(pmsg);
}

}  // namespace talk_base
