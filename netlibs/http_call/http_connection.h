// The top layer of every HTTP connection's stream stack: writes one request at
// a time, keeps one read outstanding, feeds the reply to the item's parser and
// tells its owner (the call manager) about connects, losses and completions.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "netlibs/http_call/http_call_item.h"
#include "netlibs/kwstream/streamdecorator.h"

class CSockStream;

namespace http {

class connection;

// What a connection reports; the call manager implements it.
class connection_events {
public:
    virtual ~connection_events() = default;
    virtual void on_connected(connection* c) = 0;
    virtual void on_disconnected(connection* c, unsigned reason) = 0;
    virtual void on_completed(connection* c, CRefObj<http_call_item> item) = 0;
    virtual void on_kill_timeout(http_call_item* item) = 0;
};

class connection : public CDecoratorBase {
public:
    static constexpr uint32_t kReadSize = 4096;

    explicit connection(IBaseStream& inner) : CDecoratorBase(inner) {}
    ~connection() override;

    static CRefObj<connection> decorate(IBaseStream* stream, connection_events* manager, const std::string& key,
                                        bool own_connection);

    bool post(CRefObj<http_call_item> item);
    bool send_request();
    void readnext();
    void change_next_item();
    void cancel(ihttp_object3* request);

    using IBaseStream::IBaseHandler::Handle;
    bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number) override;

    const std::string& key() const { return key_; }
    bool own_connection() const { return own_connection_; }
    bool closed() const { return closed_; }
    IBaseStream* stream() const { return inner_; }
    // The stack's socket layer, for a request's check of the listening end.
    void set_socket(CSockStream* s) { socket_ = s; }
    CRefObj<http_call_item> current() const { return current_; }
    // Takes the current item and the waiting ones out (after the loss).
    CRefObj<http_call_item> take_current() { return std::move(current_); }
    std::list<CRefObj<http_call_item>> take_waiting() { return std::move(waiting_); }
    const std::list<CRefObj<http_call_item>>& waiting() const { return waiting_; }

private:
    CRefObj<http_call_item> current_;
    std::list<CRefObj<http_call_item>> waiting_;
    connection_events* manager_ = nullptr;
    bool own_connection_ = false;
    std::string key_;
    bool closed_ = false;
    uint32_t outstanding_ = 0;
    CSockStream* socket_ = nullptr;  // owned by the stack below
    bool peer_checked_ = false;
};

}  // namespace http
