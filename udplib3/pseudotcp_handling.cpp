/*
 * Runs one pseudo-TCP stream for a connection and keeps its timers going. Outgoing messages wait
 * in items_ until pump_sends feeds them to the stream, which calls back into TcpWritePacket with
 * segments for the connection to send. Incoming segments enter through input, and OnTcpReadable
 * drains the resulting bytes into parse_received. Connecting, input, clock ticks and sends end in
 * rearm_clock, because each can move the stream's next deadline. closing_ is set once, in close,
 * and never cleared; after that no clock is armed and no queued bytes are handed over.
 */
#include "udplib3/pseudotcp_handling.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/logger/flogger.h"
#include "netbase/timeutils.h"
#include "udplib3/udpstack.h"

using namespace udpwire;

udpstack_connection::PseudoTcpHandling::PseudoTcpHandling(udpstack_connection* conn, CUdpStack* stack,
                                                          bool initiator)
    : conn_(conn), stack_(stack), tcp_(this, kConversation), initiator_(initiator)
{
    tcp_.SetOption(cricket::PseudoTcp::OPT_RCVBUF, kBufferBytes);
    tcp_.SetOption(cricket::PseudoTcp::OPT_SNDBUF, kBufferBytes);
    tcp_.NotifyMTU(kMtu);
    // The initiator's clock is armed in Connect, once there is a SYN to time; the other side arms
    // it at once.
    if (!initiator_) rearm_clock();
}

udpstack_connection::PseudoTcpHandling::~PseudoTcpHandling()
{
    talk_base::Thread* t = stack_->getEventThread();
    // The timers name conn_ as their target, so one left pending would fire for a connection whose
    // stream is gone.
    t->Clear(conn_, kTimerPseudoTcpClock);
    t->Clear(conn_, kTimerPseudoTcpSend);
    t->Clear(conn_, kTimerPseudoTcpConnect);
}

bool udpstack_connection::PseudoTcpHandling::Connect()
{
    if (tcp_.Connect() != 0) return false;
    stack_->getEventThread()->PostDelayed(kConnectLimitMs, conn_, kTimerPseudoTcpConnect);
    // The stream may already have closed through OnTcpClosed while starting, so closing_ decides
    // the result as well.
    if (!closing_) rearm_clock();
    return !closing_;
}

void udpstack_connection::PseudoTcpHandling::rearm_clock()
{
    if (closing_) return;
    long delay = 0;
    talk_base::Thread* t = stack_->getEventThread();
    // At most one clock timer is pending: the old one goes first, and none replaces it when the
    // stream names no next deadline. A deadline already past gives a negative delay, which becomes
    // 0.
    t->Clear(conn_, kTimerPseudoTcpClock);
    if (!tcp_.GetNextClock(talk_base::Time(), delay)) return;
    t->PostDelayed(static_cast<int>(std::max<long>(0, delay)), conn_, kTimerPseudoTcpClock);
}

void udpstack_connection::PseudoTcpHandling::on_clock()
{
    if (closing_) return;
    tcp_.NotifyClock(talk_base::Time());
    rearm_clock();
}

void udpstack_connection::PseudoTcpHandling::on_connect_limit()
{
    if (open_ || closing_) return;
    LOG_WARN("[udp] pseudo-tcp stream to %s did not open in %d ms", conn_->key.ToString().c_str(),
             kConnectLimitMs);
    close(0);
}

void udpstack_connection::PseudoTcpHandling::input(const char* segment, size_t length)
{
    if (closing_) return;
    tcp_.NotifyPacket(segment, length);
    rearm_clock();
}

cricket::IPseudoTcpNotify::WriteResult udpstack_connection::PseudoTcpHandling::TcpWritePacket(cricket::PseudoTcp*,
                                                                                             const char* buffer,
                                                                                             size_t len)
{
    return conn_->SendPseudoTcp(buffer, len) > 0 ? WR_SUCCESS : WR_FAIL;
}

