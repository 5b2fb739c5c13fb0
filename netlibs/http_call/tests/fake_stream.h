// In-memory streams for the HTTP engine's tests. StreamFake holds what every
// such stream needs (status, handler slot, property list, notifying);
// FakeStream records what is written and is driven by the test on its own
// thread.
#pragma once

#include <string>
#include <vector>

#include "base/membuffer.h"
#include "netlibs/kwstream/ibasestream.h"

namespace http_test {

class StreamFake : public IBaseStream,
                   public IBaseStream::IIOOperatorImpl,
                   public IBaseStream::IStatusImpl,
                   public IBaseStream::IHandlerImpl,
                   public CReference {
public:
    ZV_IMPLEMENT_REFERENCE

    bool connected = false;
    bool closed = false;
    unsigned disconnect_reason = 0;

    int64_t Write_impl(_WRITE_BUF*, uint32_t, uint64_t) override { return -1; }
    int64_t Peek_impl(IBuffer*, uint64_t, uint64_t) override { return -1; }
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

protected:
    void Notify(NotifyType t, IBuffer* b, unsigned long n)
    {
        CRefObj<StreamFake> self(this);
        if (handler_) handler_->Handle(this, t, b, n);
    }
    void Deliver(const std::string& bytes)
    {
        if (closed) return;
        CRefObj<IBuffer> b = cpy2buf(bytes.data(), bytes.size());
        Notify(NotifyType_ReadStep, b.get(), bytes.size());
    }

private:
    IBaseHandler* handler_ = nullptr;
    IPropertyList_Impl props_;
};

class FakeStream : public StreamFake {
public:
    std::string written;
    int writes = 0;
    int reads = 0;
    uint64_t read_size = 0;

    void Connect()
    {
        connected = true;
        Notify(NotifyType_Connected, nullptr, 0);
    }
    // Delivers reply bytes into the outstanding read as one read step.
    using StreamFake::Deliver;
    void Lose(unsigned reason) { Disconnect_impl(reason); }

    int64_t Read_impl(IBuffer*, uint64_t size, uint64_t) override
    {
        if (closed) return -1;
        ++reads;
        read_size = size;
        return 0;
    }
    int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t) override
    {
        if (closed) return -1;
        ++writes;
        written.append(buf->GetPointer(), size);
        Notify(NotifyType_WriteDone, buf, size);
        return static_cast<int64_t>(size);
    }
    using StreamFake::Write_impl;
};

}  // namespace http_test
