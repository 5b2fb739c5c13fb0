#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlibs/http_call/http_connection.h"
#include "netlibs/http_call/tests/fake_stream.h"
#include "netlibs/http_call/tests/test_request.h"

namespace {

using http_test::FakeStream;

using TestRequest = http_test::Request;

struct Events : http::connection_events {
    int connected = 0;
    std::vector<unsigned> lost;
    std::vector<http::http_call_item*> completed;
    std::vector<http::http_call_item*> killed;
    void on_connected(http::connection*) override { ++connected; }
    void on_disconnected(http::connection*, unsigned reason) override { lost.push_back(reason); }
    void on_completed(http::connection*, CRefObj<http::http_call_item> item) override { completed.push_back(item.get()); }
    void on_kill_timeout(http::http_call_item* item) override { killed.push_back(item); }
};

struct Fixture : ::testing::Test {
    CRefObj<FakeStream> stream{new FakeStream};
    Events events;
    CRefObj<http::connection> conn = http::connection::decorate(stream.get(), &events, "http://c.test:80", false);
    CRefObj<http::http_call_item> Item(const char* path)
    {
        CRefObj<TestRequest> r(new TestRequest(std::string("http://c.test") + path));
        return CRefObj<http::http_call_item>(new http::http_call_item(r.get()));
    }
    void TearDown() override { conn.reset(); }
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

using Connection = Fixture;

TEST_F(Connection, RequestsQueuedWhileConnectingGoOutOneAfterAnother)
{
    auto a = Item("/a"), b = Item("/b");
    conn->post(a);
    conn->post(b);
    EXPECT_EQ(stream->writes, 0);
    stream->Connect();
    EXPECT_EQ(events.connected, 1);
    EXPECT_EQ(stream->writes, 1);
    EXPECT_EQ(stream->written.rfind("GET /a ", 0), 0u);
    EXPECT_EQ(stream->reads, 1);  // the first read only after the whole request was written
    EXPECT_EQ(stream->read_size, 4096u);
    stream->Deliver(kOk.substr(0, 10));
    EXPECT_TRUE(events.completed.empty());
    EXPECT_EQ(stream->writes, 1);
    stream->Deliver(kOk.substr(10));
    ASSERT_EQ(events.completed.size(), 1u);
    EXPECT_EQ(events.completed[0], a.get());
    EXPECT_EQ(stream->writes, 2);
    EXPECT_NE(stream->written.find("GET /b "), std::string::npos);
    EXPECT_EQ(stream->reads, 1);  // the outstanding read carries the next reply
    stream->Deliver(kOk);
    ASSERT_EQ(events.completed.size(), 2u);
    EXPECT_FALSE(conn->current());
}

TEST_F(Connection, ASecondLossChangesNothing)
{
    conn->post(Item("/a"));
    stream->Connect();
    stream->Lose(57351);
    stream->Lose(1);
    conn->Handle(stream.get(), IBaseStream::NotifyType_Disconnected, nullptr, 2);
    ASSERT_EQ(events.lost.size(), 1u);
    EXPECT_EQ(events.lost[0], 57351u);
    EXPECT_TRUE(conn->closed());
}

TEST_F(Connection, CancelledWaitingItemIsDroppedAndNeverWritten)
{
    auto a = Item("/a"), b = Item("/b");
    conn->post(a);
    conn->post(b);
    conn->cancel(b->request());
    EXPECT_TRUE(b->request()->cancelled());
    ASSERT_EQ(events.killed.size(), 1u);
    EXPECT_EQ(events.killed[0], b.get());
    EXPECT_TRUE(conn->waiting().empty());
    stream->Connect();
    stream->Deliver(kOk);
    EXPECT_EQ(stream->written.find("GET /b "), std::string::npos);
    // Cancelling the request in flight closes the stream.
    auto c = Item("/c");
    conn->post(c);
    conn->cancel(c->request());
    EXPECT_EQ(events.lost.size(), 1u);
}

TEST_F(Connection, DataOnAnIdleConnectionIsDropped)
{
    stream->Connect();
    stream->Deliver(kOk);
    EXPECT_TRUE(events.completed.empty());
    EXPECT_TRUE(events.lost.empty());
}

TEST_F(Connection, MalformedReplyClosesTheConnection)
{
    auto a = Item("/a");
    conn->post(a);
    stream->Connect();
    stream->Deliver("HTTP/1.1 200 OK\r\nContent-Length: nope\r\n\r\n");
    EXPECT_TRUE(events.completed.empty());
    ASSERT_EQ(events.lost.size(), 1u);
    EXPECT_TRUE(a->reply_failed());
}

TEST_F(Connection, CancelledCurrentItemIsNotSent)
{
    auto a = Item("/a");
    a->request()->set_cancelled(true);
    conn->post(a);
    stream->Connect();
    EXPECT_EQ(stream->writes, 0);
}

}  // namespace
