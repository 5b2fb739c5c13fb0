#include "netbase/asyncpacketsocket.h"

namespace talk_base {

AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket) : socket_(socket), buf_(new char[kBufSize]), size_(kBufSize)
{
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
    SocketAddress remote;
    int len = socket->RecvFrom(buf_.get(), size_, &remote);
    if (len < 0) return;  // e.g. an ICMP error for an earlier send; read stays armed
    SignalPacketRead(this, buf_.get(), static_cast<size_t>(len), remote);
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* socket)
{
    (void)socket;
    SignalSendReady(this);
}

}  // namespace talk_base
