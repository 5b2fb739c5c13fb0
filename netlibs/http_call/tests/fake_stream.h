// An in-memory stream for the HTTP connection's tests: records what is
// written, delivers scripted reply bytes as read steps, and reports connect
// and disconnect on demand, all on the test's thread.
#pragma once

#include <string>
#include <vector>

#include "base/membuffer.h"
#include "netlibs/kwstream/ibasestream.h"

namespace http_test {

class FakeStream : public IBaseStream,
                   public IBaseStream::IIOOperatorImpl,
                   public IBaseStream::IStatusImpl,
                   public IBaseStream::IHandlerImpl,
                   public CReference {
public:
    ZV_IMPLEMENT_REFERENCE

    std::string written;
    int writes = 0;
    int reads = 0;
    uint64_t read_size = 0;
    bool connected = false;
    bool closed = false;
    unsigned disconnect_reason = 0;

    void Connect()
    {
        connected = true;
        Notify(NotifyType_Connected, nullptr, 0);
    }
    // Delivers reply bytes into the outstanding read as one read step.
    void Deliver(const std::string& bytes)
    {
        CRefObj<IBuffer> b = cpy2buf(bytes.data(), bytes.size());
        Notify(NotifyType_ReadStep, b.get(), bytes.size());
    }
    void Lose(unsigned reason) { Disconnect_impl(reason); }

    int64_t Write_impl(_WRITE_BUF*, uint32_t, uint64_t) override { return -1; }
    int64_t Read_impl(IBuffer*, uint64_t size, uint64_t) override
    {
        if (closed) return -1;
        ++reads;
        read_size = size;
        return 0;
    }
    int64_t Peek_impl(IBuffer*, uint64_t, uint64_t) override { return -1; }
    int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t) override
    {
        if (closed) return -1;
        ++writes;
        written.append(buf->GetPointer(), size);
        Notify(NotifyType_WriteDone, buf, size);
        return static_cast<int64_t>(size);
    }
    bool Disconnect_impl(uint32_t code) override
    {
        if (closed) return false;
        closed = true;
        connected = false;
        disconnect_reason = code;
        Notify(NotifyType_Disconnected, nullptr, code);
        return true;
    }

    bool IsConnect_impl() override { return connected; }
    bool IsClosed_impl() override { return closed; }
    StreamType GetStreamType_impl() override { return StreamType_Connect; }
    std::string GetStreamName_impl() override { return "fake"; }
    std::string GetPeerName_impl() override { return "fake"; }
    bool HadConnected_impl() override { return true; }

    IBaseHandler* Handler_impl() override { return handler_; }
    IBaseHandler* Handler_impl(IBaseHandler* h) override
    {
        IBaseHandler* old = handler_;
        handler_ = h;
        return old;
    }

    IBaseStream::IUserDataImpl* UserDataImpl() override { return nullptr; }
    IBaseStream::IHandlerImpl* HandlerImpl() override { return this; }
    IPropertyList* PropertyListImpl() override { return &props_; }
    IBaseStream::IIOOperatorImpl* IOOperatorImpl() override { return this; }
    IBaseStream::IStatusImpl* StatusImpl() override { return this; }
    IThreadSafty* ThreadSaftyImpl() override { return nullptr; }
    IThreadSafty* ChangeThreadSaftyImpl(IThreadSafty*) override { return nullptr; }

private:
    void Notify(NotifyType t, IBuffer* b, unsigned long n)
    {
        CRefObj<FakeStream> self(this);
        if (handler_) handler_->Handle(this, t, b, n);
    }

    IBaseHandler* handler_ = nullptr;
    IPropertyList_Impl props_;
};

}  // namespace http_test
