/*
 * Drives the exported LocalAuthSDK functions through whole life cycles against a test peer and
 * checks their return codes, event ids and the JSON that callbacks get. Initialize must come
 * first: before it, and again after Shutdown, the other calls answer 2 or id 0. Posted events come
 * back on the pool's threads, where Record stores them and wakes the waiting test. The library's
 * state belongs to the process, so every test ends with a shutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "localauth/config.h"
#include "localauth/event_workers.h"
#include "localauth/http_server.h"
#include "localauth/json_text.h"
#include "localauth/local_auth_sdk.h"
#include "localauth/tests/peer_fixture.h"
#include "localauth/tests/server_support.h"

namespace localauth {
namespace {

struct Delivery {
    uint64_t id = 0;
    std::string json;
    bool on_pool = false;
};

struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Delivery> got;

    // Waits up to 10 seconds and returns false on a timeout. got is not cleared between waits, so
    // n is the total so far.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
};

void Record(uint64_t id, const char* json, void* user)
{
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(r->mu);
    // The text is copied into a string, so the recorder does not depend on the pointer after the
    // callback returns.
    r->got.push_back({id, json, EventWorkers::Shared().OnWorkerThread()});
    r->cv.notify_all();
}

class LocalAuthSdkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.ok());
        // mkdtemp writes the final name into this buffer, so it must be a writable array and is
        // read only after the call.
        char tmpl[] = "/tmp/zv_localauth_sdk_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        state_ = tmpl;
        ordered_json doc;
        ASSERT_TRUE(ParseJson(peer_.local_auth().ServiceDocument(Config::BuiltInDocument()), doc));
        // Port 0 and a private state directory keep a run from meeting another one's port or
        // files.
        doc["ports"]["http_ports"] = ordered_json::array({localauth_test::LoopbackAddr(0)});
        doc["settings"]["state_dir"] = state_ + "/state";
        doc["log"] = ordered_json::array();
        document_ = Compact(doc);
    }
    void TearDown() override
    {
        // Comes before the directory is removed, so the server is down by then. The code is
        // ignored, as a test may have shut down already.
        LocalAuthSDK_Shutdown();
        SetDefaultConfigDocument(std::string());
        std::error_code ec;
        std::filesystem::remove_all(state_, ec);
    }

    localauth_test::Peer peer_;
    std::string state_;
    std::string document_;
};

TEST_F(LocalAuthSdkTest, LifecycleCodesIdsAndAcknowledgements)
{
    Recorder rec;
    EXPECT_EQ(LocalAuthSDK_RegisterCallback(&Record, &rec), 2);
    EXPECT_EQ(LocalAuthSDK_PostEventAsync(1001, "{}"), 0u);
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 2);

    // 3 covers both text that is not JSON and a document that lacks one of the three needed
    // sections.
    EXPECT_EQ(LocalAuthSDK_Initialize("{\"server\":"), 3);
    EXPECT_EQ(LocalAuthSDK_Initialize(R"({"service":{"clientapi":{},"userauth":{}}})"), 3);  // no server.http
    EXPECT_EQ(LocalAuthSDK_Initialize(R"({"server":{"http":{}},"service":{"userauth":{}}})"), 3);
    EXPECT_EQ(LocalAuthSDK_Initialize(R"({"server":{"http":{}},"service":{"clientapi":{}}})"), 3);
    // The compiled-in document names no provider: neither client can be made.
    for (const char* builtin : {"", "   \n", " {} "}) EXPECT_EQ(LocalAuthSDK_Initialize(builtin), 1) << builtin;
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 2);

    ASSERT_EQ(LocalAuthSDK_Initialize(document_.c_str()), 0);
    const std::string serving = HTTPServerAddress();
    EXPECT_EQ(serving.rfind("127.0.0.1:", 0), 0u) << serving;
    EXPECT_NE(serving, localauth_test::LoopbackAddr(0));
    // A second start is refused with 4 and must leave the running server on its address.
    EXPECT_EQ(LocalAuthSDK_Initialize(document_.c_str()), 4);
    EXPECT_EQ(HTTPServerAddress(), serving);
    ASSERT_EQ(LocalAuthSDK_RegisterCallback(&Record, &rec), 0);

    std::string payload =
        R"({"success":true,"data":{"received_event":1001,"payload":{"account":"alice","userid":3001,"avatar":")";
    const std::string tail = R"("}}})";
    // Fills the avatar with as many letters as are missing, so that payload, filler and tail come
    // to exactly 250 bytes.
    payload += std::string(250 - payload.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(payload.size(), 250u);
    EXPECT_EQ(LocalAuthSDK_PostEventAsync(1001, payload.c_str()), 1u);
    EXPECT_EQ(LocalAuthSDK_PostEventAsync(1002, R"({"x":1})"), 2u);
    ASSERT_TRUE(rec.WaitFor(2));
    {
        std::lock_guard<std::mutex> g(rec.mu);
        for (const Delivery& d : rec.got) {
            SCOPED_TRACE(d.json);
            EXPECT_TRUE(d.on_pool);
            ordered_json j;
            ASSERT_TRUE(ParseJson(d.json, j));
            // The two events may arrive in either order, so the id decides what is expected: 1 is
            // the 250-byte payload, 2 is {"x":1} with its 7 bytes.
            const int event = d.id == 1 ? 1001 : 1002;
            const size_t length = d.id == 1 ? 250 : 7;
            // The acknowledgement carries the payload's length but not the payload. Its timestamp
            // cannot be foretold and is taken from the answer itself.
            const std::string want = R"({"success":true,"data":{"received_event":)" + std::to_string(event) +
                                     R"(,"payload_length":)" + std::to_string(length) + R"(,"timestamp":")" +
                                     j["data"]["timestamp"].get<std::string>() + R"("}})";
            EXPECT_EQ(d.json, want);
            EXPECT_EQ(j["data"]["timestamp"].get<std::string>().size() >= 20, true);
        }
    }
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 0);
    EXPECT_EQ(HTTPServerAddress(), "");
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 2);
    EXPECT_EQ(LocalAuthSDK_PostEventAsync(1001, "{}"), 0u);
    EXPECT_EQ(LocalAuthSDK_RegisterCallback(&Record, &rec), 2);

    // The registration and the ids outlive a stop.
    ASSERT_EQ(LocalAuthSDK_Initialize(document_.c_str()), 0);
    // Third id: the post refused while the library was stopped did not use one up.
    EXPECT_EQ(LocalAuthSDK_PostEventAsync(1002, "{}"), 3u);
    ASSERT_TRUE(rec.WaitFor(3));
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 0);
}

TEST_F(LocalAuthSdkTest, TheDefaultDocumentCanBeReplaced)
{
    SetDefaultConfigDocument(document_);
    // An empty object selects the default document, which is the replaced one here, so the start
    // succeeds.
    ASSERT_EQ(LocalAuthSDK_Initialize("{}"), 0);
    EXPECT_EQ(HTTPServerAddress().rfind("127.0.0.1:", 0), 0u) << HTTPServerAddress();
    EXPECT_NE(HTTPServerAddress(), localauth_test::LoopbackAddr(0));
    EXPECT_EQ(LocalAuthSDK_Shutdown(), 0);
}

TEST_F(LocalAuthSdkTest, ShutdownFromACallbackSkipsItsOwnTask)
{
    ASSERT_EQ(LocalAuthSDK_Initialize(document_.c_str()), 0);
    // The callback is a plain function pointer, so its lambda cannot capture. Statics are
    // reachable without that.
    static std::atomic<int> result{-1};
    static std::atomic<bool> posted_after{true};
    result = -1;
    auto stop_here = [](uint64_t, const char*, void*) {
        // Runs on a pool thread inside a task. A shutdown that waited for this very task would
        // never return, and result would stay at -1.
        result = LocalAuthSDK_Shutdown();
        posted_after = LocalAuthSDK_PostEventAsync(1001, "{}") != 0;
    };
    ASSERT_EQ(LocalAuthSDK_RegisterCallback(stop_here, nullptr), 0);
    ASSERT_NE(LocalAuthSDK_PostEventAsync(1002, "{}"), 0u);
    for (int i = 0; i < 1000 && result == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(posted_after.load());
    EXPECT_EQ(HTTPServerAddress(), "");
}

}  // namespace
}  // namespace localauth
