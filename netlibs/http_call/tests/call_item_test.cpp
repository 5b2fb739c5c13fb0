/*
 * Feeds reply bytes by hand to a call item, with no connection involved, and checks what reaches
 * the request object. The item tests share one order: create the item, generate the request, then
 * deliver the reply. The remaining tests cover how redirect follow-ups derive from the request
 * they continue, and how text is read as an integer.
 */
#include <gtest/gtest.h>

#include <string>

#include "netlibs/http_call/http_call_item.h"
#include "netlibs/http_call/tests/test_request.h"

namespace {

using TestRequest = http_test::Request;

TEST(CallItem, CompletedReplyIsWrittenIntoTheRequest)
{
    CRefObj<TestRequest> req(new TestRequest("http://item1.example.test:8080/a/b?q=1"));
    CRefObj<http::http_call_item> item(new http::http_call_item(req.get()));
    EXPECT_EQ(item->host_text(), "item1.example.test:8080");
    EXPECT_EQ(item->path(), "/a/b");
    item->generate_request();
    EXPECT_EQ(item->state(), http::http_call_item::kAwaiting);
    // The reply holds an interim 100, the real 201 with a four-byte body, and the start of another
    // reply behind it. The 201 must be the one reported, and the surplus bytes must not reach the
    // content.
    std::string reply =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-A: 1\r\nX-A: 2\r\nCache-Control: no-cache\r\n"
        "Set-Cookie: k=v; Path=/\r\nContent-Length: 4\r\n\r\nbodyHTTP/1.1 200 OK\r\n";
    // Pieces of five bytes cut through the start lines, header names and line breaks, so parsing
    // has to resume at arbitrary places.
    for (size_t i = 0; i < reply.size(); i += 5) item->recv_response(reply.data() + i, std::min<size_t>(5, reply.size() - i));
    EXPECT_EQ(item->state(), http::http_call_item::kComplete);
    EXPECT_EQ(req->http_status(), 201);
    EXPECT_EQ(req->content(), "body");
    // Of two headers with the same name, the later value is kept.
    EXPECT_EQ(req->response_headers()["X-A"], "2");
    item->save_cookies();
    std::string c;
    http::cookie_get(req.get(), c);
    // The Path attribute is not part of the cookie text that is sent back.
    EXPECT_EQ(c, "k=v");
}

TEST(CallItem, MalformedReplyIsReportedNotCompleted)
{
    CRefObj<TestRequest> req(new TestRequest("http://item2.example.test/"));
    CRefObj<http::http_call_item> item(new http::http_call_item(req.get()));
    item->generate_request();
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n";
    item->recv_response(reply.data(), reply.size());
    EXPECT_TRUE(item->reply_failed());
    // A refused reply does not move the state, so a caller must ask reply_failed() as well; the
    // status stays at its initial 0.
    EXPECT_EQ(item->state(), http::http_call_item::kAwaiting);
    EXPECT_EQ(req->http_status(), 0);
}

TEST(CallItem, BodyUntilCloseCompletesAtTheClose)
{
    CRefObj<TestRequest> req(new TestRequest("http://item3.example.test/"));
    CRefObj<http::http_call_item> item(new http::http_call_item(req.get()));
    item->generate_request();
    // With no Content-Length, only the close can mark the end of this body, so the item still
    // waits after the last byte.
    std::string reply = "HTTP/1.0 200 OK\r\n\r\npartial";
    item->recv_response(reply.data(), reply.size());
    EXPECT_EQ(item->state(), http::http_call_item::kAwaiting);
    EXPECT_TRUE(item->finish_at_close());
    EXPECT_EQ(req->content(), "partial");
}

TEST(CallItem, ReleasedRequestIsNeverWritten)
{
    CRefObj<TestRequest> req(new TestRequest("http://item4.example.test/"));
    CRefObj<http::http_call_item> item(new http::http_call_item(req.get()));
    item->generate_request();
    // From here the caller owns the object again: the item still runs to completion, but status
    // and content keep their initial values.
    req->release_to_caller();
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
    item->recv_response(reply.data(), reply.size());
    EXPECT_EQ(item->state(), http::http_call_item::kComplete);
    EXPECT_EQ(req->http_status(), 0);
    EXPECT_EQ(req->content(), "");
}

TEST(ReferObject, FollowUpsKeepMethodBodyAndQueryRules)
{
    CRefObj<TestRequest> post(new TestRequest("http://r.example.test/a"));
    post->SetMothod(http::HTTP_POST);
    post->add_param("k", "v");
    {
        CRefObj<http::refer_object3> f(new http::refer_object3("http://o.example.test/b?x=1", post.get()));
        EXPECT_EQ(post->follow_up(), f.get());
        EXPECT_STREQ(f->url(), "http://o.example.test/b?x=1");
        EXPECT_STREQ(f->data(), "k=v&");
        EXPECT_EQ(f->method(), http::HTTP_POST);
        EXPECT_EQ(f->root(), post.get());
        f->parse("answer");
        // Results given to the follow-up arrive at the request it continues.
        EXPECT_EQ(post->parsed, "answer");
        EXPECT_EQ(post->content(), "answer");
        CRefObj<http::refer_object3> g(new http::refer_object3("http://o.example.test/c", f.get()));
        // f is the first hop and g, built on f, the second; root() still leads back to the
        // original post.
        EXPECT_EQ(g->hops(), 2);
        EXPECT_EQ(g->root(), post.get());
    }
    // Leaving the block dropped both follow-ups, and the link to them must be gone too, or it
    // would dangle.
    EXPECT_EQ(post->follow_up(), nullptr);
    CRefObj<TestRequest> get(new TestRequest("http://r.example.test/a"));
    CRefObj<http::refer_object3> f(new http::refer_object3("http://o.example.test/b?x=1", get.get()));
    // For a GET the new query moves from the URL into data(), from where write_request puts it
    // behind the "?" again; the POST above kept it in the URL.
    EXPECT_STREQ(f->url(), "http://o.example.test/b");
    EXPECT_STREQ(f->data(), "x=1");
}

TEST(SafeToInteger, ReadsLeadingDecimalNumbers)
{
    EXPECT_EQ(http::Safe_ToInteger<int>("8080", 7), 8080);
    EXPECT_EQ(http::Safe_ToInteger<int>("12ab", 7), 12);
    // Text without leading digits reads as 0; the default 7 is returned only for the empty string.
    EXPECT_EQ(http::Safe_ToInteger<int>("ab", 7), 0);
    EXPECT_EQ(http::Safe_ToInteger<int>("", 7), 7);
    EXPECT_EQ(http::Safe_ToInteger<int>(" -3", 7), -3);
    // Values beyond the range of int stop at its limits instead of wrapping.
    EXPECT_EQ(http::Safe_ToInteger<int>("99999999999", 7), 2147483647);
    EXPECT_EQ(http::Safe_ToInteger<int>("-99999999999", 7), -2147483647 - 1);
}

}  // namespace
