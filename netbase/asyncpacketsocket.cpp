#include "netbase/asyncpacketsocket.h"

#include <algorithm>

namespace talk_base {

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket, size_t max_datagram)
    : socket_(socket),
      size_(max_datagram > 0 ? max_datagram : 1),
      // Sockets without a system socket read one datagram per call anyway.
      slot_count_(socket && socket->GetSocket_() >= 0 ? kBatch : 1),
      buf_(new char[size_ * slot_count_]),
      slots_(new RecvSlot[slot_count_])
{
    for (size_t i = 0; i < slot_count_; ++i) {
        slots_[i].data = buf_.get() + i * size_;
        slots_[i].capacity = size_;
    }
    socket_->SignalReadable.connect(this, &AsyncUDPSocket::OnReadEvent);
    socket_->SignalWritable.connect(this, &AsyncUDPSocket::OnWriteEvent);
}

AsyncUDPSocket::~AsyncUDPSocket()
{
    buf_.reset();
    socket_.reset();  // closes it and takes it off its server
}

SocketAddress AsyncUDPSocket::GetLocalAddress() const
{
    return socket_->GetLocalAddress();
}

SocketAddress AsyncUDPSocket::GetRemoteAddress() const
{
    return socket_->GetRemoteAddress();
}

int AsyncUDPSocket::Send(const void* pv, size_t cb, DiffServCodePoint dscp)
{
    (void)dscp;
    return socket_->Send(pv, cb);
}

int AsyncUDPSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr, DiffServCodePoint dscp)
{
    (void)dscp;
    return socket_->SendTo(pv, cb, addr);
}

int AsyncUDPSocket::Close()
{
    return socket_->Close();
}

int AsyncUDPSocket::GetOption(Socket::Option opt, int* value)
{
    return socket_->GetOption(opt, value);
}

int AsyncUDPSocket::SetOption(Socket::Option opt, int value)
{
    return socket_->SetOption(opt, value);
}

int AsyncUDPSocket::GetError() const
{
    return socket_->GetError();
}

void AsyncUDPSocket::SetError(int error)
{
    socket_->SetError(error);
}

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket)
{
    const int fd = socket->GetSocket_();
    size_t read = 0;
    while (read < kMaxPerWake) {
        const size_t want = std::min(slot_count_, kMaxPerWake - read);
        // None waiting, or e.g. an ICMP error for an earlier send: the read
        // stays armed either way.
        const int n = socket->RecvFromBatch(slots_.get(), want);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            const RecvSlot& slot = slots_[i];
            if (slot.truncated) {
                truncated_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // A coalesced read is cut back into the datagrams it joined.
            const size_t step = slot.segment > 0 ? slot.segment : slot.length;
            if (slot.segment > 0) joined_.fetch_add(1, std::memory_order_relaxed);
            size_t at = 0;
            do {
                const size_t piece = std::min(step, slot.length - at);
                SignalPacketRead(this, slot.data + at, piece, slot.from);
                // Closed by a handler: what is left of the batch goes nowhere.
                if (fd >= 0 && socket->GetSocket_() != fd) {
                    SignalReadDone(this);
                    return;
                }
                at += piece;
            } while (at < slot.length);
        }
        read += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < want) break;
    }
    SignalReadDone(this);
}

bool AsyncUDPSocket::EnableCoalescedReads()
{
    // The kernel joins at most 64 KiB; a smaller buffer would cut joined reads.
    if (native_handle() < 0 || size_ < kBufSize) return false;
    if (socket_->SetOption(Socket::OPT_COALESCED_READS, 1) != 0) return false;
    coalesced_ = true;
    return true;
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* socket)
{
    (void)socket;
    SignalSendReady(this);
}

}  // namespace talk_base
