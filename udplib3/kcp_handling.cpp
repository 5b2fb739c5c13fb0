/*
 * Moves framed messages through a KCP engine on behalf of one connection. A send is framed and
 * posted by write_kcp_data, queued by init_send, fed to the engine piece by piece and reported
 * once the engine's backlog allows. Received packets enter through input, and the bytes the engine
 * has put in order are cut into messages for conn_. Both directions end in update_clock, which
 * also drives the rest of the send queue, so queued sends advance only as long as the clock keeps
 * being posted.
 */
#include "udplib3/kcp_handling.h"

#include <algorithm>
#include <cstring>

#include "base/logger/flogger.h"
#include "netbase/timeutils.h"
#include "udplib3/udpstack.h"

using namespace udpwire;

udpstack_connection::KcpHandling::KcpHandling(udpstack_connection* conn, CUdpStack* stack, int mtu, uint32_t window,
                                              bool relayed)
    : conn_(conn), stack_(stack), kcp_(ikcp_create(this)), window_(window)
{
    ikcp_setoutput(kcp_, &KcpHandling::kcp_output);
    ikcp_wndsize(kcp_, static_cast<int>(window), static_cast<int>(window));
    // Turns on KCP's low-delay mode with a flush interval of 10 ms, or 50 ms when relayed, fast
    // resend after one skipping acknowledgement, and no congestion window.
    ikcp_nodelay(kcp_, 1, relayed ? 50 : 10, 1, 1);
    ikcp_setmtu(kcp_, mtu);
    // Stream mode lets the engine join small pieces into full segments; it loses message bounds,
    // which the length prefix restores.
    kcp_->stream = 1;
}

udpstack_connection::KcpHandling::~KcpHandling()
{
    // A clock message left in the queue would arrive after the engine is released, so it is
    // removed first.
    stack_->getEventThread()->Clear(conn_, kMsgKcpClock);
    ikcp_release(kcp_);
}

int udpstack_connection::KcpHandling::kcp_output(const char* buf, int len, ikcpcb*, void* user)
{
    auto* self = static_cast<KcpHandling*>(user);
    return self->conn_->SendKcp(buf, len);
}

// True means only that the message was posted. Its outcome is told later, through DeferSendOk or,
// when the connection ends, TakeUnfinished.
bool udpstack_connection::KcpHandling::write_kcp_data(const char* data, int length, void* tag)
{
    if (length < 0 || static_cast<uint32_t>(length) > kMaxMessage) return false;
    KcpSendItem item = FrameMessage(data, static_cast<size_t>(length), tag);
    stack_->getEventThread()->Post(conn_, kMsgKcpSend, new talk_base::TypedMessageData<KcpSendItem>(std::move(item)));
    return true;
}

void udpstack_connection::KcpHandling::init_send(KcpSendItem item)
{
    items_.push_back(std::move(item));
    // Only a sole item is started here. Behind others it waits for check_waitsnd, since given_
    // counts the bytes of the front item alone.
    if (items_.size() == 1) {
        given_ = 0;
        check_send_data();
        ikcp_flush(kcp_);
    }
    update_clock();
}

void udpstack_connection::KcpHandling::check_send_data()
{
    if (items_.empty()) return;
    const std::string& framed = items_.front().framed;
    const size_t chunk = kcp_->mtu;
    // Stops when the engine refuses a piece; given_ then marks where the next call resumes. With
    // an MTU of 1400, a framed message of 3000 bytes goes in as 1400, 1400 and 200.
    while (given_ < framed.size()) {
        const size_t n = std::min(chunk, framed.size() - given_);
        if (ikcp_send(kcp_, framed.data() + given_, static_cast<int>(n)) < 0) break;
        given_ += n;
    }
}

