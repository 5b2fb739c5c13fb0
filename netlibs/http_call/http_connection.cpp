/*
 * Runs HTTP requests one after another over a single stream stack. An item enters through post and
 * becomes current or waits its turn; send_request writes the current one once the stack is
 * connected. From then on the notifications in Handle drive it: a finished write starts the
 * reading, read steps feed the item's parser, and a complete reply moves the next waiting item up.
 * A loss goes to the manager, which later takes the remaining items out and settles them.
 */
#include "netlibs/http_call/http_connection.h"

#include "netlibs/kwstream/sockstream.h"

#include "base/logger/flogger.h"
#include "base/membuffer.h"

namespace http {

connection::~connection()
{
    waiting_.clear();
    current_.reset();
}

CRefObj<connection> connection::decorate(IBaseStream* stream, connection_events* manager, const std::string& key,
                                         bool own_connection)
{
    // An empty result means there was no stream or the layer could not be made. The manager is
    // kept as a plain pointer, so it must outlive the connection.
    if (!stream) return CRefObj<connection>();
    connection* c = StreamDecorator<connection>(stream);
    if (!c) return CRefObj<connection>();
    c->manager_ = manager;
    c->key_ = key;
    c->own_connection_ = own_connection;
    return CRefObj<connection>(c);
}

bool connection::post(CRefObj<http_call_item> item)
{
    if (current_) {
        waiting_.push_back(std::move(item));
        return true;
    }
    current_ = std::move(item);
    // While the stack is still connecting the item just stays current; the Connected notification
    // sends it.
    if (inner_->IsConnect()) send_request();
    return true;
}

bool connection::send_request()
{
    if (!current_) return true;
    ihttp_object3* req = current_->request();
    if (req->cancelled()) {
        LOG_INFO("[http::call3][%u]connection %s, send_request canceled", req->seq_id(), key_.c_str());
        return false;
    }
    // A call can find the current item already sent, and this keeps its request from being written
    // twice.
    if (current_->state() != http_call_item::kNotSent) return true;
    // Runs before the first byte of such a request is written. A pass is remembered for the
    // connection's lifetime; a missing socket counts as a refusal.
    if (req->peer_check() && !peer_checked_) {
        const int fd = socket_ ? socket_->GetSocket() : -1;
        std::string refusal = fd >= 0 ? req->peer_check()(fd) : std::string("no socket to check");
        if (!refusal.empty()) {
            LOG_INFO("[http::call3][%u] connection %s, listening end refused: %s", req->seq_id(), key_.c_str(),
                     refusal.c_str());
            // Stored before the disconnect, because the manager's loss handling reads it to report
            // a refused peer instead of a net error.
            req->set_peer_refusal(std::move(refusal));
            inner_->Disconnect(0);
            return false;
        }
        peer_checked_ = true;
    }
    std::string bytes = current_->generate_request();
    CRefObj<IBuffer> buf = cpy2buf(bytes.data(), bytes.size());
    // Hold the item: a write that fails at once reports the loss right here.
    CRefObj<http_call_item> keep = current_;
    inner_->Write(buf.get(), buf ? buf->GetSize() : 0, IBaseStream::kNoTimeout);
    return true;
}

void connection::readnext()
{
    // One read at a time: WriteDone may ask for a read while the last one still has bytes to come.
    if (!current_ || outstanding_ != 0) return;
    outstanding_ = kReadSize;
    inner_->Read(nullptr, kReadSize, IBaseStream::kNoTimeout);
}

void connection::change_next_item()
{
    if (waiting_.empty()) {
        current_.reset();
        return;
    }
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    LOG_DEBUG("[http::call3][%u] connection %s change next item", current_->request()->seq_id(), key_.c_str());
}

void connection::cancel(ihttp_object3* request)
{
    // Erasing ends the scan, so it starts again from the front until no queued item belongs to
    // this request.
    for (bool found = true; found;) {
        found = false;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if ((*it)->request() != request) continue;
            CRefObj<http_call_item> item = *it;
            waiting_.erase(it);
            if (manager_) manager_->on_kill_timeout(item.get());
            request->set_cancelled(true);
            found = true;
            break;
        }
    }
    // A request that is already current is ended by closing the stream; the manager then posts the
    // waiting items again on another connection.
    if (current_ && current_->request() == request) {
        request->set_cancelled(true);
        inner_->Disconnect(0);
    }
}

bool connection::Handle(IBaseStream*, NotifyType type, IBuffer* buf, unsigned long number)
{
    // The manager may drop its last reference to this connection inside a
    // notification (a completion task, a loss): keep the stack alive until
    // the handler returns.
    CRefObj<connection> self(this);
    switch (type) {
    case NotifyType_Connected:
        if (closed_) break;
        if (manager_) manager_->on_connected(this);
        send_request();
        break;
    case NotifyType_Disconnected:
        if (closed_) break;
        // Set before the manager hears of it, so a repeated loss is dropped and get_connection no
        // longer picks this connection.
        closed_ = true;
        if (manager_) manager_->on_disconnected(this, static_cast<unsigned>(number));
        break;
    case NotifyType_ReadStep: {
        // Counts down the read in progress: 4096 asked and 1000 arrived leaves 3096. It stops at 0
        // rather than wrapping, and runs even when the bytes are ignored below.
        outstanding_ = number >= outstanding_ ? 0 : outstanding_ - static_cast<uint32_t>(number);
        if (closed_ || !current_ || current_->state() != http_call_item::kAwaiting || !buf) break;
        // The new bytes are the last ones in the buffer: with 1500 held and number 500, parsing
        // starts at offset 1000.
        const char* end = buf->GetPointer() + buf->GetSize();
        CRefObj<http_call_item> item = current_;
        item->recv_response(end - number, number);
        if (item->reply_failed()) {
            LOG_ERROR("[http::call3][%u] connection %s, invalid response: %s", item->request()->seq_id(),
                      key_.c_str(), item->reply_error().c_str());
            inner_->Disconnect(0);
            break;
        }
        if (item->state() == http_call_item::kComplete) {
            if (manager_) manager_->on_completed(this, item);
            // The manager's handling may have closed this connection or replaced the current item,
            // so both are checked before moving on.
            if (closed_) break;
            if (current_ == item) change_next_item();
            send_request();
        }
        break;
    }
    case NotifyType_ReadDone:
        outstanding_ = 0;
        if (buf) buf->SetSize(0);
        readnext();
        break;
    case NotifyType_WriteDone:
        if (!closed_ && current_ && current_->state() == http_call_item::kAwaiting) readnext();
        break;
    default:
        break;
    }
    return true;
}

}  // namespace http
