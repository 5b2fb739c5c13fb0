// The plug-in's outgoing messages: a bounded first-in first-out queue of
// complete JSON documents and the waiters of the host's getData().
#pragma once

#include <cstdarg>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace procwatch {

enum LogLevel : int {
    kLogInfo = 1,
    kLogWarning = 2,
};

// getData's and the queue's answers.
constexpr int kDataCopied = 100;
constexpr int kDataTooLong = 101;
constexpr int kQueueEmpty = 102;
constexpr int kDataStopped = 0;

// A host that stops reading must not make the plug-in grow without end: past
// this many messages the oldest process changes are dropped (each is around
// a hundred bytes, so the bound is some tens of megabytes).
constexpr size_t kMaxQueuedMessages = 200000;

class PluginDataQueue {
public:
    explicit PluginDataQueue(size_t limit = kMaxQueuedMessages) : limit_(limit) {}

    // Appends a message. A kept message (a run's first two) is never dropped;
    // when the queue is full the oldest other message goes, and the next
    // fetch that reaches the newer ones first hands out one log message
    // counting what went.
    int insert(std::string message, bool keep = false);
    // Copies the oldest message into `buffer` (100), or says the size it
    // needs (101), or that there is none (102). `length` is not null.
    int fetch(char* buffer, int* length);
    void clear();
    size_t size() const;
    size_t dropped() const;

private:
    struct Entry {
        std::string text;
        bool keep = false;
    };
    void drop_oldest_locked();

    mutable std::mutex lock_;
    std::deque<Entry> queue_;
    size_t limit_;
    // Dropped since the last notice was handed out.
    size_t dropped_ = 0;
};

class DataMgr {
public:
    explicit DataMgr(size_t limit = kMaxQueuedMessages) : queue(limit) {}

    int push(std::string message, bool keep = false);
    // A "pluginLog" message: the text keeps at most kMaxLogBytes bytes, cut
    // at a whole character.
    int log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int logKept(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The body of getData.
    int waitForData(char* buffer, int* length);

    // stop(): no more waiting, now or later; reset(): ready for a new run, the queue emptied.
    void stop();
    void reset();

    std::condition_variable dataReady;
    std::mutex lock;
    bool stopped = false;
    PluginDataQueue queue;

private:
    int vlog(LogLevel level, bool keep, const char* format, va_list args) __attribute__((format(printf, 4, 0)));
};

extern DataMgr gDataMgr;

}  // namespace procwatch
