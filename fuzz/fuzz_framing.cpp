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
#include "netlibs/kwstream/tests/framed_reader.h"
#include "netlibs/kwstream/tests/pipe_stream.h"

using zvtest::Framed;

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
    size_t body_bytes = 0;
    for (const auto& b : framed->bodies) body_bytes += b.size();
    if (body_bytes > len) std::abort();
    if (framed->codes.size() > 1) std::abort();
    return 0;
}
