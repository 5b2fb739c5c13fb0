// An in-memory transport under the call manager: each "connection" is a
// stream whose connect, replies and losses are posted to the engine's reactor
// as a real socket's would be, answering every request from a script.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/membuffer.h"
#include "base/task.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/tests/fake_stream.h"

namespace http_test {

struct Action {
    enum Kind { kReply, kDrop, kSilent, kPartialThenDrop };
    Kind kind = kReply;
    std::string bytes;
};

inline Action Reply(int status, const std::string& body = "", const std::string& extra_headers = "")
{
    Action a;
    a.bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra_headers +
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return a;
}
inline Action Drop() { return Action{Action::kDrop, ""}; }
inline Action Silent() { return Action{Action::kSilent, ""}; }

struct Script {
    std::mutex mu;
    std::deque<Action> actions;
    std::vector<std::string> requests;  // bytes written, one entry per request
    std::vector<int> request_conn;      // which connection carried it (1, 2, ...)
    std::vector<http::stack_request> made;
    bool refuse_connect = false;

    void Push(Action a)
    {
        std::lock_guard<std::mutex> g(mu);
        actions.push_back(std::move(a));
    }
    size_t Requests()
    {
        std::lock_guard<std::mutex> g(mu);
        return requests.size();
    }
    std::string Request(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return i < requests.size() ? requests[i] : std::string();
    }
    int ConnOf(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return i < request_conn.size() ? request_conn[i] : 0;
    }
    size_t Made()
    {
        std::lock_guard<std::mutex> g(mu);
        return made.size();
    }
};

// A stream whose connect, replies and losses arrive as posted reactor tasks.
class PostedStream : public StreamFake {
public:
    PostedStream(Script* script, ITimer* timer, int id) : script_(script), timer_(timer), id_(id) {}

    void StartConnect()
    {
        bool refuse;
        {
            std::lock_guard<std::mutex> g(script_->mu);
            refuse = script_->refuse_connect;
        }
        Post([this, refuse] {
            if (refuse) {
                Disconnect_impl(0xE005);
                return;
            }
            connected = true;
            Notify(NotifyType_Connected, nullptr, 0);
        });
    }

    using StreamFake::Write_impl;
    int64_t Read_impl(IBuffer*, uint64_t, uint64_t) override { return closed ? -1 : 0; }
    int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t) override
    {
        if (closed) return -1;
        Action a;
        {
            std::lock_guard<std::mutex> g(script_->mu);
            script_->requests.emplace_back(buf->GetPointer(), size);
            script_->request_conn.push_back(id_);
            if (!script_->actions.empty()) {
                a = std::move(script_->actions.front());
                script_->actions.pop_front();
            } else {
                a = Reply(404);
            }
        }
        Notify(NotifyType_WriteDone, buf, size);
        switch (a.kind) {
        case Action::kReply:
            Post([this, bytes = a.bytes] { Deliver(bytes); });
            break;
        case Action::kPartialThenDrop:
            Post([this, bytes = a.bytes] {
                Deliver(bytes);
                Disconnect_impl(0);
            });
            break;
        case Action::kDrop:
            Post([this] { Disconnect_impl(0); });
            break;
        case Action::kSilent:
            break;
        }
        return static_cast<int64_t>(size);
    }

private:
    template <class F>
    void Post(F f)
    {
        CRefObj<PostedStream> self(this);
        CRefObj<ITask> t(MakeTask([self, f] { f(); }));
        timer_->SetTimer(t.get(), 0, true);
    }
    Script* script_;
    ITimer* timer_;
    int id_;
};

// Installs the posted transport under the engine for one test.
inline void UseScript(Script* script)
{
    http::callmgr()->set_stack_factory([script](http::http_callmgr& m, const http::stack_request& r, int& error) {
        int id;
        {
            std::lock_guard<std::mutex> g(script->mu);
            script->made.push_back(r);
            id = static_cast<int>(script->made.size());
        }
        CRefObj<PostedStream> s(new PostedStream(script, m.timer(), id));
        CRefObj<http::connection> c = http::connection::decorate(s.get(), &m, r.key, r.own_connection);
        s->StartConnect();
        error = 0;
        return c;
    });
}

}  // namespace http_test
