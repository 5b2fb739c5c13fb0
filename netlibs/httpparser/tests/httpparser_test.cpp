/*
 * These tests drive CHttpParser with literal HTTP messages and check three things: the state it
 * ends in, the position Render returns, and what the handler has stored or recorded. The recorder
 * passes protocol, header and content callbacks on to the real handler, so accessors such as
 * Header() and Path() work beside its own log. Most tests feed one buffer; others cut the message
 * into pieces to show that the cuts do not change the result. A parser serves one message at a
 * time, so a following message needs a Reset or a new parser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "netlibs/httpparser/httpparser.h"
#include "netlibs/httpparser/tests/http_recorder.h"

namespace {

template <class Base>
using Recorder = zvtest::HttpRecorder<Base>;

using ReplyRecorder = Recorder<CRespondHandler>;
using RequestRecorder = Recorder<CRequestHandler>;

// Feeds in pieces of `step` bytes; every byte exactly once.
void FeedPieces(CHttpParser& p, const std::string& msg, size_t step)
{
    // The position Render returns is dropped here, so this suits only a parser that keeps an
    // unfinished line itself. Pieces also keep coming after a failure, which must therefore hold.
    for (size_t i = 0; i < msg.size(); i += step)
        p.Render(msg.data() + i, std::min(step, msg.size() - i));
}

// Tests pick entries by index: [0] for repeated headers, [1] for chunks with a trailer. Each reply
// must end by itself, because no test calls Finish on these; one that reads until close would
// never reach kComplete.
const std::vector<std::string> kReplies = {
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nSet-Cookie: a=1\r\n"
    "Set-Cookie: b=2\r\n\r\nhello world",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=val\r\nabcdefghijklmnopqrstuvwxyz\r\n"
    "3\r\nxyz\r\n0\r\nX-Trailer: t\r\n\r\n",
    "HTTP/1.1 204 No Content\r\nServer: s\r\n\r\n",
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
};

// The single-buffer run is the reference. Callbacks are compared as an ordered list, but the body
// only as joined text, since the number of content callbacks may differ with the cuts.
TEST(HttpParser, ByteByByteFeedingGivesTheSameCallbacksAsOneBuffer)
{
    for (const auto& msg : kReplies) {
        ReplyRecorder whole, split;
        CHttpParser pw(&whole), ps(&split);
        pw.Render(msg.data(), msg.size());
        FeedPieces(ps, msg, 1);
        EXPECT_EQ(pw.State(), CHttpParser::kComplete) << msg;
        EXPECT_EQ(ps.State(), CHttpParser::kComplete) << msg;
        EXPECT_EQ(whole.calls, split.calls) << msg;
        EXPECT_EQ(whole.body, split.body) << msg;
        // Different steps cut at different places. The first line's CR is at offset 15 and its LF
        // at 16, so step 2 separates them while step 3 delivers both in one piece.
        for (size_t step : {2u, 3u, 7u, 13u}) {
            ReplyRecorder r;
            CHttpParser p(&r);
            FeedPieces(p, msg, step);
            EXPECT_EQ(p.State(), CHttpParser::kComplete) << msg << " step " << step;
            EXPECT_EQ(r.calls, whole.calls);
            EXPECT_EQ(r.body, whole.body);
        }
    }
}

// The size 1a is hexadecimal, 26 letters, and the extension after the semicolon does not count
// towards it. With the 3 bytes of the second chunk the body has 29 bytes.
TEST(HttpParser, ChunkedBodyWithExtensionsAndTrailer)
{
    ReplyRecorder r;
    CHttpParser p(&r);
    const std::string& msg = kReplies[1];
    const char* end = p.Render(msg.data(), msg.size());
    EXPECT_EQ(end, msg.data() + msg.size());
    EXPECT_EQ(p.State(), CHttpParser::kComplete);
    EXPECT_EQ(r.body, "abcdefghijklmnopqrstuvwxyzxyz");
    // A trailer field is read past but must not turn up among the reply's headers.
    EXPECT_EQ(r.Header("X-Trailer", 0), nullptr);
}

TEST(HttpParser, StatusLines)
{
    struct Case {
        const char* line;
        bool accepted;
        const char* version;
        int status;
        const char* reason;
    };
    // The expected reason is the first word only: "404 Not Found" gives "Not". A missing reason is
    // accepted as empty, but a line without a status code fails and leaves version, status and
    // reason at their empty values.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", true, "HTTP/1.1", 404, "Not"},
        {"HTTP/1.1 200", true, "HTTP/1.1", 200, ""},
        {"HTTP/1.1", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        ReplyRecorder r;
        CHttpParser p(&r);
        // The zero length lets an accepted reply reach kComplete. Without it the parser would stay
        // in the body, reading until close.
        std::string msg = std::string(c.line) + "\r\nContent-Length: 0\r\n\r\n";
        p.Render(msg.data(), msg.size());
        EXPECT_EQ(p.State() == CHttpParser::kComplete, c.accepted) << c.line;
        EXPECT_EQ(p.Failed(), !c.accepted) << c.line;
        EXPECT_EQ(r.Version(), std::string(c.version));
        EXPECT_EQ(r.StatusCode(), c.status);
        EXPECT_EQ(r.Reason(), c.reason);
    }
}

TEST(HttpParser, RequestLines)
{
    {
        RequestRecorder r;
        CHttpParser p(&r);
        std::string msg = "GET /rpccall?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";
        EXPECT_EQ(p.Render(msg.data(), msg.size()), msg.data() + msg.size());
        EXPECT_EQ(p.State(), CHttpParser::kComplete);
        EXPECT_EQ(r.Method(), 0);
        EXPECT_EQ(r.Target(), "/rpccall?x=1");
        EXPECT_EQ(r.Path(), "/rpccall");
        EXPECT_EQ(r.Query(), "x=1");
        EXPECT_EQ(r.Version(), std::string("HTTP/1.1"));
    }
    {
        // Method names are case-sensitive. An unknown one gives -1 but does not fail the message,
        // so the caller has to check Method() itself.
        RequestRecorder r;
        CHttpParser p(&r);
        std::string msg = "get /a HTTP/1.1\r\n\r\n";
        p.Render(msg.data(), msg.size());
        EXPECT_EQ(r.Method(), -1);
        EXPECT_EQ(p.State(), CHttpParser::kComplete);
    }
    {
        // A request line without a version fails, though the method has been stored by then.
        // Render returns the start of the piece, and a second call on the failed parser again
        // takes nothing.
        RequestRecorder r;
        CHttpParser p(&r);
        std::string msg = "POST /a\r\n\r\n";
        EXPECT_EQ(p.Render(msg.data(), msg.size()), msg.data());
        EXPECT_EQ(r.Method(), 2);
        EXPECT_EQ(p.State(), CHttpParser::kHeaders);
        EXPECT_TRUE(p.Failed());
        EXPECT_EQ(p.Render(msg.data(), msg.size()), msg.data());
    }
}

TEST(HttpParser, EmptyBodyEndsRightAfterTheHeaders)
{
    // The returned pointer must stand on the next request, with none of its bytes taken as body.
    // This holds for an explicit zero length and for a request that gives no length at all.
    for (const char* msg : {"POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET", "GET /a HTTP/1.1\r\n\r\nGET"}) {
        RequestRecorder r;
        CHttpParser p(&r);
        std::string m(msg);
        const char* at = p.Render(m.data(), m.size());
        EXPECT_EQ(p.State(), CHttpParser::kComplete);
        EXPECT_EQ(std::string(at), "GET");
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(HttpParser, BodyThenNextMessageInOnePiece)
{
    RequestRecorder r;
    CHttpParser p(&r);
    std::string m = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcPOST /b HTTP/1.1\r\nContent-Length: 1\r\n\r\nz";
    const char* at = p.Render(m.data(), m.size());
    ASSERT_EQ(p.State(), CHttpParser::kComplete);
    EXPECT_EQ(r.Body(), "abc");
    // Handler and parser are cleared separately, both before the next message. Clear() belongs to
    // the handler base and leaves the recorder's own body and calls alone, which is why this test
    // reads Body() and not body.
    r.Clear();
    p.Reset();
    p.Render(at, m.data() + m.size() - at);
    EXPECT_EQ(p.State(), CHttpParser::kComplete);
    EXPECT_EQ(r.Path(), "/b");
    EXPECT_EQ(r.Body(), "z");
}

TEST(HttpParser, TransferEncodingWinsOverContentLengthInReplies)
{
    // Both header orders are tried, so the choice cannot depend on which comes last. If the length
    // of 100 won, the parser would still be waiting for body bytes.
    for (const char* msg : {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"}) {
        ReplyRecorder r;
        CHttpParser p(&r);
        p.Render(msg, strlen(msg));
        EXPECT_EQ(p.State(), CHttpParser::kComplete) << msg;
        EXPECT_EQ(r.body, "ab");
    }
    ReplyRecorder r;
    CHttpParser p(&r);
    // The value "identity" means no chunking, whatever its case or surrounding blanks, so here
    // Content-Length decides and the body is 2 bytes.
    std::string m = "HTTP/1.1 200 OK\r\nTransfer-Encoding:  IdEnTiTy \r\nContent-Length: 2\r\n\r\nab";
    p.Render(m.data(), m.size());
    EXPECT_EQ(p.State(), CHttpParser::kComplete);
    EXPECT_EQ(r.body, "ab");
}

// Unlike a reply, a request carrying both headers fails before any body byte reaches the handler,
// and Render returns the start of the piece.
TEST(HttpParser, RequestWithBothLengthsIsRefused)
{
    RequestRecorder r;
    CHttpParser p(&r);
    std::string m = "POST /a HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n";
    EXPECT_EQ(p.Render(m.data(), m.size()), m.data());
    EXPECT_TRUE(p.Failed());
    EXPECT_NE(p.State(), CHttpParser::kComplete);
    EXPECT_TRUE(r.body.empty());
}

// Without a length the parser cannot see the end: each piece is body until the caller reports the
// close through Finish(), which alone moves the state to kComplete.
TEST(HttpParser, ReplyWithoutLengthReadsUntilClose)
{
    ReplyRecorder r;
    CHttpParser p(&r);
    std::string m = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nsome body";
    p.Render(m.data(), m.size());
    EXPECT_EQ(p.State(), CHttpParser::kBody);
    EXPECT_TRUE(p.ReadsUntilClose());
    std::string more = " and more";
    p.Render(more.data(), more.size());
    EXPECT_TRUE(p.Finish());
    EXPECT_EQ(p.State(), CHttpParser::kComplete);
    EXPECT_EQ(r.body, "some body and more");
}

TEST(HttpParser, BodilessRepliesHaveNoBody)
{
    // The length of 5 is there on purpose: if it were honoured for these statuses, the state would
    // stay at kBody.
    for (const char* status : {"100 Continue", "204 No Content", "304 Not Modified"}) {
        ReplyRecorder r;
        CHttpParser p(&r);
        std::string m = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 5\r\n\r\n";
        p.Render(m.data(), m.size());
        EXPECT_EQ(p.State(), CHttpParser::kComplete) << status;
    }
    ReplyRecorder r;
    CHttpParser p(&r);
    // Nothing in a reply tells that it answers a HEAD request, so the caller has to say so before
    // feeding the headers.
    p.SetHeadRequest(true);
    std::string m = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    p.Render(m.data(), m.size());
    EXPECT_EQ(p.State(), CHttpParser::kComplete);
}

TEST(HttpParser, LimitsFailTheMessageCleanly)
{
    struct Case {
        std::string name;
        std::string msg;
    };
    // Each header line is only about 1,009 bytes, well below the 9,000 of the long-line case, but
    // together they come to about 100,900. This reaches the limit on the whole block and not the
    // one on a line.
    std::string many_headers = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 100; ++i) many_headers += "X-H" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    const Case cases[] = {
        {"long line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n"},
        {"long header block", many_headers + "\r\n"},
        {"long body", "HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc"},
        {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nabc"},
    };
    for (const auto& c : cases) {
        ReplyRecorder r;
        CHttpParser p(&r);
        // Pieces of 512 bytes make the long line span many calls, so the limits must count across
        // pieces and not per call.
        FeedPieces(p, c.msg, 512);
        EXPECT_TRUE(p.Failed()) << c.name;
        EXPECT_FALSE(p.Error().empty()) << c.name;
        EXPECT_NE(p.State(), CHttpParser::kComplete) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
    }
    // A chunked body that grows past the body limit fails too.
    ReplyRecorder r;
    CHttpParser p(&r);
    HttpParserLimits lim;
    // The first chunk of 8 fits into 10, but the second would make 16. It is refused as a whole:
    // the handler keeps 8 bytes and does not get the 2 that would still fit.
    lim.max_body = 10;
    p.SetLimits(lim);
    std::string m = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n";
    p.Render(m.data(), m.size());
    EXPECT_TRUE(p.Failed());
    EXPECT_EQ(r.body, "12345678");
}

TEST(HttpParser, HeaderNamesKeepTheirCaseAndRepeatsKeepArrivalOrder)
{
    ReplyRecorder r;
    CHttpParser p(&r);
    std::string m = kReplies[0];
    p.Render(m.data(), m.size());
    // Lookup is by exact case. The second argument counts repeats from 0 in order of arrival, and
    // an index past the last one gives null.
    EXPECT_EQ(r.Header("content-type", 0), nullptr);
    EXPECT_STREQ(r.Header("Content-Type", 0), "text/plain");
    EXPECT_STREQ(r.Header("Set-Cookie", 0), "a=1");
    EXPECT_STREQ(r.Header("Set-Cookie", 1), "b=2");
    EXPECT_EQ(r.Header("Set-Cookie", 2), nullptr);
}

TEST(ValueSeparater, SplitsCookieText)
{
    CValueSeparater_T<char> s("a=1; path=/; HttpOnly", ';', '=');
    // A name followed by '=' is expected without its leading blank, while a piece without '='
    // keeps the blank and gets an empty value.
    std::multimap<std::string, std::string> want = {{"a", "1"}, {"path", "/"}, {" HttpOnly", ""}};
    EXPECT_EQ(s.result(), want);
    // A separator at the end adds no empty entry, and empty text gives an empty result.
    CValueSeparater_T<char> t("a=1;", ';', '=');
    EXPECT_EQ(t.result().size(), 1u);
    EXPECT_EQ(t.result().count("a"), 1u);
    CValueSeparater_T<char> u("", ';', '=');
    EXPECT_TRUE(u.result().empty());
}

// Pieces of changing sizes, each re-fed from where the parser stopped, as a
// connection does: a chunk-size line cut between two pieces is taken once.
TEST(HttpParser, ChunkSizeLineCutBetweenPiecesIsReadOnce)
{
    const std::string& msg = kReplies[1];
    // The headers take 47 bytes, so a first piece of 48 ends between the two digits of "1a";
    // reading the "1" alone would give a wrong chunk size. The first list spells out its type
    // because the loop's element type cannot be deduced from bare braces.
    for (std::vector<size_t> steps : {std::vector<size_t>{1, 7, 13}, {5}, {3, 11}, {48, 2}}) {
        ReplyRecorder r;
        CHttpParser p(&r);
        size_t i = 0, k = 0;
        // The guard ends the loop if the parser stops taking bytes; the checks below then fail
        // instead of the test hanging.
        for (int guard = 0; i < msg.size() && guard < 1000; ++guard) {
            size_t n = std::min(steps[k++ % steps.size()], msg.size() - i);
            i += static_cast<size_t>(p.Render(msg.data() + i, n) - (msg.data() + i));
        }
        EXPECT_EQ(p.State(), CHttpParser::kComplete);
        EXPECT_EQ(r.body, "abcdefghijklmnopqrstuvwxyzxyz") << steps[0];
    }
}

// On a kept connection the next reply follows the trailer's empty line in the
// same read: the parser stops right after it.
TEST(HttpParser, ChunkedReplyStopsAfterItsTrailerForTheNextReply)
{
    std::string next = "HTTP/1.1 204 No Content\r\n\r\n";
    std::string both = kReplies[1] + next;
    ReplyRecorder r;
    CHttpParser p(&r);
    const char* at = p.Render(both.data(), both.size());
    EXPECT_EQ(p.State(), CHttpParser::kComplete);
    // The stop must be exact: one byte short or over would spoil the status line that the second
    // parser starts on.
    EXPECT_EQ(static_cast<size_t>(at - both.data()), kReplies[1].size());
    ReplyRecorder r2;
    CHttpParser p2(&r2);
    p2.Render(at, both.data() + both.size() - at);
    EXPECT_EQ(p2.State(), CHttpParser::kComplete);
    EXPECT_EQ(r2.StatusCode(), 204);
}

}  // namespace

