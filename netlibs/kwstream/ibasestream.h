// The asynchronous byte-stream interface every connection of the daemon sits
// behind: one handler receives connect, read, write and disconnect
// notifications, and stacked layers (TLS, keep-alive, framing) forward to the
// stream below through the proxy.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/membuffer.h"
#include "base/reference.h"
#include "base/thread_safety.h"

// What a stream owns besides its bytes: the decorators stacked on it.
class IPropertyList {
public:
    virtual ~IPropertyList() = default;
    virtual bool AddProperty(IReference* p) = 0;
    virtual bool DelProperty(IReference* p) = 0;
    virtual void DeleteAll() = 0;
};

// A list of counted references; deleting keeps the node, emptied.
class IPropertyList_Impl : public IPropertyList {
public:
    IPropertyList_Impl() = default;
    ~IPropertyList_Impl() override { DeleteAll(); }
    // An empty list's tail_ points into the object itself and the nodes own references, so a
    // member-wise copy would append to the other list and release every property twice.
    IPropertyList_Impl(const IPropertyList_Impl&) = delete;
    IPropertyList_Impl& operator=(const IPropertyList_Impl&) = delete;

    bool AddProperty(IReference* p) override;
    bool DelProperty(IReference* p) override;
    // Releases every property outside the list's lock, so a property's
    // destructor may itself touch the list.
    void DeleteAll() override;

private:
    // ref becomes null once the property is deleted, so a walk over the list must test it before
    // use.
    struct Node {
        IReference* ref;
        Node* next;
    };
    // A dummy that holds no property: with it, appending to an empty list is the same two
    // assignments as appending to a full one.
    Node head_{nullptr, nullptr};
    Node* tail_ = &head_;
    std::mutex lock_;
};

// The public calls fetch an implementation interface through one of the pure accessors at the end
// and pass the call to its _impl method. An accessor may return null, and the call then gives a
// neutral result instead of crashing. IReference is a virtual base, so a class that also inherits
// it virtually by another path still has a single reference count.
class IBaseStream : public virtual IReference {
public:
    struct _WRITE_BUF {
        IBuffer* buf;
        uint64_t len;
    };

    enum StreamType : int32_t {
        StreamType_Accepted = 0,
        StreamType_Connect = 1,
        StreamType_Unknown = 2,
    };

    // ReadStep reports bytes that arrived while the requested read may still be open, ReadDone the
    // end of that read. The keep-alive layer renews its receive time on ReadStep alone, so a
    // stream that sent only ReadDone would look silent to it. With Disconnected, the number
    // argument of the raw Handle carries the reason code.
    enum NotifyType : int32_t {
        NotifyType_Connected = 0,
        NotifyType_Disconnected = 1,
        NotifyType_ReadStep = 2,
        NotifyType_WriteStep = 3,
        NotifyType_ReadDone = 4,
        NotifyType_WriteDone = 5,
        NotifyType_PeekDone = 6,
    };

