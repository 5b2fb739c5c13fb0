// A bare stream for testing layers: a handler slot, a property list and a
// status, with notifications raised by the test itself.
#pragma once

#include "netlibs/kwstream/ibasestream.h"

// One object plays the handler, property and status parts itself. The user data and I/O parts are
// null, so it suits only layers that need neither.
class FakeStream : public IBaseStream,
                   public CReference,
                   public IPropertyList_Impl,
                   public IBaseStream::IHandlerImpl,
                   public IBaseStream::IStatusImpl {
public:
    explicit FakeStream(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~FakeStream() override
    {
        // Properties go while the object is still whole, before its base classes are destroyed.
        // The flag is set afterwards and must outlive the stream.
        DeleteAll();
        if (destroyed_) *destroyed_ = true;
    }
    ZV_IMPLEMENT_REFERENCE
    using IBaseStream::AddProperty;
    using IBaseStream::DelProperty;
    using IBaseStream::DeleteAll;

    IBaseStream::IUserDataImpl* UserDataImpl() override { return nullptr; }
    IBaseStream::IHandlerImpl* HandlerImpl() override { return this; }
    IPropertyList* PropertyListImpl() override { return static_cast<IPropertyList_Impl*>(this); }
    IBaseStream::IIOOperatorImpl* IOOperatorImpl() override { return nullptr; }
    IBaseStream::IStatusImpl* StatusImpl() override { return this; }
    IThreadSafty* ThreadSaftyImpl() override { return &safety_; }
    // Ignores the offered lock and keeps its own.
    IThreadSafty* ChangeThreadSaftyImpl(IThreadSafty*) override { return &safety_; }

    IBaseStream::IBaseHandler* Handler_impl() override { return handler_; }
    // Hands back the previous handler, so a layer that installs itself can pass notifications on
    // or restore it later.
    IBaseStream::IBaseHandler* Handler_impl(IBaseStream::IBaseHandler* h) override
    {
        IBaseStream::IBaseHandler* old = handler_;
        handler_ = h;
        return old;
    }
    bool IsConnect_impl() override { return true; }
    bool IsClosed_impl() override { return false; }
    IBaseStream::StreamType GetStreamType_impl() override { return StreamType_Connect; }
    std::string GetStreamName_impl() override { return "fake"; }
    std::string GetPeerName_impl() override { return "peer"; }
    bool HadConnected_impl() override { return true; }

    // Calls the handler directly on the test's thread and returns its answer; without a handler
    // the result is false.
    bool Raise(IBaseStream::NotifyType t, IBuffer* b, unsigned long n)
    {
        return handler_ ? handler_->Handle(this, t, b, n) : false;
    }

private:
    IBaseStream::IBaseHandler* handler_ = nullptr;
    IThreadSaftyImpl safety_;
    bool* destroyed_;
};
