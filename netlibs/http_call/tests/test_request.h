// The request object and completion counter the HTTP engine's tests use.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/task.h"
#include "base/tickcount.h"
#include "netlibs/http_call/http_object.h"

namespace http_test {

// A request to a fixed URL that keeps what the engine handed to parse.
class Request : public http::call_class {
public:
    explicit Request(std::string url, bool async = true) : url_(std::move(url)) { set_async(async); }
    const char* url() override { return url_.c_str(); }
    void parse(const std::string& body) override
    {
        parsed = body;
        ++parses;
    }
    std::string parsed;
    std::atomic<int> parses{0};

private:
    std::string url_;
};

// Counts the runs of the completion tasks it hands out.
struct Done {
    std::atomic<int> runs{0};
    CRefObj<ITask> task() { return CRefObj<ITask>(MakeTask([this] { ++runs; })); }
    // Waits (bounded) until n tasks ran.
    bool Wait(int n = 1, int ms = 5000)
    {
        for (uint64_t until = gettickcount() + ms; gettickcount() < until;) {
            if (runs.load() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return runs.load() >= n;
    }
};

}  // namespace http_test