    // A handler implements one of the two forms. The raw form's default takes
    // references for the counted form (the number is not passed on).
    class IBaseHandler {
    public:
        // Overriding one form hides the other by C++ name lookup, which is why handlers add a
        // using declaration for Handle.
        virtual bool Handle(CRefObj<IBaseStream> stream, NotifyType type, CRefObj<IBuffer> buf)
        {
            (void)stream, (void)type, (void)buf;
            return false;
        }
        virtual bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number)
        {
            (void)number;
            // The temporary references last until the call returns, so both objects survive a
            // handler that drops its own references meanwhile. A handler of the counted form
            // cannot learn the disconnect code.
            return Handle(CRefObj<IBaseStream>(stream), type, CRefObj<IBuffer>(buf));
        }
        virtual ~IBaseHandler() = default;
    };

    class IIOOperatorImpl {
    public:
        virtual ~IIOOperatorImpl() = default;
        virtual int64_t Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout) = 0;
        virtual int64_t Read_impl(IBuffer* buf, uint64_t size, uint64_t timeout) = 0;
        virtual int64_t Peek_impl(IBuffer* buf, uint64_t size, uint64_t timeout) = 0;
        virtual int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t timeout) = 0;
        virtual bool Disconnect_impl(uint32_t code) = 0;
    };

    class IStatusImpl {
    public:
        virtual ~IStatusImpl() = default;
        virtual bool IsConnect_impl() = 0;
        virtual bool IsClosed_impl() = 0;
        virtual StreamType GetStreamType_impl() = 0;
        virtual std::string GetStreamName_impl() = 0;
        virtual std::string GetPeerName_impl() = 0;
        virtual bool HadConnected_impl() = 0;
    };

    class IUserDataImpl {
    public:
        virtual ~IUserDataImpl() = default;
        virtual void* SetUserData_impl(void* p) = 0;
        virtual void* GetUserData_impl() = 0;
    };

    class IHandlerImpl {
    public:
        virtual ~IHandlerImpl() = default;
        virtual IBaseHandler* Handler_impl() = 0;
        // Returns the previous handler.
        virtual IBaseHandler* Handler_impl(IBaseHandler* h) = 0;
    };

    // -1 (all ones) as a time-out means none.
    static constexpr uint64_t kNoTimeout = ~uint64_t{0};

    // Without an operator the I/O calls return 0, not a negative value, so a caller that tests for
    // a result below 0 sees no failure. The binary handler asks IsConnect before it starts a
    // message, and that is false when there is no status object.
    virtual int64_t Write(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout)
    {
        IIOOperatorImpl* io = IOOperatorImpl();
        return io ? io->Write_impl(bufs, count, timeout) : 0;
    }
    virtual int64_t Write(IBuffer* buf, uint64_t size, uint64_t timeout)
    {
        IIOOperatorImpl* io = IOOperatorImpl();
        return io ? io->Write_impl(buf, size, timeout) : 0;
    }
    // The size counts the bytes to add, not the final size of the buffer: when a 20-byte header
    // announces a message of 100 bytes, the binary handler passes the same buffer again and asks
    // for 80. For a new message it passes a null buffer and works on the one that arrives with
    // ReadDone.
    virtual int64_t Read(IBuffer* buf, uint64_t size, uint64_t timeout)
    {
        IIOOperatorImpl* io = IOOperatorImpl();
        return io ? io->Read_impl(buf, size, timeout) : 0;
    }
    virtual int64_t Peek(IBuffer* buf, uint64_t size, uint64_t timeout)
    {
        IIOOperatorImpl* io = IOOperatorImpl();
        return io ? io->Peek_impl(buf, size, timeout) : 0;
    }
    virtual bool Disconnect(uint32_t code)
    {
        IIOOperatorImpl* io = IOOperatorImpl();
        return io ? io->Disconnect_impl(code) : false;
    }
    virtual void* SetUserData(void* p)
    {
        IUserDataImpl* u = UserDataImpl();
        return u ? u->SetUserData_impl(p) : nullptr;
    }
    virtual void* GetUserData()
    {
        IUserDataImpl* u = UserDataImpl();
        return u ? u->GetUserData_impl() : nullptr;
    }
    virtual void SetReceiveNonAck(bool) {}
    virtual bool IsConnect()
    {
        IStatusImpl* s = StatusImpl();
        return s ? s->IsConnect_impl() : false;
    }
    // Without a status object both this and IsConnect are false, so neither can be used as the
    // negation of the other.
    virtual bool IsClosed()
    {
        IStatusImpl* s = StatusImpl();
        return s ? s->IsClosed_impl() : false;
    }
    virtual bool HadConnected()
    {
        IStatusImpl* s = StatusImpl();
        return s ? s->HadConnected_impl() : false;
    }
    virtual StreamType GetStreamType()
    {
        IStatusImpl* s = StatusImpl();
        return s ? s->GetStreamType_impl() : StreamType_Unknown;
    }
    virtual std::string GetStreamName()
    {
        IStatusImpl* s = StatusImpl();
        return s ? s->GetStreamName_impl() : std::string();
    }
    // The name is returned by value, so a c_str() taken from the result is valid only to the end
    // of the full expression; keep the string in a variable to use it longer.
    virtual std::string GetPeerName()
    {
        IStatusImpl* s = StatusImpl();
        return s ? s->GetPeerName_impl() : std::string();
    }
    // IPropertyList_Impl takes its own reference, and only on success, so the caller still has to
    // release the one it holds.
    virtual bool AddProperty(IReference* p)
    {
        IPropertyList* l = PropertyListImpl();
        return l ? l->AddProperty(p) : false;
    }
    virtual bool DelProperty(IReference* p)
    {
        IPropertyList* l = PropertyListImpl();
        return l ? l->DelProperty(p) : false;
    }
    virtual void DeleteAll()
    {
        IPropertyList* l = PropertyListImpl();
        if (l) l->DeleteAll();
    }
    virtual IBaseHandler* Handler()
    {
        IHandlerImpl* h = HandlerImpl();
        return h ? h->Handler_impl() : nullptr;
    }
    // Null can mean that no handler was set before or that there is no handler interface at all,
    // in which case nothing was installed.
    virtual IBaseHandler* Handler(IBaseHandler* handler)
    {
        IHandlerImpl* h = HandlerImpl();
        return h ? h->Handler_impl(handler) : nullptr;
    }

    virtual IUserDataImpl* UserDataImpl() = 0;
    virtual IHandlerImpl* HandlerImpl() = 0;
    virtual IPropertyList* PropertyListImpl() = 0;
    virtual IIOOperatorImpl* IOOperatorImpl() = 0;
    virtual IStatusImpl* StatusImpl() = 0;
    virtual IThreadSafty* ThreadSaftyImpl() = 0;
    // Returns the object that was in use before.
    virtual IThreadSafty* ChangeThreadSaftyImpl(IThreadSafty* p) = 0;
};

