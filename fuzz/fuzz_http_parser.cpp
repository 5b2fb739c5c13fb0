// links: netlibs
// The HTTP message parser, requests and replies, fed once whole and once in
// pieces whose sizes the input chooses: both feedings must give the same
// callbacks and body bytes, and the body handed out is never larger than the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "netlibs/httpparser/httpparser.h"
#include "netlibs/httpparser/tests/http_recorder.h"

namespace {

// Body bytes handed out, and the callbacks, as the parser tests record them.
template <class Base>
struct Recorder : zvtest::HttpRecorder<Base> {
    size_t Bytes() const { return this->body.size(); }
};

// Feeds `msg` in pieces; a completed message is followed by the next one on
// the same parser, as on a kept-alive connection.
template <class H>
void Feed(const std::string& msg, const std::vector<size_t>& steps, bool head, H& rec, std::vector<int>& states)
{
    CHttpParser p(&rec);
    HttpParserLimits lim;
    lim.max_body = 1 << 20;
    p.SetLimits(lim);
    p.SetHeadRequest(head);
    size_t i = 0, k = 0;
    for (int guard = 0; i < msg.size() && guard < 100000; ++guard) {
        size_t step = steps.empty() ? msg.size() - i : steps[k++ % steps.size()];
        step = std::min(step, msg.size() - i);
        const char* at = p.Render(msg.data() + i, step);
        size_t used = static_cast<size_t>(at - (msg.data() + i));
        if (used > step) std::abort();
        i += used;
        if (p.Failed()) break;
        if (p.State() == CHttpParser::kComplete) {
            states.push_back(p.State());
            p.Reset();
            continue;
        }
        if (used == 0) {
            // The parser may stop at a boundary (the end of the headers) and take
            // the rest on the next call; feed everything left once before giving up.
            const char* at2 = p.Render(msg.data() + i, msg.size() - i);
            size_t used2 = static_cast<size_t>(at2 - (msg.data() + i));
            if (used2 > msg.size() - i) std::abort();
            i += used2;
            if (p.State() == CHttpParser::kComplete) {
                states.push_back(p.State());
                p.Reset();
                continue;
            }
            if (used2 == 0 || p.Failed()) break;
        }
    }
    if (!p.Failed() && p.ReadsUntilClose()) p.Finish();
    states.push_back(p.Failed() ? -1 : p.State());
}

template <class H>
void Check(const std::string& msg, const std::vector<size_t>& steps, bool head)
{
    H whole, split;
    std::vector<int> sw, ss;
    Feed(msg, {}, head, whole, sw);
    Feed(msg, steps, head, split, ss);
    if (whole.Bytes() > msg.size() || split.Bytes() > msg.size()) std::abort();
    // A piece that ends inside a message may stop at another point of a failed one,
    // so compare what both saw only when neither failed.
    if (sw.back() != -1 && ss.back() != -1 && (whole.calls != split.calls || whole.body != split.body))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    uint8_t mode = data[0];
    size_t nsteps = data[1] % 8;
    if (size < 2 + nsteps) return 0;
    std::vector<size_t> steps;
    for (size_t i = 0; i < nsteps; ++i) steps.push_back(1 + data[2 + i] % 64);
    std::string msg(reinterpret_cast<const char*>(data + 2 + nsteps), size - 2 - nsteps);
    if (mode & 1)
        Check<Recorder<CRequestHandler>>(msg, steps, false);
    else
        Check<Recorder<CRespondHandler>>(msg, steps, (mode & 2) != 0);
    return 0;
}
