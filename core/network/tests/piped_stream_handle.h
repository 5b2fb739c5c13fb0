// A relay stream handle on one end of an in-memory pipe, connected, with a
// reactor of its own; the bytes that reach the other end are kept.
#pragma once

#include "core/network/tests/network_doubles.h"
#include "core/network/vpn_stream_handle.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/pipe_stream.h"

namespace zv_test {

struct PipedStreamHandle {
    PipedStreamHandle()
    {
        reactor.Run(1);
        zvtest::PipeStream::Join(*near_end, *far_end);
        handle = StreamDecorator<VpnTcpStreamHandle>(near_end.get(), nullptr, &reactor);
        RunOnReactor(reactor, [this] { near_end->Connect(); });
    }
    ~PipedStreamHandle()
    {
        RunOnReactor(reactor, [this] { near_end->Disconnect(0); });
        reactor.Stop();
    }
    PipedStreamHandle(const PipedStreamHandle&) = delete;
    PipedStreamHandle& operator=(const PipedStreamHandle&) = delete;

    CReactor reactor;
    CRefObj<zvtest::PipeStream> near_end{new zvtest::PipeStream()};
    CRefObj<zvtest::PipeStream> far_end{new zvtest::PipeStream()};
    zvtest::PipeSink sink{*far_end};
    VpnTcpStreamHandle* handle = nullptr;  // the near end's decorator, which owns it
};

}  // namespace zv_test