void udpstack_connection::KcpHandling::check_waitsnd()
{
    while (!items_.empty() && !closing_) {
        KcpSendItem& item = items_.front();
        if (given_ < item.framed.size()) {
            // ikcp_waitsnd counts segments queued or not yet acknowledged, so an unfinished item
            // gets more bytes only while that backlog is below the window.
            if (static_cast<uint32_t>(ikcp_waitsnd(kcp_)) >= window_) return;
            check_send_data();
            ikcp_flush(kcp_);
            if (given_ < item.framed.size()) return;
        }
        // An item counts as sent once all its bytes are given and the backlog is below the window.
        // With a window of 128, 128 waiting segments hold the report back and 127 release it, so
        // its last segments may still be unacknowledged.
        if (static_cast<uint32_t>(ikcp_waitsnd(kcp_)) >= window_) return;
        // Every item completes in order, so every acknowledged send is reported.
        conn_->RefreshSend(item.framed.size());
        conn_->DeferSendOk(item.tag, item.data);
        // Removed only after the report, because `item` refers to this element.
        items_.pop_front();
        given_ = 0;
        if (!items_.empty()) {
            check_send_data();
            ikcp_flush(kcp_);
        }
    }
}

void udpstack_connection::KcpHandling::check_clock()
{
    const uint32_t now = talk_base::Time();
    // The signed difference survives the wrap of the 32-bit clock: from 0xFFFFFFF0 to 0x0000000A
    // gives 26 ms.
    int32_t delay = static_cast<int32_t>(ikcp_check(kcp_, now) - now);
    if (delay <= 0) {
        // A resend falls due between two flushes: send it now, rather than
        // post a clock message that finds nothing to flush and posts itself
        // again at once.
        ikcp_flush(kcp_);
        delay = std::max<int32_t>(1, static_cast<int32_t>(ikcp_check(kcp_, now) - now));
    }
    talk_base::Thread* t = stack_->getEventThread();
    // Clearing before posting keeps at most one clock message pending, however often packets and
    // sends call this.
    t->Clear(conn_, kMsgKcpClock);
    t->PostDelayed(delay, conn_, kMsgKcpClock);
    check_waitsnd();
}

void udpstack_connection::KcpHandling::update_clock()
{
    ikcp_update(kcp_, talk_base::Time());
    check_clock();
}

void udpstack_connection::KcpHandling::input(const char* data, int length)
{
    // The engine measures round trips against `current`, which would otherwise still hold the time
    // of its last update.
    kcp_->current = talk_base::Time();
    ikcp_input(kcp_, data, length);
    check_receive_data();
    // An oversized message has finished the connection, so the clock is not started again.
    if (closing_) return;
    update_clock();
}

void udpstack_connection::KcpHandling::check_receive_data()
{
    // While the connection holds back receiving, the data stays in the engine and is looked at
    // again on the next input.
    if (!stack_->ContinueReceive(conn_)) return;
    std::string buf;
    for (;;) {
        const int size = ikcp_peeksize(kcp_);
        if (size <= 0) {
            // An empty segment is removed by hand so that it does not block those behind it. A
            // negative size means nothing complete is left and ends the loop.
            if (size == 0 && !kcp_->rcv_queue.empty()) kcp_->rcv_queue.pop_front();
            if (size < 0) break;
            continue;
        }
        const size_t at = buf.size();
        buf.resize(at + static_cast<size_t>(size));
        if (ikcp_recv(kcp_, buf.data() + at, size) != size) {
            buf.resize(at);
            break;
        }
    }
    if (!buf.empty()) parseReceivedData(buf.data(), buf.size());
}

void udpstack_connection::KcpHandling::parseReceivedData(const char* bytes, size_t length)
{
    // A piece from the engine may hold several messages or part of one; each complete one goes to
    // DeferReceive. A nonzero result is the length that was over the limit.
    const uint32_t bad = reader_.Feed(bytes, length, [this](std::string msg) { conn_->DeferReceive(std::move(msg)); });
    if (bad) {
        LOG_WARN("[udp] kcp message length %u over the limit, closing", bad);
        // Set before Finish so that input and check_waitsnd stop working on this connection.
        closing_ = true;
        conn_->Finish(5, true);
    }
}

void udpstack_connection::KcpHandling::TakeUnfinished(std::vector<std::pair<void*, const char*>>* out)
{
    // Covers the partly given front item and those waiting behind it; reported sends have already
    // left the queue, so no tag is told twice.
    TakeUnfinishedSends(&items_, out);
}
