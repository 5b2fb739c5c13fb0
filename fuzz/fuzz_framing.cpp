// links: netlibs
// The binary message framing: a byte stream cut at points the input chooses,
// through the framing handler on an in-memory stream. Every message handed
// to a handler is whole and no larger than the stream; a broken frame closes
// the stream once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "netlibs/kwstream/binary_handler.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/pipe_stream.h"

namespace {

class Framed : public CBinaryHandler<>, public CStreamInterfaceProxy {
public:
    using Row = SeparationMessageRow<Framed, IBuffer*>;
    static const Row s_map[];

    explicit Framed(IBaseStream& inner) : CStreamInterfaceProxy(&inner) {}
    const void* GetSeparationMessageMap(unsigned long& row_size) override
    {
        row_size = sizeof(Row);
        return s_map;
    }
    bool OnSeparationMessage(int row, const void* body, unsigned long length, IBuffer* extra) override
    {
        return CallRow(this, s_map, row, body, length, extra);
    }
    void OnDisconnect(uint32_t) override { ++disconnects; }
    bool OnData(const void*, unsigned long length, IBuffer*)
    {
        body_bytes += length;
        return true;
    }
    size_t body_bytes = 0;
    int disconnects = 0;
};
const Framed::Row Framed::s_map[] = {
    {0x80007, 1, &Framed::OnData},
    {0x80006, 1, &Framed::OnData},
    {0, 0, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    size_t ncuts = data[0] % 8;
    if (size < 1 + ncuts) return 0;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < ncuts; ++i) cuts.push_back(1 + data[1 + i] * 3);
    const uint8_t* stream = data + 1 + ncuts;
    size_t len = size - 1 - ncuts;

    CRefObj<zvtest::PipeStream> near(new zvtest::PipeStream());
    CRefObj<zvtest::PipeStream> far(new zvtest::PipeStream());
    zvtest::PipeStream::Join(*near, *far);
    Framed* framed = StreamDecorator<Framed>(near.get());
    if (!framed) return 0;
    near->Connect();
    size_t at = 0, k = 0;
    while (at < len) {
        size_t n = cuts.empty() ? len - at : std::min(cuts[k++ % cuts.size()], len - at);
        near->Feed(stream + at, n);
        at += n;
    }
    if (framed->body_bytes > len) std::abort();
    if (framed->disconnects > 1) std::abort();
    return 0;
}
