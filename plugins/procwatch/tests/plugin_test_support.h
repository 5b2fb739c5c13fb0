// What the plug-in's suites share: a fake /proc tree installed for the
// process, a scripted event source handed to the next monitor, a tap that
// reads the exports' messages on threads of its own, and a run of start().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/procevents/fake_exec_file_source.h"
#include "platform/procevents/fake_proc_event_source.h"
#include "platform/procevents/fake_proc_tree.h"
#include "plugins/procwatch/include/procwatch.h"
#include "plugins/procwatch/proc_info.h"

namespace procwatch_test {

using namespace std::chrono_literals;

// Bounded wait for a condition that another thread makes true.
inline bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The fake tree is the process's /proc while the object lives.
class InstalledProcTree : public zv::platform::FakeProcTree {
public:
    InstalledProcTree() { zv::platform::SetProcTree(&tree()); }
    ~InstalledProcTree() { zv::platform::SetProcTree(nullptr); }
};

// Every monitor started while the object lives reads a scripted source.
class ScriptedSources {
public:
    explicit ScriptedSources(bool open_ok = true) : open_ok_(open_ok)
    {
        procwatch::SetProcEventSourceFactory([this] {
            auto s = std::make_unique<zv::platform::FakeProcEventSource>();
            s->open_ok = open_ok_;
            s->open_error = "no connector in this test";
            std::lock_guard<std::mutex> l(mu_);
            latest_ = s.get();
            ++made_;
            cv_.notify_all();
            return s;
        });
        procwatch::SetExecFileSourceFactory([this] {
            auto s = std::make_unique<zv::platform::FakeExecFileSource>();
            std::lock_guard<std::mutex> l(mu_);
            s->open_ok = exec_open_ok_;
            latest_exec_ = s.get();
            return s;
        });
    }
    ~ScriptedSources()
    {
        procwatch::SetProcEventSourceFactory(nullptr);
        procwatch::SetExecFileSourceFactory(nullptr);
    }

    // The exec notices of the latest monitor (valid while that monitor runs);
    // they name nothing until a test says so.
    zv::platform::FakeExecFileSource* LatestExecFiles()
    {
        std::lock_guard<std::mutex> l(mu_);
        return latest_exec_;
    }
    void SetExecFilesOpen(bool ok)
    {
        std::lock_guard<std::mutex> l(mu_);
        exec_open_ok_ = ok;
    }

    // The source of the latest monitor (valid while that monitor runs).
    zv::platform::FakeProcEventSource* Latest(std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait_for(l, limit, [&] { return latest_ != nullptr; });
        return latest_;
    }
    int made()
    {
        std::lock_guard<std::mutex> l(mu_);
        return made_;
    }

private:
    bool open_ok_;
    std::mutex mu_;
    std::condition_variable cv_;
    zv::platform::FakeProcEventSource* latest_ = nullptr;
    zv::platform::FakeExecFileSource* latest_exec_ = nullptr;
    bool exec_open_ok_ = true;
    int made_ = 0;
};

// Threads looping getData() as a host does, until it answers 0.
class MessageTap {
public:
    explicit MessageTap(int readers = 1)
    {
        for (int i = 0; i < readers; ++i) threads_.emplace_back([this, i] { read(i); });
    }
    ~MessageTap() { Join(); }

    void Join()
    {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    bool WaitCount(size_t n, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, limit, [&] { return messages_.size() >= n; });
    }
    // The first message at index `from` or later that contains `needle`.
    std::string WaitFor(const std::string& needle, size_t from = 0, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> l(mu_);
        std::string found;
        cv_.wait_for(l, limit, [&] {
            for (size_t i = from; i < messages_.size(); ++i) {
                if (messages_[i].find(needle) != std::string::npos) {
                    found = messages_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> l(mu_);
        return messages_;
    }
    std::vector<std::string> ByReader(int reader)
    {
        std::lock_guard<std::mutex> l(mu_);
        return by_reader_[static_cast<size_t>(reader)];
    }
    int Finished()
    {
        std::lock_guard<std::mutex> l(mu_);
        return finished_;
    }

private:
    void read(int reader)
    {
        std::vector<char> buf(256);
        for (;;) {
            int len = static_cast<int>(buf.size());
            int r = getData(buf.data(), &len);
            if (r == 101) {
                buf.resize(static_cast<size_t>(len));
                continue;
            }
            std::lock_guard<std::mutex> l(mu_);
            if (r != 100) {
                ++finished_;
                cv_.notify_all();
                return;
            }
            messages_.emplace_back(buf.data(), static_cast<size_t>(len));
            if (by_reader_.size() <= static_cast<size_t>(reader)) by_reader_.resize(static_cast<size_t>(reader) + 1);
            by_reader_[static_cast<size_t>(reader)].push_back(messages_.back());
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> messages_;
    std::vector<std::vector<std::string>> by_reader_{8};
    int finished_ = 0;
    std::vector<std::thread> threads_;
};

// start() on a thread of its own, as the host lends one.
class PluginRun {
public:
    PluginRun()
    {
        thread_ = std::thread([this] {
            start();
            std::lock_guard<std::mutex> l(mu_);
            returned_ = true;
            cv_.notify_all();
        });
    }
    ~PluginRun()
    {
        if (thread_.joinable()) {
            stop();
            thread_.join();
        }
    }
    // stop(), then how long start() took to return.
    std::chrono::milliseconds StopAndTime()
    {
        const auto t0 = std::chrono::steady_clock::now();
        stop();
        WaitReturned(5000ms);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        thread_.join();
        return took;
    }
    bool WaitReturned(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, limit, [&] { return returned_; });
    }

private:
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool returned_ = false;
};

}  // namespace procwatch_test
