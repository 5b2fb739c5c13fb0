// Stacking layers on a stream: a decorator becomes the handler of the stream
// below, is itself a stream for the layer above, and lives and dies with the
// stream it decorates through that stream's property list.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "netlibs/kwstream/ibasestream.h"

// A convenient base for decorators: the outer face forwards to the inner
// stream except for the handler slot, which is the decorator's own, and
// notifications from below are passed up unchanged unless overridden.
class CDecoratorBase : public CStreamInterfaceProxy,
                       public IBaseStream::IBaseHandler,
                       public IBaseStream::IHandlerImpl {
public:
    explicit CDecoratorBase(IBaseStream& inner) : CStreamInterfaceProxy(&inner) {}

    IBaseStream::IHandlerImpl* HandlerImpl() override { return this; }
    IBaseStream::IBaseHandler* Handler_impl() override { return handler_.load(); }
    IBaseStream::IBaseHandler* Handler_impl(IBaseStream::IBaseHandler* h) override { return handler_.exchange(h); }

    using IBaseStream::IBaseHandler::Handle;
    bool Handle(IBaseStream*, NotifyType type, IBuffer* buf, unsigned long number) override
    {
        return NotifyUp(type, buf, number);
    }

protected:
    // Hands a notification to this layer's own handler, with this layer as the stream.
    bool NotifyUp(NotifyType type, IBuffer* buf, unsigned long number)
    {
        IBaseStream::IBaseHandler* h = handler_.load();
        return h ? h->Handle(this, type, buf, number) : false;
    }

private:
    // Swapped by the owner's thread while the reactor's thread delivers.
    std::atomic<IBaseStream::IBaseHandler*> handler_{nullptr};
};

// T is an IBaseHandler and a CStreamInterfaceProxy over the inner stream,
// constructed from the inner stream (IBaseStream&) and any extra arguments.
template <class T>
class StreamDecorator_T {
public:
    class CHandler : public CAggRef_T<IReference>, public T {
    public:
        template <class... A>
        explicit CHandler(IBaseStream& inner, A&&... args)
            : CAggRef_T<IReference>(&inner), T(inner, std::forward<A>(args)...), inner_(inner)
        {
        }
        // Holding the decorator holds the whole stack below it.
        long AddRef() override { return CAggRef_T<IReference>::AddRef(); }
        long Release() override { return CAggRef_T<IReference>::Release(); }

        // The inner stream's handler before this layer was put in front of it.
        IBaseStream::IBaseHandler* PreviousHandler() const { return prev_; }
        void SetPreviousHandler(IBaseStream::IBaseHandler* h) { prev_ = h; }
        IBaseStream& Inner() const { return inner_; }

    private:
        IBaseStream::IBaseHandler* prev_ = nullptr;
        IBaseStream& inner_;
    };
};

// The numbered forms differ only in how many extra arguments T takes.
template <class T> using StreamDecorator_T_1 = StreamDecorator_T<T>;
template <class T> using StreamDecorator_T_2 = StreamDecorator_T<T>;
template <class T> using StreamDecorator_T_4 = StreamDecorator_T<T>;
template <class T> using StreamDecorator_T_5 = StreamDecorator_T<T>;

// Puts a new T in front of the stream and returns it (null for a null stream,
// or when it could not be made). The inner stream owns it from then on.
template <class T, class... A>
T* StreamDecorator(IBaseStream* inner, A&&... args)
{
    static_assert(sizeof...(A) <= 5, "decorators take at most five extra arguments");
    if (!inner) return nullptr;
    using H = typename StreamDecorator_T<T>::CHandler;
    H* h = new (std::nothrow) H(*inner, std::forward<A>(args)...);
    if (!h) return nullptr;
    // The construction reference is the aggregate's own: taking one through
    // AddRef would also count (and on release could destroy) a fresh stream.
    h->InternalAddRef();
    if (!inner->AddProperty(h->InternalRef())) {
        h->InternalRelease();
        return nullptr;
    }
    h->SetPreviousHandler(inner->Handler(static_cast<IBaseStream::IBaseHandler*>(h)));
    h->InternalRelease();
    return static_cast<T*>(h);
}