// Forwards every implementation interface to the inner stream (none when there
// is no inner stream). Counting is left to the class that derives from it.
class CStreamInterfaceProxy : public IBaseStream {
public:
    // The pointer is stored without taking a reference, so the deriving class must keep the inner
    // stream alive as long as the proxy can be called.
    explicit CStreamInterfaceProxy(IBaseStream* inner = nullptr) : inner_(inner) {}

    IUserDataImpl* UserDataImpl() override { return inner_ ? inner_->UserDataImpl() : nullptr; }
    IHandlerImpl* HandlerImpl() override { return inner_ ? inner_->HandlerImpl() : nullptr; }
    IPropertyList* PropertyListImpl() override { return inner_ ? inner_->PropertyListImpl() : nullptr; }
    // Forwarding happens at the accessor, not at the call: Read on the outermost proxy walks down
    // to the lowest operator and runs its Read_impl, without passing through a Read overridden by
    // a layer between. A layer that must see the traffic has to return its own operator here.
    IIOOperatorImpl* IOOperatorImpl() override { return inner_ ? inner_->IOOperatorImpl() : nullptr; }
    IStatusImpl* StatusImpl() override { return inner_ ? inner_->StatusImpl() : nullptr; }
    IThreadSafty* ThreadSaftyImpl() override { return inner_ ? inner_->ThreadSaftyImpl() : nullptr; }
    // The change is made in the inner stream, so it takes effect for every layer that forwards
    // ThreadSaftyImpl to it.
    IThreadSafty* ChangeThreadSaftyImpl(IThreadSafty* p) override
    {
        return inner_ ? inner_->ChangeThreadSaftyImpl(p) : nullptr;
    }

    // May be null, and no reference is added for the caller.
    IBaseStream* InnerStream() const { return inner_; }

protected:
    IBaseStream* inner_;
};
