// links: zv_testing netlibs zbase
// HTTP engine throughput: the reply parser in MB/s on a corpus of replies (fed
// whole and in segment-sized pieces), and request round trips per second over
// one kept-alive connection, on loopback and over the in-memory transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "base/logger/flogger.h"
#include "netlibs/http_call/http_callmgr.h"
#include "netlibs/http_call/tests/fake_transport.h"
#include "netlibs/httpparser/httpparser.h"
#include "testing/httpserver/test_http_server.h"

namespace {

// Four replies that end in different ways: by Content-Length, by a closing zero chunk, by status
// 204 without a body, and by Content-Length again with 64 KiB of body. The first two carry the
// same JSON, so they differ in framing rather than content.
std::vector<std::string> Corpus()
{
    std::vector<std::string> c;
    std::string json = "{\"code\":0,\"message\":\"ok\",\"data\":{";
    for (int i = 0; i < 40; ++i) json += "\"member" + std::to_string(i) + "\":\"value of member " + std::to_string(i) + "\",";
    json += "\"end\":1}}";
    c.push_back("HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Tue, 15 Dec 2026 05:00:00 GMT\r\nContent-Type: application/json\r\n"
                "Content-Length: " + std::to_string(json.size()) + "\r\nConnection: keep-alive\r\n"
                "Set-Cookie: sid=abcdef0123456789; Path=/; HttpOnly\r\n\r\n" + json);
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The JSON is 1302 bytes, so this makes thirteen chunks of 100 bytes, each headed "64;ext=1",
    // and a last one of 2 bytes headed "2". The size line is hexadecimal, and the extension after
    // it must not be taken as part of the size.
    for (size_t off = 0; off < json.size(); off += 100) {
        std::string part = json.substr(off, 100);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%zx", part.size());
        chunked += std::string(hex) + ";ext=1\r\n" + part + "\r\n";
    }
    c.push_back(chunked + "0\r\n\r\n");
    c.push_back("HTTP/1.1 204 No Content\r\nServer: nginx\r\n\r\n");
    std::string big(64 * 1024, 'x');
    c.push_back("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    return c;
}

void BM_ParseReplies(benchmark::State& state)
{
    const std::vector<std::string> corpus = Corpus();
    const size_t piece = static_cast<size_t>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& msg : corpus) {
            // A fresh handler and parser for each reply, so no state carries over. The handler
            // comes first because the parser holds a pointer to it and must be destroyed before
            // it.
            CRespondHandler h;
            CHttpParser p(&h);
            // With a piece of 1460 the 65578-byte reply takes 45 calls, the last with 1338 bytes;
            // a piece of 64 also cuts through header and chunk-size lines.
            for (size_t i = 0; i < msg.size(); i += piece)
                p.Render(msg.data() + i, static_cast<unsigned long>(std::min(piece, msg.size() - i)));
            if (p.State() != CHttpParser::kComplete) state.SkipWithError("reply not complete");
            benchmark::DoNotOptimize(h.ContentLength());
            // Counts the bytes as sent, headers and chunk framing included, so MB/s is not a
            // body-only rate.
            bytes += msg.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// 1 << 20 is larger than any reply in the corpus, so that run feeds each one in a single call.
BENCHMARK(BM_ParseReplies)->Arg(1 << 20)->Arg(1460)->Arg(64);

class Request : public http::call_class {
public:
    // Synchronous, so that RoundTrips can read the result as soon as call3 returns.
    explicit Request(std::string url) : url_(std::move(url)) { set_async(false); }
    // The pointer leads into url_, so it is good only while this object lives.
    const char* url() override { return url_.c_str(); }

private:
    std::string url_;
};

void RoundTrips(benchmark::State& state, const std::string& url)
{
    int64_t n = 0;
    for (auto _ : state) {
        CRefObj<Request> r(new Request(url));
        r->set_timeout(5000);
        http::call3(r.get(), CRefObj<ITask>());
        if (r->error_code(nullptr) != 0) {
            // After SkipWithError the loop has to be left by hand; breaking before ++n keeps the
            // failed request out of the item count.
            state.SkipWithError(("request failed: " + std::string(r->message(nullptr))).c_str());
            break;
        }
        ++n;
    }
    state.SetItemsProcessed(n);
}

void BM_RoundTripLoopback(benchmark::State& state)
{
    // Logging every request would measure the logger instead.
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    http::initialize();
    zv_test::TestHttpServer server;
    server.SetHandler([](const zv_test::ReceivedRequest&) { return zv_test::ScriptedReply::Make(200, "{\"code\":0}"); });
    std::string error;
    if (!server.Start({}, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RoundTrips(state, server.url("/ping"));
}
// Wall time, because a round trip is mostly waiting for the server, which the caller's CPU time
// would leave out.
BENCHMARK(BM_RoundTripLoopback)->UseRealTime();

void BM_RoundTripInMemory(benchmark::State& state)
{
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    http::initialize();
    http_test::Script script;
    http_test::UseScript(&script);
    // One reply per request plus 16 spare: the fixed 20000 iterations give 20016. The cap of
    // 2000000 bounds the memory if the iteration count is ever raised.
    for (int i = 0; i < 2000000 && static_cast<int64_t>(i) < state.max_iterations + 16; ++i)
        script.Push(http_test::Reply(200, "{\"code\":0}"));
    RoundTrips(state, "http://bench.test/ping");
    // The script is a local of this function, so the transport that uses it is taken out before
    // the return.
    http::callmgr()->set_stack_factory(nullptr);
}
BENCHMARK(BM_RoundTripInMemory)->UseRealTime()->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
