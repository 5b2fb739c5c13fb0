/*
 * Queues outgoing messages and hands them out one at a time to callers that block until one
 * arrives or the run is stopped. Log calls are formatted, wrapped as messages and go through push
 * like the rest. Both push and waitForData hold the manager's lock while the queue takes its own
 * inside it, so the order is manager first, queue second. After stop, waiting works again only
 * once reset has run.
 */
#include "plugins/procwatch/data_mgr.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/procwatch/plugin_messages.h"

namespace procwatch {

int PluginDataQueue::insert(std::string message, bool keep)
{
    std::lock_guard<std::mutex> l(lock_);
    // With a limit of 3 and kept A, kept B, c queued, adding d erases c and leaves A, B, d. If
    // every entry is kept, none goes and the queue grows past the limit.
    if (queue_.size() >= limit_) drop_oldest_locked();
    queue_.push_back(Entry{std::move(message), keep});
    return 0;
}

void PluginDataQueue::drop_oldest_locked()
{
    // Kept messages sit at the head (a run's first two, a drop notice), so this scan is short.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!it->keep) {
            queue_.erase(it);
            ++dropped_;
            return;
        }
    }
}

int PluginDataQueue::fetch(char* buffer, int* length)
{
    std::lock_guard<std::mutex> l(lock_);
    if (queue_.empty()) return kQueueEmpty;
    // The notice waits until the kept messages ahead of it are gone, so it stands where the
    // dropped ones were.
    if (dropped_ > 0 && !queue_.front().keep) {
        // Made once and kept at the head, so a 101 and the retry see the same text.
        char text[128];
        std::snprintf(text, sizeof text, "[DataMgr:insert]the host reads too slowly, %zu oldest messages dropped",
                      dropped_);
        queue_.push_front(Entry{PluginLogMessage(kLogWarning, text), true});
        dropped_ = 0;
    }
    const std::string& head = queue_.front().text;
    const int capacity = *length;
    *length = static_cast<int>(head.size());
    // For a 25-byte head and a capacity of 10, the caller gets 101 with 25 in *length, and the
    // head stays queued.
    if (capacity < 0 || head.size() > static_cast<size_t>(capacity)) return kDataTooLong;
    if (!head.empty()) std::memcpy(buffer, head.data(), head.size());
    queue_.pop_front();
    return kDataCopied;
}

void PluginDataQueue::clear()
{
    std::lock_guard<std::mutex> l(lock_);
    queue_.clear();
    dropped_ = 0;
}

size_t PluginDataQueue::size() const
{
    std::lock_guard<std::mutex> l(lock_);
    return queue_.size();
}

size_t PluginDataQueue::dropped() const
{
    std::lock_guard<std::mutex> l(lock_);
    return dropped_;
}

int DataMgr::push(std::string message, bool keep)
{
    {
        std::lock_guard<std::mutex> l(lock);
        queue.insert(std::move(message), keep);
    }
    dataReady.notify_all();
    return 0;
}

int DataMgr::vlog(LogLevel level, bool keep, const char* format, va_list args)
{
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    // The result leaves out the terminating zero: 1023 characters fit, 1024 are already cut.
    if (n >= static_cast<int>(sizeof small)) {
        // Formatted whole and then cut, so the cut falls between characters.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text.assign(big.data(), static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(small, static_cast<size_t>(n));
    }
    va_end(again);
    return push(PluginLogMessage(level, text), keep);
}

int DataMgr::log(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = vlog(level, false, format, args);
    va_end(args);
    return r;
}

int DataMgr::logKept(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = vlog(level, true, format, args);
    va_end(args);
    return r;
}

int DataMgr::waitForData(char* buffer, int* length)
{
    if (!length) return kDataStopped;
    // Without a buffer nothing can be copied: the caller learns the size it needs.
    const int capacity = (buffer && *length > 0) ? *length : 0;
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
        // Tested before the queue, so messages still queued at a stop are not handed out.
        if (stopped) return kDataStopped;
        int len = capacity;
        int r = queue.fetch(buffer, &len);
        if (r != kQueueEmpty) {
            *length = len;
            return r;
        }
        // Releases the lock while asleep, so push and stop can get in; the loop then checks
        // everything again, as another waiter may have taken the message.
        dataReady.wait(l);
    }
}

void DataMgr::stop()
{
    {
        std::lock_guard<std::mutex> l(lock);
        stopped = true;
    }
    dataReady.notify_all();
}

void DataMgr::reset()
{
    std::lock_guard<std::mutex> l(lock);
    queue.clear();
    stopped = false;
}

}  // namespace procwatch
