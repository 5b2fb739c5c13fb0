/*
 * Checks the pass-through proxy, the property list and StreamDecorator on an in-memory stream,
 * with no sockets or reactor. Notifications arrive inside the call that causes them, such as Feed
 * or Disconnect, so the tests assert right afterwards without waiting or locking. TracingLayer
 * records what passes through a layer, UserHandler what comes out at the top, and Counted shows
 * through its reference count who still holds it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/mem_stream.h"
#include "netlibs/kwstream/tests/tracing_layer.h"

namespace {

struct Counted : IReference, CReference {
    ZV_IMPLEMENT_REFERENCE
};

// Keeps raw pointers that are only compared, never followed, so it takes no references that could
// alter the lifetimes under test.
class UserHandler : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    bool Handle(CRefObj<IBaseStream> s, IBaseStream::NotifyType t, CRefObj<IBuffer> b) override
    {
        last_stream = s.get();
        last_type = t;
        last_buf = b.get();
        ++calls;
        return true;
    }
    IBaseStream* last_stream = nullptr;
    // Starts at -1 so that an untouched handler is not mistaken for one that received a
    // notification.
    int last_type = -1;
    IBuffer* last_buf = nullptr;
    int calls = 0;
};

struct BareProxy : CStreamInterfaceProxy, CReference {
    BareProxy() : CStreamInterfaceProxy(nullptr) {}
    ZV_IMPLEMENT_REFERENCE
};

// With no stream below, each call must give a neutral answer (0, false, null or an empty name)
// instead of following the null pointer.
TEST(StreamProxy, OverNothingReportsTypeTwoAndMovesNothing)
{
    BareProxy p;
    EXPECT_EQ(p.GetStreamType(), IBaseStream::StreamType_Unknown);
    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(8);
    IBaseStream::_WRITE_BUF wb{b.get(), 8};
    EXPECT_EQ(p.Write(&wb, 1, 0), 0);
    EXPECT_EQ(p.Write(b.get(), 8, 0), 0);
    EXPECT_EQ(p.Read(b.get(), 8, 0), 0);
    EXPECT_EQ(p.Peek(b.get(), 8, 0), 0);
    EXPECT_FALSE(p.Disconnect(0xC000));
    EXPECT_FALSE(p.IsConnect());
    EXPECT_EQ(p.GetStreamName(), "");
    EXPECT_EQ(p.Handler(), nullptr);
    EXPECT_FALSE(p.AddProperty(b.get()));
    EXPECT_EQ(p.GetUserData(), nullptr);
}

TEST(PropertyList, DeleteUnknownFailsAndSecondDeleteFails)
{
    CRefObj<MemStream> s(new MemStream);
    CRefObj<Counted> c(new Counted);
    // Never added to the list, so deleting it must fail.
    Counted never;
    EXPECT_FALSE(s->DelProperty(&never));
    EXPECT_FALSE(s->AddProperty(nullptr));
    ASSERT_TRUE(s->AddProperty(c.get()));
    // One reference is the test's and one the list's own; deleting the property gives the second
    // back.
    EXPECT_EQ(c->RefCount(), 2);
    EXPECT_TRUE(s->DelProperty(c.get()));
    EXPECT_EQ(c->RefCount(), 1);
    EXPECT_FALSE(s->DelProperty(c.get()));
}

TEST(PropertyList, DeleteAllReleasesEveryProperty)
{
    CRefObj<Counted> a(new Counted), b(new Counted);
    {
        CRefObj<MemStream> s(new MemStream);
        s->AddProperty(a.get());
        s->AddProperty(b.get());
        // Adding the same object again makes a second entry with its own reference: 1 held by the
        // test + 2 by the list = 3. The stream's end must release both.
        s->AddProperty(a.get());
        EXPECT_EQ(a->RefCount(), 3);
    }
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
}

TEST(StreamDecorator, NullStreamGivesNull)
{
    std::vector<std::string> trace;
    EXPECT_EQ(StreamDecorator<TracingLayer>(nullptr, &trace, std::string("x")), nullptr);
}

TEST(StreamDecorator, BecomesHandlerAndOuterFaceForwards)
{
    std::vector<std::string> trace;
    CRefObj<MemStream> s(new MemStream);
    UserHandler before;
    s->Handler(&before);
    TracingLayer* layer = StreamDecorator<TracingLayer>(s.get(), &trace, std::string("L1"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(s->Handler(), static_cast<IBaseStream::IBaseHandler*>(layer));
    auto* h = static_cast<StreamDecorator_T<TracingLayer>::CHandler*>(layer);
    // The handler that was there before is remembered but no longer notified, which the zero call
    // count at the end confirms.
    EXPECT_EQ(h->PreviousHandler(), &before);
    // Forwarded status and I/O, own handler slot.
    EXPECT_TRUE(layer->IsConnect());
    EXPECT_EQ(layer->GetStreamType(), IBaseStream::StreamType_Connect);
    EXPECT_EQ(layer->Handler(), nullptr);
    UserHandler user;
    layer->Handler(&user);
    // The layer has a handler slot of its own; setting it must not push the layer out of the
    // stream's slot.
    EXPECT_EQ(s->Handler(), static_cast<IBaseStream::IBaseHandler*>(layer));

    CRefObj<IBuffer> b = g_pMemAlloctor->GetFreeBuffer(3);
    // Nothing is available yet, so the read returns 0 and stays pending until Feed supplies the 3
    // bytes it asked for.
    EXPECT_EQ(layer->Read(b.get(), 3, IBaseStream::kNoTimeout), 0);
    s->Feed("abc");
    EXPECT_EQ(user.calls, 2);  // read step, read done
    EXPECT_EQ(user.last_type, IBaseStream::NotifyType_ReadDone);
    // The user is told of the layer, not of the stream underneath, so calls it makes on that
    // pointer go through the layer.
    EXPECT_EQ(user.last_stream, static_cast<IBaseStream*>(layer));
    EXPECT_EQ(user.last_buf, b.get());
    EXPECT_EQ(before.calls, 0);
}

TEST(StreamDecorator, DecoratorOnDecoratorReceivesNotificationsBottomUp)
{
    std::vector<std::string> trace;
    CRefObj<MemStream> s(new MemStream);
    TracingLayer* low = StreamDecorator<TracingLayer>(s.get(), &trace, std::string("low"));
    TracingLayer* high = StreamDecorator<TracingLayer>(low, &trace, std::string("high"));
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(low->Handler(), static_cast<IBaseStream::IBaseHandler*>(high));
    UserHandler user;
    high->Handler(&user);
    s->Disconnect(0xE004);
    ASSERT_EQ(trace.size(), 2u);
    // 57348 is 0xE004 in decimal. Both layers write to one trace, so its order shows that the
    // lower layer ran first and the code went up unchanged.
    EXPECT_EQ(trace[0], "low:1:57348");
    EXPECT_EQ(trace[1], "high:1:57348");
    EXPECT_EQ(user.calls, 1);
    EXPECT_EQ(user.last_stream, static_cast<IBaseStream*>(high));
}

TEST(StreamDecorator, PropertyListKeepsDecoratorAliveUntilStreamDies)
{
    std::vector<std::string> trace;
    bool stream_gone = false, layer_gone = false;
    auto* s = new MemStream(true, &stream_gone);
    // Taken by hand so that the test decides exactly when its reference goes.
    s->AddRef();
    TracingLayer* layer = StreamDecorator<TracingLayer>(s, &trace, std::string("L"), &layer_gone);
    ASSERT_NE(layer, nullptr);
    // Nobody but the stream holds the layer, and it is alive.
    EXPECT_FALSE(layer_gone);
    EXPECT_TRUE(layer->IsConnect());

    // Holding the layer holds the stream below it.
    layer->AddRef();
    // The test's own reference is gone, but the one taken through the layer still holds the
    // stream, and the stream's property list holds the layer. Releasing that last one ends both.
    s->Release();
    EXPECT_FALSE(stream_gone);
    EXPECT_FALSE(layer_gone);
    layer->Release();
    EXPECT_TRUE(stream_gone);
    EXPECT_TRUE(layer_gone);
}

}  // namespace