void udpstack_connection::PseudoTcpHandling::OnTcpOpen(cricket::PseudoTcp*)
{
    open_ = true;
    stack_->getEventThread()->Clear(conn_, kTimerPseudoTcpConnect);
    conn_->DeferConnectOk(initiator_ ? 0 : 1);
    // Messages written before the stream opened are still in items_, since pump_sends hands over
    // nothing until open_ is set.
    pump_sends();
}

void udpstack_connection::PseudoTcpHandling::OnTcpWriteable(cricket::PseudoTcp*)
{
    pump_sends();
}

void udpstack_connection::PseudoTcpHandling::OnTcpReadable(cricket::PseudoTcp*)
{
    // While the connection takes no more, the bytes stay unread in the stream.
    if (!stack_->ContinueReceive(conn_)) return;
    char buf[kMtu];
    std::string got;
    for (;;) {
        const int n = tcp_.Recv(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    if (!got.empty()) parse_received(got.data(), got.size());
}

void udpstack_connection::PseudoTcpHandling::OnTcpClosed(cricket::PseudoTcp*, uint32_t error)
{
    LOG_INFO("[udp] pseudo-tcp stream of %s closed (%u)", conn_->key.ToString().c_str(), error);
    close(0);
}

void udpstack_connection::PseudoTcpHandling::close(int reason)
{
    if (closing_) return;
    closing_ = true;
    // The connection retires this handler; it stays alive until the
    // connection object goes, since the stream may be the caller.
    conn_->Finish(reason, true);
}

void udpstack_connection::PseudoTcpHandling::write_data(const char* data, int length, void* tag)
{
    items_.push_back(FrameMessage(data, static_cast<size_t>(length), tag));
    // given_ counts the bytes of the front item already handed over. It restarts when the new item
    // is itself the front one; behind others it must keep their progress.
    if (items_.size() == 1) given_ = 0;
    pump_sends();
}

void udpstack_connection::PseudoTcpHandling::pump_sends()
{
    bool blocked = false;
    while (!items_.empty() && open_ && !closing_) {
        Item& item = items_.front();
        while (given_ < item.framed.size()) {
            const int n = tcp_.Send(item.framed.data() + given_, item.framed.size() - given_);
            // Send can close the stream and so run close and Finish before it returns; items_ and
            // item are not touched after that.
            if (closing_) return;
            if (n <= 0) {
                // Only a full buffer asks for the retry timer; another refusal leaves the item
                // queued without one.
                blocked = tcp_.GetError() == EWOULDBLOCK;
                break;
            }
            given_ += static_cast<size_t>(n);
        }
        if (given_ < item.framed.size()) break;
        // The four bytes of the length prefix are not the user's: a 100-byte message is framed as
        // 104 and counted as 100.
        conn_->RefreshSend(item.framed.size() - 4);
        conn_->DeferSendOk(item.tag, item.data);
        items_.pop_front();
        given_ = 0;
    }
    talk_base::Thread* t = stack_->getEventThread();
    t->Clear(conn_, kTimerPseudoTcpSend);
    if (blocked && !closing_) t->PostDelayed(kRetrySendMs, conn_, kTimerPseudoTcpSend);
    rearm_clock();
}

void udpstack_connection::PseudoTcpHandling::on_retry_send()
{
    pump_sends();
}

void udpstack_connection::PseudoTcpHandling::parse_received(const char* bytes, size_t length)
{
    const uint32_t bad = reader_.Feed(bytes, length, [this](std::string msg) { conn_->DeferReceive(std::move(msg)); });
    if (bad) {
        LOG_WARN("[udp] pseudo-tcp message length %u over the limit, closing", bad);
        // Messages cut before the bad length have already gone to DeferReceive; nothing after it
        // can be framed.
        close(5);
    }
}

void udpstack_connection::PseudoTcpHandling::TakeUnfinished(std::vector<std::pair<void*, const char*>>* out)
{
    TakeUnfinishedSends(&items_, out);
}
